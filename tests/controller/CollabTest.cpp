// Whole collab runs driven through send: plan, execute, review and revise across the two panes,
// through the provider APIs and through the command-line tools, until the review passes, the
// round limit is reached, or the user stops.

#include "HistoryStore.h"
#include "MemoryStore.h"
#include "SnapshotStore.h"
#include "TurnFixture.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tv;
using namespace tv::test;

namespace {

// Fixture for whole collab runs: each test starts from TurnFixture's scripted server, fake
// command-line tools and project folder, with the controller switched to collab mode before any
// pane is set up or any goal is sent.
class Collab : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        app().setMode(Mode::collab);
    }

    // The right pane's writing turns, told apart by their prompts.
    static Match::Predicate executing(Lang lang) {
        // The execute prompt built around an empty plan leaves only its fixed lead-in, and trimmed
        // it is a prefix of every executing prompt whatever plan follows. Executing and revising
        // turns share the fileExecutor system prompt, as the phase list below shows, so only this
        // prefix tells them apart.
        const QString start = Prompts::execute(QString(), lang).trimmed();
        return [start](const RecordedRequest& q) { return q.lastUserText().startsWith(start); };
    }
    static Match::Predicate revising(Lang lang) {
        // Same trick for revising turns: the revise prompt around empty feedback gives the lead-in
        // that every revision prompt starts with.
        const QString start = Prompts::revise(QString(), lang).trimmed();
        return [start](const RecordedRequest& q) { return q.lastUserText().startsWith(start); };
    }
    static QString block(const QString& path, const QString& content, const QString& prose) {
        // Builds a reply in the executor's file-block form, with prose after the block. For
        // example, block("a.txt", "x", "Done.") gives a header naming a.txt, the line x, the end
        // marker, then Done. The prose becomes the pane's message, followed by a line naming the
        // written files.
        return QStringLiteral("<<<FILE: ") + path + QStringLiteral(">>>\n") + content +
               QStringLiteral("\n<<<END FILE>>>\n") + prose;
    }
    void reviews(Lang lang, const QStringList& answers) {
        // One rule per answer, so the tests get the listed answers one review at a time, in list
        // order: a failing review first, then the next answer on the next review.
        for (const QString& a : answers)
            server.addRule(Match::systemContains(Prompts::reviewer(lang)), Reply::answering(a), 1);
    }
};

} // namespace

TEST_F(Collab, ApiPanesPlanExecuteReviewReviseUntilPassed) {
    // Claude plans and reviews through the Anthropic messages API, and the codex pane executes
    // through chat completions. The first review fails, one revision follows, the second review
    // passes, and memory extraction runs last.
    apiPane(AgentKind::claude, Backend::claude);
    apiPane(AgentKind::codex, Backend::codex);
    const Lang en = Lang::en;
    // This answer is what ends up as the project's learned note, checked near the end of the test.
    server.addRule(Match::systemContains(Prompts::memoryExtract(en)),
                   Reply::answering(QStringLiteral("- Titles are blue")));
    server.addRule(Match::systemContains(Prompts::planner(en)), Reply::answering(QStringLiteral("1. Make index.html")));
    server.addRule(executing(en), Reply::answering(block("index.html", "<h1>Shop</h1>", "Wrote the page.")));
    server.addRule(revising(en),
                   Reply::answering(block("index.html", "<h1 class=\"blue\">Shop</h1>", "Made the title blue.")));
    // A failure and then a pass, so the run has exactly one revising turn between two reviews.
    reviews(en,
            {QStringLiteral("❌ Needs changes: the title must be blue"), QStringLiteral("✅ Pass — blue title, done")});

    // Sent from the codex pane, yet the plan and reviews appear in the claude pane, so collab
    // roles do not follow the sending pane. The surrounding spaces are trimmed before the goal is
    // posted or quoted in prompts.
    app().send(QStringLiteral("  a shop page with a blue title "), AgentKind::codex);
    ASSERT_TRUE(drain());

    // Reviews are matched here by their opening words only. The full texts are longer, and the run
    // closes with a system line in the claude pane.
    expectSaid(AgentKind::claude,
               {{Role::user, MsgKind::text, QStringLiteral("a shop page with a blue title")},
                {Role::claude, MsgKind::text, QStringLiteral("1. Make index.html")},
                {Role::claude, MsgKind::text, QStringLiteral("❌ Needs changes")},
                {Role::claude, MsgKind::text, QStringLiteral("✅ Pass")},
                {Role::system, MsgKind::text, QStringLiteral("✅ Done: Claude approved the review.")}});
    // Each writing turn shows its prose plus a line giving the count and paths of the files it
    // wrote.
    expectSaid(AgentKind::codex,
               {{Role::codex, MsgKind::text, QStringLiteral("Wrote the page.\n\n📄 Wrote 1 file(s): index.html")},
                {Role::codex, MsgKind::text, QStringLiteral("Made the title blue.\n\n📄 Wrote 1 file(s): index.html")}});
    // The revised content replaced the first version on disk.
    EXPECT_EQ(read(QStringLiteral("index.html")), QStringLiteral("<h1 class=\"blue\">Shop</h1>"));
    EXPECT_FALSE(app().busy().claude);
    EXPECT_FALSE(app().busy().codex);

    // What each phase was asked, in order.
    const QStringList phases{Prompts::planner(en),      Prompts::fileExecutor(en), Prompts::reviewer(en),
                             Prompts::fileExecutor(en), Prompts::reviewer(en),     Prompts::memoryExtract(en)};
    // Six requests in order: plan, execute, review, revise (again under the fileExecutor system
    // prompt), review, and memory extraction after the pass.
    ASSERT_EQ(server.requestCount(), phases.size());
    for (int i = 0; i < phases.size(); ++i)
        EXPECT_TRUE(server.request(i).systemText().contains(phases[i])) << i;
    // The claude backend speaks Anthropic messages and the codex backend speaks chat completions.
    EXPECT_TRUE(server.request(0).isAnthropicMessages());
    EXPECT_TRUE(server.request(1).isChatCompletions());
    // The execute prompt is the plan wrapped in the execute template.
    EXPECT_TRUE(
        server.request(1).lastUserText().startsWith(Prompts::execute(QStringLiteral("1. Make index.html"), en)));
    // Both reviews list the file against the files before the executing turn, so the second still
    // sees it as new, with its revised content.
    for (int i : {2, 4}) {
        const QString review = server.request(i).lastUserText();
        // Each review prompt opens with the trimmed goal.
        EXPECT_TRUE(review.startsWith(QStringLiteral("User goal: a shop page with a blue title\n\n"))) << i;
        EXPECT_TRUE(review.contains(QStringLiteral("index.html"))) << i;
    }
    // The second review carries the revised content, not the first version.
    EXPECT_TRUE(server.request(4).lastUserText().contains(QStringLiteral("class=\"blue\"")));
    // The revise prompt quotes the failing review in full, not just its opening words.
    EXPECT_TRUE(server.request(3).lastUserText().startsWith(
        Prompts::revise(QStringLiteral("❌ Needs changes: the title must be blue"), en)));

    // Memory from the goal, the plan and the passing review, into the project's learned note.
    EXPECT_TRUE(server.request(5).lastUserText().contains(QStringLiteral(
        "目标：a shop page with a blue title\n计划：1. Make index.html\n审查：✅ Pass — blue title, done")));
    // Extraction uses the small model for the left pane's claude backend.
    EXPECT_EQ(server.request(5).json().value(QStringLiteral("model")).toString(), QStringLiteral("claude-haiku-4-5"));
    // The answer's line is stored with a trailing newline.
    EXPECT_EQ(MemoryStore::getProjectLearned(project), QStringLiteral("- Titles are blue\n"));

    // One checkpoint per writing turn, each holding that turn's file.
    const QList<SnapshotStore::Meta> taken = checkpointsSinceOpening();
    // Two writing turns give two checkpoints. Each is labelled with that turn's prose.
    ASSERT_EQ(taken.size(), 2);
    EXPECT_EQ(taken[0].label, QStringLiteral("Wrote the page."));
    EXPECT_EQ(taken[1].label, QStringLiteral("Made the title blue."));
    // The revision's checkpoint hangs off the first one, so the checkpoints form a chain.
    EXPECT_EQ(taken[1].parent, taken[0].id);
    // changes lists, per file, what a checkpoint recorded. Here it holds the file's content after
    // the revision.
    const QList<SnapshotStore::FileChange> revised = QCoro::waitFor(app().changes(taken[1].id));
    ASSERT_EQ(revised.size(), 1);
    EXPECT_EQ(revised[0].path, QStringLiteral("index.html"));
    EXPECT_EQ(revised[0].after, QStringLiteral("<h1 class=\"blue\">Shop</h1>"));

    // Usage: six metered calls with their tokens (10 in, 5 out each).
    const DayUsage total = meter->ledger().total();
    // Every API request is metered. The scripted server reports 10 tokens in and 5 out per call,
    // so 6 calls give 60 in and 30 out.
    EXPECT_EQ(total.calls, 6);
    EXPECT_EQ(total.input, 60);
    EXPECT_EQ(total.output, 30);
    EXPECT_GT(total.cost, 0);

    // The conversation is saved with every message of both panes.
    history->flush().waitForFinished();
    // The whole run is one session, so it is saved in one file.
    const QStringList files = QDir(historyDir).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QJsonObject saved = QJsonDocument::fromJson(readFile(historyDir + QLatin1Char('/') + files.first())).object();
    const QJsonArray messages = saved.value(QStringLiteral("messages")).toArray();
    // The saved list holds every message of both panes, so its length equals the controller's
    // message count.
    ASSERT_EQ(messages.size(), app().messages().size());
    EXPECT_EQ(messages.last().toObject().value(QStringLiteral("text")).toString(),
              QStringLiteral("✅ Done: Claude approved the review."));
    // The session records the mode it ran in.
    EXPECT_EQ(saved.value(QStringLiteral("mode")).toString(), QStringLiteral("collab"));
}

TEST_F(Collab, CommandLinePanesResumeTheirSessions) {
    // Both panes run through fake command-line tools. Each push queues one scripted run, chosen
    // when the tool's stdin contains the given text.
    cliPane(AgentKind::claude, Backend::claude);
    cliPane(AgentKind::codex, Backend::codex);
    const Lang en = Lang::en;
    server.addRule(Match::systemContains(Prompts::memoryExtract(en)), Reply::answering(QStringLiteral("无")));
    // Substrings of the plan and review prompts, used only to pick which scripted claude run
    // answers.
    const QString planAsk = QStringLiteral("Give a short step-by-step plan");
    const QString reviewAsk = QStringLiteral("Here are the executor's changes");
    // Every claude envelope reports session S-1, which later claude calls must resume.
    fake.push({.tool = "claude",
               .whenStdin = planAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("1. Write app.py"), QStringLiteral("S-1"))}});
    // The two review runs match the same text and answer in push order: a failure, then a pass.
    fake.push({.tool = "claude",
               .whenStdin = reviewAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("❌ Needs changes: print a greeting"),
                                                       QStringLiteral("S-1"))}});
    fake.push({.tool = "claude",
               .whenStdin = reviewAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("✅ Pass"), QStringLiteral("S-1"))}});
    // The codex runs write app.py into the project as the tool would, and report thread T-1.
    fake.push({.tool = "codex",
               .whenStdin = QStringLiteral("Implement this plan"),
               .files = {{QStringLiteral("app.py"), QStringLiteral("print(1)\n")}},
               .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1")),
                               FakeCli::codexMessage(QStringLiteral("Wrote app.py"))}});
    fake.push({.tool = "codex",
               .whenStdin = QStringLiteral("Review feedback below"),
               .files = {{QStringLiteral("app.py"), QStringLiteral("print('hello')\n")}},
               .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1")),
                               FakeCli::codexMessage(QStringLiteral("Greets now"))}});

    // Sent from the claude pane this time.
    app().send(QStringLiteral("a greeting script"), AgentKind::claude);
    ASSERT_TRUE(drain());

    expectSaid(AgentKind::claude,
               {{Role::user, MsgKind::text, QStringLiteral("a greeting script")},
                {Role::claude, MsgKind::text, QStringLiteral("1. Write app.py")},
                {Role::claude, MsgKind::text, QStringLiteral("❌ Needs changes")},
                {Role::claude, MsgKind::text, QStringLiteral("✅ Pass")},
                {Role::system, MsgKind::text, QStringLiteral("✅ Done: Claude approved the review.")}});
    expectSaid(AgentKind::codex, {{Role::codex, MsgKind::text, QStringLiteral("Wrote app.py")},
                                  {Role::codex, MsgKind::text, QStringLiteral("Greets now")}});
    EXPECT_EQ(read(QStringLiteral("app.py")), QStringLiteral("print('hello')\n"));

    // Reviews and plans are read-only turns, executes writing ones; later turns resume.
    struct Row {
        QString tool;
        QString inputStart;
        QStringList hasArgs;
        QStringList lacksArgs;
    };
    // Five calls: plan, execute, review, revise, review. The plan is read-only and has no session
    // to resume yet. The first execute has no thread to resume either. The review and the revision
    // resume S-1 and T-1, and the revision keeps write access.
    const Row rows[] = {
        {QStringLiteral("claude"),
         QStringLiteral("User goal: a greeting script"),
         {QStringLiteral("--disallowedTools")},
         {QStringLiteral("--resume"), QStringLiteral("acceptEdits")}},
        {QStringLiteral("codex"),
         QStringLiteral("Implement this plan"),
         {QStringLiteral("workspace-write")},
         {QStringLiteral("resume")}},
        {QStringLiteral("claude"),
         QStringLiteral("User goal: a greeting script"),
         {QStringLiteral("--disallowedTools"), QStringLiteral("--resume"), QStringLiteral("S-1")},
         {QStringLiteral("acceptEdits")}},
        {QStringLiteral("codex"),
         QStringLiteral("Review feedback below"),
         {QStringLiteral("resume"), QStringLiteral("T-1"), QStringLiteral("sandbox_mode=workspace-write")},
         {}},
        {QStringLiteral("claude"),
         QStringLiteral("User goal: a greeting script"),
         {QStringLiteral("--resume"), QStringLiteral("S-1")},
         {QStringLiteral("acceptEdits")}},
    };
    const QList<FakeCall> calls = fake.calls();
    ASSERT_EQ(calls.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].tool, rows[i].tool);
        EXPECT_TRUE(calls[i].input.startsWith(rows[i].inputStart)) << calls[i].input.toStdString();
        // Every call runs in the project folder.
        EXPECT_EQ(calls[i].cwd, project);
        for (const QString& a : rows[i].hasArgs)
            EXPECT_TRUE(calls[i].args.contains(a)) << a.toStdString();
        for (const QString& a : rows[i].lacksArgs)
            EXPECT_FALSE(calls[i].args.contains(a)) << a.toStdString();
    }
    // The first review's input names the file the executor wrote.
    EXPECT_TRUE(calls[2].input.contains(QStringLiteral("app.py")));
    // The tools keep their own conversation; only memory went through the API.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.request(0).systemText().contains(Prompts::memoryExtract(en)));
    EXPECT_TRUE(MemoryStore::getProjectLearned(project).isEmpty()); // "无": nothing worth keeping
    // A command-line writing turn always ends with a checkpoint; tool turns are not metered.
    EXPECT_EQ(checkpointsSinceOpening().size(), 2);
    EXPECT_EQ(meter->ledger().total().calls, 1);
}

TEST_F(Collab, ThreeFailedReviewsGiveUp) {
    // Chinese interface, a deepseek left pane and a claude-backed right pane. Roles stay with the
    // panes whatever their backends. All three reviews fail, so the run stops after three rounds.
    editSettings([](AppSettings& s) { s.language = Lang::zh; });
    apiPane(AgentKind::claude, Backend::deepseek);
    apiPane(AgentKind::codex, Backend::claude);
    const Lang zh = Lang::zh;
    server.addRule(Match::systemContains(Prompts::memoryExtract(zh)),
                   Reply::answering(QStringLiteral("1. 标题要居中")));
    server.addRule(Match::systemContains(Prompts::planner(zh)), Reply::answering(QStringLiteral("1. 写首页")));
    // One rule serves the executing turn and both revising turns, so all three give the same
    // reply.
    server.addRule(Match::systemContains(Prompts::fileExecutor(zh)),
                   Reply::answering(block("index.html", "<h1>首页</h1>", "写好了。")));
    reviews(zh,
            {QStringLiteral("❌ 需修改：一"), QStringLiteral("❌ 需修改：二"), QStringLiteral("❌ 需修改：标题没居中")});

    app().send(QStringLiteral("做一个首页"), AgentKind::claude);
    ASSERT_TRUE(drain());

    expectSaid(AgentKind::claude,
               {{Role::user, MsgKind::text, QStringLiteral("做一个首页")},
                {Role::claude, MsgKind::text, QStringLiteral("1. 写首页")},
                {Role::claude, MsgKind::text, QStringLiteral("❌ 需修改：一")},
                {Role::claude, MsgKind::text, QStringLiteral("❌ 需修改：二")},
                {Role::claude, MsgKind::text, QStringLiteral("❌ 需修改：标题没居中")},
                {Role::system, MsgKind::text, QStringLiteral("已自动修改 3 轮仍未通过，请人工查看或补充说明。")}});
    // One executing turn and two revising ones.
    expectSaid(AgentKind::codex,
               {{Role::codex, MsgKind::text, QStringLiteral("写好了。\n\n📄 已写入 1 个文件：index.html")},
                {Role::codex, MsgKind::text, QStringLiteral("写好了。\n\n📄 已写入 1 个文件：index.html")},
                {Role::codex, MsgKind::text, QStringLiteral("写好了。\n\n📄 已写入 1 个文件：index.html")}});
    // Extraction still runs after giving up. Its transcript labels the last review differently
    // from a passing one, as the next check shows.
    const QList<RecordedRequest> extraction = requestsFor(Prompts::memoryExtract(zh));
    ASSERT_EQ(extraction.size(), 1);
    EXPECT_TRUE(extraction[0].lastUserText().contains(
        QStringLiteral("目标：做一个首页\n计划：1. 写首页\n最近审查：❌ 需修改：标题没居中")));
    // The left pane's backend picks the small model.
    EXPECT_EQ(extraction[0].json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek-v4-flash"));
    // The numbered answer "1. 标题要居中" is stored as the dash item "- 标题要居中" with a newline.
    EXPECT_EQ(MemoryStore::getProjectLearned(project), QStringLiteral("- 标题要居中\n"));
}

TEST_F(Collab, StopDuringTheExecutingTurn) {
    // Each row runs the stop once: an API executor in English and a command-line executor in
    // Chinese. Each row brings its own stop texts.
    struct Row {
        const char* name;
        Lang lang;
        bool api;
        QString stopped;
        QString turnStopped;
    };
    const Row rows[] = {
        {"api executor, English", Lang::en, true, QStringLiteral("⏹ Stopped."), QStringLiteral("Stopped")},
        {"codex executor, Chinese", Lang::zh, false, QStringLiteral("⏹ 已停止。"), QStringLiteral("已停止")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from an empty message list and an empty script. Any unscripted request,
        // such as a review or memory extraction, gets a 500.
        probe().clearMessages();
        server.clearScript();
        server.setFallback([](const RecordedRequest&) { return Reply::status(500, "unscripted"); });
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        apiPane(AgentKind::claude, Backend::claude);
        server.addRule(Match::systemContains(Prompts::planner(r.lang)), Reply::answering(QStringLiteral("1. page")));
        // Counted before the send, so calls left from an earlier row are not mistaken for this
        // row's.
        const int callsBefore = int(fake.calls().size());
        if (r.api) {
            apiPane(AgentKind::codex, Backend::codex);
            // A whole file block arrives, then the answer stays open.
            server.addRule(Match::systemContains(Prompts::fileExecutor(r.lang)),
                           Reply::stream(sse::chat({block("stopped.html", "X", "")}, 0, 0, false)).holdOpen());
        } else {
            cliPane(AgentKind::codex, Backend::codex);
            // The tool would write its file only after a while.
            fake.push(
                {.tool = "codex", .delayMs = 5000, .files = {{QStringLiteral("stopped.html"), QStringLiteral("X")}}});
        }
        const int requestsBefore = server.requestCount();

        app().send(QStringLiteral("a page"), AgentKind::claude);
        if (r.api)
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 2));
        else
            ASSERT_TRUE(fake.waitForCalls(callsBefore + 1));
        ASSERT_TRUE(waitFor([&] { return app().busy().codex; }));
        // Lets the already streamed block reach the controller before the abort. Without this, the
        // file check below would prove nothing.
        drainEvents();
        // Stopping the right pane stops the whole run.
        app().abort(AgentKind::codex);
        ASSERT_TRUE(drain());

        // The claude pane ends with a system line for the stopped run, and the codex pane ends
        // with its own turn-stopped text.
        EXPECT_EQ(pane(AgentKind::claude).last().text, r.stopped);
        EXPECT_EQ(pane(AgentKind::claude).last().role, Role::system);
        EXPECT_EQ(pane(AgentKind::codex).last().text, r.turnStopped);
        EXPECT_FALSE(app().busy().claude);
        EXPECT_FALSE(app().busy().codex);
        // The whole block that had arrived is not written, and no checkpoint is taken.
        EXPECT_FALSE(exists(QStringLiteral("stopped.html")));
        EXPECT_TRUE(checkpointsSinceOpening().isEmpty());
        // No review and no memory after a stop.
        EXPECT_EQ(server.requestCount(), requestsBefore + (r.api ? 2 : 1));
        EXPECT_TRUE(requestsFor(Prompts::reviewer(r.lang)).isEmpty());
        if (!r.api) {
            const FakeCall call = fake.calls().at(callsBefore);
            // The tool's process must be gone after the stop, not left running in the background.
            EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(call.pid); })) << "the tool still runs";
        }
    }
}

// A day of collab runs whose reviews carry the changed files in full, beside solo turns in the
// right pane: every request carries each version of a file at most once, in its newest message,
// and what the panes' provider conversations keep of older exchanges names the files instead.
TEST_F(Collab, EveryRequestCarriesAFilesContentOnce) {
    apiPane(AgentKind::claude, Backend::claude);
    apiPane(AgentKind::codex, Backend::codex);
    const Lang en = Lang::en;
    // The marker lets the count below catch any copy of this file's content in a request.
    ASSERT_TRUE(writeFile(projectFile(QStringLiteral("app.js")), "console.log('@@js@@');\n"));
    int written = 0;
    int reviewed = 0;
    server.addRule(Match::systemContains(Prompts::memoryExtract(en)), Reply::answering(QStringLiteral("无")));
    server.addRule(Match::systemContains(Prompts::planner(en)),
                   Reply::answering(QStringLiteral("1. Change index.html")));
    // Each review first asks for a change, then passes: every run has a revision.
    server.addRule(Match::systemContains(Prompts::reviewer(en)), [&](const RecordedRequest& q) {
        // Odd reviews fail and even ones pass. The first review gives count 1 and fails, the
        // second gives 2 and passes, so each collab run revises once.
        return Reply::answer(q, ++reviewed % 2 ? QStringLiteral("❌ Needs changes: more") : QStringLiteral("✅ Pass"));
    });
    server.addRule(Match::systemContains(Prompts::fileExecutor(en)), [&](const RecordedRequest& q) {
        // Each writing turn puts a unique version marker into the page, for example @@v3@@ on the
        // third.
        const QString n = QString::number(++written);
        return Reply::answer(q, block("index.html", "<h1>Shop @@v" + n + "@@</h1>", "Wrote version " + n + "."));
    });

    for (int run = 1; run <= 4; ++run) {
        // Runs 1 and 3 are collab and runs 2 and 4 are solo. Each collab run writes twice and
        // reviews twice, each solo turn writes once: 2+1+2+1 = 6 writes and 4 reviews.
        probe().setMode(run % 2 ? Mode::collab : Mode::solo);
        app().send(QStringLiteral("make the shop page better, step %1").arg(run), AgentKind::codex);
        ASSERT_TRUE(drain()) << run;
    }
    ASSERT_EQ(written, 6); // two runs of two writing turns, two solo turns
    ASSERT_EQ(reviewed, 4);

    auto count = [](const QString& text, const QString& what) { return text.count(what); };
    for (int i = 0; i < server.requestCount(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        // The whole request body, compact, so the system text and every message are counted.
        const QString body = QString::fromUtf8(QJsonDocument(server.request(i).json()).toJson(QJsonDocument::Compact));
        for (int v = 1; v <= written; ++v)
            EXPECT_LE(count(body, QStringLiteral("@@v%1@@").arg(v)), 1) << v;
        // At most one version of the page: the one on disk, as the newest message carries it.
        EXPECT_LE(count(body, QStringLiteral("<h1>Shop @@v")), 1);
        // app.js is never rewritten, yet it too may appear at most once per request.
        EXPECT_LE(count(body, QStringLiteral("@@js@@")), 1);
    }
    // The last review saw the page as it was then, in full.
    const QList<RecordedRequest> reviews = requestsFor(Prompts::reviewer(en));
    ASSERT_EQ(reviews.size(), 4);
    // Run 1 writes v1 and v2, run 2 writes v3, and run 3 writes v4 and then v5. The last review
    // follows that revision and so carries v5.
    EXPECT_TRUE(reviews.last().lastUserText().contains(QStringLiteral("<h1>Shop @@v5@@</h1>")));
    // What the conversations keep: words, and the names of the files carried.
    for (AgentKind pane : kPanes) {
        SCOPED_TRACE(toString(pane).toStdString());
        const QList<LLMMessage>& convo = probe().convo(pane);
        ASSERT_FALSE(convo.isEmpty());
        bool named = false;
        for (const LLMMessage& m : convo) {
            // No kept message may hold any version of the page. Record entries name the left-out
            // files instead.
            EXPECT_FALSE(m.content.contains(QStringLiteral("<h1>Shop @@v"))) << m.content.toStdString();
            named = named || m.content.contains(QStringLiteral("left out of this record: index.html"));
        }
        EXPECT_TRUE(named);
    }
    // The codex conversation's second entry, its first reply, starts with the prose. The file
    // block that came before it in the reply was not kept.
    EXPECT_TRUE(probe().convo(AgentKind::codex)[1].content.startsWith(QStringLiteral("Wrote version 1.")));
}
