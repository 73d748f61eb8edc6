/*
 * Checks what the controller does at startup and at shutdown. For startup, each case writes or
 * removes the usage ledger and then builds a new meter and controller, so that startup() reads the
 * files just prepared. The shutdown case swaps in settings and history stores that wait thirty
 * seconds before saving, and starts a login that hangs. The test can then finish quickly only if
 * shutdown() ends the child process and writes every pending save itself.
 */
#include "AppPaths.h"
#include "ControllerFixture.h"
#include "CostStore.h"
#include "FakeCli.h"
#include "LLMEngine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {
class Startup : public ControllerFixture {};
} // namespace

// Three kinds of ledger are tried: no file, JSON whose shape is not accepted, and bytes that are
// not JSON. Each one must start with no usage days, no messages and idle panes.
TEST_F(Startup, UnreadableLedgerGivesAnEmptyOneAndBothPickersAreFilled) {
    writeFile(home() + "/.codex/models_cache.json",
              R"({"models":[{"slug":"gpt-5-codex","display_name":"GPT-5 Codex","visibility":"list"}]})");
    struct Row {
        const char* name;
        QByteArray usage; // empty: no file
    };
    const Row rows[] = {
        {"missing", {}}, {"corrupt", "{\"days\":{\"2025-03-01\":{\"input\":1}}}"}, {"not JSON", "\x01\x02"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The file is removed before each case, so a row never sees the ledger that the row before
        // it wrote.
        QFile::remove(AppPaths::usageFile());
        if (!r.usage.isEmpty()) {
            ASSERT_TRUE(writeFile(AppPaths::usageFile(), r.usage));
        }
        // The meter is built before the controller, so the new controller gets this ledger state.
        meter = std::make_unique<UsageMeter>();
        controller = makeController();
        QCoro::waitFor(app().startup());
        EXPECT_TRUE(app().usage().days.isEmpty());
        EXPECT_TRUE(app().messages().isEmpty());
        for (AgentKind pane : kPanes) {
            EXPECT_EQ(app().sessionAuth(pane), AuthStatus{});
            EXPECT_FALSE(app().connecting(pane));
        }
        // Left: Claude Code, listed from the curated models; right: Codex, from the tool's cache.
        EXPECT_EQ(app().modelOptions(AgentKind::claude), LLMEngine::curatedModels(Backend::claude));
        // The Codex options come from the models_cache.json file written at the top: one entry,
        // with its slug and display name.
        EXPECT_EQ(app().modelOptions(AgentKind::codex), (QList<ModelOption>{{"gpt-5-codex", "GPT-5 Codex"}}));
    }
}

// Closing during a login whose tool ignores SIGTERM: nothing the window started is left
// running, and nothing waits to be saved.
TEST_F(Startup, ShutdownLeavesNoChildAndNoPendingSave) {
    FakeCli fake;
    ASSERT_TRUE(fake.isValid());
    setSearchPath(fake.binDir());
    fake.setLoggedIn("claude", false);
    FakeReply hanging;
    hanging.tool = "claude";
    hanging.whenArgs = QStringList{"auth", "login"};
    hanging.hang = true;
    hanging.ignoreTerm = true;
    fake.push(hanging);

    // Saves that would otherwise wait a long time.
    controller.reset();
    // A validation callback that succeeds at once, combined with a 30-second delay, means that
    // only a flush during shutdown can get the language change onto disk in time.
    settings = std::make_unique<SettingsStore>(
        [](const QString&, Backend, std::function<void(bool)> done) { done(true); }, std::chrono::seconds(30));
    HistoryStore::Options slow;
    slow.dir = historyDir;
    slow.saveDelayMs = 30000;
    history = std::make_unique<HistoryStore>(slow);
    controller = makeController();
    auto p = probe();
    history->startSession(p.window(), home(), "home", Mode::solo).waitForFinished();

    app().connect(AgentKind::claude);
    // The test waits for two tool calls. The second call (index 1) is the hanging login, whose pid
    // is then checked before and after shutdown.
    ASSERT_TRUE(fake.waitForCalls(2));
    const qint64 loginPid = fake.calls()[1].pid;
    ASSERT_TRUE(FakeCli::processAlive(loginPid));
    // Each of these three calls leaves something unsaved: a conversation message, a settings
    // change and a usage record. The checks after shutdown find each one on disk.
    p.post(Role::user, MsgKind::text, "做一个网页", false, std::nullopt, AgentKind::claude);
    app().toggleLanguage();
    app().recordUsage(Backend::claude, "claude-opus-4-8", 10, 10);

    QCoro::waitFor(app().shutdown());

    EXPECT_FALSE(FakeCli::processAlive(loginPid));
    EXPECT_FALSE(app().connecting(AgentKind::claude));
    // The one message is the user post above.
    EXPECT_EQ(app().claudeMessages().size(), 1); // a stopped login reports nothing
    EXPECT_EQ(p.tasks().live(), 0);

    const QJsonObject saved = QJsonDocument::fromJson(readFile(AppPaths::settingsFile())).object();
    EXPECT_EQ(saved["language"].toString(), "en");
    const QStringList conversations = QDir(historyDir).entryList({"*.json"}, QDir::Files);
    ASSERT_EQ(conversations.size(), 1);
    EXPECT_TRUE(readFile(historyDir + "/" + conversations[0]).contains("做一个网页"));
    EXPECT_TRUE(QFile::exists(AppPaths::usageFile()));
}
