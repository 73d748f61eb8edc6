#include "PathResolver.h"
#include "ProcessGroup.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace tv;

namespace {

class PathResolverTest : public test::TempEnv {
protected:
    void TearDown() override {
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        TempEnv::TearDown();
    }
    QString executable(const QString& path, const QByteArray& body = "#!/bin/sh\n") {
        EXPECT_TRUE(test::writeFile(path, body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

} // namespace

TEST(ParseEnvTest, TakesNameValueLinesWithValidNamesOnly) {
    struct Case {
        const char* name;
        QString text;
        EnvMap expected;
    };
    const QList<Case> cases = {
        {"first equals splits, last duplicate wins", "A=1\nB=x=y\nnoequals\n=v\nA=2\n", {{"A", "2"}, {"B", "x=y"}}},
        {"empty value and underscore names", "E=\n_X1=ok\n\n", {{"E", ""}, {"_X1", "ok"}}},
        {"exported bash function and its body",
         "BASH_FUNC_greet%%=() {  echo hi=there\n  local a=b\n}\nHOME=/h\n",
         {{"HOME", "/h"}}},
        {"names that are not variables", "1A=x\nA-B=x\n A=x\nA B=x\nok=1\n", {{"ok", "1"}}},
        {"continuation line of a multi-line value",
         "MSG=first\nsecond line\nNEXT=n\n",
         {{"MSG", "first"}, {"NEXT", "n"}}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathResolver::parseEnv(c.text), c.expected);
    }
}

// One stray byte in a profile (a banner in Latin-1, a cut multi-byte character) loses only its
// own line, never the search path with it.
TEST(ParseEnvTest, LoginOutputLosesOnlyTheLinesThatAreNotUtf8) {
    const QByteArray out("PATH=/opt/tools/bin:/usr/bin\nBANNER=caf\xE9\nHALF=\xE4\xB8\nNAME=\xE5\x90\x8D\nHOME=/h\n");
    EXPECT_EQ(
        PathResolver::parseEnvOutput(out),
        (EnvMap{{"PATH", "/opt/tools/bin:/usr/bin"}, {"NAME", QString::fromUtf8("\xE5\x90\x8D")}, {"HOME", "/h"}}));
    EXPECT_EQ(PathResolver::parseEnvOutput("A=1\nB=2"), (EnvMap{{"A", "1"}, {"B", "2"}}));
    EXPECT_TRUE(PathResolver::parseEnvOutput(QByteArray("\xFF\xFE", 2)).isEmpty());
}

TEST(MergePathTest, KeepsFirstOccurrencesInSourceOrder) {
    struct Case {
        const char* name;
        QString login, app;
        QStringList fallback;
        QString expected;
    };
    const QList<Case> cases = {
        {"repeats and empty entries dropped", "/a:/b::/a", ":/b:/c:", {"/c", "/d", "/a"}, "/a:/b:/c:/d"},
        {"no PATH anywhere", "", "", {"/x", "/y"}, "/x:/y"},
        {"app before fallback", "", "/app", {"/x"}, "/app:/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathResolver::mergePath(c.login, c.app, c.fallback), c.expected);
    }
    const QStringList fallback = PathResolver::fallbackDirs(QStringLiteral("/home/u"));
    const QString merged = PathResolver::mergePath("/home/u/.local/bin:/opt/tool", "/usr/bin", fallback);
    EXPECT_TRUE(merged.startsWith("/home/u/.local/bin:/opt/tool:/usr/bin:"));
    for (const char* dir : {"/usr/local/bin", "/home/u/.npm-global/bin", "/snap/bin", "/bin"})
        EXPECT_TRUE(merged.split(':').contains(QString::fromLatin1(dir))) << dir;
}

TEST_F(PathResolverTest, ResolvesExecutableFilesOnly) {
    const QString d1 = makeDir("d1"), d2 = makeDir("d2"), d3 = makeDir("d3");
    QDir(d1).mkdir("tool");                              // a folder named like the tool
    ASSERT_TRUE(test::writeFile(d1 + "/data", "plain")); // not executable
    const QString tool = executable(d2 + "/tool");
    const QString data = executable(d3 + "/data");
    ASSERT_TRUE(QFile::link(tool, d3 + "/linked"));
    const QString search = QStringLiteral("%1::%2:%3").arg(d1, d2, d3);
    struct Case {
        const char* name;
        QString query;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {"folder of the same name skipped", "tool", tool},
        {"non-executable file skipped", "data", data},
        {"symbolic link to an executable", "linked", d3 + "/linked"},
        {"not on the path", "missing", std::nullopt},
        {"empty name", "", std::nullopt},
        {"absolute executable unchanged", tool, tool},
        {"absolute missing", d2 + "/nope", std::nullopt},
        {"absolute non-executable", d1 + "/data", std::nullopt},
        {"absolute folder", d1 + "/tool", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathResolver::resolveIn(search, c.query), c.expected);
    }
    // Relative entries never count, even when the current folder holds the tool.
    const QString before = QDir::currentPath();
    QDir::setCurrent(d2);
    EXPECT_EQ(PathResolver::resolveIn(QStringLiteral(".:bin"), "tool"), std::nullopt);
    QDir::setCurrent(before);
    // resolve() uses the search path and looks again every time.
    PathResolver::overrideForTesting(EnvMap{}, search);
    EXPECT_EQ(PathResolver::resolve("tool"), tool);
    QFile::remove(tool);
    EXPECT_EQ(PathResolver::resolve("tool"), std::nullopt);
    EXPECT_EQ(PathResolver::resolve(data), data);
}

TEST_F(PathResolverTest, LoginShellComesFromShellThenThePasswordDatabase) {
    setEnv("SHELL", "/opt/my/shell");
    EXPECT_EQ(PathResolver::loginShell(), "/opt/my/shell");
    const passwd* pw = ::getpwuid(::getuid());
    const QString fromDb = pw && pw->pw_shell && *pw->pw_shell ? QString::fromLocal8Bit(pw->pw_shell) : "/bin/sh";
    for (const bool set : {false, true}) {
        if (set)
            setEnv("SHELL", "");
        else
            unsetEnv("SHELL");
        EXPECT_EQ(PathResolver::loginShell(), fromDb);
    }
}

// The probe returns what the shell printed: when the shell ends, though a child it left behind
// still holds the pipe, or else at its deadline, by SIGTERM and then SIGKILL to the whole group.
// A shell that ends gets a deadline twice the test's own wait, so only its end can end the probe
// in time; one that hangs gets a deadline long enough for it to print first on any machine.
TEST_F(PathResolverTest, LoginProbeReturnsInTimeWhateverTheShellDoes) {
    constexpr int kUnreached = 2 * test::kWaitMs;
    constexpr int kHangMs = 10000;
    constexpr int kGraceMs = 1000;
    const QString argsFile = home() + "/args";
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray mustContain;
        int deadlineMs;
        int killedAfterMs; // 0: the shell ends by itself
    };
    const QList<Case> cases = {
        {"prints and exits", "echo \"$1 $2\" > '" + argsFile.toUtf8() + "'\necho A=1; echo \"PID=$$\"\n", "A=1\n",
         kUnreached, 0},
        {"leaves a background child holding the pipe", "sleep 300 &\necho \"BG=$!\"\necho \"PID=$$\"\nexit 0\n",
         "BG=", kUnreached, 0},
        {"hangs, ignoring SIGTERM", "trap '' TERM\necho PART=1; echo \"PID=$$\"\nwhile :; do sleep 1; done\n",
         "PART=1\n", kHangMs, kHangMs + kGraceMs},
        {"hangs and obeys SIGTERM", "echo PART=2; echo \"PID=$$\"\nsleep 300\n", "PART=2\n", kHangMs, kHangMs},
    };
    struct Outcome {
        QByteArray out;
        qint64 ms = 0;
    };
    // Every script is written before any probe starts: a child forked while a later script is
    // still open for writing would hold it open, and running that script would then fail
    // with "text file busy".
    QStringList shells;
    for (int i = 0; i < cases.size(); ++i)
        shells << executable(home() + "/fake-shell-" + QString::number(i), "#!/bin/sh\n" + cases[i].body);
    // All at once, each probe blocking its own pool thread as it would at start-up.
    QList<QFuture<Outcome>> runs;
    for (int i = 0; i < cases.size(); ++i) {
        runs << QtConcurrent::run([shell = shells[i], deadline = cases[i].deadlineMs] {
            QElapsedTimer timer;
            timer.start();
            Outcome o;
            o.out = PathResolver::loginShellOutput(shell, QStringLiteral("env"), deadline, kGraceMs);
            o.ms = timer.elapsed();
            return o;
        });
    }
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(test::waitFor([&] { return runs[i].isFinished(); })) << "the probe did not return";
        const Outcome o = runs[i].result();
        EXPECT_TRUE(o.out.contains(c.mustContain)) << o.out.toStdString();
        const EnvMap env = PathResolver::parseEnv(QString::fromUtf8(o.out));
        const qint64 pid = env.value("PID").toLongLong();
        EXPECT_GT(pid, 0);
        if (c.killedAfterMs > 0) {
            // Not before the deadline (and, when SIGTERM is ignored, its grace); timers may end
            // a little early. Nothing of its group is left.
            EXPECT_GE(o.ms, c.killedAfterMs * 9 / 10);
            EXPECT_TRUE(test::waitFor([&] { return !ProcessGroup::processAlive(pid); }));
        }
        if (env.contains("BG")) {
            // The probe did not wait for the end of the pipe, which the child still holds.
            const auto bg = pid_t(env.value("BG").toLongLong());
            EXPECT_TRUE(ProcessGroup::processAlive(bg));
            ::kill(bg, SIGKILL);
        }
    }
    EXPECT_EQ(test::readFile(argsFile), "-ilc env\n");
    EXPECT_EQ(PathResolver::loginShellOutput(home() + "/no-such-shell"), QByteArray());
}
