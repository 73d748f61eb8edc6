#include "ControllerServices.h"

#include "HistoryStore.h"
#include "KeychainStore.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <QCoreApplication>

namespace tv {

namespace {
DesktopService* g_desktop = nullptr;
}

ControllerServices ControllerServices::process() {
    // Parented to the application so they are flushed and destroyed before it goes away.
    static SettingsStore* settings = [] {
        auto* store = new SettingsStore(QCoreApplication::instance());
        // Keys were once kept per pane: each goes to the provider its pane uses now, before any
        // key is read or written.
        const AppSettings& s = store->settings();
        KeychainStore::carryOverLaneKeys({s.masterBackend, s.slaveBackend});
        return store;
    }();
    static UsageMeter* usage = new UsageMeter(QCoreApplication::instance());
    return {settings, usage, &HistoryStore::shared(), g_desktop, &KeychainStore::get};
}

void ControllerServices::installDesktop(DesktopService* desktop) { g_desktop = desktop; }

} // namespace tv
