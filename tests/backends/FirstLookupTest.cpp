// The first command-line call of a process must not wait for the login shell on the main
// thread. Each case needs a process whose login-shell values are not computed yet, so the
// suite runs each case in a process of its own (see CMakeLists.txt).

#include "AgentAuth.h"
#include "ClaudeCLI.h"
#include "FakeCli.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

using namespace tv;
using namespace tv::test;

namespace {

// The main thread's longest stall until `done` holds, measured by a timer ticking every 10 ms.
qint64 longestStall(const std::function<bool()>& done, int timeoutMs = 15000) {
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, since.restart());
    });
    tick.start(10);
    waitFor(done, timeoutMs);
    return std::max(longest, since.elapsed());
}

class FirstLookup : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        ASSERT_TRUE(fake.isValid());
        // A login shell that takes its time before it prints where the tools are.
        const QString shell = home() + "/slow-login-shell";
        ASSERT_TRUE(writeFile(shell, "#!/bin/sh\nsleep 1.5\necho PATH=" + fake.binDir().toUtf8() + "\n"));
        QFile::setPermissions(shell, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setEnv("SHELL", shell.toUtf8());
        setEnv("PATH", "/usr/bin:/bin");
        project = makeDir("project");
        settings.proxyMode = ProxyMode::none;
    }
    FakeCli fake;
    QString project;
    AppSettings settings;
};

} // namespace

TEST_F(FirstLookup, ToolTurnLooksTheToolUpOffTheMainThread) {
    fake.push({.tool = QStringLiteral("claude"), .stdoutLines = {FakeCli::claudeEnvelope(QStringLiteral("Hello"))}});
    auto run = ClaudeCLI::run(QStringLiteral("hi"), QStringLiteral("system"), std::nullopt, std::nullopt, project, false,
                              Lane::master, settings, [](int) { return 5; });
    EXPECT_LT(longestStall([&] { return run->isDone(); }), 1000);
    ASSERT_TRUE(run->isDone());
    EXPECT_TRUE(run->result()->ok) << run->result()->error.value_or(QString()).toStdString();
    EXPECT_EQ(run->result()->text, QStringLiteral("Hello"));
}

TEST_F(FirstLookup, LoginCheckLooksTheToolUpOffTheMainThread) {
    auto probe = AgentAuth::status(Backend::claude, Lane::master, project, settings);
    EXPECT_LT(longestStall([&] { return probe->isDone(); }), 1000);
    ASSERT_TRUE(probe->isDone());
    EXPECT_TRUE(probe->result()->connected);
}
