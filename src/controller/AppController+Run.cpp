// Re-detecting the run plan and stopping the project run.

#include "AppController.h"

#include "OffMain.h"
#include "ProjectRunner.h"

#include <QPointer>

namespace tv {

void AppController::setRun(const RunState& run) {
    if (run == m_run)
        return;
    // Lists that share their data compare at once; a log only appended to goes through appendLog.
    const bool logsReset = run.logs != m_run.logs;
    m_run = run;
    Q_EMIT runChanged();
    if (logsReset)
        Q_EMIT runLogsReset();
}

void AppController::setRunIssues(const QList<RunIssue>& issues) {
    if (issues == m_runIssues)
        return;
    m_runIssues = issues;
    Q_EMIT runIssuesChanged();
}

QCoro::Task<> AppController::detectRunPlan() {
    return m_tasks.track([this](CancelTokenPtr) { return readRunPlan(); });
}

QCoro::Task<> AppController::readRunPlan() {
    QPointer<AppController> self(this);
    const std::optional<QString> cwd = m_project.cwd;
    if (!cwd) {
        RunState next = m_run;
        next.plan.reset();
        setRun(next);
        co_return;
    }
    auto detect = [dir = *cwd] { return ProjectRunner::detect(dir); };
    const std::optional<ProjectRunner::Plan> plan = co_await offMain(std::move(detect));
    // Another folder was opened meanwhile: this plan belongs to a project that is no longer open.
    if (!self || m_project.cwd != cwd)
        co_return;
    RunState next = m_run;
    next.plan = plan;
    setRun(next);
}

void AppController::stopRun() {
    ++m_runGen;
    if (m_runTask) {
        m_runTask->cancel();
        m_runTask.reset();
    }
    RunState next = m_run;
    if (next.status == RunStatus::installing || next.status == RunStatus::starting || next.status == RunStatus::running) {
        next.status = RunStatus::stopped;
        next.message = pick(lang(), QStringLiteral("已停止。"), QStringLiteral("Stopped."));
    }
    next.url.reset();
    setRun(next);
}

} // namespace tv
