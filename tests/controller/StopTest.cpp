/*
 * Checks how stopping works per pane. abort() cancels the task handles and orchestration flag that
 * belong to the pane and mode. stopped() posts the localized stop notice only when it reports a
 * stop. withIntervene() puts a pane's queued instructions in front of the next prompt once, then
 * empties that queue. The helpers build task handles that are either still running or already
 * finished.
 */
#include "ControllerFixture.h"

#include <gtest/gtest.h>

using namespace tv;
using tv::test::ControllerFixture;

namespace {
class Stopping : public ControllerFixture {};

TaskHandlePtr runningHandle() { return std::make_shared<TaskHandle>(); }
TaskHandlePtr finishedHandle() {
    auto h = std::make_shared<TaskHandle>();
    h->markFinished();
    return h;
}
} // namespace

// In each row, both pane runners and the self-heal runner are running, and the collab runner is
// running or finished as the row says. The row then lists which of them the abort should cancel.
TEST_F(Stopping, StopEndsWhatRunsInThatPane) {
    struct Row {
        const char* name;
        Mode mode;
        AgentKind pane;
        bool collabRunning;
        // expected cancellations
        bool left, right, collab, heal, flag;
    };
    const Row rows[] = {
        {"solo left", Mode::solo, AgentKind::claude, false, true, false, false, false, false},
        {"solo right also ends self-heal", Mode::solo, AgentKind::codex, false, false, true, false, true, false},
        {"collab from the left", Mode::collab, AgentKind::claude, true, true, true, true, true, true},
        {"collab from the right", Mode::collab, AgentKind::codex, true, true, true, true, true, true},
        {"collab run after switching to solo", Mode::solo, AgentKind::claude, true, true, false, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto p = probe();
        p.setMode(r.mode);
        p.setCancelOrchestration(false);
        p.runner(AgentKind::claude) = runningHandle();
        p.runner(AgentKind::codex) = runningHandle();
        p.collabRunner() = r.collabRunning ? runningHandle() : finishedHandle();
        p.healRunner() = runningHandle();

        app().abort(r.pane);

        EXPECT_EQ(p.runner(AgentKind::claude)->isCancelled(), r.left);
        EXPECT_EQ(p.runner(AgentKind::codex)->isCancelled(), r.right);
        // A finished collab handle is never reported as cancelled, even in rows where collab
        // should be cancelled.
        EXPECT_EQ(p.collabRunner()->isCancelled(), r.collab && r.collabRunning);
        EXPECT_EQ(p.healRunner()->isCancelled(), r.heal);
        EXPECT_EQ(p.cancelOrchestration(), r.flag);
        EXPECT_TRUE(app().messages().isEmpty()); // the loops say "Stopped" themselves
    }
}

// Aborting with no runners set must not fail. In collab mode the abort still raises the
// orchestration flag.
TEST_F(Stopping, StopWithNothingStartedIsHarmless) {
    app().abort(AgentKind::claude);
    probe().setMode(Mode::collab);
    app().abort(AgentKind::codex);
    EXPECT_TRUE(probe().cancelOrchestration());
}

// A fresh, uncancelled token reports no stop and posts nothing. A cancelled token, or the
// orchestration flag, counts as stopped. Each stop posts a system text on the claude lane, in the
// language set when it happens.
TEST_F(Stopping, StopTestPostsOnlyWhenStopped) {
    auto p = probe();
    auto token = CancelToken::create();
    EXPECT_FALSE(p.stopped(token));
    EXPECT_TRUE(app().messages().isEmpty());

    editSettings([](AppSettings& s) { s.language = Lang::en; });
    token->cancel();
    EXPECT_TRUE(p.stopped(token));
    editSettings([](AppSettings& s) { s.language = Lang::zh; });
    p.setCancelOrchestration(true);
    EXPECT_TRUE(p.stopped(CancelToken::create()));

    ASSERT_EQ(app().messages().size(), 2);
    EXPECT_EQ(app().messages()[0].text, QStringLiteral("⏹ Stopped."));
    EXPECT_EQ(app().messages()[1].text, QStringLiteral("⏹ 已停止。"));
    for (const ChatMessage& m : app().messages()) {
        EXPECT_EQ(m.lane, AgentKind::claude);
        EXPECT_EQ(m.role, Role::system);
        EXPECT_EQ(m.kind, MsgKind::text);
    }
}

// With nothing queued, the prompt comes back unchanged. Otherwise the queued text, with a
// language-specific lead, a blank line and then the prompt is returned, and only that pane's queue
// is emptied. The claude pane's queued text survives until its own call, made after the switch to
// Chinese.
TEST_F(Stopping, QueuedAdditionsGoBeforeTheNextPromptOnce) {
    auto p = probe();
    EXPECT_EQ(p.withIntervene("do it", AgentKind::codex), QStringLiteral("do it"));

    editSettings([](AppSettings& s) { s.language = Lang::en; });
    p.setIntervene(AgentKind::codex, "make it blue\nand bigger");
    p.setIntervene(AgentKind::claude, "left stays");
    EXPECT_EQ(p.withIntervene("do it", AgentKind::codex),
              QStringLiteral("(User added instructions — prioritize these): make it blue\nand bigger\n\ndo it"));
    EXPECT_TRUE(app().intervene(AgentKind::codex).isEmpty());
    EXPECT_EQ(p.withIntervene("again", AgentKind::codex), QStringLiteral("again"));
    EXPECT_EQ(app().intervene(AgentKind::claude), QStringLiteral("left stays"));

    editSettings([](AppSettings& s) { s.language = Lang::zh; });
    EXPECT_EQ(p.withIntervene("计划", AgentKind::claude),
              QStringLiteral("（用户临时补充指令，请务必优先考虑）：left stays\n\n计划"));
}
