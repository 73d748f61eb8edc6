// The whole road in a real window: a seeded project, both panes connected from their headers, a
// goal typed into the left composer, and the collab loop's plan, execution, failed review,
// revision, passed review and done message shown in the panes, with the file in the project.
// Once through the providers' APIs (the loopback server) and once through the command-line tools.

#include "AgentPaneHeader.h"
#include "AgentPanelView.h"
#include "AppSettings.h"
#include "AutoGrowTextEdit.h"
#include "ChatView.h"
#include "ComposerView.h"
#include "ConversationView.h"
#include "FakeCli.h"
#include "LLMEngine.h"
#include "LoopbackServer.h"
#include "MessageRow.h"
#include "PathResolver.h"
#include "Prompts.h"
#include "SelectableText.h"
#include "UiFixture.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTest>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

// Fixture for the whole window. Each test starts with a canonical project folder open and the fake
// command-line tools found first. Retry delays are short, there is no proxy and the language is
// English. The loopback server lists one model and answers any request that no rule matches with
// status 500, so an unscripted call shows up as an error reply.
class WindowFlow : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_TRUE(fake.isValid());
        // The resolver sees an empty environment and only the fake tools' bin folder, so the
        // app-connected lanes run FakeCli's scripted tools. TearDown passes nullopt for both to
        // remove the override.
        PathResolver::overrideForTesting(EnvMap{}, fake.binDir());
        // canonicalFilePath resolves symbolic links and relative parts and is empty for a folder
        // that does not exist, so the project path read() later joins onto is the resolved one.
        project = QFileInfo(makeDir(QStringLiteral("project"))).canonicalFilePath();
        app().setProject(QUrl::fromLocalFile(project));
        // Opening a project starts background tasks; waiting for them here keeps the settings
        // edits below from racing them.
        ASSERT_TRUE(drain());
        // The engine's retry delay is 1 ms for every attempt and the tool backoff is a constant 5
        // for every attempt, so failed attempts do not stall the run.
        probe().setEngine(LLMEngine([](int) { return std::chrono::milliseconds(1); }));
        probe().setCliBackoff([](int) { return 5; });
        editSettings([](AppSettings& s) {
            s.proxyMode = ProxyMode::none;
            s.language = Lang::en;
        });
        // Rules are added after the fallback; only a request that none of them match gets the 500
        // reply.
        server.setFallback([](const RecordedRequest&) { return Reply::status(500, "unscripted"); });
        // The models list is served under both path spellings, so a connect step that asks either
        // one sees model-a.
        server.addRule(Match::path("/v1/models"), Reply::models({"model-a"}));
        server.addRule(Match::path("/models"), Reply::models({"model-a"}));
    }
    void TearDown() override {
        // Running tasks are cancelled first so drain can reach zero live tasks before the path
        // override and the base fixture are torn down.
        probe().tasks().cancelAll();
        drain();
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        UiFixture::TearDown();
    }
    // Polls until the task registry reports no live task, for at most timeoutMs; it returns false
    // on timeout, which is why callers wrap it in ASSERT_TRUE.
    bool drain(int timeoutMs = 20000) {
        return waitFor([this] { return probe().tasks().live() == 0; }, timeoutMs);
    }
    // Points one pane's lane at a backend and connect method, with the loopback server as its base
    // URL and the default URL off. The key is stored per backend, not per lane, and reads
    // "sk-test-" followed by the lane's name.
    void lane(AgentKind pane, Backend backend, ConnectMethod method) {
        editSettings([&](AppSettings& s) {
            const Lane l = laneOf(pane);
            s.backend(l) = backend;
            s.storedConnectMethod[l] = method;
            s.apiKeys[backend] = QStringLiteral("sk-test-") + toString(l);
            s.baseURLs[l] = server.baseUrl();
            s.useDefaultBaseURL[l] = false;
        });
    }
    // Switches the root to the chat view; the cast yields null if the page shown is not a
    // ChatView, which callers assert against.
    ChatView* chat() {
        root().setView(MainView::chat);
        return qobject_cast<ChatView*>(root().page());
    }
    // Connects a pane the way a person does: its header's Connect button.
    void connectFromHeader(AgentPanelView* pane) {
        QPushButton* button = find<QPushButton>(pane->header(), QStringLiteral("header.connect"));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        // Connected alone is not enough: the wait also needs the connecting flag cleared, so the
        // header has settled before the Disconnect check. The pane's kind is streamed into the
        // failure message.
        ASSERT_TRUE(waitFor([&] {
            return app().sessionAuth(pane->kind()).connected && !app().connecting(pane->kind());
        })) << toString(pane->kind()).toStdString();
        EXPECT_TRUE(find<QPushButton>(pane->header(), QStringLiteral("header.disconnect")));
    }
    // Keys are sent one by one and then Return, the same events a person's typing makes, so the
    // composer's own send path runs.
    void typeGoal(AgentPanelView* left, const QString& goal) {
        AutoGrowTextEdit* field = find<AutoGrowTextEdit>(left, QStringLiteral("composer.field"));
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, goal);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // What the pane's conversation shows, row by row: the text as rendered in the bubble.
    static QStringList shown(AgentPanelView* pane) {
        QStringList out;
        ConversationView* view = pane->conversation();
        // A message with no row yet is skipped, so the list can be shorter than messages().
        for (const ChatMessage& m : view->messages())
            if (MessageRow* row = view->rowFor(m.id))
                out << row->text()->toPlainText();
        return out;
    }
    // The sizes are asserted first so the loop never indexes past either list. A fatal failure
    // here returns only from this helper, and the caller's later checks still run. Rows are
    // matched by prefix because replies carry more text after their first words.
    static void expectStarts(const QStringList& got, const QStringList& prefixes) {
        ASSERT_EQ(got.size(), prefixes.size()) << got.join(QStringLiteral(" | ")).toStdString();
        for (int i = 0; i < prefixes.size(); ++i)
            EXPECT_TRUE(got[i].startsWith(prefixes[i])) << i << ": " << got[i].toStdString();
    }
    // The path is relative to the project folder.
    QString read(const QString& rel) const { return QString::fromUtf8(readFile(project + QLatin1Char('/') + rel)); }

    // A collab run as a person starts it: both panes connected from their headers, collab mode,
    // the goal typed into the left composer and Return. Waits for the done message; `left` and
    // `right` are what each pane showed from then on.
    struct Run {
        ChatView* page = nullptr;
        QStringList left, right;
    };
    // Counts each pane's rows before the goal is sent, so mid() later drops what connecting showed
    // and keeps only this run's rows. After the done message appears, drain lets tasks still
    // running finish before the snapshot is taken.
    void collabRun(const QString& goal, Run& run) {
        run.page = chat();
        ASSERT_TRUE(run.page);
        AgentPanelView* left = run.page->leftPane();
        AgentPanelView* right = run.page->rightPane();
        connectFromHeader(left);
        connectFromHeader(right);
        // Collab mode is set only after both panes are connected, then drained before typing.
        app().setMode(Mode::collab);
        ASSERT_TRUE(drain());
        const int leftBefore = int(left->conversation()->messages().size());
        const int rightBefore = int(right->conversation()->messages().size());
        typeGoal(left, goal);
        ASSERT_TRUE(waitFor([&] { return shown(left).join(u'\n').contains(QStringLiteral("✅ Done")); }))
            << shown(left).join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(drain());
        run.left = shown(left).mid(leftBefore);
        run.right = shown(right).mid(rightBefore);
    }

    LoopbackServer server;
    FakeCli fake;
    QString project;
};

// Builds an executor reply: a FILE header naming the path, the content, the END FILE marker, then
// prose. The right pane's rows are expected to begin with that prose, not with the block.
QString block(const QString& path, const QString& content, const QString& prose) {
    return QStringLiteral("<<<FILE: ") + path + QStringLiteral(">>>\n") + content +
           QStringLiteral("\n<<<END FILE>>>\n") + prose;
}

} // namespace

TEST_F(WindowFlow, ThroughTheApisByKey) {
    lane(AgentKind::claude, Backend::claude, ConnectMethod::key);
    lane(AgentKind::codex, Backend::codex, ConnectMethod::key);
    const Lang en = Lang::en;
    // Each prompt is built with an empty argument and trimmed, which leaves a prefix that the real
    // execute or revise message starts with, whatever plan or feedback follows it.
    const QString execute = Prompts::execute(QString(), en).trimmed();
    const QString revise = Prompts::revise(QString(), en).trimmed();
    server.addRule(Match::systemContains(Prompts::memoryExtract(en)),
                   Reply::answering(QStringLiteral("- Titles are blue")));
    server.addRule(Match::systemContains(Prompts::planner(en)), Reply::answering(QStringLiteral("1. Make index.html")));
    server.addRule([execute](const RecordedRequest& q) { return q.lastUserText().startsWith(execute); },
                   Reply::answering(block("index.html", "<h1>Shop</h1>", "Wrote the page.")));
    server.addRule([revise](const RecordedRequest& q) { return q.lastUserText().startsWith(revise); },
                   Reply::answering(block("index.html", "<h1 class=\"blue\">Shop</h1>", "Made the title blue.")));
    // The trailing 1 on this and the next rule is the pair's only difference. The run expects the
    // failed review before the pass, so the first reviewer request gets the failure and the second
    // gets the pass.
    server.addRule(Match::systemContains(Prompts::reviewer(en)),
                   Reply::answering(QStringLiteral("❌ Needs changes: the title must be blue")), 1);
    server.addRule(Match::systemContains(Prompts::reviewer(en)),
                   Reply::answering(QStringLiteral("✅ Pass — blue title, done")), 1);

    Run run;
    // The goal has spaces around it, and the left pane's first row is expected to show it without
    // them.
    ASSERT_NO_FATAL_FAILURE(collabRun(QStringLiteral("  a shop page with a blue title "), run));
    expectStarts(run.left, {QStringLiteral("a shop page with a blue title"), QStringLiteral("1. Make index.html"),
                            QStringLiteral("❌ Needs changes"), QStringLiteral("✅ Pass"),
                            QStringLiteral("✅ Done: Claude approved the review.")});
    expectStarts(run.right, {QStringLiteral("Wrote the page."), QStringLiteral("Made the title blue.")});
    // The file holds the revised block, so the revision's write replaced the first one.
    EXPECT_EQ(read(QStringLiteral("index.html")), QStringLiteral("<h1 class=\"blue\">Shop</h1>"));
    // The right pane has no composer in collab mode; the left one is ready again.
    EXPECT_EQ(run.page->rightPane()->composer(), nullptr);
    EXPECT_FALSE(run.page->leftPane()->composer()->busy());
}

TEST_F(WindowFlow, ThroughTheCommandLineTools) {
    lane(AgentKind::claude, Backend::claude, ConnectMethod::app);
    lane(AgentKind::codex, Backend::codex, ConnectMethod::app);
    const Lang en = Lang::en;
    // The memory-extraction prompt still gets a rule on the loopback server, though both lanes
    // here connect through the tools.
    server.addRule(Match::systemContains(Prompts::memoryExtract(en)), Reply::answering(QStringLiteral("无")));
    const QString planAsk = QStringLiteral("Give a short step-by-step plan");
    const QString reviewAsk = QStringLiteral("Here are the executor's changes");
    // Each script names the tool and text the tool's stdin must contain. The two claude review
    // scripts share one stdin text, and the run expects the failure, pushed first, before the
    // pass.
    fake.push({.tool = "claude",
               .whenStdin = planAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("1. Write app.py"), QStringLiteral("S-1"))}});
    fake.push({.tool = "claude",
               .whenStdin = reviewAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("❌ Needs changes: print a greeting"),
                                                       QStringLiteral("S-1"))}});
    fake.push({.tool = "claude",
               .whenStdin = reviewAsk,
               .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("✅ Pass"), QStringLiteral("S-1"))}});
    // The codex scripts also write files into the project, and app.py ends with the second
    // script's content.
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

    Run run;
    ASSERT_NO_FATAL_FAILURE(collabRun(QStringLiteral("a greeting script"), run));
    expectStarts(run.left, {QStringLiteral("a greeting script"), QStringLiteral("1. Write app.py"),
                            QStringLiteral("❌ Needs changes"), QStringLiteral("✅ Pass"),
                            QStringLiteral("✅ Done: Claude approved the review.")});
    expectStarts(run.right, {QStringLiteral("Wrote app.py"), QStringLiteral("Greets now")});
    EXPECT_EQ(read(QStringLiteral("app.py")), QStringLiteral("print('hello')\n"));
}

// A message the send refuses (the month's budget is used up) stays in the composer it was typed
// in, in either pane, beside the notice that says why.
TEST_F(WindowFlow, ARefusedMessageStaysInItsComposer) {
    lane(AgentKind::claude, Backend::claude, ConnectMethod::key);
    lane(AgentKind::codex, Backend::codex, ConnectMethod::key);
    editSettings([](AppSettings& s) { s.monthlyBudgetUSD = 0.001; });
    app().recordUsage(Backend::claude, QStringLiteral("claude-opus-4-8"), 100000, 0);
    ASSERT_TRUE(app().overBudget());
    ChatView* page = chat();
    ASSERT_TRUE(page);
    for (AgentPanelView* pane : {page->leftPane(), page->rightPane()}) {
        SCOPED_TRACE(toString(pane->kind()).toStdString());
        connectFromHeader(pane);
        // The request count is taken after connecting, so only requests the send itself made would
        // change it.
        const int requests = server.requestCount();
        typeGoal(pane, QStringLiteral("a page about my cat"));
        AutoGrowTextEdit* field = find<AutoGrowTextEdit>(pane, QStringLiteral("composer.field"));
        ASSERT_TRUE(field);
        EXPECT_EQ(field->toPlainText(), QStringLiteral("a page about my cat"));
        // The refused text stays in the field itself and leaves no seed behind for the composer to
        // restore.
        EXPECT_EQ(app().composerSeed(pane->kind()), QString());
        ASSERT_FALSE(shown(pane).isEmpty());
        EXPECT_TRUE(shown(pane).last().startsWith(QStringLiteral("Monthly budget reached")))
            << shown(pane).last().toStdString();
        EXPECT_EQ(server.requestCount(), requests);
    }
}
