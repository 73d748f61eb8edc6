#include "ControllerServices.h"

#include "HistoryStore.h"
#include "KeychainStore.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <QCoreApplication>

#include <utility>

namespace tv {

namespace {
DesktopService* g_desktop = nullptr;
}

ControllerServices ControllerServices::process() {
    // Parented to the application so they are flushed and destroyed before it goes away.
    static SettingsStore* settings = new SettingsStore(QCoreApplication::instance());
    static UsageMeter* usage = new UsageMeter(QCoreApplication::instance());
    return {settings, usage, &HistoryStore::shared(), g_desktop, &KeychainStore::get};
}

void ControllerServices::carryOverKeys() {
    static bool carried = false;
    if (std::exchange(carried, true))
        return;
    // Keys were once kept per pane: each goes to the provider its pane uses now. Reads and
    // writes of keys made meanwhile wait for it.
    const AppSettings& s = process().settings->settings();
    KeychainStore::carryOverLaneKeys({s.masterBackend, s.slaveBackend});
}

void ControllerServices::installDesktop(DesktopService* desktop) { g_desktop = desktop; }

} // namespace tv
