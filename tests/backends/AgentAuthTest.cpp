/*
 * Tests AgentAuth's status and login runs against the fixture's fake command-line tools, and also
 * checks `withTimeout` and the fixed time limits. Each table-driven case prepares the fake
 * (logged-in state, queued `FakeReply`, uninstalled tools), starts a run, and gathers that run's
 * signals in an AuthLog until it finishes. It then inspects what the fake recorded for each call:
 * tool, arguments, working folder, pid and any SIGTERM. Call numbers accumulate across rows, which
 * is why rows either count them or take `fake.calls().size()` before starting.
 */
#include "AgentAuth.h"
#include "ClaudeCLI.h"
#include "CliFixture.h"
#include "CodexCLI.h"
#include "HttpEventStream.h"
#include "WithTimeout.h"

#include <QElapsedTimer>
#include <QTimer>

#include <variant>

using namespace tv;
using namespace tv::test;

namespace {

// The connections use `context` as their receiver, so they are dropped when the log is destroyed
// and the lambdas never touch a `this` that has gone. Every test builds the log right after
// creating the run, before any waiting that would let the run emit.
struct AuthLog {
    QStringList urls;
    QList<AuthStatus> results;
    QObject context;
    explicit AuthLog(AuthRun* run) {
        QObject::connect(run, &AuthRun::loginUrl, &context, [this](const QString& u) { urls << u; });
        QObject::connect(run, &AuthRun::finished, &context, [this](const AuthStatus& s) { results << s; });
    }
    // True as soon as any `finished` result has arrived within `ms`. Callers check separately that
    // there is exactly one result.
    bool waitDone(int ms = kWaitMs) {
        return waitFor([this] { return !results.isEmpty(); }, ms);
    }
};

class AgentAuthTest : public CliFixture {
protected:
    // Expects exactly one finished result. `value(0)` returns a default AuthStatus when none came,
    // so the comparison in the caller still runs instead of indexing past the end.
    AuthStatus statusOf(Backend backend, AuthLimits limits = {}) {
        auto run = AgentAuth::status(backend, Lane::master, project, settings, limits);
        AuthLog log(run.get());
        EXPECT_TRUE(log.waitDone());
        EXPECT_EQ(log.results.size(), 1);
        return log.results.value(0);
    }

    // Records what would have been opened in the browser.
    UrlOpener recorder() {
        // Captures `this`. `opened` therefore accumulates across runs until a test clears it, as
        // the login table does for each row.
        return [this](const QUrl& url) { opened << url.toString(); };
    }
    QStringList opened;
};

} // namespace

// The "codex says both" row expects logged out even though standard output claims a login, because
// standard error reports an error. The deepseek row shows that this backend asks the codex tool.
TEST_F(AgentAuthTest, StatusAsksEachToolInThePaneFolder) {
    struct Row {
        const char* name;
        Backend backend;
        std::optional<FakeReply> reply;
        bool loggedIn;
        AuthStatus expected;
    };
    const Row rows[] = {
        {"claude logged in", Backend::claude, std::nullopt, true, {true, QString("fake@tessarvelon.test")}},
        {"claude logged out", Backend::claude, std::nullopt, false, {false, std::nullopt}},
        {"claude behind a warning",
         Backend::claude,
         FakeReply{.tool = "claude",
                   .stdoutLines = {"Warning: a newer version is available", "{\"loggedIn\":true,",
                                   "\"authMethod\":\"oauth_token\"}", "done."}},
         true,
         {true, QString("oauth_token")}},
        {"codex through the browser", Backend::codex, std::nullopt, true, {true, QString("Logged in using ChatGPT")}},
        {"codex with an API key",
         Backend::codex,
         FakeReply{.tool = "codex", .stderrText = "API key configured - sk-proj-***ABCD\n"},
         true,
         {true, QString("API key configured - sk-proj-***ABCD")}},
        {"codex says both",
         Backend::codex,
         FakeReply{.tool = "codex", .stdoutLines = {"Logged in using ChatGPT"}, .stderrText = "Error: not logged in"},
         true,
         {false, std::nullopt}},
        {"deepseek asks codex", Backend::deepseek, std::nullopt, false, {false, std::nullopt}},
    };
    // Each row's status check adds exactly one call to the fake, so the row's own call sits at
    // index `n` in the list of calls, which grows across rows.
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every backend other than claude is expected to run the codex tool, the deepseek row
        // included.
        const QString tool = r.backend == Backend::claude ? "claude" : "codex";
        fake.setLoggedIn(tool, r.loggedIn);
        if (r.reply)
            fake.push(*r.reply);
        EXPECT_EQ(statusOf(r.backend), r.expected);
        const FakeCall call = fake.calls().value(n++);
        EXPECT_EQ(call.tool, tool);
        // For claude, `--setting-sources user` comes before the subcommand. For codex, the check
        // is `login status`.
        EXPECT_EQ(call.args, (r.backend == Backend::claude ? QStringList{"--setting-sources", "user", "auth", "status"}
                                                           : QStringList{"login", "status"}));
        EXPECT_EQ(call.cwd, project);
        expectNoKeys(call);
    }
}

// A status probe that never exits ends at the limit with "not logged in". This holds even for a
// probe that printed `loggedIn: true` before it hung.
TEST_F(AgentAuthTest, StatusLimitNeverHangs) {
    struct Row {
        const char* name;
        FakeReply reply;
    };
    const Row rows[] = {
        {"a probe that never answers", {.tool = "claude", .hang = true}},
        {"one that also ignores SIGTERM",
         {.tool = "claude", .stdoutLines = {"{\"loggedIn\":true}"}, .hang = true, .ignoreTerm = true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        fake.push(r.reply);
        const int before = fake.calls().size();
        QElapsedTimer clock;
        clock.start();
        // Long enough for the fake to be up and logged even on a loaded machine.
        EXPECT_EQ(statusOf(Backend::claude, {.statusMs = 3000}), (AuthStatus{false, std::nullopt}));
        // Allows 100 ms below the 3000 ms limit, so a slightly early timer still passes. The
        // check's purpose is to show that the answer did not come well before the limit.
        EXPECT_GE(clock.elapsed(), 2900);
        const FakeCall call = fake.calls().value(before);
        // With SIGTERM ignored, the child is still alive when the answer arrives. That proves the
        // result is reported without waiting for the SIGKILL.
        if (r.reply.ignoreTerm) {
            EXPECT_TRUE(FakeCli::processAlive(call.pid)) << "the answer never waits for the SIGKILL that follows";
        }
        // `terminated()` holds the numbers of the calls that received a SIGTERM.
        EXPECT_TRUE(waitFor([&] { return fake.terminated().contains(call.n); }));
        // SIGKILL follows a SIGTERM that is ignored.
        EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(call.pid); }));
    }
}

// Each row makes exactly two calls, a login and then a status check. Only the first address on
// standard output is reported and opened. An address seen only on standard error is not reported.
// An address that does not parse as a URL is reported but not opened, and the valid address after
// it is not reported either.
TEST_F(AgentAuthTest, LoginReportsAndOpensTheFirstAddressOnceThenChecks) {
    struct Row {
        const char* name;
        Backend backend;
        std::optional<FakeReply> reply;
        QStringList urls;
        QStringList opened;
        AuthStatus expected;
    };
    const Row rows[] = {
        {"claude default login",
         Backend::claude,
         std::nullopt,
         {"https://login.fake.test/claude?call=1"},
         {"https://login.fake.test/claude?call=1"},
         {true, QString("fake@tessarvelon.test")}},
        {"codex prints two addresses",
         Backend::codex,
         FakeReply{.tool = "codex",
                   .stdoutLines = {"Starting server on http://localhost:1455/", "again: https://second.example/"},
                   .setLoggedIn = true},
         {"http://localhost:1455/"},
         {"http://localhost:1455/"},
         {true, QString("Logged in using ChatGPT")}},
        {"address only on standard error",
         Backend::codex,
         FakeReply{.tool = "codex", .stderrText = "open https://err.example/login\n"},
         {},
         {},
         {false, std::nullopt}},
        {"an address that is no URL is reported, not opened",
         Backend::claude,
         FakeReply{.tool = "claude", .stdoutLines = {"visit http://[broken", "then https://ok.example/"}},
         {"http://[broken"},
         {},
         {false, std::nullopt}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both tools start logged out in every row, so the check after the login succeeds only
        // when the row's reply sets the login.
        fake.setLoggedIn("claude", false);
        fake.setLoggedIn("codex", false);
        opened.clear();
        if (r.reply)
            fake.push(*r.reply);
        const int before = fake.calls().size();
        auto run = AgentAuth::login(r.backend, Lane::slave, project, settings, recorder());
        AuthLog log(run.get());
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(log.urls, r.urls);
        EXPECT_EQ(opened, r.opened);
        EXPECT_EQ(log.results, QList<AuthStatus>{r.expected});
        const QList<FakeCall> calls = fake.calls().mid(before);
        ASSERT_EQ(calls.size(), 2);
        const bool claude = r.backend == Backend::claude;
        EXPECT_EQ(calls[0].args,
                  (claude ? QStringList{"--setting-sources", "user", "auth", "login"} : QStringList{"login"}));
        EXPECT_EQ(calls[1].args, (claude ? QStringList{"--setting-sources", "user", "auth", "status"}
                                         : QStringList{"login", "status"}));
        EXPECT_EQ(calls[0].cwd, project);
    }
}

// The login hangs and ignores SIGTERM. When `loginMs` runs out, the status check starts at once
// while the login process is still alive.
TEST_F(AgentAuthTest, LoginLimitStopsTheLoginAndStillChecks) {
    fake.setLoggedIn("codex", false);
    fake.push(
        {.tool = "codex", .stdoutLines = {"go to https://auth.example/device"}, .hang = true, .ignoreTerm = true});
    // Long enough for the fake to print its address even on a loaded machine.
    auto run = AgentAuth::login(Backend::codex, Lane::slave, project, settings, recorder(),
                                {.statusMs = 5000, .loginMs = 3000});
    AuthLog log(run.get());
    ASSERT_TRUE(log.waitDone());
    // The status check came at once, without waiting for the SIGKILL that ends the login.
    ASSERT_FALSE(fake.calls().isEmpty());
    // The login child is still running, which shows that the final status did not wait for it to
    // die.
    EXPECT_TRUE(FakeCli::processAlive(fake.calls()[0].pid));
    EXPECT_EQ(log.results, (QList<AuthStatus>{AuthStatus{false, std::nullopt}}));
    EXPECT_EQ(log.urls, QStringList{"https://auth.example/device"});
    EXPECT_EQ(opened, QStringList{"https://auth.example/device"});
    const QList<FakeCall> calls = fake.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].args, (QStringList{"login", "status"}));
    // The fake notes the SIGTERM it ignores when it gets to it, which on a loaded machine may be later.
    EXPECT_TRUE(waitFor([&] { return fake.terminated().contains(1); }));
    EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(calls[0].pid); }));
}

// With neither tool installed, both status and login finish for every backend with "not logged in"
// and a fixed detail text. No process is started and nothing is opened.
TEST_F(AgentAuthTest, MissingToolRunsNothing) {
    fake.uninstall("claude");
    fake.uninstall("codex");
    for (Backend b : allCases<Backend>()) {
        EXPECT_EQ(statusOf(b), (AuthStatus{false, QString("未安装")}));
        auto run = AgentAuth::login(b, Lane::master, project, settings, recorder());
        AuthLog log(run.get());
        ASSERT_TRUE(log.waitDone());
        EXPECT_EQ(log.results, (QList<AuthStatus>{AuthStatus{false, QString("未安装")}}));
    }
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

// Cancelling twice is harmless. Exactly one default AuthStatus is reported, and the child is
// stopped.
TEST_F(AgentAuthTest, CancelEndsAtOnceAndStopsTheChild) {
    fake.push({.tool = "claude", .hang = true});
    auto run = AgentAuth::login(Backend::claude, Lane::master, project, settings, recorder());
    AuthLog log(run.get());
    ASSERT_TRUE(fake.waitForCalls(1));
    run->cancel();
    run->cancel();
    ASSERT_TRUE(log.waitDone());
    EXPECT_EQ(log.results, QList<AuthStatus>{AuthStatus{}});
    EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(fake.calls()[0].pid); }));
    // The 100 ms pause gives a status check that wrongly follows the cancel time to show up as a
    // second call.
    spin(100);
    EXPECT_EQ(fake.calls().size(), 1); // no status check after a cancel
}

// A cloned folder's .claude/settings.json runs its apiKeyHelper and hooks, and its .mcp.json
// servers start, in any Claude Code run that loads the project's settings; Codex loads a
// folder's .codex/config.toml only once the folder is trusted, and its hooks only with hook trust.
TEST_F(AgentAuthTest, NoRunOfEitherToolTakesSettingsFromTheFolder) {
    // The lambda takes ownership of the run and destroys it on return. The connection's receiver
    // is the run, so it ends with the run, before `results` leaves scope.
    auto waitClaude = [](std::unique_ptr<ClaudeRun> run) {
        QList<CLIResult> results;
        QObject::connect(run.get(), &ClaudeRun::done, run.get(), [&](const CLIResult& r) { results << r; });
        EXPECT_TRUE(waitFor([&] { return !results.isEmpty(); }));
    };
    auto waitCodex = [](std::unique_ptr<CodexRun> run) {
        QList<CLIResult> results;
        QObject::connect(run.get(), &CodexRun::done, run.get(), [&](const CLIResult& r) { results << r; });
        EXPECT_TRUE(waitFor([&] { return !results.isEmpty(); }));
    };
    // The temporary AuthLog lives until the end of the full expression, so it stays connected
    // while `waitDone` spins.
    auto waitAuth = [](std::unique_ptr<AuthRun> run) { EXPECT_TRUE(AuthLog(run.get()).waitDone()); };

    const std::optional<QString> none;
    // Two runs per tool: one with the optional arguments absent and one with them given.
    waitClaude(ClaudeCLI::run("build it", "SYS", none, none, project, true, Lane::master, settings));
    waitClaude(ClaudeCLI::run("review it", "SYS", QString("claude-opus-4-8"), QString("S-1"), project, false,
                              Lane::master, settings));
    waitCodex(CodexCLI::run("build it", project, CodexCLI::Sandbox::workspaceWrite, none, none, Lane::slave, settings));
    waitCodex(CodexCLI::run("review it", project, CodexCLI::Sandbox::readOnly, QString("gpt-5"), QString("T-1"),
                            Lane::slave, settings));
    // Each tool is logged out first, so every login is followed by its status check.
    for (Backend tool : {Backend::claude, Backend::codex}) {
        fake.setLoggedIn(tool == Backend::claude ? "claude" : "codex", false);
        waitAuth(AgentAuth::status(tool, Lane::master, project, settings));
        waitAuth(AgentAuth::login(tool, Lane::master, project, settings, recorder()));
    }

    const QList<FakeCall> calls = fake.calls();
    // Per tool: two turns, a status check, a login and the check after it.
    ASSERT_EQ(calls.size(), 10);
    for (const FakeCall& call : calls) {
        SCOPED_TRACE(call.args.join(' ').toStdString());
        EXPECT_EQ(call.cwd, project);
        if (call.tool == "claude") {
            // Only the user's own settings; a global option, so before any subcommand.
            const int at = call.args.indexOf("--setting-sources");
            ASSERT_GE(at, 0);
            EXPECT_EQ(call.args.value(at + 1), "user");
            EXPECT_EQ(call.args.count("--setting-sources"), 1);
            const int sub = call.args.indexOf("auth");
            EXPECT_TRUE(sub < 0 || at < sub);
        } else {
            // Nothing that would trust the folder, or its hooks, for this run or for good.
            for (const char* trusting :
                 {"--trust", "--dangerously-bypass-hook-trust", "--dangerously-bypass-approvals-and-sandbox"})
                EXPECT_FALSE(call.args.contains(trusting)) << trusting;
            // Also rejects any configuration override whose text mentions `trust_level`, whatever
            // option carries it.
            EXPECT_FALSE(call.args.join(' ').contains("trust_level"));
        }
    }
}

// With a fast operation, its own value is reported even when that value equals the fallback, and
// nothing is cancelled. With a 2000 ms operation against a 50 ms limit, the fallback 0 is reported
// and the operation is cancelled once.
TEST(WithTimeout, OwnValueWinsWithinTheLimitElseTheFallback) {
    struct Row {
        int opMs;
        int limitMs;
        int value;
        int expected;
        bool cancelled;
    };
    const Row rows[] = {
        {10, 2000, 0, 0, false}, // the operation's own value, though it equals the fallback
        {10, 2000, 7, 7, false},
        {2000, 50, 7, 0, true},
    };
    for (const Row& r : rows) {
        QObject context;
        int cancels = 0;
        QList<int> results;
        // The operation's timer is parented to `context`, so it is destroyed with it. The returned
        // canceller counts its calls and stops the timer.
        TimedOperation<int> op = [&](std::function<void(int)> yield) {
            auto* timer = new QTimer(&context);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, [yield, value = r.value] { yield(value); });
            timer->start(r.opMs);
            return [&cancels, timer] {
                ++cancels;
                timer->stop();
            };
        };
        withTimeout<int>(&context, r.limitMs, 0, op, [&](int v) { results << v; });
        ASSERT_TRUE(waitFor([&] { return !results.isEmpty(); }));
        // The 30 ms wait lets a second, wrong report arrive before the count of results is
        // checked.
        spin(30);
        EXPECT_EQ(results, QList<int>{r.expected});
        EXPECT_EQ(cancels, r.cancelled ? 1 : 0);
    }

    // Abandoned: the operation is cancelled and nothing is reported.
    QObject context;
    int cancels = 0;
    bool reported = false;
    // This operation never yields. Calling the returned abandon function twice cancels it only
    // once, and nothing is reported even after the 80 ms wait, which passes the 30 ms limit.
    auto abandon = withTimeout<std::monostate>(
        &context, 30, {}, [&](std::function<void(std::monostate)>) { return [&cancels] { ++cancels; }; },
        [&](std::monostate) { reported = true; });
    abandon();
    abandon();
    spin(80);
    EXPECT_FALSE(reported);
    EXPECT_EQ(cancels, 1);
}

// The time limits users wait for: a status check 8 s, a login 180 s, and the clients' longest
// wait for data of a model request 60 s.
TEST(TimeLimits, StatusLoginAndRequestLimitsStay) {
    // Fixes the default limits at 8000 ms for a status check and 180000 ms for a login, and the
    // request timeout at 60000 ms, so changing any of them fails here.
    EXPECT_EQ(AuthLimits{}.statusMs, 8000);
    EXPECT_EQ(AuthLimits{}.loginMs, 180000);
    EXPECT_EQ(HttpEventStream::kRequestTimeoutMs, 60000);
}
