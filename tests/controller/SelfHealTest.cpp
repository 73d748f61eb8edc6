/*
 * Drives the controller's self-heal loop against a loopback model server and checks what the right
 * (codex) pane shows, how many requests and page reloads each heal costs, and when it declines to
 * start or stops early. The SelfHeal fixture connects the codex lane through an API backend,
 * shortens the wait after each reload and seeds one script issue. pageKeepsFailing then reports
 * that issue again after chosen reloads, so a test decides how many rounds a heal needs. Each test
 * runs selfHeal as a coroutine: it either awaits it outright, or holds the task while it aborts,
 * sends a note or switches folders, and then awaits it.
 */
#include "TurnFixture.h"

#include <QObject>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// Expected first line of each round's announcement in English; with one issue seeded the count
// reads 1, and only the round number changes between rounds.
const QString kRound1 = QStringLiteral("🩹 Auto-fixing 1 runtime issue(s)… (round 1)");
const QString kRound2 = QStringLiteral("🩹 Auto-fixing 1 runtime issue(s)… (round 2)");
// Closing line when a round's reload leaves no issue; kRemain is the closing line when the round
// limit is reached or a turn fails, as the tests below expect.
const QString kAllClear = QStringLiteral("✅ Auto-fix complete — no runtime errors detected.");
const QString kRemain = QStringLiteral("Some issues remain — add guidance in chat, or take a look manually.");
// The script error seeded as a run issue; each round's report must carry this text after its
// label.
const QString kIssue = QStringLiteral("Uncaught ReferenceError: boom is not defined");

// Every test starts from the same state: the codex lane connected over API, a short heal wait and
// exactly one open issue.
class SelfHeal : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        // The right pane is the codex lane, but it talks to the loopback server through the claude
        // backend, so replies are scripted with Reply and sse helpers.
        apiPane(AgentKind::codex, Backend::claude);
        // Marks the codex session as authenticated; without it selfHeal does nothing, as the
        // "right pane not connected" row shows.
        probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
        // Time the heal waits after each reload before it checks for issues; 150 ms keeps the
        // multi-round rows fast, and tests that must act during the wait raise it.
        probe().setHealWait(std::chrono::milliseconds(150));
        // Seeds the one issue the first round reports, so selfHeal has something to work on.
        app().addRunIssue(RunIssue::Kind::js, kIssue);
    }

    // The run page: after each reload it reports the problem again while `failing` holds.
    void pageKeepsFailing(const std::function<bool()>& failing) {
        // `page` is the connection's context object, so a row can drop it with a disconnect by
        // receiver before it installs its own; `seen` holds the last reloadNonce handled and
        // starts at 0.
        QObject::connect(&app(), &AppController::runChanged, &page, [this, failing, seen = qint64(0)]() mutable {
            // runChanged can fire for changes that are not reloads; comparing against the last
            // nonce handled makes `failing` run exactly once per reload.
            if (app().run().reloadNonce == seen)
                return;
            seen = app().run().reloadNonce;
            // When `failing` says yes, the issue is reported again, so the check after the wait
            // finds it and the heal starts another round.
            if (failing())
                app().addRunIssue(RunIssue::Kind::js, kIssue);
        });
    }
    // Collects the first line of every codex-pane message, so announcements, answers and closing
    // lines compare as a plain list.
    QStringList rightTexts() const {
        QStringList out;
        for (const ChatMessage& m : pane(AgentKind::codex))
            out << m.text.section(QLatin1Char('\n'), 0, 0); // an answer's file block follows its first line
        return out;
    }

    // Receiver for the runChanged connection; disconnecting by it removes only connections made
    // through pageKeepsFailing.
    QObject page;
};

} // namespace

// Each row sets how many reloads keep failing. With failingReloads 0, the first reload makes
// `reloads` 1, and 1 <= 0 is false, so one round clears the issue. With 1, the first reload
// reports the issue again and the second does not: two rounds. With 9, every reload fails, yet
// only two requests go and kRemain ends the heal, so two rounds is the limit.
TEST_F(SelfHeal, RoundsSendTheIssuesReloadBetweenThemAndStopAtTheLimit) {
    struct Row {
        const char* name;
        Lang lang;
        int failingReloads; // reloads after which the page still reports the problem
        QStringList said;
        // Also the expected reload count, since each round sends one request and reloads once.
        int requests;
    };
    const QString fixed = QStringLiteral("Fixed it.");
    const Row rows[] = {
        {"first round clears it", Lang::en, 0, {kRound1, fixed, kAllClear}, 1},
        {"second round clears it", Lang::en, 1, {kRound1, fixed, kRound2, fixed, kAllClear}, 2},
        {"the problem stays", Lang::en, 9, {kRound1, fixed, kRound2, fixed, kRemain}, 2},
        {"the problem stays, in Chinese",
         Lang::zh,
         9,
         {QStringLiteral("🩹 正在自动修复 1 个运行时问题…（第 1 轮）"), fixed,
          QStringLiteral("🩹 正在自动修复 1 个运行时问题…（第 2 轮）"), fixed,
          QStringLiteral("仍有问题未解决，请在对话里补充说明，或手动查看。")},
         2},
    };
    // Every request gets the same answer: "Fixed it." as its first line, then a file block that
    // writes fix.js; rightTexts keeps only the first line.
    server.addRule(Match::any(),
                   Reply::answering(fixed + QStringLiteral("\n<<<FILE: fix.js>>>\nwindow.boom = 1;\n<<<END FILE>>>")));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        // The per-row reset empties the panes and leaves exactly one issue, so each row's heal
        // starts at round 1.
        probe().clearMessages();
        app().setRunIssues({});
        app().addRunIssue(RunIssue::Kind::js, kIssue);
        // Request count and nonce are read before the heal, so the checks below measure this row
        // alone.
        const int requestsBefore = server.requestCount();
        const qint64 nonceBefore = app().run().reloadNonce;
        int reloads = 0;
        // The previous row's handler refers to that row's `reloads`, which no longer exists, so it
        // must be removed before the new handler is connected.
        QObject::disconnect(&app(), nullptr, &page, nullptr);
        pageKeepsFailing([&] { return ++reloads <= r.failingReloads; });

        // Runs the whole heal, its rounds and waits included, before any check.
        QCoro::waitFor(app().selfHeal());

        EXPECT_EQ(rightTexts(), r.said);
        EXPECT_EQ(server.requestCount() - requestsBefore, r.requests);
        // Each round reloads once before its check, so the nonce rises by the request count.
        EXPECT_EQ(app().run().reloadNonce - nonceBefore, r.requests);
        // After the heal neither the healing flag nor codex's busy flag may remain set, and the
        // left (claude) pane must have received nothing.
        EXPECT_FALSE(app().healing());
        EXPECT_FALSE(app().busy().codex);
        EXPECT_TRUE(pane(AgentKind::claude).isEmpty());
        // The report names each problem by its label, and the fix is written into the project.
        const RecordedRequest first = server.request(requestsBefore);
        // The label follows the language setting: "Script error" in English and the Chinese label
        // otherwise. The first request's last user text must list the issue as "- [label] text".
        const QString label = r.lang == Lang::en ? QStringLiteral("Script error") : QStringLiteral("脚本报错");
        EXPECT_TRUE(first.lastUserText().contains(QStringLiteral("- [") + label + QStringLiteral("] ") + kIssue))
            << first.lastUserText().toStdString();
        // The answer's file block reached the project, so a heal round is a writing turn.
        EXPECT_EQ(read(QStringLiteral("fix.js")), QStringLiteral("window.boom = 1;"));
    }
}

// No rule is added here, so the first round's request fails and the heal ends after that one
// round, without a reload.
TEST_F(SelfHeal, FailedTurnEndsTheHealWithTheIssuesLeft) {
    // The fixture's fallback answers every model request with an error.
    QCoro::waitFor(app().selfHeal());
    const QList<ChatMessage> said = pane(AgentKind::codex);
    // Exactly three messages: the round announcement, the turn's error and the closing line; no
    // second round follows a failed turn.
    ASSERT_EQ(said.size(), 3);
    EXPECT_EQ(said[0].text, kRound1);
    EXPECT_EQ(said[1].kind, MsgKind::error);
    EXPECT_EQ(said[2].text, kRemain);
    // The seeded issue is still listed.
    EXPECT_EQ(app().runIssues().size(), 1);
    // A nonce still at 0 means the page was never reloaded.
    EXPECT_EQ(app().run().reloadNonce, 0);
    EXPECT_FALSE(app().healing());
}

// Each row removes one precondition and expects selfHeal to return with no message and no request;
// `undo` restores it, so the next row breaks only its own condition.
TEST_F(SelfHeal, DoesNothingUnlessEverythingIsReady) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    const Row rows[] = {
        {"right pane not connected", [&] { probe().setSessionAuth(AgentKind::codex, {}); },
         [&] {
             probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
         }},
        {"left pane busy", [&] { probe().setActivity(AgentKind::claude, QStringLiteral("Planning")); },
         [&] { probe().setActivity(AgentKind::claude, QString()); }},
        {"right pane busy", [&] { probe().setActivity(AgentKind::codex, QStringLiteral("Working")); },
         [&] { probe().setActivity(AgentKind::codex, QString()); }},
        {"already healing", [&] { probe().setHealing(true); }, [&] { probe().setHealing(false); }},
        {"no issues", [&] { app().setRunIssues({}); }, [&] { app().addRunIssue(RunIssue::Kind::js, kIssue); }},
        {"no project", [&] { probe().setProjectInfo({}); },
         [&] {
             probe().setProjectInfo({project, QStringLiteral("project")});
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Breaks this row's one condition.
        r.arrange();
        QCoro::waitFor(app().selfHeal());
        EXPECT_TRUE(app().messages().isEmpty());
        // The request count is never reset between rows, so zero here means no row has sent
        // anything so far.
        EXPECT_EQ(server.requestCount(), 0);
        // Restores the condition before the next row.
        r.undo();
    }

    // Over the budget only the budget's own message shows.
    editSettings([](AppSettings& s) { s.monthlyBudgetUSD = 0.000001; });
    // Records 1000 input and 1000 output tokens for a claude model, which pushes spending past the
    // near-zero budget set just above.
    app().recordUsage(Backend::claude, QStringLiteral("claude-sonnet-4-6"), 1000, 1000);
    QCoro::waitFor(app().selfHeal());
    // Only the budget notice shows, in the codex lane that the heal would have used, and no
    // request goes.
    ASSERT_EQ(app().messages().size(), 1);
    EXPECT_EQ(app().messages()[0].lane, AgentKind::codex);
    EXPECT_TRUE(app().messages()[0].text.startsWith(QStringLiteral("Monthly budget reached")))
        << app().messages()[0].text.toStdString();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(app().healing());
}

// Stopping the codex lane ends the heal both while a turn streams and while the heal waits after
// its reload, in solo and in collab mode.
TEST_F(SelfHeal, RightPaneStopEndsItDuringATurnAndDuringTheWait) {
    struct Row {
        const char* name;
        Mode mode;
        bool duringTurn;
    };
    const Row rows[] = {
        {"during the turn", Mode::solo, true},
        {"during the wait", Mode::solo, false},
        {"during the wait, collab mode", Mode::collab, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row resets mode, messages, issues and the server script, so it inherits nothing
        // from the row before.
        probe().setMode(r.mode);
        probe().clearMessages();
        app().setRunIssues({});
        app().addRunIssue(RunIssue::Kind::js, kIssue);
        server.clearScript();
        // During a turn, the reply streams "Looking" and is held open, so the turn is still
        // running when the stop comes. Otherwise the answer ends at once and the heal goes on to
        // its reload and wait.
        if (r.duringTurn)
            server.addRule(Match::any(),
                           Reply::stream(sse::anthropic({QStringLiteral("Looking")}, 5, 0, false)).holdOpen());
        else
            server.addRule(Match::any(), Reply::answering(QStringLiteral("Fixed it.")));
        // A five-minute wait cannot end by itself within the test, so any end of the heal comes
        // from the abort.
        probe().setHealWait(std::chrono::minutes(5));
        const int requestsBefore = server.requestCount();
        const qint64 nonceBefore = app().run().reloadNonce;

        auto heal = app().selfHeal();
        // The healing flag is set as soon as selfHeal is called, before its first request goes.
        EXPECT_TRUE(app().healing());
        // Waits for the point to stop at: the request arriving for a turn, or the nonce rising by
        // one, which means the round's reload happened and the wait has begun.
        if (r.duringTurn)
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1));
        else
            ASSERT_TRUE(waitFor([&] { return app().run().reloadNonce == nonceBefore + 1; }));
        // Delivers pending events first, so the abort lands in the state just reached.
        drainEvents();
        app().abort(AgentKind::codex);
        // The abort must clear the healing flag by itself; the task is awaited only afterwards.
        ASSERT_TRUE(waitFor([&] { return !app().healing(); }));
        QCoro::waitFor(std::move(heal));

        QStringList said = rightTexts();
        // A stopped turn ends with "Stopped". A stop during the wait leaves the finished answer
        // last, with neither kAllClear nor kRemain after it.
        if (r.duringTurn)
            EXPECT_EQ(said, (QStringList{kRound1, QStringLiteral("Stopped")}));
        else
            EXPECT_EQ(said, (QStringList{kRound1, QStringLiteral("Fixed it.")}));
        EXPECT_EQ(server.requestCount(), requestsBefore + 1);
        EXPECT_FALSE(app().busy().codex);
        // Runs any remaining events and checks again that no second round started after the stop.
        drainEvents();
        EXPECT_EQ(server.requestCount(), requestsBefore + 1);
    }
}

// A note sent to the codex lane while the heal waits is held as an intervention and placed at the
// head of the next round's request.
TEST_F(SelfHeal, MessageToTheRightPaneDuringTheHealIsQueuedForItsNextRound) {
    server.addRule(Match::any(), Reply::answering(QStringLiteral("Fixed it.")));
    // 400 ms leaves time to send the note and report the issue again while the heal still waits
    // after its first reload.
    probe().setHealWait(std::chrono::milliseconds(400));
    auto heal = app().selfHeal();
    // Nonce 1 means the first round's reload is done and the heal is waiting.
    ASSERT_TRUE(waitFor([&] { return app().run().reloadNonce == 1; }));
    const QString note = QStringLiteral("Also keep the header blue");
    app().send(note, AgentKind::codex);
    // The note is queued rather than sent as a turn of its own.
    EXPECT_EQ(app().intervene(AgentKind::codex), note);
    app().addRunIssue(RunIssue::Kind::js, kIssue); // the reloaded page still fails
    QCoro::waitFor(std::move(heal));

    // Two requests: the first round, and a second one forced by the issue reported again.
    ASSERT_EQ(server.requestCount(), 2);
    // The second request's last user text begins with the intervention prefix, the note and a
    // blank line, ahead of the round's own report.
    EXPECT_TRUE(server.request(1).lastUserText().startsWith(
        QStringLiteral("(User added instructions — prioritize these): ") + note + QStringLiteral("\n\n")))
        << server.request(1).lastUserText().toStdString();
    // Once delivered, the intervention is emptied, so later turns do not carry it.
    EXPECT_TRUE(app().intervene(AgentKind::codex).isEmpty());
    // The note appears in the pane as its own message, between the first answer and round 2's
    // announcement.
    EXPECT_EQ(rightTexts(), (QStringList{kRound1, QStringLiteral("Fixed it."), note, kRound2,
                                         QStringLiteral("Fixed it."), kAllClear}));
}

TEST_F(SelfHeal, CodexToolFixesTheProjectAndItsStopEndsTheTool) {
    // Switches the codex lane from the fixture's API connection to the codex command-line tool;
    // `fake` plays one pushed script for each start of the tool.
    cliPane(AgentKind::codex, Backend::codex);
    // Another connection method disconnected the pane; it is connected through the tool now.
    probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
    // The tool writes fix.js, starts thread T-1 and says "Defined boom.", which becomes the
    // answer's pane line.
    fake.push({.tool = QStringLiteral("codex"),
               .files = {{QStringLiteral("fix.js"), QStringLiteral("window.boom = 1;")}},
               .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1")),
                               FakeCli::codexMessage(QStringLiteral("Defined boom."))}});
    QCoro::waitFor(app().selfHeal());
    EXPECT_EQ(rightTexts(), (QStringList{kRound1, QStringLiteral("Defined boom."), kAllClear}));
    // One round means one start of the tool; its input carries the issue text, and it runs in the
    // project folder.
    ASSERT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(fake.calls()[0].input.contains(kIssue));
    EXPECT_EQ(fake.calls()[0].cwd, project);
    EXPECT_EQ(read(QStringLiteral("fix.js")), QStringLiteral("window.boom = 1;"));

    // A tool still at work when the right pane's stop comes is ended, and nothing follows.
    probe().clearMessages();
    // Reports the issue again, so the second heal has something to send.
    app().addRunIssue(RunIssue::Kind::js, kIssue);
    // A hanging tool never finishes, so this round can end only through the stop.
    fake.push({.tool = QStringLiteral("codex"), .hang = true});
    auto heal = app().selfHeal();
    // Waits until the second tool process has started before stopping it.
    ASSERT_TRUE(fake.waitForCalls(2));
    drainEvents();
    app().abort(AgentKind::codex);
    QCoro::waitFor(std::move(heal));
    EXPECT_FALSE(app().healing());
    EXPECT_EQ(rightTexts(), (QStringList{kRound1, QStringLiteral("Stopped")}));
    // The second call's process must go away after the stop.
    EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(fake.calls()[1].pid); }));
}

// The heal belongs to the folder it started in: opening another one ends it, and nothing of
// it reaches the new project's panes.
TEST_F(SelfHeal, OpeningAnotherFolderEndsItWithoutAWord) {
    // `duringTurn` picks where the heal is caught, as in the stop test; `byResume` reaches the
    // other folder by resuming a stored session instead of calling setProject.
    struct Row {
        const char* name;
        bool duringTurn;
        bool byResume;
    };
    const Row rows[] = {
        {"another folder, during the wait", false, false},
        {"another folder, during the turn", true, false},
        {"a stored conversation, during the wait", false, true},
    };
    // Counter that gives each row its own folder: other1, other2, other3.
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reopens the fixture's project and drains pending work, so each row's heal starts there.
        app().setProject(QUrl::fromLocalFile(project));
        ASSERT_TRUE(drain());
        app().addRunIssue(RunIssue::Kind::js, kIssue);
        server.clearScript();
        if (r.duringTurn)
            server.addRule(Match::any(),
                           Reply::stream(sse::anthropic({QStringLiteral("Looking")}, 5, 0, false)).holdOpen());
        else
            server.addRule(Match::any(), Reply::answering(QStringLiteral("Fixed it.")));
        // The 300 ms wait is matched by waitOutTimers below, so any timer left by the heal has had
        // time to fire before the checks.
        probe().setHealWait(std::chrono::milliseconds(300));
        const int requestsBefore = server.requestCount();
        const qint64 nonceBefore = app().run().reloadNonce;

        auto heal = app().selfHeal();
        if (r.duringTurn)
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1));
        else
            ASSERT_TRUE(waitFor([&] { return app().run().reloadNonce == nonceBefore + 1; }));
        // A fresh folder for each row, given as its canonical path.
        const QString other = QFileInfo(makeDir(QStringLiteral("other%1").arg(++n))).canonicalFilePath();
        // A stored session pointing at the other folder; resuming it changes the project, as
        // setProject does.
        if (r.byResume) {
            Session stored;
            stored.id = QStringLiteral("s-other");
            stored.projectCwd = other;
            stored.projectName = QFileInfo(other).fileName();
            app().resume(stored);
        } else {
            app().setProject(QUrl::fromLocalFile(other));
        }
        // The old project's issues are cleared as soon as the folder changes.
        EXPECT_TRUE(app().runIssues().isEmpty());
        ASSERT_TRUE(waitFor([&] { return !app().healing(); }));
        QCoro::waitFor(std::move(heal));
        ASSERT_TRUE(waitOutTimers(300ms)); // past the end of the wait the heal was in

        // Nothing from the ended heal, not even a closing line or "Stopped", reaches the new
        // project's panes.
        EXPECT_TRUE(app().messages().isEmpty()) << app().messages().constLast().text.toStdString();
        // Only the first round's request went; no later round followed the switch.
        EXPECT_EQ(server.requestCount(), requestsBefore + 1);
        EXPECT_FALSE(app().busy().codex);
    }
}

// In collab mode, a note sent to the claude lane during the heal is queued for the codex lane,
// which runs the heal, and claude's queue stays empty.
TEST_F(SelfHeal, InCollabModeAMessageDuringTheHealIsQueuedForTheRightPaneOnly) {
    probe().setMode(Mode::collab);
    server.addRule(Match::any(), Reply::answering(QStringLiteral("Fixed it.")));
    probe().setHealWait(std::chrono::milliseconds(400));
    auto heal = app().selfHeal();
    ASSERT_TRUE(waitFor([&] { return app().run().reloadNonce == 1; }));
    const QString note = QStringLiteral("Also keep the header blue");
    app().send(note, AgentKind::claude);
    EXPECT_EQ(app().intervene(AgentKind::codex), note);
    EXPECT_TRUE(app().intervene(AgentKind::claude).isEmpty());
    app().addRunIssue(RunIssue::Kind::js, kIssue); // the reloaded page still fails
    QCoro::waitFor(std::move(heal));

    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(server.request(1).lastUserText().startsWith(
        QStringLiteral("(User added instructions — prioritize these): ") + note + QStringLiteral("\n\n")));
    // The claude pane shows nothing, so the note did not run as a claude turn.
    EXPECT_TRUE(pane(AgentKind::claude).isEmpty());
    EXPECT_EQ(rightTexts(), (QStringList{kRound1, QStringLiteral("Fixed it."), note, kRound2,
                                         QStringLiteral("Fixed it."), kAllClear}));

    // A later, unrelated request is planned without it.
    apiPane(AgentKind::claude, Backend::claude);
    server.clearScript();
    // Answers 500, since only the new request's content matters here.
    server.addRule(Match::any(), Reply::status(500, "down"));
    const int before = server.requestCount();
    app().send(QStringLiteral("Make a contact form"), AgentKind::claude);
    ASSERT_TRUE(server.waitForRequests(before + 1));
    // The heal consumed the note, so a new plan request does not carry it.
    EXPECT_FALSE(server.request(before).lastUserText().contains(note))
        << server.request(before).lastUserText().toStdString();
    // Lets the failed turn finish before the test ends.
    drain();
}
