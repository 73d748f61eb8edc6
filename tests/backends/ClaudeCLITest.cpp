#include "ClaudeCLI.h"
#include "CliFixture.h"

#include <QElapsedTimer>
#include <QFile>

using namespace tv;
using namespace tv::test;

namespace {

struct ClaudeLog {
    QList<CLIResult> results;
    QObject context;
    explicit ClaudeLog(ClaudeRun* run) {
        QObject::connect(run, &ClaudeRun::done, &context, [this](const CLIResult& r) { results << r; });
    }
    bool waitDone(int ms = kWaitMs) {
        return waitFor([this] { return !results.isEmpty(); }, ms);
    }
};

class ClaudeRunTest : public CliFixture {
protected:
    std::unique_ptr<ClaudeRun> start(const QString& prompt = "plan it", const AppSettings* s = nullptr,
                                     CliBackoff backoff = {}) {
        return ClaudeCLI::run(prompt, "SYSTEM", std::nullopt, std::nullopt, project, false, Lane::master,
                              s ? *s : settings, backoff ? backoff : quickBackoff());
    }
    CLIResult runToEnd(const QString& prompt = "plan it", const AppSettings* s = nullptr) {
        auto run = start(prompt, s);
        ClaudeLog log(run.get());
        EXPECT_TRUE(log.waitDone());
        EXPECT_EQ(log.results.size(), 1);
        return log.results.value(0);
    }
};

} // namespace

TEST_F(ClaudeRunTest, RunsInTheProjectWithThePromptOnStandardInput) {
    const QString huge = QString("请审查以下全部代码，逐个文件给出意见。").repeated(300 * 1024 / 57 + 1);
    ASSERT_GT(huge.toUtf8().size(), 300 * 1024);
    struct Row {
        QString prompt;
        QString system;
        std::optional<QString> model;
        std::optional<QString> resume;
        bool write;
    };
    const Row rows[] = {
        {"-v is not an option here", "SYS\nwith lines", std::nullopt, std::nullopt, false},
        {huge, "", QString("claude-opus-4-8"), QString("S-9"), true},
    };
    int n = 0;
    for (const Row& r : rows) {
        auto run = ClaudeCLI::run(r.prompt, r.system, r.model, r.resume, project, r.write, Lane::master, settings,
                                  quickBackoff());
        ClaudeLog log(run.get());
        ASSERT_TRUE(log.waitDone());
        const FakeCall call = fake.calls().value(n++);
        EXPECT_EQ(call.tool, "claude");
        EXPECT_EQ(call.args, ClaudeCLI::arguments(r.system, r.model, r.resume, project, r.write));
        EXPECT_EQ(call.args.mid(0, 3), (QStringList{"-p", "--output-format", "json"}));
        EXPECT_TRUE(call.input == r.prompt) << "standard input of " << call.input.size() << " characters";
        EXPECT_EQ(call.cwd, project);
        EXPECT_NE(call.pgid, getpgrp());
        expectNoKeys(call);
        EXPECT_EQ(log.results[0], (CLIResult{true, "fake claude answer", std::nullopt,
                                             r.resume.value_or(QString("fake-session-%1").arg(n)), 0}));
    }
}

TEST_F(ClaudeRunTest, RetriesTransientFailuresSilently) {
    const FakeReply dropped{
        .tool = "claude",
        .stdoutLines = {FakeCli::claudeEnvelope("API Error: Connection error.", QString("S-drop"), true)},
        .exitCode = 1};
    struct Row {
        const char* name;
        QList<FakeReply> replies;
        int calls;
        QList<int> backoff;
        CLIResult result;
    };
    const QString friendly =
        "网络连接被反复中断（已自动重试）。多半是本地代理 / 中转此刻不稳定——可在「设置」里把代理改为自定义 HTTP 代理后重试。";
    const Row rows[] = {
        {"transient on all three runs",
         {dropped, dropped, dropped},
         3,
         {0, 1},
         {false, "API Error: Connection error.", friendly, QString("S-drop"), 0}},
        {"transient, then an answer",
         {dropped, {.tool = "claude", .stdoutLines = {FakeCli::claudeEnvelope("done", QString("S-ok"))}}},
         2,
         {0},
         {true, "done", std::nullopt, QString("S-ok"), 0}},
        {"not transient",
         {{.tool = "claude",
           .stdoutLines = {FakeCli::claudeEnvelope("Invalid API key · Please run /login", std::nullopt, true)},
           .exitCode = 1}},
         1,
         {},
         {false, "Invalid API key · Please run /login", QString("Invalid API key · Please run /login"), std::nullopt,
          0}},
        {"silent failure",
         {{.tool = "claude", .exitCode = 1}},
         1,
         {},
         {false, "", QString("claude 退出码 1"), std::nullopt, 0}},
        {"standard error only",
         {{.tool = "claude", .stderrText = "  Error: unknown option '--bogus'\n", .exitCode = 1}},
         1,
         {},
         {false, "", QString("Error: unknown option '--bogus'"), std::nullopt, 0}},
        {"EOF in capitals on standard error",
         {{.tool = "claude", .times = 2, .stderrText = "unexpected EOF", .exitCode = 1},
          {.tool = "claude", .stdoutLines = {"plain text answer"}}},
         3,
         {0, 1},
         {true, "plain text answer", std::nullopt, std::nullopt, 0}},
    };
    int before = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        backoffAsked.clear();
        for (const FakeReply& reply : r.replies)
            fake.push(reply);
        EXPECT_EQ(runToEnd(), r.result);
        EXPECT_EQ(fake.calls().size() - before, r.calls);
        before = fake.calls().size();
        EXPECT_EQ(backoffAsked, r.backoff);
    }
}

TEST_F(ClaudeRunTest, KeepsTheRealWaitsBetweenRuns) {
    fake.push({.tool = "claude", .times = 0, .stderrText = "socket hang up", .exitCode = 1});
    QElapsedTimer clock;
    clock.start();
    auto run = ClaudeCLI::run("p", "", std::nullopt, std::nullopt, project, false, Lane::master, settings);
    ClaudeLog log(run.get());
    ASSERT_TRUE(log.waitDone());
    // 0.8 s before the second run and 1.6 s before the third; a few milliseconds of slack for
    // the timer's rounding.
    EXPECT_GE(clock.elapsed(), 2400 - 10);
    EXPECT_EQ(fake.calls().size(), 3);
}

TEST_F(ClaudeRunTest, StopEndsWithTheStopTextAndStartsNothingMore) {
    struct Row {
        const char* name;
        FakeReply reply;
        int backoffMs;
        Lang lang;
    };
    const Row rows[] = {
        {"while the tool runs", {.tool = "claude", .hang = true}, 5, Lang::zh},
        {"while it ignores SIGTERM", {.tool = "claude", .hang = true, .ignoreTerm = true}, 5, Lang::en},
        {"during the retry wait",
         {.tool = "claude", .times = 0, .stderrText = "ETIMEDOUT", .exitCode = 1},
         300,
         Lang::en},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fake.push(r.reply);
        const int before = fake.calls().size();
        AppSettings s = settings;
        s.language = r.lang;
        bool waiting = false;
        auto run = ClaudeCLI::run("p", "", std::nullopt, QString("S-1"), project, true, Lane::master, s, [&](int) {
            waiting = true;
            return r.backoffMs;
        });
        ClaudeLog log(run.get());
        ASSERT_TRUE(fake.waitForCalls(before + 1));
        if (r.backoffMs > 5) {
            ASSERT_TRUE(waitFor([&] { return waiting; }));
        }
        spin(50);
        run->cancel();
        run->cancel();
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(log.results,
                  QList<CLIResult>{(CLIResult{false, "", pick(r.lang, "已停止", "Stopped"), std::nullopt, 0})});
        const FakeCall call = fake.calls().last();
        if (r.reply.ignoreTerm) {
            EXPECT_TRUE(FakeCli::processAlive(call.pid)) << "the stop never waits for the child to go";
        }
        EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(call.pid); }));
        spin(400); // past the retry wait
        EXPECT_EQ(fake.calls().size(), before + 1);
        EXPECT_EQ(log.results.size(), 1);
    }

    // A stop before the first run starts nothing at all.
    const int before = fake.calls().size();
    auto early = start();
    ClaudeLog log(early.get());
    early->cancel();
    ASSERT_TRUE(log.waitDone());
    EXPECT_EQ(log.results[0].error, "已停止");
    spin(200);
    EXPECT_EQ(fake.calls().size(), before);
}

TEST_F(ClaudeRunTest, MissingToolAndLaunchFailure) {
    // An executable whose interpreter does not exist cannot be started.
    QFile broken(fake.executable("claude"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("#!/nonexistent/interpreter\n");
    broken.close();
    const CLIResult failed = runToEnd();
    EXPECT_FALSE(failed.ok);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->startsWith("无法启动 " + fake.executable("claude") + "："))
        << failed.error->toStdString();
    EXPECT_NE(failed.error, "claude 退出码 -1");

    fake.uninstall("claude");
    EXPECT_EQ(runToEnd(), (CLIResult{false, "", QString("claude 未找到（PATH）。请确认已安装 Claude Code CLI。"),
                                     std::nullopt, 0}));
    EXPECT_TRUE(fake.calls().isEmpty());
}
