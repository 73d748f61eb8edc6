// The first command-line call of a process must not wait for the login shell on the main
// thread. Each case needs a process whose login-shell values are not computed yet, so the
// suite runs each case in a process of its own (see CMakeLists.txt).

#include "AgentAuth.h"
#include "ClaudeCLI.h"
#include "FakeCli.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTimer>

using namespace tv;
using namespace tv::test;

namespace {

// Whether the main thread's event loop turns while the login shell runs: the shell says it has
// started, then waits until the test, from the event loop, lets it go on. A lookup that blocked the
// main thread would hold the loop until the probe's own deadline, and the shell would be killed
// there without having told where the tools are.
bool loopTurnsWhileTheShellRuns(const QString& started, const QString& go) {
    if (!waitFor([&] { return QFileInfo::exists(started); }))
        return false;
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    const bool ok = waitFor([&] { return turned; });
    writeFile(go, "");
    return ok;
}

class FirstLookup : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        ASSERT_TRUE(fake.isValid());
        // A login shell that waits for the test before it prints where the tools are.
        started = home() + "/shell-started";
        go = home() + "/shell-go";
        const QString shell = home() + "/slow-login-shell";
        ASSERT_TRUE(writeFile(shell, "#!/bin/sh\n: > '" + started.toUtf8() + "'\nwhile [ ! -e '" + go.toUtf8() +
                                         "' ]; do sleep 0.02; done\necho PATH=" + fake.binDir().toUtf8() + "\n"));
        QFile::setPermissions(shell, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setEnv("SHELL", shell.toUtf8());
        setEnv("PATH", "/usr/bin:/bin");
        project = makeDir("project");
        settings.proxyMode = ProxyMode::none;
    }
    FakeCli fake;
    QString project;
    QString started, go;
    AppSettings settings;
};

} // namespace

TEST_F(FirstLookup, ToolTurnLooksTheToolUpOffTheMainThread) {
    fake.push({.tool = QStringLiteral("claude"), .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("Hello"))}});
    auto run = ClaudeCLI::run(QStringLiteral("hi"), QStringLiteral("system"), std::nullopt, std::nullopt, project,
                              false, Lane::master, settings, [](int) { return 5; });
    EXPECT_TRUE(loopTurnsWhileTheShellRuns(started, go));
    ASSERT_TRUE(waitFor([&] { return run->isDone(); }));
    EXPECT_TRUE(run->result()->ok) << run->result()->error.value_or(QString()).toStdString();
    EXPECT_EQ(run->result()->text, QStringLiteral("Hello"));
}

TEST_F(FirstLookup, LoginCheckLooksTheToolUpOffTheMainThread) {
    auto probe = AgentAuth::status(Backend::claude, Lane::master, project, settings);
    EXPECT_TRUE(loopTurnsWhileTheShellRuns(started, go));
    ASSERT_TRUE(waitFor([&] { return probe->isDone(); }));
    EXPECT_TRUE(probe->result()->connected);
}
