// Stopping a pane's work and putting the user's queued additions before the next prompt.

#include "AppController.h"

#include "Prompts.h"

namespace tv {

namespace {
bool running(const TaskHandlePtr& handle) { return handle && !handle->isFinished(); }
void cancel(const TaskHandlePtr& handle) {
    if (handle)
        handle->cancel();
}
} // namespace

void AppController::abort(AgentKind pane) {
    // A collab run works in both panes, so either stop button ends it; also after the mode was
    // switched to solo while it ran.
    if (m_mode == Mode::collab || running(m_collabRunner)) {
        m_cancelOrchestration = true;
        cancel(m_collabRunner);
    }
    if (m_mode == Mode::collab) {
        for (AgentKind p : kPanes)
            cancel(m_runners[p]);
        cancel(m_healRunner);
        return;
    }
    cancel(m_runners[pane]);
    if (pane == AgentKind::codex)
        cancel(m_healRunner);
}

bool AppController::stopped(const CancelTokenPtr& token) {
    if (!m_cancelOrchestration && !(token && token->isCancelled()))
        return false;
    post(Role::system, MsgKind::text, pick(lang(), QStringLiteral("⏹ 已停止。"), QStringLiteral("⏹ Stopped.")), false,
         std::nullopt, AgentKind::claude);
    return true;
}

QString AppController::withIntervene(const QString& prompt, AgentKind pane) {
    const QString additions = m_intervene[pane];
    if (additions.isEmpty())
        return prompt;
    setIntervene(pane, QString());
    return Prompts::withAdditions(additions, prompt, lang());
}

} // namespace tv
