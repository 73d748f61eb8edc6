#pragma once

#include "AppController.h"

namespace tv {

// Reaches the controller's own operations and fields, which views never call.
struct ControllerProbe {
    AppController& c;

    QString post(Role role, MsgKind kind, const QString& text, bool pending = false,
                 std::optional<QString> id = std::nullopt, AgentKind lane = AgentKind::claude,
                 std::optional<QString> agentName = std::nullopt) {
        return c.post(role, kind, text, pending, std::move(id), lane, std::move(agentName));
    }
    void setActivity(AgentKind pane, const QString& text) { c.setActivity(pane, text); }
    void clearMessages() { c.replaceMessages({}); }
    qint64 msgSeq() const { return c.m_msgSeq; }
    bool budgetBlocked(AgentKind pane) { return c.budgetBlocked(pane); }
    bool stopped(const CancelTokenPtr& token) { return c.stopped(token); }
    QString withIntervene(const QString& prompt, AgentKind pane) { return c.withIntervene(prompt, pane); }
    void setIntervene(AgentKind pane, const QString& text) { c.setIntervene(pane, text); }
    void setMode(Mode mode) { c.setModeValue(mode); }
    TaskHandlePtr& runner(AgentKind pane) { return c.m_runners[pane]; }
    TaskHandlePtr& collabRunner() { return c.m_collabRunner; }
    TaskHandlePtr& healRunner() { return c.m_healRunner; }
    bool cancelOrchestration() const { return c.m_cancelOrchestration; }
    void setCancelOrchestration(bool on) { c.m_cancelOrchestration = on; }
    TaskGroup& tasks() { return c.m_tasks; }
    QString window() const { return c.m_window; }
    void setSessionAuth(AgentKind pane, const AuthStatus& status) { c.setSessionAuth(pane, status); }
    AuthLimits& authLimits() { return c.m_authLimits; }
    void setRun(const RunState& run) { c.setRun(run); }
    TaskHandlePtr& runTask() { return c.m_runTask; }
    PerPane<QList<LLMMessage>>& convo() { return c.m_convo; }
    // Runs the event loop until every task the controller started has finished.
    void settle() { QCoro::waitFor(c.m_tasks.drained()); }
    void setProjectInfo(const ProjectInfo& info) { c.setProjectInfo(info); }
    void appendLog(const QString& line) { c.appendLog(line); }
};

} // namespace tv
