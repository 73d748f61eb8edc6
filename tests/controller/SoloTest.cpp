// Messages typed into a pane: the checks before anything runs, remember requests, additions
// queued for work under way, solo conversations in both panes, and the budget gate.

#include "MemoryStore.h"
#include "TurnFixture.h"

#include <QJsonArray>

using namespace tv;
using namespace tv::test;

namespace {

// Adds curated(), the project memory text that remember requests write to; the tests check that it
// stays empty or holds each saved line in order.
class Routing : public TurnFixture {
protected:
    QString curated() const { return MemoryStore::getProject(project); }
};

} // namespace

// Whitespace-only text posts nothing at all; then, with no project chosen, each language gets one
// localized error in the pane it was typed in, and no request reaches the server.
TEST_F(Routing, NothingRunsWithoutTextOrProject) {
    app().send(QStringLiteral("  \n\t "), AgentKind::claude);
    EXPECT_TRUE(app().messages().isEmpty());

    // With the project info cleared, every following send fails the project check, even the
    // remember request in the second row, which is why curated() is still empty at the end.
    probe().setProjectInfo({});
    struct Row {
        Lang lang;
        QString text;
        AgentKind pane;
        QString error;
    };
    const Row rows[] = {
        {Lang::en, QStringLiteral("build a page"), AgentKind::codex, QStringLiteral("Choose a project folder first.")},
        {Lang::zh, QStringLiteral("记住：用蓝色"), AgentKind::claude, QStringLiteral("请先选择一个项目文件夹。")},
    };
    for (const Row& r : rows) {
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        const qsizetype before = app().messages().size();
        app().send(r.text, r.pane);
        // Exactly one message per rejected send: the error, with no echo of what was typed.
        ASSERT_EQ(app().messages().size(), before + 1);
        const ChatMessage m = app().messages().last();
        EXPECT_EQ(m.lane, r.pane);
        EXPECT_EQ(m.role, Role::system);
        EXPECT_EQ(m.kind, MsgKind::error);
        EXPECT_EQ(m.text, r.error);
        // What was typed goes back to the composer it came from (trimmed, as it was sent).
        EXPECT_EQ(app().composerSeed(r.pane), r.text);
        // The other pane's composer stays empty; the ternary picks whichever pane was not typed
        // into.
        EXPECT_EQ(app().composerSeed(r.pane == AgentKind::claude ? AgentKind::codex : AgentKind::claude), QString());
        // Clear the seed so the next row starts from empty composers.
        app().setComposerSeed(QString(), r.pane);
    }
    EXPECT_TRUE(curated().isEmpty());
    drain();
    // The count is taken after drain(), so it covers anything the rejected sends could have
    // scheduled.
    EXPECT_EQ(server.requestCount(), 0);
}

// A remember request saves its text to project memory in either mode, even while both panes are
// busy in collab, and answers with a localized confirmation instead of queuing or starting work.
TEST_F(Routing, RememberRequestsAreStoredAndStartNoTurn) {
    struct Row {
        Lang lang;
        Mode mode;
        bool bothBusy;
        QString text;
        QString confirmation;
    };
    const Row rows[] = {
        {Lang::zh, Mode::solo, false, QStringLiteral("记住：以后都用蓝色"),
         QStringLiteral("🧠 已记住（项目记忆）：以后都用蓝色")},
        {Lang::en, Mode::collab, true, QStringLiteral("  remember: tabs are two spaces \n"),
         QStringLiteral("🧠 Saved to project memory: tabs are two spaces")},
    };
    for (const Row& r : rows) {
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        probe().setMode(r.mode);
        // In the second row both panes show activity, so a plain message would be queued; the
        // remember request must bypass that.
        probe().setActivity(AgentKind::claude, r.bothBusy ? QStringLiteral("Reviewing") : QString());
        probe().setActivity(AgentKind::codex, r.bothBusy ? QStringLiteral("Working") : QString());
        const qsizetype before = app().messages().size();

        app().send(r.text, AgentKind::codex);

        // mid(before) keeps only what this send posted: the user echo and the confirmation.
        const QList<ChatMessage> posted = app().messages().mid(before);
        ASSERT_EQ(posted.size(), 2);
        EXPECT_EQ(posted[0].role, Role::user);
        // The echo is the trimmed text with its prefix kept: "  remember: tabs are two spaces \n"
        // shows as "remember: tabs are two spaces", while the stored entry and the confirmation
        // drop the prefix.
        EXPECT_EQ(posted[0].text, r.text.trimmed());
        EXPECT_EQ(posted[1].role, Role::system);
        EXPECT_EQ(posted[1].kind, MsgKind::text);
        EXPECT_EQ(posted[1].text, r.confirmation);
        for (const ChatMessage& m : posted)
            EXPECT_EQ(m.lane, AgentKind::codex);
        // Neither queue receives the text, even in the row where both panes are busy.
        EXPECT_TRUE(app().intervene(AgentKind::claude).isEmpty());
        EXPECT_TRUE(app().intervene(AgentKind::codex).isEmpty());
    }
    // Both entries land in one list in send order, each as a "- " line ending in a newline,
    // without prefix or surrounding spaces.
    EXPECT_EQ(curated(), QStringLiteral("- 以后都用蓝色\n- tabs are two spaces\n"));
    drain();
    EXPECT_EQ(server.requestCount(), 0);
    // Besides the server, fake saw no call either.
    EXPECT_TRUE(fake.calls().isEmpty());
}

// Each row sets activity and run flags, sends "a" then " b", and checks where the echoes land and
// which queues end up holding "a\nb"; none of these sends may start a runner.
TEST_F(Routing, MessagesForWorkUnderWayAreQueued) {
    struct Row {
        const char* name;
        Mode mode;
        bool leftBusy, rightBusy, collabActive, rightSoloActive;
        AgentKind target;
        AgentKind postedIn;
        // Expected queue contents: the two trimmed sends joined by "\n", or empty when that pane
        // queues nothing.
        QString left, right; // queues afterwards
    };
    // Solo rows queue only into the pane typed in; collab rows, including the solo row with a
    // collab run still active, echo in the left pane even when the right pane was the target.
    const Row rows[] = {
        {"solo, the pane works", Mode::solo, false, true, false, false, AgentKind::codex, AgentKind::codex, QString(),
         QStringLiteral("a\nb")},
        {"solo, its conversation is between turns", Mode::solo, false, false, false, true, AgentKind::codex,
         AgentKind::codex, QString(), QStringLiteral("a\nb")},
        {"collab, one pane works", Mode::collab, false, true, false, false, AgentKind::codex, AgentKind::claude,
         QStringLiteral("a\nb"), QStringLiteral("a\nb")},
        {"collab, the run is between turns", Mode::collab, false, false, true, false, AgentKind::claude,
         AgentKind::claude, QStringLiteral("a\nb"), QStringLiteral("a\nb")},
        {"solo after switching from collab mid-run", Mode::solo, false, false, true, false, AgentKind::claude,
         AgentKind::claude, QStringLiteral("a\nb"), QString()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows share one fixture, so the messages and both queues are reset before each.
        probe().clearMessages();
        for (AgentKind p : kPanes)
            probe().setIntervene(p, QString());
        probe().setMode(r.mode);
        probe().setActivity(AgentKind::claude, r.leftBusy ? QStringLiteral("Planning") : QString());
        probe().setActivity(AgentKind::codex, r.rightBusy ? QStringLiteral("Working") : QString());
        probe().setCollabActive(r.collabActive);
        // Only the right pane gets a solo-conversation flag; the left pane is idle in every row.
        probe().setSoloActive(AgentKind::codex, r.rightSoloActive);

        app().send(QStringLiteral("a"), r.target);
        // " b" is trimmed to "b", both in its echo and in the queue.
        app().send(QStringLiteral(" b "), r.target);

        const QList<ChatMessage> posted = app().messages();
        ASSERT_EQ(posted.size(), 2);
        for (const ChatMessage& m : posted) {
            EXPECT_EQ(m.lane, r.postedIn);
            EXPECT_EQ(m.role, Role::user);
        }
        EXPECT_EQ(posted[1].text, QStringLiteral("b"));
        EXPECT_EQ(app().intervene(AgentKind::claude), r.left);
        EXPECT_EQ(app().intervene(AgentKind::codex), r.right);
        EXPECT_FALSE(probe().runner(AgentKind::claude)) << "nothing may start";
        EXPECT_FALSE(probe().runner(AgentKind::codex));
        EXPECT_FALSE(probe().collabRunner());
    }
    // Reset the flags the last rows left set, so nothing stays marked active after the test.
    probe().setCollabActive(false);
    probe().setSoloActive(AgentKind::codex, false);
    probe().setActivity(AgentKind::codex, QString());
}

// Both panes talk to the test server; the right pane's first answer is held back so that two more
// messages queue behind it while the left pane starts its own conversation.
TEST_F(Routing, SoloPanesConverseAtOnceAndTakeQueuedAdditions) {
    apiPane(AgentKind::claude, Backend::claude);
    apiPane(AgentKind::codex, Backend::codex);
    server.addRule(Match::systemContains(Prompts::memoryExtract(Lang::en)),
                   Reply::answering(QStringLiteral("- The user wants blue titles\n无")));
    // The right pane's first answer takes a while, so that additions can be typed meanwhile.
    server.addRule(
        [](const RecordedRequest& q) {
            return q.systemText().contains(Prompts::fileExecutor(Lang::en)) &&
                   q.lastUserText().startsWith(QStringLiteral("make a page"));
        },
        [](const RecordedRequest&) {
            // The 400 ms delay keeps the right pane's first turn busy while the sends below are
            // made.
            return Reply::streamHead().delay(400).write(
                sse::chat({QStringLiteral("<<<FILE: index.html>>>\n<h1>page</h1>\n<<<END FILE>>>\nMade it.")}, 10, 5));
        });
    server.addRule(Match::lastUserContains(QStringLiteral("blue title")),
                   Reply::answering(QStringLiteral(
                       "<<<FILE: index.html>>>\n<h1 style=\"color:blue\">page</h1>\n<<<END FILE>>>\nMade it blue.")));
    server.addRule(Match::lastUserContains(QStringLiteral("say hi")), Reply::answering(QStringLiteral("Hi!")));

    app().send(QStringLiteral("make a page"), AgentKind::codex);
    // Wait until the right pane shows busy, so the next two sends to it are queued rather than
    // starting a turn.
    ASSERT_TRUE(waitFor([&] { return app().busy().codex; }));
    // The left pane is idle: its message starts its own conversation beside the right one.
    app().send(QStringLiteral("say hi"), AgentKind::claude);
    app().send(QStringLiteral("blue title"), AgentKind::codex);
    app().send(QStringLiteral("and a footer"), AgentKind::codex);
    // The two additions are joined with a newline in the right pane's queue.
    EXPECT_EQ(app().intervene(AgentKind::codex), QStringLiteral("blue title\nand a footer"));
    ASSERT_TRUE(waitFor([&] { return app().busy().claude && app().busy().codex; })) << "both panes work at once";
    ASSERT_TRUE(drain());

    // The follow-up prompt is the queued additions exactly, before the project's files.
    QList<RecordedRequest> writes;
    // The left pane's conversation uses the same executor prompt, so its request is filtered out,
    // leaving the right pane's two writing turns.
    for (const RecordedRequest& q : requestsFor(Prompts::fileExecutor(Lang::en)))
        if (!q.lastUserText().startsWith(QStringLiteral("say hi")))
            writes << q;
    ASSERT_EQ(writes.size(), 2);
    // The follow-up user text is the queued lines, a blank line, then the header of the project
    // files section.
    EXPECT_TRUE(writes[1].lastUserText().startsWith(QStringLiteral("blue title\nand a footer\n\n当前项目文件")));
    // The follow-up turn consumed the queue.
    EXPECT_TRUE(app().intervene(AgentKind::codex).isEmpty());
    // The second turn's file replaced the first turn's content.
    EXPECT_EQ(read(QStringLiteral("index.html")), QStringLiteral("<h1 style=\"color:blue\">page</h1>"));

    // The answer replaces its pending message, which was posted before the additions.
    expectSaid(AgentKind::codex,
               {{Role::user, MsgKind::text, QStringLiteral("make a page")},
                {Role::codex, MsgKind::text, QStringLiteral("Made it.\n\n📄 Wrote 1 file(s): index.html")},
                {Role::user, MsgKind::text, QStringLiteral("blue title")},
                {Role::user, MsgKind::text, QStringLiteral("and a footer")},
                {Role::codex, MsgKind::text, QStringLiteral("Made it blue.\n\n📄 Wrote 1 file(s): index.html")}});
    expectSaid(AgentKind::claude, {{Role::user, MsgKind::text, QStringLiteral("say hi")},
                                   {Role::claude, MsgKind::text, QStringLiteral("Hi!")}});

    // Each conversation ends with one extraction from its first message and last answer.
    const QList<RecordedRequest> extractions = requestsFor(Prompts::memoryExtract(Lang::en));
    ASSERT_EQ(extractions.size(), 2);
    QStringList transcripts;
    for (const RecordedRequest& q : extractions)
        transcripts << q.lastUserText();
    EXPECT_TRUE(transcripts.filter(QStringLiteral("用户：make a page\n助手：Made it blue.")).size() == 1)
        << transcripts.join("|").toStdString();
    EXPECT_TRUE(transcripts.filter(QStringLiteral("用户：say hi\n助手：Hi!")).size() == 1);
    // The extraction request asks for 16000 max_tokens.
    EXPECT_EQ(extractions.first().json().value(QStringLiteral("max_tokens")).toInt(), 16000);
    // Both extractions found the same fact; the note holds it once.
    EXPECT_EQ(MemoryStore::getProjectLearned(project), QStringLiteral("- The user wants blue titles\n"));
    // Two writing turns, two checkpoints.
    EXPECT_EQ(checkpointsSinceOpening().size(), 2);
}

// Over budget, a send in either mode posts one error and nothing else: no echo, no queued text, no
// request.
TEST_F(Routing, ReachedBudgetSendsNothing) {
    apiPane(AgentKind::claude, Backend::claude);
    server.addRule(Match::any(), Reply::answering(QStringLiteral("never")));
    // The tiny budget plus 1000 input and 1000 output tokens recorded puts usage over the limit;
    // the assert confirms it before any send is tested.
    editSettings([](AppSettings& s) { s.monthlyBudgetUSD = 0.0001; });
    app().recordUsage(Backend::claude, QStringLiteral("claude-opus-4-8"), 1000, 1000);
    ASSERT_TRUE(app().overBudget());

    for (Mode mode : {Mode::solo, Mode::collab}) {
        probe().setMode(mode);
        // Clear messages so each mode's check sees only its own error.
        probe().clearMessages();
        app().send(QStringLiteral("make a page"), AgentKind::claude);
        ASSERT_EQ(app().messages().size(), 1);
        EXPECT_EQ(app().messages().first().kind, MsgKind::error);
        EXPECT_TRUE(app().messages().first().text.startsWith(QStringLiteral("Monthly budget reached")));
        EXPECT_TRUE(app().intervene(AgentKind::claude).isEmpty());
    }
    drain();
    EXPECT_EQ(server.requestCount(), 0);
}

// In collab, a second message sent before the first run has built its prompt goes ahead of the
// first goal in the plan prompt and is also kept in the right pane's queue.
TEST_F(Routing, SecondCollabSendBeforeTheFirstTurnIsQueued) {
    apiPane(AgentKind::claude, Backend::claude);
    probe().setMode(Mode::collab);
    // The plan fails at once, which ends the run: only the request count matters here.
    server.addRule(Match::any(), Reply::status(401, "{}"));

    app().send(QStringLiteral("first goal"), AgentKind::claude);
    // Sent before drain(), so the run started by the first send has not built its prompt yet.
    app().send(QStringLiteral("second goal"), AgentKind::codex);
    ASSERT_TRUE(drain());

    // One run: the second message went before its first prompt, and waits for the right pane.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.request(0).lastUserText().startsWith(
        QStringLiteral("(User added instructions — prioritize these): second goal\n\nUser goal: first goal")));
    EXPECT_TRUE(app().intervene(AgentKind::claude).isEmpty());
    EXPECT_EQ(app().intervene(AgentKind::codex), QStringLiteral("second goal"));
    // The left pane shows the second goal above the first, then the failure error.
    expectSaid(AgentKind::claude, {{Role::user, MsgKind::text, QStringLiteral("second goal")},
                                   {Role::user, MsgKind::text, QStringLiteral("first goal")},
                                   {Role::system, MsgKind::error, QString()}});
    // Once the run is over, a new message starts a new run.
    app().send(QStringLiteral("third goal"), AgentKind::claude);
    ASSERT_TRUE(drain());
    EXPECT_EQ(server.requestCount(), 2);
    // The right pane's queued "second goal" is not put in front of the new run's plan prompt.
    EXPECT_TRUE(server.request(1).lastUserText().startsWith(QStringLiteral("User goal: third goal")));
}

// A pane shows as idle only once its turn is over, the checkpoint after it included: a collab
// request sent the moment the right pane's solo answer shows as done starts a collab run of its
// own (plan, execution, review) rather than joining the solo conversation as an addition.
TEST_F(Routing, ACollabSendWhenThePaneShowsIdleStartsItsOwnRun) {
    apiPane(AgentKind::claude, Backend::claude);
    apiPane(AgentKind::codex, Backend::codex);
    answerRole(Prompts::memoryExtract(Lang::en), QStringLiteral("无"));
    answerRole(Prompts::planner(Lang::en), QStringLiteral("1. Add a footer."));
    answerRole(Prompts::reviewer(Lang::en), QStringLiteral("✅ Pass"));
    answerRole(Prompts::fileExecutor(Lang::en),
               QStringLiteral("<<<FILE: index.html>>>\n<h1>page</h1>\n<<<END FILE>>>\nDone."));

    // The user acts on what the pane shows: once the right pane stops showing work, they switch
    // to collab and send a goal (as a click does, after the current event).
    qsizetype checkpointsWhenIdle = -1;
    // The handler acts on the first change that shows the right pane idle: it records how many
    // checkpoints exist at that moment and queues the mode switch and goal so they run after the
    // current event, as a click would.
    QObject::connect(&app(), &AppController::busyChanged, &app(), [&](AgentKind pane) {
        // Skip changes for the left pane, changes that still show the right pane busy, and any
        // change after the first idle one.
        if (pane != AgentKind::codex || app().busy().codex || checkpointsWhenIdle >= 0)
            return;
        checkpointsWhenIdle = checkpointsSinceOpening().size();
        QMetaObject::invokeMethod(
            &app(),
            [&] {
                app().setMode(Mode::collab);
                app().send(QStringLiteral("add a footer"), AgentKind::claude);
            },
            Qt::QueuedConnection);
    });
    app().send(QStringLiteral("make a page"), AgentKind::codex);
    ASSERT_TRUE(waitFor([&] { return checkpointsWhenIdle >= 0; }));
    ASSERT_TRUE(drain());

    // One checkpoint already existed when the right pane went idle, so its solo turn's checkpoint
    // came before the idle signal.
    EXPECT_EQ(checkpointsWhenIdle, 1) << "idle before its checkpoint was taken";
    // The goal was planned, executed and reviewed, and waits nowhere.
    const QList<RecordedRequest> plans = requestsFor(Prompts::planner(Lang::en));
    ASSERT_EQ(plans.size(), 1);
    EXPECT_TRUE(plans.first().lastUserText().contains(QStringLiteral("add a footer")));
    QStringList executed;
    for (const RecordedRequest& q : requestsFor(Prompts::fileExecutor(Lang::en)))
        executed << q.lastUserText().section(QLatin1Char('\n'), 0, 0);
    ASSERT_EQ(executed.size(), 2);
    EXPECT_EQ(executed.first(), QStringLiteral("make a page"));
    // The second executor prompt does not begin with the raw goal, so the execution followed the
    // plan.
    EXPECT_FALSE(executed.last().startsWith(QStringLiteral("add a footer"))) << "executed without a plan";
    EXPECT_EQ(requestsFor(Prompts::reviewer(Lang::en)).size(), 1);
    EXPECT_TRUE(app().intervene(AgentKind::claude).isEmpty());
    EXPECT_TRUE(app().intervene(AgentKind::codex).isEmpty());
    // The right pane shows the solo turn's answer and then the collab execution's answer, both
    // "Done.", and neither pane has anything queued.
    expectSaid(AgentKind::codex, {{Role::user, MsgKind::text, QStringLiteral("make a page")},
                                  {Role::codex, MsgKind::text, QStringLiteral("Done.")},
                                  {Role::codex, MsgKind::text, QStringLiteral("Done.")}});
}
