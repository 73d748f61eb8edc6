// One agent turn through each route: what is sent, what the pane shows, what is written and
// remembered, and how a stop ends it.

#include "LLMEngine.h"
#include "MemoryStore.h"
#include "TurnFixture.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {

// Adds two helpers to the turn fixture: one runs a single lane turn to its end, and one reads the
// token total the meter has recorded so far.
class Turn : public TurnFixture {
protected:
    // Blocks on the lane turn's coroutine with QCoro::waitFor, so the test only goes on once the
    // turn has ended. The phase label is always "Phase". Each call gets a fresh cancel token
    // unless one is passed in, so a test that means to stop a turn has to create and keep its own
    // token.
    ControllerProbe::TurnResult turn(AgentKind kind, const QString& prompt, const QString& system, bool write,
                                     CancelTokenPtr token = CancelToken::create()) {
        return QCoro::waitFor(probe().laneTurn(kind, prompt, system, QStringLiteral("Phase"), write, token));
    }
    // Adds input and output across the whole ledger total. Tests read it before and after a turn
    // and compare the difference, so usage recorded earlier in the same fixture does not change
    // what they check.
    qint64 tokensRecorded() const {
        const DayUsage total = meter->ledger().total();
        return total.input + total.output;
    }
};

// The caller's system text. Tests check where it lands: after any memory note and before the
// identity on the API route, replaced by the file-executor prompt on writing turns, and left out
// of codex's arguments on the command-line route.
const QString kRole = QStringLiteral("ROLE-TEXT");

} // namespace

// The API route with no write: what goes into the request (system text, history window,
// max_tokens), what is kept in the conversation, what is metered and what the pane shows.
TEST_F(Turn, ApiTurnSendsTheSystemTextAndTheRecentConversation) {
    apiPane(AgentKind::claude, Backend::claude);
    server.addRule(Match::any(), Reply::answering(QStringLiteral("An answer"), 120, 30));
    // The identity text for the backend's default model in English. It is expected at the end of
    // the system text, after the role text and a blank line.
    const QString identity = Prompts::identity(Backend::claude, LLMEngine::defaultModel(Backend::claude), Lang::en);

    struct Row {
        const char* name;
        QString curatedNote;
        int convoBefore;
        QString system;
        int messagesSent;
    };
    // In row one there are 2 earlier messages and no note, so all of them plus the prompt are sent
    // (3). In row two there are 45 earlier messages, so the request carries only the last 40 plus
    // the prompt (41), and the stored note comes first in the system text, under its memory
    // heading.
    const Row rows[] = {
        {"no memory, short conversation", QString(), 2, kRole + QStringLiteral("\n\n") + identity, 3},
        {"memory first, conversation cut to 40", QStringLiteral("- 用蓝色"), 45,
         QStringLiteral("以下是用户的长期记忆，请在本次回答中参考并遵循：\n【项目记忆】\n- 用蓝色\n\n") + kRole +
             QStringLiteral("\n\n") + identity,
         41},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The note is set again for each row, so the second row's curated line must show up in the
        // system text and the first row's expected text has no memory part.
        MemoryStore::setProject(project, r.curatedNote);
        QList<LLMMessage>& convo = probe().convo(AgentKind::claude);
        // The conversation is rebuilt from nothing for each row, so the history size and first
        // message depend only on this row.
        convo.clear();
        // Roles alternate and start with user at i = 0. With an even count the history ends on an
        // assistant message, and the new prompt follows as the next user turn.
        for (int i = 0; i < r.convoBefore; ++i)
            convo << LLMMessage{i % 2 ? LLMRole::assistant : LLMRole::user, QStringLiteral("old %1").arg(i)};
        // Both counts are taken before the turn, so each row checks only its own request and the
        // tokens of its own exchange.
        const int before = server.requestCount();
        const qint64 tokensBefore = tokensRecorded();

        const auto result = turn(AgentKind::claude, QStringLiteral("Hello"), kRole, false);

        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.text, QStringLiteral("An answer"));
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest& sent = server.request(before);
        EXPECT_EQ(sent.systemText(), r.system);
        const QJsonArray messages = sent.json().value(QStringLiteral("messages")).toArray();
        EXPECT_EQ(messages.size(), r.messagesSent);
        // The first message sent should be the oldest one kept. Row one: 2 - (3 - 1) = 0, which
        // gives "old 0". Row two: 45 - (41 - 1) = 5, which gives "old 5", so "old 0" to "old 4"
        // are left out of the request only.
        EXPECT_EQ(messages.first().toObject().value(QStringLiteral("content")).toString(),
                  QStringLiteral("old %1").arg(r.convoBefore - (r.messagesSent - 1)));
        EXPECT_EQ(sent.lastUserText(), QStringLiteral("Hello"));
        // The API route asks for a fixed 16000 output tokens, whatever the row.
        EXPECT_EQ(sent.json().value(QStringLiteral("max_tokens")).toInt(), 16000);
        // The conversation is never cut, it only grows by the exchange.
        EXPECT_EQ(convo.size(), r.convoBefore + 2);
        EXPECT_EQ(convo.last(), (LLMMessage{LLMRole::assistant, QStringLiteral("An answer")}));
        // The reply reports 120 input and 30 output tokens, so the ledger grows by exactly 150 for
        // each row.
        EXPECT_EQ(tokensRecorded() - tokensBefore, 150);
        EXPECT_EQ(pane(AgentKind::claude).last().text, QStringLiteral("An answer"));
        // The pane's busy flag must be cleared once the turn ends, or the pane would stay blocked
        // for the next send.
        EXPECT_FALSE(app().busy().claude);
    }
}

// A writing turn on the API route. The answer's file blocks are parsed and written into the
// project. The pane text is the prose plus a written or not-written summary. One checkpoint is
// taken only when something was written.
TEST_F(Turn, ApiWritingTurnWritesItsFileBlocks) {
    apiPane(AgentKind::codex, Backend::codex);
    const QString fileExecutor = Prompts::fileExecutor(Lang::en);
    struct Row {
        const char* name;
        QString answer;
        QString shown;
        QStringList written;
        QStringList absent;
        // In each row where a file is written, the expected label is the first line of the raw
        // answer. Example: "<<<FILE: a.txt>>>" for a reply made only of blocks.
        QString checkpoint;   // label of the checkpoint taken, empty: none
        // Defaults to empty, so rows that don't care can leave it out. When set, it is compared
        // with the first path in written.
        QString content = {}; // of the first file written, when told
    };
    // The rows cover these cases: prose with a block, blocks alone (the pane shows "(done)"), no
    // block at all, a path that escapes the project, a patch and a folder path, a block written
    // loosely (lowercase tag, backticks, code fence, END line naming the path), and a block quoted
    // inside a fence as an example.
    const Row rows[] = {
        {"prose and a block",
         QStringLiteral("<<<FILE: index.html>>>\n<h1>hi</h1>\n<<<END FILE>>>\nMade the page."),
         QStringLiteral("Made the page.\n\n📄 Wrote 1 file(s): index.html"),
         {QStringLiteral("index.html")},
         {},
         QStringLiteral("Made the page.")},
        {"only blocks",
         QStringLiteral("<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n<<<FILE: css/b.css>>>\nB\n<<<END FILE>>>"),
         QStringLiteral("(done)\n\n📄 Wrote 2 file(s): a.txt, css/b.css"),
         {QStringLiteral("a.txt"), QStringLiteral("css/b.css")},
         {},
         QStringLiteral("<<<FILE: a.txt>>>")},
        {"no block",
         QStringLiteral("I would change the title."),
         QStringLiteral(
             "I would change the title.\n\n(No file blocks parsed — ask the executor to use the <<<FILE>>> format.)"),
         {},
         {},
         QString()},
        {"a path leaving the project is refused",
         QStringLiteral("<<<FILE: ../escape.txt>>>\nX\n<<<END FILE>>>\n<<<FILE: ok.txt>>>\nY\n<<<END FILE>>>"),
         QStringLiteral(
             "(done)\n\n📄 Wrote 1 file(s): ok.txt\n⚠️ Not written: ../escape.txt — the path leads outside the project folder."),
         {QStringLiteral("ok.txt")},
         {QStringLiteral("../escape.txt")},
         QStringLiteral("<<<FILE: ../escape.txt>>>")},
        {"a patch of an existing page and a folder are told, not written",
         QStringLiteral(
             "<<<FILE: index.html>>>\n--- a/index.html\n+++ b/index.html\n@@ -1 +1 @@\n-<h1>hi</h1>\n+<h1>Hello</h1>\n"
             "<<<END FILE>>>\n<<<FILE: css/>>>\nx\n<<<END FILE>>>\nChanged the title."),
         QStringLiteral(
             "Changed the title.\n\n⚠️ Not written: index.html — the model sent a change in another format (a patch) "
             "instead of the whole file, so the file was left as it was.\n⚠️ Not written: css/ — the path names a "
             "folder, not a file."),
         {},
         {},
         QString()},
        {"a block as models stray from the format is written as meant",
         QStringLiteral("<<<file: `src/app.js`>>>\n```js\nrun();\n```\n<<<END FILE: src/app.js>>>\nMade it."),
         QStringLiteral("Made it.\n\n📄 Wrote 1 file(s): src/app.js"),
         {QStringLiteral("src/app.js")},
         {QStringLiteral("`src"), QStringLiteral("src/app.js`")},
         QStringLiteral("Made it."),
         QStringLiteral("run();")},
        {"a block taken as an example of the format is told",
         QStringLiteral("Each file so:\n```\n<<<FILE: about.html>>>\n<p>About</p>\n<<<END FILE>>>\n```\n"
                        "<<<FILE: b.txt>>>\nB\n<<<END FILE>>>"),
         QStringLiteral(
             "Each file so:\n```\n<<<FILE: about.html>>>\n<p>About</p>\n<<<END FILE>>>\n```\n\n📄 Wrote 1 file(s): "
             "b.txt\n⚠️ Not written: about.html — it stood in a code fence as an example of the format, so it was "
             "taken as text."),
         {QStringLiteral("b.txt")},
         {QStringLiteral("about.html")},
         QStringLiteral("Each file so:"),
         QStringLiteral("B")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The reply script is replaced, so this row's answer is the one served for its request.
        server.clearScript();
        server.addRule(Match::any(), Reply::answering(r.answer));
        const int before = server.requestCount();
        // Checkpoints are counted before the turn, so the mid() below looks only at the ones taken
        // during it.
        const qsizetype checkpointsBefore = checkpointsSinceOpening().size();

        const auto result = turn(AgentKind::codex, QStringLiteral("Build it"), kRole, true);

        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.text, r.shown);
        EXPECT_EQ(pane(AgentKind::codex).last().text, r.shown);
        EXPECT_EQ(pane(AgentKind::codex).last().role, Role::codex);
        for (const QString& path : r.written)
            EXPECT_TRUE(exists(path)) << path.toStdString();
        if (!r.content.isEmpty()) {
            EXPECT_EQ(read(r.written.first()), r.content);
        }
        // The refused, quoted or mangled paths must not exist. This covers both "`src" and
        // "src/app.js`" from a block written loosely.
        for (const QString& path : r.absent)
            EXPECT_FALSE(exists(path)) << path.toStdString();
        const QList<SnapshotStore::Meta> taken = checkpointsSinceOpening().mid(checkpointsBefore);
        // No checkpoint is expected when nothing was written. This holds for the no-block row and
        // for the patch-and-folder row.
        if (r.checkpoint.isEmpty()) {
            EXPECT_TRUE(taken.isEmpty());
        } else {
            ASSERT_EQ(taken.size(), 1);
            EXPECT_EQ(taken.first().label, r.checkpoint);
        }
        // The writing role replaces the caller's, and the project's files follow the prompt.
        const RecordedRequest& sent = server.request(before);
        EXPECT_TRUE(sent.systemText().startsWith(fileExecutor));
        // On a writing turn, a listing of the project's current files is added after the user's
        // prompt, under a fixed heading.
        EXPECT_TRUE(sent.lastUserText().startsWith(
            QStringLiteral("Build it\n\n当前项目文件（在此基础上新建/修改；为空则从零创建）：\n")));
        EXPECT_FALSE(app().busy().codex);
    }
    // The patch left the page as the first row wrote it.
    EXPECT_EQ(read(QStringLiteral("index.html")), QStringLiteral("<h1>hi</h1>"));
    // The first turn saw an empty project.
    EXPECT_TRUE(server.request(0).lastUserText().endsWith(QStringLiteral("（空项目）")));
}

// On the chat-format backend, text arrives first, then an error event. The partial text is kept as
// the answer, with a notice added in the pane.
TEST_F(Turn, ErrorAfterTextKeepsTheTextAndSaysWhyItStopped) {
    apiPane(AgentKind::claude, Backend::codex);
    // Part of an answer with its usage, then the service ends it with an error: the part shown
    // stays, as an answer that did not finish, and the tokens are paid for.
    server.addRule(Match::any(),
                   Reply::stream(sse::chat({QStringLiteral("Half "), QStringLiteral("an answer")}, 40, 9, false) +
                                 sse::data(QByteArray(R"({"error":{"message":"upstream went away"}})"))));
    const auto result = turn(AgentKind::claude, QStringLiteral("Hello"), kRole, false);

    // The turn still counts as successful, because text had arrived before the error.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, QStringLiteral("Half an answer"));
    const ChatMessage last = pane(AgentKind::claude).last();
    EXPECT_EQ(last.role, Role::claude);
    EXPECT_EQ(last.kind, MsgKind::text);
    EXPECT_EQ(last.text,
              QStringLiteral("Half an answer\n\n⚠️ The service had an error midway through the answer, so it "
                             "is incomplete."));
    // The stream reported 40 input and 9 output tokens, so at least 49 must be metered even though
    // the answer broke off.
    EXPECT_GE(tokensRecorded(), 49);
    EXPECT_EQ(pane(AgentKind::claude).size(), 1); // the pending message was replaced, not added to
}

// With a clock that moves one second per reading, twelve streamed deltas should give two interim
// reposts (after 5 and after 10 deltas) and one final post.
TEST_F(Turn, LiveUpdateRepostsAtMostEveryFiveSeconds) {
    apiPane(AgentKind::claude, Backend::claude);
    // Every reading of the clock is one second later: one second per delta.
    qint64 now = 0;
    // The lambda captures now by reference and adds 1000 ms on each call, so every time the turn
    // reads the clock, time has moved by exactly one second.
    probe().setTurnClock([&now] { return now += 1000; });
    QStringList deltas;
    for (int i = 1; i <= 12; ++i)
        deltas << QStringLiteral("d%1 ").arg(i);
    server.addRule(Match::any(), Reply::stream(sse::anthropic(deltas, 5, 5)).pace(2));

    QList<ChatMessage> posts;
    // Records the message row each time it is replaced, which is how a live update reaches the
    // views.
    QObject::connect(&app(), &AppController::messageReplaced, &app(),
                     [&](int row) { posts << app().messages().at(row); });
    const auto result = turn(AgentKind::claude, QStringLiteral("Stream"), kRole, false);

    ASSERT_TRUE(result.ok);
    ASSERT_EQ(posts.size(), 3);
    EXPECT_EQ(posts[0].text, deltas.mid(0, 5).join(QString()));
    EXPECT_EQ(posts[1].text, deltas.mid(0, 10).join(QString()));
    // value_or(false) means the interim posts must set pending to true explicitly.
    EXPECT_TRUE(posts[0].pending.value_or(false));
    EXPECT_TRUE(posts[1].pending.value_or(false));
    EXPECT_EQ(posts[2].text, deltas.join(QString()));
    // value_or(true) means the final post must set pending to false explicitly; a missing flag
    // would fail.
    EXPECT_FALSE(posts[2].pending.value_or(true));
}

// The command-line route. Four runs are queued in order: a claude success with session S-1, a
// claude error reply with S-2, a codex run that writes main.py on thread T-1, and a codex run that
// exits with code 2 and writes to stderr.
TEST_F(Turn, CommandLineTurnsResumeTheirSessions) {
    cliPane(AgentKind::claude, Backend::claude);
    cliPane(AgentKind::codex, Backend::codex);
    fake.push({.tool = "claude",
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("Planned."), QStringLiteral("S-1"))}});
    fake.push({.tool = "claude",
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("broke"), QStringLiteral("S-2"), true,
                                                       QStringLiteral("overloaded"))}});
    fake.push({.tool = "codex",
               .files = {{QStringLiteral("main.py"), QStringLiteral("print(1)\n")}},
               .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1")),
                               FakeCli::codexMessage(QStringLiteral("Wrote main.py"))}});
    fake.push({.tool = "codex",
               .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1"))},
               .stderrText = QStringLiteral("sandbox broke"),
               .exitCode = 2});

    const auto plan = turn(AgentKind::claude, QStringLiteral("plan it"), kRole, false);
    EXPECT_TRUE(plan.ok);
    EXPECT_EQ(plan.text, QStringLiteral("Planned."));
    // The session id from the first reply is stored for the pane, so the next claude call can
    // resume it.
    EXPECT_EQ(probe().claudeSession(AgentKind::claude), QStringLiteral("S-1"));

    const auto failed = turn(AgentKind::claude, QStringLiteral("again"), kRole, false);
    EXPECT_FALSE(failed.ok);
    // A failed result still hands over its session.
    EXPECT_EQ(probe().claudeSession(AgentKind::claude), QStringLiteral("S-2"));
    EXPECT_EQ(pane(AgentKind::claude).last().kind, MsgKind::error);

    // A writing codex turn. The file comes from the fake tool itself, and the checkpoint label is
    // taken from the tool's final message.
    const auto wrote = turn(AgentKind::codex, QStringLiteral("write it"), kRole, true);
    EXPECT_TRUE(wrote.ok);
    EXPECT_EQ(wrote.text, QStringLiteral("Wrote main.py"));
    EXPECT_EQ(read(QStringLiteral("main.py")), QStringLiteral("print(1)\n"));
    EXPECT_EQ(probe().codexThread(AgentKind::codex), QStringLiteral("T-1"));
    // Exactly one checkpoint is expected since opening. The claude turns did not write, and the
    // last codex turn fails.
    const QList<SnapshotStore::Meta> taken = checkpointsSinceOpening();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken.first().label, QStringLiteral("Wrote main.py"));
    EXPECT_EQ(taken.first().fileCount, 1);

    // A tool that fails: its error ends the turn, and the thread stays the pane's.
    const auto failedCodex = turn(AgentKind::codex, QStringLiteral("and now"), kRole, false);
    EXPECT_FALSE(failedCodex.ok);
    EXPECT_EQ(pane(AgentKind::codex).last().kind, MsgKind::error);
    EXPECT_EQ(probe().codexThread(AgentKind::codex), QStringLiteral("T-1"));

    const QList<FakeCall> calls = fake.calls();
    ASSERT_EQ(calls.size(), 4);
    struct Row {
        QString tool;
        QString input;
        QStringList hasArgs;
        QStringList lacksArgs;
    };
    // The expected claude system prompt is built from the role text and identity only, with no
    // memory part, the same way the API route builds it.
    const QString claudeSystem = Prompts::systemPrompt(
        QString(), kRole, Prompts::identity(Backend::claude, LLMEngine::defaultModel(Backend::claude), Lang::en));
    // Row two resumes S-1, not S-2, because that call was made before the failed reply handed over
    // S-2. Write turns pass workspace-write. A non-write codex turn resumes T-1 with a read-only
    // sandbox.
    const Row rows[] = {
        {QStringLiteral("claude"),
         QStringLiteral("plan it"),
         {QStringLiteral("--disallowedTools"), claudeSystem},
         {QStringLiteral("--resume")}},
        {QStringLiteral("claude"), QStringLiteral("again"), {QStringLiteral("--resume"), QStringLiteral("S-1")}, {}},
        {QStringLiteral("codex"),
         QStringLiteral("write it"),
         {QStringLiteral("workspace-write")},
         {QStringLiteral("resume")}},
        {QStringLiteral("codex"),
         QStringLiteral("and now"),
         {QStringLiteral("resume"), QStringLiteral("T-1"), QStringLiteral("sandbox_mode=read-only")},
         {}},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].tool, rows[i].tool);
        EXPECT_EQ(calls[i].input, rows[i].input); // the prompt alone, on standard input
        // Every tool runs with the project folder as its working directory.
        EXPECT_EQ(calls[i].cwd, project);
        for (const QString& a : rows[i].hasArgs)
            EXPECT_TRUE(calls[i].args.contains(a)) << a.toStdString();
        for (const QString& a : rows[i].lacksArgs)
            EXPECT_FALSE(calls[i].args.contains(a)) << a.toStdString();
        // Keys never reach a tool.
        for (const QString& v : calls[i].env)
            EXPECT_FALSE(v.contains(QStringLiteral("sk-test-")));
    }
    // The role text is joined into one string and searched, so it must not appear anywhere in
    // codex's arguments.
    EXPECT_FALSE(calls[2].args.join(QLatin1Char(' ')).contains(kRole)); // codex gets no system text
    // The command-line route never sends anything to the fake HTTP server.
    EXPECT_TRUE(server.requests().isEmpty());
}

// A stop, on each of the three routes: the turn fails with "Stopped", the pane is no longer busy,
// nothing is remembered or written, and no checkpoint follows.
TEST_F(Turn, StopEndsTheTurnAndNothingIsWrittenAfterIt) {
    struct Row {
        const char* name;
        bool api;
        Backend backend;
    };
    const Row rows[] = {
        {"api", true, Backend::claude},
        {"claude code", false, Backend::claude},
        {"codex", false, Backend::codex},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Gives each route its own file name, with spaces turned into hyphens. Example: "claude
        // code" gives stop-claude-code.txt.
        const QString file = QStringLiteral("stop-%1.txt").arg(r.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        const int callsBefore = int(fake.calls().size());
        const int requestsBefore = server.requestCount();
        if (r.api) {
            apiPane(AgentKind::codex, r.backend);
            // A complete file block arrives, then the stream stays open.
            server.clearScript();
            // The stream carries one complete file block and is then held open, so the turn cannot
            // end on its own. Only the stop can end it.
            server.addRule(Match::any(), Reply::stream(sse::anthropic({QStringLiteral("<<<FILE: ") + file +
                                                                       QStringLiteral(">>>\nX\n<<<END FILE>>>\n")},
                                                                      10, 0, false))
                                             .holdOpen());
        } else {
            cliPane(AgentKind::codex, r.backend);
            // The tool would write its file after a while; the stop comes first.
            fake.push({.tool = toString(r.backend), .delayMs = 4000, .files = {{file, QStringLiteral("X")}}});
        }
        const qsizetype checkpointsBefore = checkpointsSinceOpening().size();
        auto token = CancelToken::create();
        auto running =
            probe().laneTurn(AgentKind::codex, QStringLiteral("write"), kRole, QStringLiteral("Phase"), true, token);
        if (r.api)
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1));
        else
            ASSERT_TRUE(fake.waitForCalls(callsBefore + 1));
        // A short spin lets the turn reach its streaming or running state before the busy flag is
        // checked.
        spin(100);
        EXPECT_TRUE(app().busy().codex);
        token->cancel();
        const auto result = QCoro::waitFor(running);

        EXPECT_FALSE(result.ok);
        const ChatMessage last = pane(AgentKind::codex).last();
        EXPECT_EQ(last.role, Role::system);
        EXPECT_EQ(last.kind, MsgKind::error);
        EXPECT_EQ(last.text, QStringLiteral("Stopped"));
        EXPECT_FALSE(app().busy().codex);
        // A stopped exchange is not added to the conversation, so the next turn does not see the
        // half-finished prompt.
        EXPECT_TRUE(probe().convo(AgentKind::codex).isEmpty());
        if (!r.api) {
            const FakeCall call = fake.calls().at(callsBefore);
            // The tool process must actually end after the stop, not just be left to run.
            EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(call.pid); })) << "the tool still runs";
        }
        EXPECT_FALSE(exists(file));
        // Pending work is drained before checkpoints are counted, so a checkpoint taken late would
        // still be caught.
        drain();
        EXPECT_EQ(checkpointsSinceOpening().size(), checkpointsBefore);
    }
}

// The project is switched while an answer is still arriving. The turn ends normally, but its file
// block lands in neither folder and its exchange is not kept.
TEST_F(Turn, AnswerForAProjectClosedMeanwhileIsNotWrittenAnywhere) {
    apiPane(AgentKind::codex, Backend::claude);
    // The answer is complete but for its end, which comes after the other folder was opened.
    server.addRule(
        Match::any(),
        Reply::streamHead()
            .write(sse::anthropic({QStringLiteral("<<<FILE: late.txt>>>\nX\n<<<END FILE>>>\nDone.")}, 10, 5, false))
            .delay(300)
            .write(QByteArrayLiteral("event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n")));
    auto running = probe().laneTurn(AgentKind::codex, QStringLiteral("write"), kRole, QStringLiteral("Phase"), true);
    // Waits until the request is sent, so the project switch happens while the answer is in
    // flight.
    ASSERT_TRUE(server.waitForRequests(1));

    const QString other = QFileInfo(makeDir(QStringLiteral("other"))).canonicalFilePath();
    app().setProject(QUrl::fromLocalFile(other));
    const auto result = QCoro::waitFor(running);
    drain();

    // The turn itself succeeds; only what it would have changed is dropped.
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(exists(QStringLiteral("late.txt")));
    EXPECT_FALSE(QFileInfo::exists(other + QStringLiteral("/late.txt")));
    // The new project's pane shows nothing of the old turn, and only its own first checkpoint.
    EXPECT_TRUE(pane(AgentKind::codex).isEmpty());
    EXPECT_FALSE(app().busy().codex);
    ASSERT_EQ(app().checkpoints().size(), 1);
    EXPECT_EQ(app().checkpoints().first().label, QStringLiteral("Initial state"));
    // Nor does the new project's next request carry the old prompt and answer.
    EXPECT_TRUE(probe().convo(AgentKind::codex).isEmpty());
}

// A rollback while the right pane's turn runs: the pane stays busy with the turn's own text,
// so no second conversation can start on it.
TEST_F(Turn, RollbackDuringARightPaneTurnKeepsThePaneBusy) {
    apiPane(AgentKind::codex, Backend::claude);
    server.addRule(Match::any(),
                   Reply::stream(sse::anthropic({QStringLiteral("Working on it")}, 5, 0, false)).holdOpen());
    auto token = CancelToken::create();
    auto running =
        probe().laneTurn(AgentKind::codex, QStringLiteral("go"), kRole, QStringLiteral("Working"), false, token);
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(app().activity().codex, QStringLiteral("Working"));

    QStringList shown;
    QObject::connect(&app(), &AppController::activityChanged, &app(), [&](AgentKind pane) {
        if (pane == AgentKind::codex)
            shown << app().activity().codex;
    });
    // During the rollback, the activity shows "Rolling back" and then goes back to the turn's own
    // "Working".
    QCoro::waitFor(app().rollback(app().checkpoints()[0].id));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Rolling back"), QStringLiteral("Working")}));
    EXPECT_TRUE(app().busy().codex);
    EXPECT_EQ(app().activity().codex, QStringLiteral("Working"));

    // A send to a busy pane is held as an intervention for the running turn. It does not start a
    // second request, so the request count stays at 1.
    app().send(QStringLiteral("and another thing"), AgentKind::codex);
    EXPECT_EQ(app().intervene(AgentKind::codex), QStringLiteral("and another thing"));
    EXPECT_EQ(server.requestCount(), 1);

    // The stop is what ends the held-open stream. After it, the pane must be free.
    token->cancel();
    QCoro::waitFor(std::move(running));
    EXPECT_FALSE(app().busy().codex);
    drain();
}
