/*
 * Reaches into an AppController through a reference and forwards to its internal operations and
 * fields, so tests can post messages, drive turns, set flags and inspect state. It holds nothing
 * but the reference. Methods returning references give the live members, so writes through them
 * change the controller itself. The probe must not outlive the controller it wraps.
 */
#pragma once

#include "AppController.h"

namespace tv {

// Reaches the controller's own operations and fields, which views never call.
struct ControllerProbe {
    // Only a reference is held, so a probe can be made for each use, as the fixture's probe()
    // does.
    AppController& c;

    QString post(Role role, MsgKind kind, const QString& text, bool pending = false,
                 std::optional<QString> id = std::nullopt, AgentKind lane = AgentKind::claude,
                 std::optional<QString> agentName = std::nullopt) {
        // By default the message is not pending, has no given id, goes to the claude lane and
        // carries no agent name.
        return c.post(role, kind, text, pending, std::move(id), lane, std::move(agentName));
    }
    void setActivity(AgentKind pane, const QString& text) { c.setActivity(pane, text); }
    // Replaces the message list with an empty one.
    void clearMessages() { c.replaceMessages({}); }
    qint64 msgSeq() const { return c.m_msgSeq; }
    bool budgetBlocked(AgentKind pane) { return c.budgetBlocked(pane); }
    bool stopped(const CancelTokenPtr& token) { return c.stopped(token); }
    QString withIntervene(const QString& prompt, AgentKind pane) { return c.withIntervene(prompt, pane); }
    void setIntervene(AgentKind pane, const QString& text) { c.setIntervene(pane, text); }
    void setMode(Mode mode) { c.setModeValue(mode); }
    // A reference to the pane's task handle, so a test can set or reset it directly.
    TaskHandlePtr& runner(AgentKind pane) { return c.m_runners[pane]; }
    TaskHandlePtr& collabRunner() { return c.m_collabRunner; }
    TaskHandlePtr& healRunner() { return c.m_healRunner; }
    bool cancelOrchestration() const { return c.m_cancelOrchestration; }
    void setCancelOrchestration(bool on) { c.m_cancelOrchestration = on; }
    TaskGroup& tasks() { return c.m_tasks; }

    // Agent turns, solo conversations, the collab run and memory upkeep.
    using TurnResult = AppController::TurnResult;
    QCoro::Task<TurnResult> laneTurn(AgentKind kind, QString prompt, QString system, QString phase, bool write,
                                     CancelTokenPtr token = CancelToken::create()) {
        // With no token given, the turn gets a fresh one, so it runs uncancelled unless the test
        // passes its own.
        return c.laneTurn(kind, prompt, system, phase, write, token);
    }
    QCoro::Task<> autoExtractMemory(QString transcript, Lane lane) { return c.autoExtractMemory(transcript, lane); }
    void setModel(AgentKind pane, const QString& model) { c.setModelValue(pane, model); }
    QList<LLMMessage>& convo(AgentKind pane) { return c.m_convo[pane]; }
    std::optional<QString>& claudeSession(AgentKind pane) { return c.m_claudeSessions[pane]; }
    std::optional<QString>& codexThread(AgentKind pane) { return c.m_codexThreads[pane]; }
    // A template, so that only the tests that give an engine need its header.
    template <typename Engine>
    void setEngine(const Engine& engine) {
        *c.m_engine = engine;
    }
    void setCliBackoff(CliBackoff backoff) { c.m_cliBackoff = std::move(backoff); }
    void setTurnClock(LiveUpdate::Clock clock) { c.m_turnClock = std::move(clock); }
    QString window() const { return c.m_window; }
    void setCollabActive(bool on) { c.m_collabActive = on; }
    void setSoloActive(AgentKind pane, bool on) { c.m_soloActive[pane] = on; }

    void setSessionAuth(AgentKind pane, const AuthStatus& status) { c.setSessionAuth(pane, status); }
    void setConnecting(AgentKind pane, bool on) { c.setConnecting(pane, on); }
    void setModelOptions(AgentKind pane, QList<ModelOption> options) { c.setModelOptions(pane, std::move(options)); }
    AuthLimits& authLimits() { return c.m_authLimits; }
    void setRun(const RunState& run) { c.setRun(run); }
    TaskHandlePtr& runTask() { return c.m_runTask; }
    // Without a pane argument, returns the conversations of all panes at once.
    PerPane<QList<LLMMessage>>& convo() { return c.m_convo; }
    // Runs the event loop until every task the controller started has finished.
    void settle() { QCoro::waitFor(c.m_tasks.drained()); }
    void setProjectInfo(const ProjectInfo& info) { c.setProjectInfo(info); }
    void appendLog(const QString& line) { c.appendLog(line); }
    void setHealWait(std::chrono::milliseconds wait) { c.m_healWait = wait; }
    void setHealing(bool on) { c.setHealing(on); }
};

} // namespace tv
