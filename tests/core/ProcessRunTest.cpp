#include "ProcessRun.h"
#include "LineSplitter.h"
#include "ProcStat.h"
#include "ProcessGroup.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tv;

namespace {

// Everything a stream delivered, in order.
struct Capture {
    QList<ProcEvent> events;
    int endCount = 0;
    std::optional<ProviderError> error;

    QObject context; // disconnects when the capture goes

    explicit Capture(ProcessRun* run) {
        QObject::connect(run, &ProcessRun::event, &context, [this](const ProcEvent& e) { events << e; });
        QObject::connect(run, &ProcessRun::ended, &context, [this](const std::optional<ProviderError>& e) {
            ++endCount;
            error = e;
        });
    }
    bool waitEnd() {
        return test::waitFor([this] { return endCount > 0; });
    }
    QStringList lines() const {
        QStringList out;
        for (const ProcEvent& e : events)
            if (e.isLine())
                out << e.text;
        return out;
    }
};

EnvMap childEnv() { return {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}}; }

// Runs are started below another supervisor while it lives.
struct SupervisorOverride {
    explicit SupervisorOverride(const QString& path) { ProcessGroup::overrideSupervisorForTesting(path); }
    ~SupervisorOverride() { ProcessGroup::overrideSupervisorForTesting(std::nullopt); }
};

class ProcessRunTest : public test::TempEnv {
protected:
    QString script(const QString& name, const QByteArray& body) {
        const QString path = home() + QStringLiteral("/bin/") + name;
        EXPECT_TRUE(test::writeFile(path, "#!/bin/sh\n" + body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

} // namespace

TEST(LineSplitterTest, CutsLinesAcrossReadsAndDropsOnlyBadOnes) {
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QStringList lines; // from feed()
        QStringList tail;  // from finish()
    };
    const QList<Case> cases = {
        {"empty line kept, last line at the end", {"a\n\nb"}, {"a", ""}, {"b"}},
        {"carriage return stays", {"x\r\n"}, {"x\r"}, {}},
        {"bad line dropped, neighbours kept", {"ok\n\xff\nnext\n"}, {"ok", "next"}, {}},
        {"line split across reads", {"hel", "lo\nwor", "ld\n"}, {"hello", "world"}, {}},
        {"multi-byte character split across reads",
         {"\xe4\xb8", "\xad\xe6\x96\x87\n"},
         {QString::fromUtf8("中文")},
         {}},
        {"truncated character at line end is bad", {"\xe4\xb8\nz\n"}, {"z"}, {}},
        {"surrogate encoding is bad", {"\xed\xa0\x80\nz\n"}, {"z"}, {}},
        {"leading byte-order mark is text", {"\xef\xbb\xbfx\n"}, {QString(QChar(0xFEFF)) + "x"}, {}},
        {"bad tail gives nothing", {"a\n\xff"}, {"a"}, {}},
        {"tail split across reads", {"\xe4", "\xb8\xad"}, {}, {QString::fromUtf8("中")}},
        {"nothing at all", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineSplitter s;
        QStringList lines;
        for (const QByteArray& chunk : c.chunks)
            lines << s.feed(chunk);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(s.finish(), c.tail);
        EXPECT_TRUE(s.finish().isEmpty());
    }
}

// A splitter with a line limit: lines past it come cut, with the mark, and the result does not
// depend on how the output was split into reads.
TEST(LineSplitterTest, LongLinesAreCutAtTheLimit) {
    const QString mark = QStringLiteral("…");
    struct Case {
        const char* name;
        QByteArray input;
        QStringList lines; // from feed() and finish() together
    };
    const QList<Case> cases = {
        {"short lines pass", "ab\ncd\n", {"ab", "cd"}},
        {"exactly the limit", "12345678\n", {"12345678"}},
        {"exactly the limit without a line feed", "12345678", {"12345678"}},
        {"one byte over", "123456789\nok\n", {"12345678" + mark, "ok"}},
        {"the rest of a cut line is dropped", "123456789abcdefghijklmnopqrstuvwxyz\nok\n", {"12345678" + mark, "ok"}},
        {"over the limit without a line feed", "123456789abcdefghijklmnopqrstuvwxyz", {"12345678" + mark}},
        {"character split by the cut", "1234567\xe4\xb8\xad\nok\n", {"1234567" + mark, "ok"}},
        {"whole character before the cut",
         "12345\xe4\xb8\xad"
         "9\n",
         {QString::fromUtf8("12345中") + mark}},
        {"combining mark right after the cut", "1234567e\xcc\x81xyz\n", {"1234567" + mark}},
        {"carriage return within the limit", "1234567\r\n", {"1234567\r"}},
        {"carriage return over the limit", "12345678\r\n", {"12345678" + mark}},
        {"bad bytes in the kept part drop the line",
         "\xff"
         "2345678901\nok\n",
         {"ok"}},
        {"bad bytes past the cut do not matter", "12345678\xff\xff\nok\n", {"12345678" + mark, "ok"}},
        {"empty lines around a cut", "\n123456789\n\n", {"", "12345678" + mark, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const qsizetype chunk : {c.input.size(), qsizetype(1), qsizetype(3)}) {
            SCOPED_TRACE(chunk);
            LineSplitter s(8);
            QStringList lines;
            for (qsizetype at = 0; at < c.input.size(); at += chunk)
                lines << s.feed(QByteArrayView(c.input).sliced(at, qMin(chunk, c.input.size() - at)));
            lines << s.finish();
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(s.bufferedBytes(), 0);
        }
    }
}

// One 20 MB line without a line break, in pipe-sized reads: with a limit the splitter holds no more
// than about the limit, and the cut line comes while the line still grows, not only at its end.
// Without one the line comes whole. (What it costs is a bench/run row.)
TEST(LineSplitterTest, AHugeUnterminatedLineComesCutOrWhole) {
    constexpr qsizetype total = 20 * 1024 * 1024;
    struct Case {
        const char* name;
        qsizetype limit; // 0: none
        qsizetype chunk;
    };
    const Case cases[] = {
        {"with the limit, 64 KB reads", 8192, 64 * 1024},
        {"with the limit, 4 KB reads", 8192, 4 * 1024},
        {"without a limit, 2 KB reads", 0, 2 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray chunk(c.chunk, 'x');
        LineSplitter s = c.limit ? LineSplitter(c.limit) : LineSplitter();
        QStringList early;
        qsizetype mostBuffered = 0;
        for (qsizetype fed = 0; fed < total; fed += c.chunk) {
            early << s.feed(chunk);
            mostBuffered = qMax(mostBuffered, s.bufferedBytes());
        }
        const qsizetype heldAtTheEnd = s.bufferedBytes();
        const QStringList last = s.feed("\nnext\n");
        EXPECT_EQ(s.bufferedBytes(), 0);
        if (c.limit) {
            ASSERT_EQ(early.size(), 1);
            EXPECT_EQ(early[0], QString(c.limit, 'x') + QStringLiteral("…"));
            EXPECT_LE(mostBuffered, 2 * c.limit);
            EXPECT_EQ(last, QStringList{"next"});
        } else {
            EXPECT_TRUE(early.isEmpty());
            EXPECT_EQ(heldAtTheEnd, total); // every byte once
            ASSERT_EQ(last.size(), 2);
            EXPECT_EQ(last[0].size(), total);
            EXPECT_EQ(last[1], QStringLiteral("next"));
        }
    }
}

TEST_F(ProcessRunTest, DeliversLinesThenOneFinished) {
    struct Case {
        const char* name;
        QByteArray body;
        QStringList lines;
        qint32 code;
        QString stderrText;
    };
    const QList<Case> cases = {
        {"line, empty line, unterminated last line", "printf 'a\\n\\nb'; exit 0\n", {"a", "", "b"}, 0, ""},
        {"character split across writes",
         "printf '\\344\\270'; sleep 0.2; printf '\\255\\n'\n",
         {QString::fromUtf8("中")},
         0,
         ""},
        {"bad line dropped, carriage return kept", "printf 'ok\\n\\377\\nx\\r\\n'\n", {"ok", "x\r"}, 0, ""},
        {"exit code and standard error",
         "echo out; echo oops >&2; echo more >&2; exit 3\n",
         {"out"},
         3,
         "oops\nmore\n"},
        {"standard error that is not UTF-8", "printf '\\377' >&2; exit 1\n", {}, 1, ""},
        {"ended by a signal", "echo before; kill -TERM $$; echo after\n", {"before"}, SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runProcess(script("child", c.body), {}, std::nullopt, childEnv());
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_EQ(cap.lines(), c.lines);
        ASSERT_FALSE(cap.events.isEmpty());
        EXPECT_EQ(cap.events.last(), ProcEvent::finished(c.code, c.stderrText));
        EXPECT_EQ(cap.events.count(ProcEvent::finished(c.code, c.stderrText)), 1);
        EXPECT_EQ(cap.error, std::nullopt);
        test::drainEvents();
        EXPECT_EQ(cap.endCount, 1);
        EXPECT_TRUE(run->isEnded());
    }
}

TEST_F(ProcessRunTest, ChildGetsExactlyTheGivenEnvironmentFolderAndArguments) {
    const QString dir = makeDir(QStringLiteral("work dir"));
    {
        auto run = runProcess(QStringLiteral("/usr/bin/env"), {}, std::nullopt, {{"ONLY", "this=1"}});
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_EQ(cap.lines(), QStringList{"ONLY=this=1"});
    }
    {
        auto run = runProcess(QStringLiteral("/usr/bin/env"), {}, std::nullopt, {});
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_EQ(cap.lines(), QStringList{});
    }
    {
        // Arguments go as a list, never through a shell; standard input is empty.
        const QString exe = script("args", "pwd; for a in \"$@\"; do echo \"[$a]\"; done; cat; echo end\n");
        auto run = runProcess(exe, {"a b", "$HOME", "; rm -rf x"}, dir, childEnv());
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_EQ(cap.lines(), (QStringList{dir, "[a b]", "[$HOME]", "[; rm -rf x]", "end"}));
    }
}

TEST_F(ProcessRunTest, LargeOutputOnBothPipesDoesNotDeadlock) {
    const QString exe = script("big", "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                                      "(head -c 1048576 /dev/zero | tr '\\0' o | fold -w 1024; echo) &\n"
                                      "head -c 1048576 /dev/zero | tr '\\0' E >&2\n"
                                      "wait; echo done\n");
    auto run = runProcessToEnd(exe, {}, std::nullopt, childEnv());
    Capture cap(run.get());
    ASSERT_TRUE(cap.waitEnd());
    const ProcResult r = run->result();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.stderrText.size(), 2 * 1048576);
    EXPECT_TRUE(r.stderrText == QString(1048576, 'e') + QString(1048576, 'E'));
    EXPECT_EQ(r.stdoutText.size(), 1025 * 1024 + 5);
    EXPECT_TRUE(r.stdoutText == QString(1024, 'o').append('\n').repeated(1024) + "done\n");
}

TEST_F(ProcessRunTest, LaunchFailureEndsWithTheErrorText) {
    const QString notExecutable = home() + QStringLiteral("/plain.txt");
    ASSERT_TRUE(test::writeFile(notExecutable, "echo hi\n"));
    struct Case {
        const char* name;
        QString exe;
        std::optional<QString> cwd;
    };
    const QList<Case> cases = {
        {"missing executable", QStringLiteral("/nope/x"), std::nullopt},
        {"file without execute permission", notExecutable, std::nullopt},
        {"missing working folder", QStringLiteral("/bin/true"), home() + QStringLiteral("/no/such/dir")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runProcess(c.exe, {}, c.cwd, childEnv());
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_TRUE(cap.events.isEmpty());
        ASSERT_TRUE(cap.error.has_value());
        EXPECT_EQ(cap.error->kind, ProviderError::Kind::other);
        const QString prefix = QStringLiteral("无法启动 ") + c.exe + QStringLiteral("：");
        EXPECT_TRUE(cap.error->text.startsWith(prefix)) << cap.error->text.toStdString();
        EXPECT_GT(cap.error->text.size(), prefix.size()) << "the platform's description follows";

        auto toEnd = runProcessToEnd(c.exe, {}, c.cwd, childEnv());
        Capture cap2(toEnd.get());
        ASSERT_TRUE(cap2.waitEnd());
        EXPECT_EQ(toEnd->result(), (ProcResult{-1, "", ""}));
    }
}

TEST_F(ProcessRunTest, RunToEndJoinsLinesWithLineFeeds) {
    auto run = runProcessToEnd(script("c", "printf 'a\\n\\nb'; echo e >&2; exit 2\n"), {}, std::nullopt, childEnv());
    Capture cap(run.get());
    ASSERT_TRUE(cap.waitEnd());
    EXPECT_EQ(run->result(), (ProcResult{2, "a\n\nb\n", "e\n"}));
}

TEST_F(ProcessRunTest, StandardErrorLinesComeWhileTheChildRuns) {
    // The child reports on standard error, then waits for the test; its first line must arrive
    // before it ends, the rest (an unterminated last line too) before `finished`.
    const QString go = home() + QStringLiteral("/go");
    auto run = runProcess(script("err", "echo early >&2; echo out; while [ ! -e \"$1\" ]; do sleep 0.05; done\n"
                                        "printf '\\377\\nlate\\nlast' >&2; exit 2\n"),
                          {go}, std::nullopt, childEnv());
    run->setStderrLines(true);
    Capture cap(run.get());
    auto errorLines = [&cap] {
        QStringList out;
        for (const ProcEvent& e : cap.events)
            if (e.isErrorLine())
                out << e.text;
        return out;
    };
    ASSERT_TRUE(test::waitFor([&] { return errorLines() == QStringList{QStringLiteral("early")}; }));
    EXPECT_EQ(cap.endCount, 0);
    ASSERT_TRUE(test::writeFile(go, ""));
    ASSERT_TRUE(cap.waitEnd());
    EXPECT_FALSE(cap.error);
    EXPECT_EQ(errorLines(), (QStringList{QStringLiteral("early"), QStringLiteral("late"), QStringLiteral("last")}));
    EXPECT_EQ(cap.lines(), QStringList{QStringLiteral("out")});
    ASSERT_FALSE(cap.events.isEmpty());
    EXPECT_EQ(cap.events.last(), ProcEvent::finished(2, QString()));
}

// The child prints the pid of a grandchild, then waits. A stop must end both, also when they
// ignore SIGTERM (then by SIGKILL after the grace).
TEST_F(ProcessRunTest, StopEndsTheChildAndItsGrandchildren) {
    struct Case {
        const char* name;
        QByteArray body;
        bool expectMarker; // the child's own TERM handler ran
    };
    const QList<Case> cases = {
        {"obeys SIGTERM",
         "trap 'echo got > \"$MARK\"; exit 0' TERM\n"
         "sleep 300 & echo " +
             test::pidWords("$!") + "\nwait\n",
         true},
        {"ignores SIGTERM",
         "trap '' TERM\n"
         "sleep 300 & echo " +
             test::pidWords("$!") +
             "\n"
             "while :; do sleep 1; done\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mark = home() + QStringLiteral("/mark-") + QString::number(&c - cases.data());
        EnvMap env = childEnv();
        env.insert("MARK", mark);
        auto run = runProcess(script("stoppable", c.body), {}, std::nullopt, env);
        Capture cap(run.get());
        ASSERT_TRUE(test::waitFor([&] { return !cap.lines().isEmpty(); }));
        const qint64 grandchild = test::hostPid(cap.lines().first());
        const qint64 child = run->processId();
        ASSERT_TRUE(ProcessGroup::processAlive(grandchild));
        ASSERT_TRUE(ProcessGroup::processAlive(child));

        run->cancel();
        run->cancel();
        if (!c.expectMarker) {
            // It outlives the SIGTERM: the SIGKILL comes from the event loop, after the grace.
            EXPECT_TRUE(ProcessGroup::processAlive(child));
        }
        ASSERT_TRUE(cap.waitEnd());
        ASSERT_TRUE(cap.error.has_value());
        EXPECT_TRUE(cap.error->isCancelled());
        EXPECT_TRUE(run->isCancelled());
        for (const ProcEvent& e : cap.events)
            EXPECT_TRUE(e.isLine()) << "no finished event after a stop";
        EXPECT_TRUE(test::waitFor(
            [&] { return !ProcessGroup::processAlive(grandchild) && !ProcessGroup::processAlive(child); }));
        EXPECT_EQ(QFileInfo::exists(mark), c.expectMarker);
        test::drainEvents();
        EXPECT_EQ(cap.endCount, 1);
        run->cancel();
        EXPECT_EQ(cap.endCount, 1);
    }
}

// Descendants that left the child's process group are ended by every way of stopping, and those
// reparented to us are reaped: nothing of them is left in /proc, not even a zombie.
TEST_F(ProcessRunTest, StopEndsDescendantsThatLeftTheGroup) {
    struct Case {
        const char* name;
        std::function<void(ProcessRun&)> stop;
        bool waits; // the stop returns only when everything is gone
    };
    const QList<Case> cases = {
        {"cancel", [](ProcessRun& run) { run.cancel(); }, false},
        {"kill and wait",
         [](ProcessRun& run) { EXPECT_TRUE(ProcessGroup::killAndWait(run.processId(), 300, test::kWaitMs)); }, true},
        {"stop all tracked (quit)", [](ProcessRun&) { EXPECT_TRUE(ProcessGroup::stopAllTracked(300, test::kWaitMs)); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runProcess(script("leavers", test::groupLeaversScript()), {}, std::nullopt, childEnv());
        Capture cap(run.get());
        ASSERT_TRUE(test::waitFor([&] { return cap.lines().contains(QStringLiteral("ready")); }));
        QList<qint64> leavers;
        for (const QString& line : cap.lines())
            if (line != QStringLiteral("ready"))
                leavers << test::hostPid(line);
        ASSERT_EQ(leavers.size(), 3);
        // "$!" comes before setsid has run.
        for (qint64 pid : leavers)
            ASSERT_TRUE(test::waitFor([&] { return test::liveSessions().contains(pid); }))
                << "in a session of its own: " << pid;

        c.stop(*run);
        auto nothingLeft = [&] {
            return test::goneWithTheirSessions(leavers) && !ProcessGroup::processAlive(run->processId());
        };
        if (c.waits) {
            EXPECT_TRUE(nothingLeft());
        }
        EXPECT_TRUE(test::waitFor(nothingLeft));
        ASSERT_TRUE(cap.waitEnd());
    }
    EXPECT_TRUE(test::waitFor([] { return ProcessGroup::tracked().isEmpty(); }));
}

// A child that starts a helper in a session of its own and exits: with the family kept, the
// stream stays open while the helper runs, `finished` comes with the child's status once the
// helper ends, and a cancel or destroying the handle ends the helper.
TEST_F(ProcessRunTest, AKeptFamilyHoldsTheStreamOpenUntilItIsGone) {
    enum class End { byItself, cancel, destroy };
    for (const End how : {End::byItself, End::cancel, End::destroy}) {
        SCOPED_TRACE(int(how));
        const QString helperPid = home() + QStringLiteral("/helper-") + QString::number(int(how));
        EnvMap env = childEnv();
        env.insert("PIDFILE", helperPid);
        auto run = runProcess(script("leaves", "setsid sh -c 'echo " + test::pidWords("$$") +
                                                   " > \"$PIDFILE\"; exec sleep 300' </dev/null >/dev/null 2>&1 &\n"
                                                   "echo started; exit 4\n"),
                              {}, std::nullopt, env);
        run->setKeepFamily(true);
        Capture cap(run.get());
        ASSERT_TRUE(test::waitFor([&] { return test::hostPid(test::readFile(helperPid)) > 0; }));
        const qint64 helper = test::hostPid(test::readFile(helperPid));
        const qint64 child = run->processId();
        ASSERT_TRUE(test::waitFor([&] { return test::stateOf(child).first == '-'; })) << "the child exits";
        // The child's end has reached the stream, which goes on.
        ASSERT_TRUE(test::waitFor([&] { return run->isLingering() || run->isEnded(); }));
        EXPECT_TRUE(run->isLingering());
        EXPECT_EQ(cap.endCount, 0);
        EXPECT_EQ(cap.lines(), QStringList{QStringLiteral("started")});
        ASSERT_TRUE(ProcessGroup::processAlive(helper));

        switch (how) {
        case End::byItself:
            ::kill(pid_t(helper), SIGTERM);
            ASSERT_TRUE(cap.waitEnd());
            EXPECT_EQ(cap.error, std::nullopt);
            EXPECT_EQ(cap.events.last(), ProcEvent::finished(4, QString()));
            break;
        case End::cancel:
            run->cancel();
            ASSERT_TRUE(cap.waitEnd());
            ASSERT_TRUE(cap.error.has_value());
            EXPECT_TRUE(cap.error->isCancelled());
            for (const ProcEvent& e : cap.events)
                EXPECT_TRUE(e.isLine()) << "no finished event after a stop";
            break;
        case End::destroy: run.reset(); break;
        }
        EXPECT_TRUE(test::waitFor([&] { return test::stateOf(helper).first == '-'; })) << "ended and reaped";
        if (test::stateOf(helper).first != '-') {
            ::kill(pid_t(helper), SIGKILL);
            test::waitFor([&] { return ::waitpid(pid_t(helper), nullptr, WNOHANG) == pid_t(helper); });
        }
        EXPECT_EQ(cap.endCount, how == End::destroy ? 0 : 1);
    }
    EXPECT_TRUE(test::waitFor([] { return ProcessGroup::tracked().isEmpty(); }));
}

TEST_F(ProcessRunTest, StopBeforeStartNeverRunsTheChild) {
    const QString mark = home() + QStringLiteral("/ran");
    EnvMap env = childEnv();
    env.insert("MARK", mark);
    auto run = runProcess(script("never", "touch \"$MARK\"\n"), {}, std::nullopt, env);
    QSignalSpy spy(run.get(), &ProcessRun::ended);
    run->cancel();
    EXPECT_EQ(spy.count(), 0) << "the end comes from the event loop, not from inside cancel()";
    ASSERT_TRUE(spy.wait(test::kWaitMs));
    const auto error = spy.at(0).at(0).value<std::optional<ProviderError>>();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->isCancelled());
    test::drainEvents();
    EXPECT_EQ(run->processId(), 0);
    EXPECT_FALSE(QFileInfo::exists(mark));
}

// The child and its grandchild ignore SIGTERM, so only the SIGKILL after the grace ends them,
// and that comes from the event loop: a destruction that waited for them would find them gone.
TEST_F(ProcessRunTest, DestroyingARunningHandleStopsItsGroupWithoutBlocking) {
    auto run = runProcess(script("orphan", "trap '' TERM\nsleep 300 & echo " + test::pidWords("$!") + "\nwait\n"), {},
                          std::nullopt, childEnv());
    Capture cap(run.get());
    ASSERT_TRUE(test::waitFor([&] { return !cap.lines().isEmpty(); }));
    const qint64 grandchild = test::hostPid(cap.lines().first());
    const qint64 child = run->processId();
    run.reset();
    EXPECT_TRUE(ProcessGroup::processAlive(child) && ProcessGroup::processAlive(grandchild)) << "destroying waited";
    EXPECT_TRUE(
        test::waitFor([&] { return !ProcessGroup::processAlive(grandchild) && !ProcessGroup::processAlive(child); }));
    EXPECT_EQ(cap.endCount, 0);
}

TEST_F(ProcessRunTest, ConsumerMayDestroyTheHandleFromItsOwnSignals) {
    for (const bool onLine : {true, false}) {
        SCOPED_TRACE(onLine ? "on a line" : "on the end");
        auto run = runProcess(script("many", "echo 1; echo 2; echo 3\n"), {}, std::nullopt, childEnv());
        ProcessRun* raw = run.get();
        int lines = 0;
        QObject::connect(raw, &ProcessRun::event, [&](const ProcEvent& e) {
            if (e.isLine() && ++lines == 1 && onLine)
                run.reset();
        });
        QObject::connect(raw, &ProcessRun::ended, [&] { run.reset(); });
        ASSERT_TRUE(test::waitFor([&] { return !run; }));
        test::drainEvents();
        EXPECT_EQ(lines, onLine ? 1 : 3);
    }
}

TEST_F(ProcessRunTest, KillAndWaitEndsAGroupThatIgnoresTerm) {
    auto run = runProcess(
        script("stubborn", "trap '' TERM\nsleep 300 & echo " + test::pidWords("$!") + "\nwhile :; do sleep 1; done\n"),
        {}, std::nullopt, childEnv());
    Capture cap(run.get());
    ASSERT_TRUE(test::waitFor([&] { return !cap.lines().isEmpty(); }));
    const qint64 grandchild = test::hostPid(cap.lines().first());
    const qint64 group = run->processId();
    EXPECT_TRUE(ProcessGroup::isAlive(group));
    EXPECT_TRUE(ProcessGroup::killAndWait(group, 300, test::kWaitMs));
    EXPECT_FALSE(ProcessGroup::processAlive(grandchild));
    EXPECT_FALSE(ProcessGroup::isAlive(group));
    ASSERT_TRUE(cap.waitEnd());
    EXPECT_EQ(cap.events.last(), ProcEvent::finished(SIGKILL, ""));
}

// A supervisor that has not ended its run when the blocking stop's grace and margin are over (a
// slow one; here one that ignores the stop) has its run ended by the application. That end is the
// stop's, with the child's SIGKILL, and never reads as a supervisor ended from outside; one that
// something else kills still does.
TEST_F(ProcessRunTest, ASupervisorTheBlockingStopEndsItselfIsNotLost) {
    const QString slow = home() + QStringLiteral("/bin/slow-supervisor");
    // The supervisor's arguments: the application's pid, the report channel, the grace, whether
    // the family is kept, how the run is held, then the program and its arguments.
    // It reports the child only once the child leads its own session. The real supervisor's child
    // calls setsid() first thing after the fork; this one gets there only after bash has forked
    // and exec'd setsid, and a supervisor killed in that gap would leave it in the supervisor's
    // session, where the application does not look for the run.
    ASSERT_TRUE(test::writeFile(slow,
                                "#!/bin/bash\nfd=$2\nshift 5\ntrap '' TERM\nsetsid \"$@\" &\npid=$!\n"
                                "until [ \"$(cut -d' ' -f6 /proc/$pid/stat 2>/dev/null)\" = \"$pid\" ]; do :; done\n"
                                "echo \"pid $pid\" >&\"$fd\"\nwhile :; do sleep 1; done\n"));
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const SupervisorOverride override(slow);
    const QString child = script("sleeper", "exec sleep 300\n");

    struct Case {
        const char* name;
        std::function<void(ProcessRun&)> end;
        std::optional<QString> error; // none: the stream ends with the child's SIGKILL
    };
    const QList<Case> cases = {
        {"the blocking stop",
         [](ProcessRun& run) { EXPECT_TRUE(ProcessGroup::killAndWait(run.processId(), 300, test::kWaitMs)); },
         std::nullopt},
        {"the quit's stop", [](ProcessRun&) { EXPECT_TRUE(ProcessGroup::stopAllTracked(300, test::kWaitMs)); },
         std::nullopt},
        {"killed by something else",
         [](ProcessRun& run) { ASSERT_EQ(::kill(pid_t(test::stateOf(run.processId()).second), SIGKILL), 0); },
         lostSupervisorText(Lang::zh)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = runProcess(child, {}, std::nullopt, childEnv());
        Capture cap(run.get());
        ASSERT_TRUE(test::waitFor([&] { return run->processId() > 0; }));
        const qint64 pid = run->processId();
        c.end(*run);
        ASSERT_TRUE(cap.waitEnd());
        EXPECT_TRUE(test::waitFor([&] { return !ProcessGroup::processAlive(pid); }));
        if (c.error) {
            ASSERT_TRUE(cap.error.has_value());
            EXPECT_EQ(cap.error->text, *c.error);
            EXPECT_TRUE(cap.events.isEmpty());
        } else {
            EXPECT_EQ(cap.error, std::nullopt) << cap.error->text.toStdString();
            ASSERT_EQ(cap.events.size(), 1);
            EXPECT_EQ(cap.events.last(), ProcEvent::finished(SIGKILL, ""));
        }
    }
    EXPECT_TRUE(test::waitFor([] { return ProcessGroup::tracked().isEmpty(); }));
}

TEST_F(ProcessRunTest, StopAllTrackedEndsEveryRunningGroup) {
    std::vector<std::unique_ptr<ProcessRun>> runs;
    QList<qint64> grandchildren;
    for (int i = 0; i < 2; ++i) {
        runs.push_back(runProcess(
            script("bg" + QString::number(i), "trap '' TERM\nsleep 300 & echo " + test::pidWords("$!") + "\nwait\n"),
            {}, std::nullopt, childEnv()));
        Capture cap(runs.back().get());
        ASSERT_TRUE(test::waitFor([&] { return !cap.lines().isEmpty(); }));
        grandchildren << test::hostPid(cap.lines().first());
    }
    EXPECT_TRUE(ProcessGroup::stopAllTracked(300, test::kWaitMs));
    for (qint64 pid : grandchildren)
        EXPECT_FALSE(ProcessGroup::processAlive(pid));
    EXPECT_TRUE(ProcessGroup::tracked().isEmpty());
}

TEST(ProcessGroupTest, RefusesIdsThatAreNotAChildsGroup) {
    for (const qint64 id : {qint64(0), qint64(1), qint64(-1), qint64(-42), qint64(::getpgrp())}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(ProcessGroup::signal(id, 0));
        EXPECT_FALSE(ProcessGroup::isAlive(id));
    }
}

// The supervisor ends its run when the application ends (here a shell in its place, killed
// without a chance to stop anything), and starts nothing for an application that is not its
// parent.
TEST_F(ProcessRunTest, TheSupervisorEndsItsRunWithTheApplication) {
    const QString pids = makeDir(QStringLiteral("pids"));
    const QString child = script("run", "echo " + test::pidWords("$$") + " > \"$PIDS/child\"\nsleep 300 &\necho " +
                                            test::pidWords("$!") + " > \"$PIDS/grandchild\"\nwait\n");
    auto pidOf = [&](const char* name) {
        return test::hostPid(test::readFile(pids + QLatin1Char('/') + QLatin1String(name)));
    };
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("PIDS"), pids);
    env.insert(QStringLiteral("SUPERVISOR"), ProcessGroup::supervisorPath());
    env.insert(QStringLiteral("CHILD"), child);

    QProcess app;
    app.setProcessEnvironment(env);
    app.setStandardInputFile(QProcess::nullDevice());
    app.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("\"$SUPERVISOR\" $$ 2 300 1 ns \"$CHILD\" & wait")});
    ASSERT_TRUE(test::waitFor([&] { return pidOf("child") > 0 && pidOf("grandchild") > 0; }));
    const qint64 run = pidOf("child"), grandchild = pidOf("grandchild");
    ASSERT_TRUE(ProcessGroup::processAlive(run) && ProcessGroup::processAlive(grandchild));
    const qint64 shell = app.processId();
    ::kill(pid_t(shell), SIGKILL);
    EXPECT_TRUE(
        test::waitFor([&] { return test::stateOf(run).first == '-' && test::stateOf(grandchild).first == '-'; }));
    app.waitForFinished();

    const QString mark = home() + QStringLiteral("/ran");
    env.insert(QStringLiteral("MARK"), mark);
    QProcess other;
    other.setProcessEnvironment(env);
    other.setStandardInputFile(QProcess::nullDevice());
    // Its parent is this process, not the one it is told of.
    other.start(ProcessGroup::supervisorPath(),
                {QString::number(shell), QStringLiteral("2"), QStringLiteral("300"), QStringLiteral("1"),
                 QStringLiteral("ns"), script("mark", "touch \"$MARK\"\n")});
    ASSERT_TRUE(other.waitForFinished(test::kWaitMs));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(mark));
}

namespace {

// Shell words that record the pid of the shell that runs them.
QByteArray recordPid(const QString& file) { return "echo " + test::pidWords("$$") + " >> '" + file.toUtf8() + "'"; }

// The live processes a file of recordPid lines names.
QList<qint64> pidsIn(const QString& file) {
    QList<qint64> out;
    for (const QByteArray& line : test::readFile(file).split('\n'))
        if (const qint64 pid = test::hostPid(line); pid > 0)
            out << pid;
    return out;
}

bool allGone(const QList<qint64>& pids) {
    return std::all_of(pids.begin(), pids.end(), [](qint64 pid) {
        const char state = test::stateOf(pid).first;
        return state == '-' || state == 'Z';
    });
}

} // namespace

// A run that turns on its supervisor (kills it, or freezes it with SIGSTOP) still ends whole on a
// stop, with the family kept or not, and so it does at the quit: nothing of it is left.
TEST_F(ProcessRunTest, ARunThatTurnsOnItsSupervisorStillEndsWhole) {
    struct Case {
        const char* name;
        QByteArray attack; // what the child does to its parent, the supervisor
        bool keep;         // setKeepFamily
        bool quit;         // ended by the quit's stop instead of cancel()
    };
    const QList<Case> cases = {
        {"kills it", "kill -9 $PPID", false, false},
        {"kills it, family kept", "kill -9 $PPID", true, false},
        {"freezes it, family kept", "kill -STOP $PPID", true, false},
        {"freezes it, then the quit", "kill -STOP $PPID", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString pids = home() + QStringLiteral("/hostile-") + QString::number(++n);
        const QString done = pids + QStringLiteral(".done");
        const QString go = pids + QStringLiteral(".go");
        const QString grandchild = script("grandchild", "trap '' TERM\n" + recordPid(pids) + "\nexec sleep 300\n");
        // The attack comes once both have recorded themselves and the test has seen them; the
        // supervisor may end the run before the child says it is done.
        const QByteArray body = "trap '' TERM\n" + recordPid(pids) + "\n'" + grandchild.toUtf8() + "' &\n" +
                                "while [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.01; done\n" + c.attack + "\ntouch '" +
                                done.toUtf8() + "'\nwhile :; do sleep 1; done\n";
        auto run = runProcess(script("hostile", body), {}, std::nullopt, childEnv());
        run->setKeepFamily(c.keep);
        Capture cap(run.get());
        ASSERT_TRUE(test::waitFor([&] { return pidsIn(pids).size() == 2; }));
        const QList<qint64> family = pidsIn(pids);
        ASSERT_TRUE(test::writeFile(go, ""));
        ASSERT_TRUE(test::waitFor([&] { return QFileInfo::exists(done) || run->isEnded(); }));
        if (c.quit) {
            EXPECT_TRUE(ProcessGroup::stopAllTracked(300, test::kWaitMs));
            EXPECT_TRUE(allGone(family) || test::waitFor([&] { return allGone(family); }));
            ASSERT_TRUE(cap.waitEnd());
        } else {
            run->cancel();
            ASSERT_TRUE(cap.waitEnd());
            ASSERT_TRUE(cap.error.has_value());
            // A supervisor killed before the stop: the run was ended at once, and says so.
            EXPECT_TRUE(cap.error->isCancelled() || cap.error->text == lostSupervisorText(Lang::zh))
                << cap.error->text.toStdString();
            for (const ProcEvent& e : cap.events)
                EXPECT_TRUE(e.isLine()) << "no finished event";
        }
        EXPECT_TRUE(test::waitFor([&] { return allGone(family); }));
    }
    EXPECT_TRUE(test::waitFor([] { return ProcessGroup::tracked().isEmpty(); }));
}

// A child that gets hold of its supervisor's end of the report channel (through /proc, or with
// pidfd_getfd where it may trace its parent) and writes the supervisor's lines into it changes
// nothing: the run ends with the child's own status, and its pid is the real one.
TEST_F(ProcessRunTest, ForgedReportLinesAreIgnored) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString forger = home() + QStringLiteral("/forge.py");
    ASSERT_TRUE(test::writeFile(forger, R"(import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
stat = open('/proc/self/stat').read().rsplit(')', 1)[1].split()
supervisor = stat[1]  # the parent
n = int(open('/proc/%s/cmdline' % supervisor, 'rb').read().split(b'\0')[2])
forged = []
try:
    with open('/proc/%s/fd/%d' % (supervisor, n), 'wb', buffering=0) as f:
        f.write(b'exit 0\n')
        forged.append('proc')
except OSError:
    pass
pidfd = libc.syscall(434, os.getppid(), 0)
fd = libc.syscall(438, pidfd, n, 0) if pidfd >= 0 else -1
if fd >= 0:
    for line in (b'pid 1\n', b'failed 2\n', b'exit 0\n'):
        os.write(fd, line)
    forged.append('pidfd')
print('forged:' + ','.join(forged), flush=True)
sys.exit(7)
)"));
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "family kept" : "family not kept");
        auto run = runProcess(python, {forger}, std::nullopt, childEnv());
        run->setKeepFamily(keep);
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        ASSERT_EQ(cap.lines().size(), 1);
        const QString forged = cap.lines().first();
        if (forged == QStringLiteral("forged:"))
            GTEST_SKIP() << "the child could reach no end of the channel here";
        EXPECT_FALSE(forged.contains(QStringLiteral("proc,"))) << "a socket cannot be opened through /proc";
        EXPECT_EQ(cap.error, std::nullopt) << cap.error->text.toStdString();
        ASSERT_FALSE(cap.events.isEmpty());
        EXPECT_EQ(cap.events.last(), ProcEvent::finished(7, QString()));
        EXPECT_GT(run->processId(), 1);
    }
}

// Without the supervisor beside the program, the run names it and the folder it was looked for in.
TEST_F(ProcessRunTest, AMissingSupervisorIsNamedWithTheFolderItWasLookedIn) {
    const QString folder = home() + QStringLiteral("/only-the-program");
    const SupervisorOverride missing(folder + QStringLiteral("/tessarvelon-supervisor"));
    const std::pair<Lang, QString> cases[] = {
        {Lang::zh, QStringLiteral("无法启动 /bin/true：找不到 Tessarvelon 的辅助程序 tessarvelon-supervisor（在 ") +
                       folder + QStringLiteral(" 中查找过）。它必须和 Tessarvelon 放在同一个文件夹里。")},
        {Lang::en,
         QStringLiteral(
             "Can't start /bin/true: Tessarvelon's helper program tessarvelon-supervisor is missing (looked for it in ") +
             folder + QStringLiteral("). It must be in the same folder as Tessarvelon.")},
    };
    for (const auto& [lang, text] : cases) {
        auto run = runProcess(QStringLiteral("/bin/true"), {}, std::nullopt, childEnv());
        run->setLanguage(lang);
        Capture cap(run.get());
        ASSERT_TRUE(cap.waitEnd());
        ASSERT_TRUE(cap.error.has_value());
        EXPECT_EQ(cap.error->kind, ProviderError::Kind::other);
        EXPECT_EQ(cap.error->text, text);
    }
}

namespace {

// Makes a process end with exit status 0 where it stands, as if its own code had called _exit(0):
// it is stopped through ptrace, the system call it waits in becomes exit_group(0), and it is let
// go. x86-64 only; false where that cannot be done.
bool makeExitZero(pid_t pid) {
#if defined(__x86_64__)
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0)
        return false;
    int status = 0;
    if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 || ::waitpid(pid, &status, __WALL) != pid ||
        !WIFSTOPPED(status)) {
        ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        return false;
    }
    user_regs_struct regs{};
    bool ok = ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0;
    errno = 0;
    const long word = ok ? ::ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(regs.rip - 2), nullptr) : 0;
    ok = ok && errno == 0 && (word & 0xffff) == 0x050f; // the "syscall" instruction it waits after
    if (ok) {
        regs.rip -= 2;
        regs.rax = SYS_exit_group;
        regs.rdi = 0;
        regs.orig_rax = ~0ULL; // no restart of the call it was in
        ok = ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
    }
    ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    return ok;
#else
    (void)pid;
    return false;
#endif
}

// The processes between `pid` and this one: its parent, that one's parent, and so on up to (not
// including) this process; nearest first.
QList<qint64> ancestorsBelowUs(qint64 pid) {
    QList<qint64> out;
    for (qint64 p = test::stateOf(pid).second; p > 1 && p != qint64(::getpid()); p = test::stateOf(p).second)
        out << p;
    return out;
}

// A dev script that leaves processes in sessions of their own, one of them deaf to SIGTERM, and
// waits; every process of it carries `mark` in its environment.
QByteArray orphaningScript() {
    return "( setsid sleep 600 & )\n"
           "( setsid sh -c 'trap \"\" TERM; exec sleep 600' & )\n"
           "echo orphaned\n"
           "sleep 600 & wait\n";
}

struct NamespacesAllowed {
    explicit NamespacesAllowed(bool on) { ProcessGroup::allowNamespacesForTesting(on); }
    ~NamespacesAllowed() { ProcessGroup::allowNamespacesForTesting(true); }
};

} // namespace

// A dev script orphans processes into sessions of their own, `( setsid sleep 600 & )`, and then
// its supervisor is lost: killed (which the script itself tries, `kill -9 $PPID`, and the test
// does from outside), made to exit 0 while the run lives on, or frozen. Nothing of the run
// outlives that and the Stop after it: every process that carries the run's mark is gone. In a PID
// namespace of its own every case holds. Below a supervisor that walks /proc (where no namespace
// may be made) only the frozen one does: an orphan in a session of its own, reparented above a
// killed supervisor, can no longer be told from anyone else's.
TEST_F(ProcessRunTest, NothingOfARunOutlivesALostSupervisor) {
    enum class Loss { killed, exitsZero, frozen };
    struct Case {
        const char* name;
        Loss loss;
        bool keep;
        bool walkHolds; // also holds below a walking supervisor
    };
    const Case cases[] = {
        {"killed, family kept (a dev server)", Loss::killed, true, false},
        {"killed, family not kept (an install)", Loss::killed, false, false},
        {"exits 0 while the run lives", Loss::exitsZero, true, false},
        {"frozen, then Stop", Loss::frozen, true, true},
    };
    int n = 0;
    for (const bool namespaces : {true, false}) {
        const NamespacesAllowed allowed(namespaces);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(namespaces ? "namespace: " : "walk: ") + c.name);
            if (!namespaces && !c.walkHolds)
                continue;
            const QByteArray value = "lost-" + QByteArray::number(++n) + "-" + QByteArray::number(::getpid());
            const QByteArray mark = "TV_TEST_RUN_MARK=" + value;
            EnvMap env = childEnv();
            env.insert(QStringLiteral("TV_TEST_RUN_MARK"), QString::fromLatin1(value));
            const QByteArray attack = c.loss == Loss::killed ? "kill -9 $PPID 2>/dev/null\n" : "";
            auto run = runProcess(script("orphaning", orphaningScript() + attack), {}, std::nullopt, env);
            run->setKeepFamily(c.keep);
            Capture cap(run.get());
            ASSERT_TRUE(
                test::waitFor([&] { return cap.lines().contains(QStringLiteral("orphaned")) || run->isEnded(); }));
            const qint64 child = run->processId();
            ASSERT_GT(child, 1);
            // Skipped before the check: a failed expectation would fail the test the skip means to spare.
            if (namespaces && run->containment() == ProcessRun::Containment::walk)
                GTEST_SKIP() << "this system lets this user make no PID namespace";
            EXPECT_EQ(run->containment(),
                      namespaces ? ProcessRun::Containment::pidNamespace : ProcessRun::Containment::walk);
            // The script, the two orphans, its sleep; and the supervisor (with its init).
            const QList<qint64> supervisors = ancestorsBelowUs(child);
            auto members = [&] {
                QList<qint64> out = test::processesWithEnvironment(mark);
                for (qint64 s : supervisors)
                    out.removeAll(s);
                return out;
            };
            if (c.loss != Loss::killed) {
                ASSERT_TRUE(test::waitFor([&] { return members().size() >= 4; })) << members().size();
            }
            ASSERT_FALSE(supervisors.isEmpty());
            const pid_t supervisor = pid_t(supervisors.last());
            switch (c.loss) {
            case Loss::killed: ::kill(supervisor, SIGKILL); break;
            case Loss::exitsZero:
                if (!makeExitZero(supervisor)) {
                    run->cancel();
                    ASSERT_TRUE(cap.waitEnd());
                    GTEST_SKIP() << "the supervisor cannot be made to exit here (x86-64 and ptrace are needed)";
                }
                break;
            case Loss::frozen: ::kill(supervisor, SIGSTOP); break;
            }
            run->cancel(); // Stop
            ASSERT_TRUE(cap.waitEnd());
            EXPECT_TRUE(test::waitFor([&] { return test::processesWithEnvironment(mark).isEmpty(); }))
                << test::processesWithEnvironment(mark).size() << " left";
            for (qint64 pid : test::processesWithEnvironment(mark))
                ::kill(pid_t(pid), SIGKILL);
        }
    }
    EXPECT_TRUE(test::waitFor([] { return ProcessGroup::tracked().isEmpty(); }));
}

// A dev script orphans processes, then the supervisor is frozen and the application killed
// (here a small program in its place, holding its end of the report channel as the application
// does). Nothing of the run outlives it: the namespace's init sees the application go. As root,
// and, where this system has `setpriv` and a user "nobody", as an unprivileged user, whose
// namespaces are made in a user namespace of their own.
TEST_F(ProcessRunTest, NothingOfARunOutlivesTheApplicationWhileItsSupervisorIsFrozen) {
    // The system's own, which an unprivileged user may run too.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // Readable for an unprivileged user too.
    const QString dir = makeDir(QStringLiteral("frozen"));
    QFile::setPermissions(home(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(dir,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QString app = dir + QStringLiteral("/app.py");
    ASSERT_TRUE(test::writeFile(app, R"(import os, socket, sys
supervisor, child = sys.argv[1:3]
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
os.set_inheritable(theirs.fileno(), True)
pid = os.fork()
if pid == 0:
    os.execv(supervisor, [supervisor, str(os.getppid()), str(theirs.fileno()), '3000', '1', 'ns', child])
theirs.close()
print('supervisor %d' % pid, flush=True)
while True:
    said = ours.recv(256)
    if not said:
        break
    sys.stdout.write(said.decode())
    sys.stdout.flush()
)"));
    const QString child = dir + QStringLiteral("/orphaning");
    ASSERT_TRUE(test::writeFile(child, "#!/bin/sh\n" + orphaningScript()));
    QFile::setPermissions(child,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);

    QList<QStringList> as{{python}};
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() == 0 && !setpriv.isEmpty())
        as << QStringList{setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), python};
    int n = 0;
    for (const QStringList& command : as) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        const QByteArray value = "frozen-" + QByteArray::number(++n) + "-" + QByteArray::number(::getpid());
        const QByteArray mark = "TV_TEST_RUN_MARK=" + value;
        QProcess fakeApp;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("TV_TEST_RUN_MARK"), QString::fromLatin1(value));
        fakeApp.setProcessEnvironment(env);
        fakeApp.setStandardInputFile(QProcess::nullDevice());
        fakeApp.start(command.first(), command.mid(1) + QStringList{app, ProcessGroup::supervisorPath(), child});
        QByteArray said;
        auto saw = [&](const QByteArray& what) {
            return test::waitFor([&] {
                       said += fakeApp.readAllStandardOutput();
                       return said.contains(what) || fakeApp.state() == QProcess::NotRunning;
                   }) &&
                   said.contains(what);
        };
        ASSERT_TRUE(saw("pid ")) << said.constData() << fakeApp.readAllStandardError().constData();
        EXPECT_TRUE(said.contains("contain ns\n")) << said.constData();
        const qint64 supervisor = said.mid(said.indexOf("supervisor ") + 11).split('\n').first().toLongLong();
        ASSERT_GT(supervisor, 1);
        auto members = [&] {
            QList<qint64> out = test::processesWithEnvironment(mark);
            out.removeAll(supervisor);
            out.removeAll(fakeApp.processId());
            return out;
        };
        // The script, its two orphans and its sleep, and the namespace's init.
        ASSERT_TRUE(test::waitFor([&] { return members().size() >= 5; })) << members().size();
        ASSERT_EQ(::kill(pid_t(supervisor), SIGSTOP), 0);
        ASSERT_TRUE(test::waitFor([&] { return test::stateOf(supervisor).first == 'T'; }));
        fakeApp.kill();
        ASSERT_TRUE(fakeApp.waitForFinished(test::kWaitMs));
        EXPECT_TRUE(test::waitFor([&] { return members().isEmpty(); })) << members().size() << " left";
        // The frozen supervisor itself has nothing left below it; it is ended here.
        ::kill(pid_t(supervisor), SIGKILL);
        for (qint64 pid : members())
            ::kill(pid_t(pid), SIGKILL);
        test::waitFor([&] { return test::stateOf(supervisor).first == '-'; });
    }
}
