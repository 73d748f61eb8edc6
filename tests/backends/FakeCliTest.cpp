// The fakes that every command-line test relies on: scripted replies in order, the call log,
// the default answers and the SIGTERM marker.

#include "FakeCli.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace tv::test;

namespace {
// Exit code and UTF-8 decoded stdout and stderr of one finished run of a fake tool.
struct Ran {
    int code;
    QString out;
    QString err;
};

// Starts the fake's executable for the tool, writes all of input, then closes stdin and waits up
// to 10 seconds. Output is read only after that wait, so a run that outlives it returns whatever
// was buffered by then.
Ran runFake(const FakeCli& fake, const QString& tool, const QStringList& args, const QByteArray& input = {},
            const QString& cwd = {}) {
    QProcess p;
    // An empty cwd leaves the child in the test process's own working directory.
    if (!cwd.isEmpty())
        p.setWorkingDirectory(cwd);
    p.start(fake.executable(tool), args);
    p.write(input);
    // Closing stdin gives the fake end of input. A fake that reads its prompt to the end would
    // otherwise go on waiting for more.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

class FakeCliTest : public TempEnv {};
} // namespace

TEST_F(FakeCliTest, PlaysQueuedRepliesThenDefaults) {
    FakeCli fake;
    ASSERT_TRUE(fake.isValid());
    const QString project = makeDir("project");
    // This reply is queued first, but the first run's input "first prompt" does not match
    // "second". That run therefore plays the next entry. This one waits for "the second prompt".
    fake.push({.tool = "codex", .whenStdin = "second", .stdoutLines = {"for the second"}});
    fake.push({.tool = "codex",
               .files = {{"src/a.txt", "written"}},
               .stdoutLines = {"one", "two"},
               .stderrText = "warn",
               .exitCode = 3});

    const Ran first = runFake(fake, "codex", {"exec", "--json", "-"}, "first prompt", project);
    EXPECT_EQ(first.code, 3);
    EXPECT_EQ(first.out, "one\ntwo\n");
    EXPECT_EQ(first.err, "warn");
    EXPECT_EQ(readFile(project + "/src/a.txt"), "written");

    EXPECT_EQ(runFake(fake, "codex", {"exec", "-"}, "the second prompt").out, "for the second\n");
    // With the queue empty, the default reply to a resume echoes the thread id taken from the
    // arguments.
    EXPECT_TRUE(runFake(fake, "codex", {"exec", "resume", "T9", "-"}, "x").out.contains("\"thread_id\":\"T9\""));
    EXPECT_TRUE(runFake(fake, "claude", {"auth", "status"}).out.contains("\"loggedIn\":true"));
    fake.setLoggedIn("codex", false);
    EXPECT_EQ(runFake(fake, "codex", {"login", "status"}).err, "Not logged in\n");
    // The default login reply marks the tool as logged in again, so the status call after it
    // succeeds.
    EXPECT_TRUE(runFake(fake, "codex", {"login"}).out.contains("https://login.fake.test/codex"));
    EXPECT_EQ(runFake(fake, "codex", {"login", "status"}).err, "Logged in using ChatGPT\n");

    const QList<FakeCall> calls = fake.calls();
    // Every runFake above, including those answered by defaults, is logged. calls[4] is the login
    // status run that was given no input.
    ASSERT_EQ(calls.size(), 7);
    EXPECT_EQ(calls[0].args, (QStringList{"exec", "--json", "-"}));
    EXPECT_EQ(calls[0].input, "first prompt");
    EXPECT_EQ(calls[0].cwd, project);
    EXPECT_EQ(calls[0].env.value("HOME"), home());
    EXPECT_EQ(calls[4].tool, "codex");
    EXPECT_TRUE(calls[4].input.isEmpty());
}

// The first reply exits on SIGTERM and gets 5 seconds. The second ignores the signal, so its 500
// ms wait runs out and it is killed.
TEST_F(FakeCliTest, LeavesAMarkerOnSigterm) {
    FakeCli fake;
    fake.push({.tool = "claude", .hang = true});
    fake.push({.tool = "claude", .hang = true, .ignoreTerm = true});
    for (int n = 1; n <= 2; ++n) {
        QProcess p;
        p.start(fake.executable("claude"), {"-p"});
        p.closeWriteChannel();
        // Waits until the fake has logged call n, so terminate() reaches a fake that is already
        // running that call.
        ASSERT_TRUE(fake.waitForCalls(n));
        p.terminate();
        const bool exited = p.waitForFinished(n == 1 ? 5000 : 500);
        EXPECT_EQ(exited, n == 1);
        // The marker for call n appears even when the process ignores the signal and has to be
        // killed.
        EXPECT_TRUE(waitFor([&] { return fake.terminated().contains(n); }));
        if (!exited) {
            p.kill();
            p.waitForFinished();
        }
        EXPECT_FALSE(FakeCli::processAlive(fake.calls().last().pid));
    }
}
