// Start-up and shutdown of a window's controller.

#include "AppController.h"

#include "CostStore.h"
#include "Exporter.h"
#include "HistoryStore.h"
#include "OffMain.h"
#include "PathResolver.h"
#include "ProcessGroup.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <atomic>

#include <qcoro/qcorofuture.h>

namespace tv {

namespace {
// Controllers of this process that have not shut down yet.
std::atomic_int g_liveControllers{0};
} // namespace

void AppController::countLive(bool up) {
    if (up)
        ++g_liveControllers;
    else
        --g_liveControllers;
}

QCoro::Task<> AppController::startup() {
    return m_tasks.track([this](CancelTokenPtr token) { return startupWork(std::move(token)); });
}

QCoro::Task<> AppController::startupWork(CancelTokenPtr token) {
    co_await m_services.usage->load();
    if (token->isCancelled())
        co_return;
    // The first command-line call would otherwise wait for the login shell.
    runInBackground([] {
        PathResolver::loginEnv();
        PathResolver::path();
    });
    // What exports cut off by a kill left in the shared temporary folder.
    runInBackground([] { Exporter::removeStaleStaging(); });
    co_await loadModels(std::nullopt, token);
}

void AppController::beginStartup() {
    if (m_shutDown)
        return;
    m_tasks.spawn([this]() -> QCoro::Task<> { co_await startup(); });
}

QCoro::Task<> AppController::shutdown() {
    if (m_shutDown)
        co_return;
    m_shutDown = true;
    // No new work from here on; what runs is stopped below and waited for.
    m_tasks.close();

    m_cancelOrchestration = true;
    for (AgentKind pane : kPanes)
        if (m_runners[pane])
            m_runners[pane]->cancel();
    if (m_collabRunner)
        m_collabRunner->cancel();
    if (m_healRunner)
        m_healRunner->cancel();
    stopRun();
    m_tasks.cancelAll();
    co_await m_tasks.drained();

    if (m_services.history)
        co_await m_services.history->flush();
    m_services.settings->flush();
    auto waitForUsageSaves = [] { CostStore::waitForSaves(); };
    co_await offMain(std::move(waitForUsageSaves));

    countLive(false);
    // A stopped child gets its SIGKILL only after a grace; at the last window nothing we
    // started may outlive the application, so wait for every group to be gone.
    if (g_liveControllers.load() == 0) {
        auto stopAll = [] { ProcessGroup::stopAllTracked(); };
        co_await offMain(std::move(stopAll));
    }
}

} // namespace tv
