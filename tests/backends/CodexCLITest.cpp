/*
 * Runs CodexCLI::run against a fake codex executable supplied by CliFixture and checks both what
 * reaches the child process and what the run reports back. Each test pushes scripted FakeReply
 * entries to the fake and starts a run, through start() or CodexCLI::run directly. A CodexLog
 * records the run's delta, status and done signals, and the test waits for done before checking
 * the recorded fake calls (arguments, stdin, cwd, PATH, process group), the emitted events and the
 * single CLIResult. The cases cover prompts on stdin, JSON line parsing, transient-failure retries
 * with backoff, localized texts, a missing tool, and stopping the child by cancel or destruction.
 */
#include "CodexCLI.h"
#include "CliFixture.h"

using namespace tv;
using namespace tv::test;

namespace {

// Everything a run sent, in order.
struct CodexLog {
    QStringList events; // "delta:…", "status:…"
    QList<CLIResult> results;
    // Used as the receiver of every connection, so the lambdas capturing this are disconnected
    // when the log is destroyed, even if the run outlives it and keeps emitting.
    QObject context;

    explicit CodexLog(CodexRun* run) {
        QObject::connect(run, &CodexRun::delta, &context, [this](const QString& t) { events << "delta:" + t; });
        QObject::connect(run, &CodexRun::status, &context, [this](const QString& t) { events << "status:" + t; });
        QObject::connect(run, &CodexRun::done, &context, [this](const CLIResult& r) { results << r; });
    }
    // True once at least one done result has arrived within ms.
    bool waitDone(int ms = kWaitMs) {
        return waitFor([this] { return !results.isEmpty(); }, ms);
    }
};

class CodexRunTest : public CliFixture {
protected:
    // Falls back to the fixture's settings when s is null; quickBackoff() keeps retry waits short.
    std::unique_ptr<CodexRun> start(const QString& prompt = "do it",
                                    CodexCLI::Sandbox sandbox = CodexCLI::Sandbox::workspaceWrite,
                                    const std::optional<QString>& model = std::nullopt,
                                    const std::optional<QString>& thread = std::nullopt,
                                    const AppSettings* s = nullptr) {
        return CodexCLI::run(prompt, project, sandbox, model, thread, Lane::slave, s ? *s : settings, quickBackoff());
    }
};

} // namespace

TEST_F(CodexRunTest, RunsInTheProjectWithThePromptOnStandardInput) {
    // Each repetition is 14 characters of 3 UTF-8 bytes, so 42 bytes; 307200 / 42 + 1 = 7315
    // repetitions gives 307230 bytes, just over 300 KiB.
    const QString huge = QString("审查这些文件并给出修改意见。").repeated(300 * 1024 / 42 + 1);
    ASSERT_GT(huge.toUtf8().size(), 300 * 1024);
    struct Row {
        QString prompt;
        CodexCLI::Sandbox sandbox;
        std::optional<QString> model;
        std::optional<QString> thread;
    };
    // The first prompt starts with a dash, so it only reaches the child safely on stdin after the
    // trailing "-" argument; the second pairs the huge prompt with a thread to resume.
    const Row rows[] = {
        {"- starts like an option", CodexCLI::Sandbox::readOnly, QString("gpt-5"), std::nullopt},
        {huge, CodexCLI::Sandbox::workspaceWrite, std::nullopt, QString("T-7")},
    };
    int n = 0;
    for (const Row& r : rows) {
        auto run = start(r.prompt, r.sandbox, r.model, r.thread);
        CodexLog log(run.get());
        ASSERT_TRUE(log.waitDone());
        // n is incremented here, so the fake's own thread id below is 1-based: the first row, with
        // no thread, expects "fake-thread-1".
        const FakeCall call = fake.calls().value(n++);
        EXPECT_EQ(call.args, CodexCLI::arguments(r.sandbox, r.model, r.thread));
        EXPECT_EQ(call.args.last(), "-");
        EXPECT_TRUE(call.input == r.prompt) << "standard input of " << call.input.size() << " characters";
        EXPECT_EQ(call.cwd, project);
        EXPECT_EQ(call.env.value("PATH"), fake.binDir());
        // getpgrp() is the test's own group, so inequality shows the child was placed in a
        // separate process group.
        EXPECT_NE(call.pgid, getpgrp()); // a process group of its own
        expectNoKeys(call);
        EXPECT_TRUE(log.results[0].ok);
        // The fake resumes the given thread, or starts its own.
        EXPECT_EQ(log.results[0].resumeId, r.thread.value_or(QString("fake-thread-%1").arg(n)));
    }
    EXPECT_EQ(fake.calls().size(), 2);
}

TEST_F(CodexRunTest, TurnsLinesIntoDeltasStatusesAndSteps) {
    fake.push({.tool = "codex",
               .files = {{"index.html", "<h1>hi</h1>"}},
               .stdoutLines = {FakeCli::codexThreadStarted("T1"), FakeCli::codexItem("started", "reasoning"),
                               FakeCli::codexItem("started", "command_execution", QString("ls\n  -la")),
                               FakeCli::codexItem("completed", "command_execution", QString("ls\n  -la")),
                               "garbage that is not JSON", FakeCli::codexMessage("A"),
                               FakeCli::codexItem("started", "file_change"),
                               FakeCli::codexItem("completed", "file_change"), FakeCli::codexMessage("B")},
               .stderrText = "some warning",
               .exitCode = 0});
    auto run = start();
    CodexLog log(run.get());
    ASSERT_TRUE(log.waitDone());
    // Both the started and the completed item emit a status, and the command's newline and
    // indentation collapse into "ls -la". The garbage line emits nothing, and each delta carries
    // the whole answer so far, joined by newlines.
    EXPECT_EQ(log.events, (QStringList{"status:思考中", "status:运行命令：ls -la", "status:运行命令：ls -la", "delta:A",
                                       "status:修改文件中", "status:修改文件中", "delta:A\nB"}));
    ASSERT_EQ(log.results.size(), 1);
    // The step count 2 matches the two completed items in the script, the command and the file
    // change, and the thread id comes from the thread-started line.
    EXPECT_EQ(log.results[0], (CLIResult{true, "A\nB\n\n（执行了 2 步操作）", std::nullopt, QString("T1"), 2}));
    EXPECT_EQ(readFile(project + "/index.html"), "<h1>hi</h1>");
    EXPECT_TRUE(run->isDone());
}

TEST_F(CodexRunTest, RetriesOnlyTransientFailuresWithoutAnswer) {
    // A thread-started line followed by a network error and exit status 1, the failure shape the
    // run treats as transient.
    const FakeReply networkError{
        .tool = "codex",
        .stdoutLines = {FakeCli::codexThreadStarted("T-net"), FakeCli::codexError("network error: socket hang up")},
        .exitCode = 1};
    struct Row {
        const char* name;
        QList<FakeReply> replies;
        int calls;
        QList<int> backoff;
        CLIResult result;
    };
    const QString friendly = "The connection kept dropping (auto-retried). Usually a flaky local proxy/relay — try "
                             "setting a custom HTTP proxy in Settings and retry.";
    // Three replies give two backoff waits, asked for attempts 0 and 1. The resume id T-net read
    // on the first attempt is kept even when later attempts print none, and stderr "read
    // ECONNRESET" also counts as transient.
    const Row rows[] = {
        {"transient three times",
         {networkError, networkError, networkError},
         3,
         {0, 1},
         {false, "", friendly, QString("T-net"), 0}},
        {"transient, then an answer",
         {networkError,
          {.tool = "codex", .stderrText = "read ECONNRESET", .exitCode = 1},
          {.tool = "codex", .stdoutLines = {FakeCli::codexMessage("fine")}}},
         3,
         {0, 1},
         {true, "fine", std::nullopt, QString("T-net"), 0}},
        {"exit status without words",
         {{.tool = "codex", .exitCode = 1}},
         1,
         {},
         {false, "", QString("codex 退出码 1"), std::nullopt, 0}},
        {"standard error explains",
         {{.tool = "codex", .stderrText = "\n error: unknown model \n", .exitCode = 2}},
         1,
         {},
         {false, "", QString("error: unknown model"), std::nullopt, 0}},
        {"an answer wins over an error",
         {{.tool = "codex",
           .stdoutLines = {FakeCli::codexError("network down"), FakeCli::codexMessage("partial")},
           .exitCode = 1}},
         1,
         {},
         {true, "partial", std::nullopt, std::nullopt, 0}},
        {"nothing printed, status 0", {{.tool = "codex"}}, 1, {}, {true, "（已完成）", std::nullopt, std::nullopt, 0}},
    };
    // fake.calls() accumulates across rows, so each row's count is measured from the previous
    // total.
    int before = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        backoffAsked.clear();
        for (const FakeReply& reply : r.replies)
            fake.push(reply);
        const AppSettings en = inEnglish();
        auto run = start("p", CodexCLI::Sandbox::readOnly, std::nullopt, std::nullopt, &en);
        CodexLog log(run.get());
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(fake.calls().size() - before, r.calls);
        before = fake.calls().size();
        EXPECT_EQ(backoffAsked, r.backoff);
        // Each backoff wait emits exactly one reconnecting status.
        EXPECT_EQ(log.events.count("status:Reconnecting…"), r.backoff.size());
        EXPECT_EQ(log.results, QList<CLIResult>{r.result});
    }
}

TEST_F(CodexRunTest, ChineseTextsAndMissingTool) {
    // With times = 0 the same failing reply keeps being served, so the run gives up after two
    // reconnect waits and reports the default, Chinese text.
    fake.push({.tool = "codex", .times = 0, .stdoutLines = {FakeCli::codexError("fetch failed")}});
    auto run = start();
    CodexLog log(run.get());
    ASSERT_TRUE(log.waitDone());
    EXPECT_EQ(log.events.count("status:重连中…"), 2);
    EXPECT_EQ(
        log.results[0].error,
        "网络连接被反复中断（已自动重试）。多半是本地代理 / 中转此刻不稳定——可在「设置」里把代理改为自定义 HTTP 代理后重试。");

    // With the tool gone the run fails before spawning anything, so the call count must stay
    // unchanged.
    fake.uninstall("codex");
    const int calls = fake.calls().size();
    auto missing = start();
    CodexLog missingLog(missing.get());
    ASSERT_TRUE(missingLog.waitDone());
    EXPECT_EQ(missingLog.results[0],
              (CLIResult{false, "", QString("codex 未找到（PATH）。请确认已安装 Codex CLI。"), std::nullopt, 0}));
    EXPECT_EQ(fake.calls().size(), calls);
}

TEST_F(CodexRunTest, StopEndsTheChildAndStartsNothingMore) {
    struct Row {
        const char* name;
        FakeReply reply;
        int backoffMs;
    };
    // The first reply hangs after printing half an answer; the second keeps failing transiently
    // with a 300 ms backoff, so cancel lands inside the retry wait.
    const Row rows[] = {
        {"while the tool runs",
         {.tool = "codex",
          .stdoutLines = {FakeCli::codexThreadStarted("T-run"), FakeCli::codexMessage("half")},
          .hang = true},
         5},
        {"during the retry wait",
         {.tool = "codex",
          .times = 0,
          .stdoutLines = {FakeCli::codexThreadStarted("T-run"), FakeCli::codexError("connection closed")}},
         300},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fake.push(r.reply);
        const int before = fake.calls().size();
        // The backoff lambda returns a fixed delay whatever the attempt number.
        auto run = CodexCLI::run("p", project, CodexCLI::Sandbox::workspaceWrite, std::nullopt, std::nullopt,
                                 Lane::slave, inEnglish(), [&](int) { return r.backoffMs; });
        CodexLog log(run.get());
        ASSERT_TRUE(fake.waitForCalls(before + 1));
        // Cancel once the thread id was read.
        ASSERT_TRUE(
            waitFor([&] { return log.events.contains(r.backoffMs > 5 ? "status:Reconnecting…" : "delta:half"); }));
        spin(50);
        run->cancel();
        // A second cancel must be harmless: the results check below still expects a single done.
        run->cancel();
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(log.results, (QList<CLIResult>{{false, "", QString("Stopped"), QString("T-run"), 0}}));
        const FakeCall call = fake.calls().last();
        EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(call.pid); }));
        // 400 ms exceeds the 300 ms backoff, so a retry still scheduled would have started a new
        // call by now.
        spin(400); // past the retry wait

        EXPECT_EQ(fake.calls().size(), before + 1);
        EXPECT_EQ(log.results.size(), 1);
        // Only the hanging child is still running at cancel time; in the retry row the child
        // already exited on its own.
        if (r.backoffMs == 5) {
            EXPECT_TRUE(fake.terminated().contains(call.n));
        }
    }
}

TEST_F(CodexRunTest, DestroyingTheHandleStopsTheChild) {
    fake.push({.tool = "codex", .hang = true});
    auto run = start();
    ASSERT_TRUE(fake.waitForCalls(1));
    const qint64 pid = fake.calls().last().pid;
    // Dropping the handle without cancel must still terminate the hung child, which is the
    // fixture's call 1.
    run.reset();
    EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(pid); }));
    EXPECT_TRUE(fake.terminated().contains(1));
}
