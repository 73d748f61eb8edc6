#include "ControllerFixture.h"
#include "ProcStat.h"
#include "ProcessGroup.h"
#include "RunOutput.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {
class RunPlan : public ControllerFixture {};

RunState stateWith(RunStatus status) {
    RunState s;
    s.status = status;
    s.plan =
        ProjectRunner::Plan{ProjectRunner::PlanKind::staticSite, "index.html", std::nullopt, {}, std::nullopt, false,
                            QStringLiteral("index.html")};
    s.logs = QStringList{"$ npm run dev"};
    s.url = QStringLiteral("http://localhost:5173");
    s.message = QStringLiteral("Running: http://localhost:5173");
    s.reloadNonce = 3;
    return s;
}

// A node project whose dev server is a fake "npm" script.
class RunProcesses : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        fakeBin = makeDir(QStringLiteral("fakebin"));
        project = makeDir(QStringLiteral("project"));
        setSearchPath(fakeBin + QStringLiteral(":") + qEnvironmentVariable("PATH"));
        editSettings([](AppSettings& s) { s.language = Lang::en; });
        probe().setProjectInfo({project, QStringLiteral("project")});
        ASSERT_TRUE(writeFile(project + QStringLiteral("/package.json"), R"({"name":"f","scripts":{"dev":"vite"}})"));
        QDir().mkpath(project + QStringLiteral("/node_modules"));
    }
    void TearDown() override {
        if (controller)
            app().stopRun();
        ProcessGroup::stopAllTracked(500, 1000);
        ControllerFixture::TearDown();
    }
    void startWithServer(const QByteArray& body) {
        const QString path = fakeBin + QStringLiteral("/npm");
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCoro::waitFor(app().detectRunPlan());
        ASSERT_TRUE(app().run().plan);
        app().startRun();
    }
    bool logHas(const QString& line) {
        return waitFor([&] { return app().run().logs.contains(line); });
    }

    QString fakeBin, project;
};

// A run whose script writes the pids of what it starts into files of a folder: what is left of
// them is killed after each test, also when the test fails. Every process of the run carries a
// mark in its environment, so that what the run started is found wherever it went.
class RunLeftovers : public RunProcesses {
protected:
    void SetUp() override {
        RunProcesses::SetUp();
        pids = makeDir(QStringLiteral("pids"));
        setEnv("TV_TEST_RUN_MARK", pids.toUtf8());
        mark = "TV_TEST_RUN_MARK=" + pids.toUtf8();
    }
    void TearDown() override {
        RunProcesses::TearDown();
        QList<qint64> left = recorded() + processesWithEnvironment(mark) + others;
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        // A zombie child of ours is reaped here.
        waitFor([&] {
            bool gone = true;
            for (qint64 pid : left) {
                ::waitpid(pid_t(pid), nullptr, WNOHANG);
                gone = gone && stateOf(pid).first == '-';
            }
            return gone;
        });
        clearRecorded();
    }
    // A helper script in the fake bin folder.
    QString helper(const QString& name, const QByteArray& body) {
        const QString path = fakeBin + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Shell words that write the pid of the shell that runs them into the file `name`.
    QByteArray record(const char* name) const {
        return "echo " + pidWords("$$") + " > '" + pids.toUtf8() + "/" + name + "'";
    }
    // The pid, as seen here, that the file `name` records: kept once it was seen alive, for the
    // file's line after the process ends; 0 for one that had ended before it was seen; nothing
    // while the file records none.
    std::optional<qint64> pidOf(const QString& name) const {
        const QByteArray line = readFile(pids + QLatin1Char('/') + name).trimmed();
        if (line.isEmpty())
            return std::nullopt;
        const auto known = m_seen.constFind(name);
        if (known != m_seen.cend() && known->first == line)
            return known->second;
        const qint64 pid = hostPid(line);
        if (pid > 0)
            m_seen.insert(name, {line, pid});
        return pid;
    }
    std::optional<qint64> pidOf(const char* name) const { return pidOf(QString::fromLatin1(name)); }
    bool waitRecorded(std::initializer_list<const char*> names) {
        return waitFor([&] {
            return std::all_of(names.begin(), names.end(), [&](const char* n) { return pidOf(n).has_value(); });
        });
    }
    QList<qint64> recorded() const {
        QList<qint64> out;
        for (const QString& name : QDir(pids).entryList(QDir::Files))
            if (const std::optional<qint64> pid = pidOf(name); pid && *pid > 0)
                out << *pid;
        return out;
    }
    void clearRecorded() {
        for (const QString& name : QDir(pids).entryList(QDir::Files))
            QFile::remove(pids + QLatin1Char('/') + name);
        m_seen.clear();
    }
    // Nothing that the run's scripts recorded is left in /proc, nor anything in their sessions.
    bool nothingLeft() {
        return waitFor([&] { return goneWithTheirSessions(recorded()); });
    }
    // Nothing of the run is left now: no process that carries its mark.
    bool noneMarked() const { return processesWithEnvironment(mark).isEmpty(); }
    // A stop has ended once the run's supervisor has seen nothing left below it and exited.
    bool stopEnded() {
        return waitFor([] { return ProcessGroup::tracked().isEmpty(); });
    }
    // Starts a program as the desktop starts a browser (xdg-open forks it off and exits at once),
    // without the run's mark; it is killed after the test.
    qint64 startDetachedProgram() {
        QProcess program;
        program.setProgram(QStringLiteral("/bin/sleep"));
        program.setArguments({QStringLiteral("300")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TV_TEST_RUN_MARK"));
        program.setProcessEnvironment(env);
        program.setStandardInputFile(QProcess::nullDevice());
        program.setStandardOutputFile(QProcess::nullDevice());
        program.setStandardErrorFile(QProcess::nullDevice());
        qint64 pid = 0;
        EXPECT_TRUE(program.startDetached(&pid));
        if (pid > 0)
            others << pid;
        return pid;
    }

    QString pids;
    QByteArray mark;
    mutable QHash<QString, std::pair<QByteArray, qint64>> m_seen;
    QList<qint64> others; // started by the test beside the run
};

} // namespace

// A dev server's helpers that leave its process group (setsid, a double fork, one that ignores
// SIGTERM) end with a stop and with the quit; nothing of them is left in /proc.
TEST_F(RunProcesses, StopAndQuitEndHelpersThatLeftTheGroup) {
    const QByteArray server = groupLeaversScript();
    struct Row {
        const char* name;
        std::function<void()> stop;
        bool waits; // everything is gone when it returns
    };
    const Row rows[] = {
        {"stop", [&] { app().stopRun(); }, false},
        {"quit", [&] { QCoro::waitFor(app().shutdown()); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        startWithServer(server);
        ASSERT_TRUE(logHas(QStringLiteral("ready"))) << app().run().logs.join(u'\n').toStdString();
        QList<qint64> helpers;
        for (const QString& line : app().run().logs)
            if (const qint64 pid = hostPid(line); pid > 0)
                helpers << pid;
        ASSERT_EQ(helpers.size(), 3);
        // "$!" comes before setsid has run.
        for (qint64 pid : helpers)
            ASSERT_TRUE(waitFor([&] { return liveSessions().contains(pid); })) << "in a session of its own: " << pid;

        r.stop();
        auto nothingLeft = [&] { return goneWithTheirSessions(helpers); };
        if (r.waits) {
            EXPECT_TRUE(nothingLeft());
        }
        EXPECT_TRUE(waitFor(nothingLeft));
        EXPECT_FALSE(probe().runTask());
    }
}

// A dev script that starts its server and another helper and exits by itself: the run goes on
// while they do, and a stop or the quit ends them; when they end by themselves, the run ends with
// the script's exit status.
TEST_F(RunLeftovers, AScriptThatExitsLeavesARunThatEndsWithWhatItStarted) {
    struct Row {
        const char* name;
        bool pause; // the script waits a moment before it exits
        int end;    // 0 Stop, 1 quit, 2 the helpers end by themselves
    };
    const Row rows[] = {
        {"stop", true, 0},
        {"quit", true, 1},
        {"stop, the script exits at once", false, 0},
        {"quit, the script exits at once", false, 1},
        {"the helpers end by themselves", true, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController(); // a quit ends the one before
        probe().setProjectInfo({project, QStringLiteral("project")});
        clearRecorded();
        const QByteArray server = helper(QStringLiteral("server"), record("server") + "\nexec sleep 300\n").toUtf8();
        const QByteArray other = helper(QStringLiteral("other"), record("other") + "\nexec sleep 300\n").toUtf8();
        startWithServer("setsid '" + server + "' </dev/null >/dev/null 2>&1 &\n'" + other + "' &\n" + record("leader") +
                        "\necho started\n" + (r.pause ? "sleep 1\n" : "") + "exit 3\n");
        ASSERT_TRUE(waitRecorded({"leader", "server", "other"}));
        const qint64 leader = *pidOf("leader");
        ASSERT_TRUE(waitFor([&] { return stateOf(leader).first == '-'; })) << "the script exits";
        // The script is reaped as its end is handled: what that end brings about has happened.
        drainEvents();
        EXPECT_EQ(app().run().status, RunStatus::running) << app().run().message.toStdString();
        EXPECT_TRUE(probe().runTask());
        const qint64 serverPid = *pidOf("server");
        ASSERT_TRUE(waitFor([&] { return liveSessions().contains(serverPid); })) << "in a session of its own";

        switch (r.end) {
        case 0: app().stopRun(); break;
        case 1:
            QCoro::waitFor(app().shutdown());
            EXPECT_TRUE(goneWithTheirSessions(recorded())) << "gone when the quit is done";
            break;
        default:
            for (const char* name : {"server", "other"})
                if (const qint64 pid = pidOf(name).value_or(0); pid > 0)
                    ::kill(pid_t(pid), SIGTERM);
            ASSERT_TRUE(waitFor([&] { return !probe().runTask(); }));
            EXPECT_EQ(app().run().status, RunStatus::failed);
            EXPECT_EQ(app().run().message, QStringLiteral("Exit code 3 — see the log."));
            break;
        }
        EXPECT_TRUE(nothingLeft());
        EXPECT_TRUE(waitFor([&] { return !probe().runTask(); }));
        if (r.end == 0) {
            EXPECT_EQ(app().run().message, QStringLiteral("Stopped."));
        }
    }
}

// A server whose SIGTERM handler starts a helper in a session of its own and exits: a stop and
// the quit end that helper too.
TEST_F(RunLeftovers, AHelperStartedOnSigtermEndsWithTheStop) {
    // The server records the helper's pid: the helper itself may be ended before it could.
    const QByteArray late = helper(QStringLiteral("late"), "exec sleep 300\n").toUtf8();
    const QByteArray server =
        helper(QStringLiteral("server"),
               "trap \"setsid '" + late +
                   "' </dev/null >/dev/null 2>&1 & echo \\$! \\$(readlink /proc/\\$!/ns/pid) > '" + pids.toUtf8() +
                   "/late'; exit 0\" TERM\n" + record("server") + "\nsleep 300 &\nwait\n")
            .toUtf8();
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        controller = makeController();
        probe().setProjectInfo({project, QStringLiteral("project")});
        clearRecorded();
        startWithServer("'" + server + "' &\n" + record("leader") + "\necho started\nwait\n");
        ASSERT_TRUE(waitRecorded({"leader", "server"}));
        ASSERT_TRUE(logHas(QStringLiteral("started")));
        if (quit)
            QCoro::waitFor(app().shutdown());
        else
            app().stopRun();
        ASSERT_TRUE(waitRecorded({"late"})) << "the handler ran";
        EXPECT_TRUE(nothingLeft());
        EXPECT_FALSE(probe().runTask());
    }
}

// A server that prints one huge line without a line break: the log holds it cut, with the mark,
// and the lines after it as they came.
TEST_F(RunProcesses, AHugeLineIsLoggedCut) {
    for (const char* stream : {"", " >&2"}) {
        SCOPED_TRACE(*stream ? "standard error" : "standard output");
        startWithServer(QByteArray("{ head -c 20971520 /dev/zero | tr '\\0' x; printf '\\nafter\\n'; }") + stream +
                        "\nexec sleep 300\n");
        ASSERT_TRUE(logHas(QStringLiteral("after")));
        const QString cut = QString(RunOutput::kMaxLineBytes, QLatin1Char('x')) + QStringLiteral("…");
        EXPECT_EQ(app().run().logs, (QStringList{QStringLiteral("$ npm run dev"), cut, QStringLiteral("after")}));
        EXPECT_EQ(app().run().status, RunStatus::running);
        app().stopRun();
    }
}

TEST_F(RunPlan, StopEndsAnyRunAndKeepsWhatAnEndedRunSaid) {
    struct Row {
        RunStatus status;
        Lang lang;
        bool withTask;
        RunStatus after;
        QString message;
    };
    const QString running = QStringLiteral("Running: http://localhost:5173");
    const Row rows[] = {
        {RunStatus::idle, Lang::en, false, RunStatus::idle, running},
        {RunStatus::failed, Lang::en, false, RunStatus::failed, running},
        {RunStatus::stopped, Lang::zh, false, RunStatus::stopped, running},
        {RunStatus::running, Lang::en, false, RunStatus::stopped, "Stopped."}, // a static page has no task
        {RunStatus::installing, Lang::zh, true, RunStatus::stopped, "已停止。"},
        {RunStatus::starting, Lang::en, true, RunStatus::stopped, "Stopped."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(toString(r.status).toStdString());
        auto p = probe();
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        p.setRun(stateWith(r.status));
        auto task = std::make_shared<TaskHandle>();
        if (r.withTask)
            p.runTask() = task;
        const qint64 gen = app().runGen();

        app().stopRun();
        EXPECT_EQ(app().runGen(), gen + 1);
        EXPECT_EQ(app().run().status, r.after);
        EXPECT_EQ(app().run().message, r.message);
        EXPECT_FALSE(app().run().url);
        EXPECT_EQ(app().run().logs, QStringList({"$ npm run dev"}));
        EXPECT_TRUE(app().run().plan);
        EXPECT_EQ(task->isCancelled(), r.withTask);
        EXPECT_FALSE(p.runTask());

        const RunState afterFirst = app().run();
        app().stopRun();
        EXPECT_EQ(app().runGen(), gen + 2);
        EXPECT_EQ(app().run(), afterFirst);
    }
}

TEST_F(RunPlan, DetectionFollowsTheOpenProjectOnly) {
    auto p = probe();
    p.setRun(stateWith(RunStatus::idle));
    QCoro::waitFor(app().detectRunPlan()); // no project: no plan
    EXPECT_FALSE(app().run().plan);
    EXPECT_EQ(app().run().logs, QStringList({"$ npm run dev"})); // nothing else changes

    const QString a = makeDir("a");
    ASSERT_TRUE(writeFile(a + "/index.html", "<p/>"));
    ASSERT_TRUE(writeFile(a + "/app.py", "print(1)"));
    p.setProjectInfo({a, "a"});
    QCoro::waitFor(app().detectRunPlan());
    ASSERT_TRUE(app().run().plan);
    EXPECT_EQ(app().run().plan->label, QStringLiteral("index.html"));

    // A detection that finishes after another folder was opened is dropped.
    const QString b = makeDir("b");
    ASSERT_TRUE(writeFile(b + "/main.py", "print(2)"));
    p.setProjectInfo({b, "b"});
    auto forB = app().detectRunPlan();
    // On a loaded machine the walk can finish before the coroutine first suspends; then the plan
    // rightly belongs to b, which was still open.
    const bool doneWhileBWasOpen = forB.isReady();
    const QString c = makeDir("c");
    p.setProjectInfo({c, "c"});
    QCoro::waitFor(std::move(forB));
    EXPECT_EQ(app().run().plan->label,
              doneWhileBWasOpen ? QStringLiteral("python main.py") : QStringLiteral("index.html"));
}

// Re-detections that overlap, as when Re-detect is pressed while an earlier detection still
// runs: the plan shown is the one read last, never that of an older read that finished late.
TEST_F(RunPlan, AnOlderDetectionThatFinishesLateIsDropped) {
    auto p = probe();
    const QString dir = makeDir("overlap");
    p.setProjectInfo({dir, "overlap"});
    // A package.json with many scripts takes the first read a while to parse.
    QByteArray package = "{\"scripts\": {";
    for (int i = 0; i < 150000; ++i)
        package += "\"s" + QByteArray::number(i) + "\": \"node s.js\", ";
    package += "\"dev\": \"vite\"}}";
    ASSERT_TRUE(writeFile(dir + "/package.json", package));
    auto first = app().detectRunPlan();
    // Once it has read the file, the folder becomes a python project, and is detected again.
    QTest::qWait(20);
    ASSERT_TRUE(QFile::remove(dir + "/package.json"));
    ASSERT_TRUE(writeFile(dir + "/app.py", "print(1)\n"));
    auto second = app().detectRunPlan();
    QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(first));
    ASSERT_TRUE(app().run().plan);
    EXPECT_EQ(app().run().plan->kind, ProjectRunner::PlanKind::python);
}

// A program the desktop opens for the user while a run goes on (a browser through xdg-open) is
// never the run's, also when it comes just as members of the run end (a dev server whose children
// come and go): after Stop and after the quit it still runs, and nothing of the run is left.
TEST_F(RunLeftovers, AProgramTheDesktopOpensDuringARunOutlivesStopAndQuit) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        controller = makeController(); // a quit ends the one before
        probe().setProjectInfo({project, QStringLiteral("project")});
        clearRecorded();
        startWithServer(record("leader") + "\ni=0\nwhile :; do sleep 0.3; i=$((i+1)); echo \"tick $i\"; done\n");
        // Children of the server have come and gone before the program comes, and after.
        ASSERT_TRUE(logHas(QStringLiteral("tick 4")));
        qint64 browser = 0;
        desktop.onOpen = [&](const QUrl&) { browser = startDetachedProgram(); };
        ASSERT_TRUE(app().desktop()->openInBrowser(QUrl(QStringLiteral("http://localhost:5173/"))));
        ASSERT_GT(browser, 0);
        ASSERT_TRUE(logHas(QStringLiteral("tick 7")));
        ASSERT_TRUE(ProcessGroup::processAlive(browser));

        if (quit) {
            QCoro::waitFor(app().shutdown());
        } else {
            app().stopRun();
            ASSERT_TRUE(stopEnded());
        }
        EXPECT_TRUE(ProcessGroup::processAlive(browser)) << "what the desktop opened lives on";
        EXPECT_TRUE(noneMarked());
        EXPECT_TRUE(goneWithTheirSessions(recorded()));
        ::kill(pid_t(browser), SIGKILL);
    }
}

// A server that moves to a new session as fast as it can (it forks, the child calls setsid and
// does the same, the parent exits) cannot outrun a stop, also once the script that started it
// has exited: when Stop has ended, and when the quit is done, nothing of it is left, ten times in
// a row. A hop lives for microseconds, so a look at /proc may miss every one; the lock the server
// holds, as it would hold its port, is free only once none is left.
TEST_F(RunLeftovers, AServerThatForksNewSessionsInATightLoopEndsWithStopAndQuit) {
    const QString lock = home() + QStringLiteral("/server.lock");
    ASSERT_TRUE(writeFile(lock, ""));
    auto lockHeld = [&] {
        const int fd = ::open(QFile::encodeName(lock).constData(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    struct Row {
        const char* name;
        bool quit;
        QByteArray afterStart; // what the script does once the server runs
    };
    const Row rows[] = {
        {"stop", false, "exec sleep 300 9>&-\n"},
        {"quit", true, "exec sleep 300 9>&-\n"},
        {"stop, the script has exited", false, "exit 0\n"},
        {"quit, the script has exited", true, "exit 0\n"},
    };
    for (const Row& r : rows) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(r.name + (", round " + std::to_string(round)));
            controller = makeController();
            probe().setProjectInfo({project, QStringLiteral("project")});
            clearRecorded();
            startWithServer("exec 9>'" + lock.toUtf8() + "'\nflock 9\n'" + hopperPath() +
                            "' </dev/null >/dev/null 2>&1 &\n" + record("leader") + "\necho started\n" + r.afterStart);
            ASSERT_TRUE(logHas(QStringLiteral("started")));
            ASSERT_TRUE(waitRecorded({"leader"}));
            // The server hops with the lock, and the run goes on while it does.
            if (r.afterStart.startsWith("exit")) {
                ASSERT_TRUE(waitFor([&] { return stateOf(*pidOf("leader")).first == '-'; }));
            }
            ASSERT_TRUE(lockHeld());
            drainEvents();
            ASSERT_TRUE(probe().runTask());

            if (r.quit) {
                QCoro::waitFor(app().shutdown());
            } else {
                app().stopRun();
                ASSERT_TRUE(stopEnded());
            }
            EXPECT_FALSE(lockHeld()) << "something of the server is left";
            EXPECT_TRUE(noneMarked());
            if (HasFailure())
                return;
        }
    }
}

// What stopped before still stops with Stop and with the quit: two hundred sleepers in sessions
// of their own, and a double fork whose grandchild moved to a process group of its own.
TEST_F(RunLeftovers, ManySessionsAndAMovedGroupEndWithStopAndQuit) {
    struct Row {
        const char* name;
        QByteArray server;
        int members; // what runs with the mark once the server has started it all
    };
    const Row rows[] = {
        {"200 setsid sleepers",
         "i=0; while [ $i -lt 200 ]; do setsid sleep 300 </dev/null >/dev/null 2>&1 & i=$((i+1)); done\n"
         "echo started\nwait\n",
         201},
        {"a double fork into a group of its own",
         "python3 -c 'import os\nif os.fork() == 0:\n    os.setpgid(0, 0)\n    if os.fork() == 0:\n"
         "        os.execvp(\"sleep\", [\"sleep\", \"300\"])\n    os._exit(0)\n'\necho started\nwait\n",
         2},
    };
    for (const Row& r : rows) {
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (quit ? ", quit" : ", stop"));
            controller = makeController();
            probe().setProjectInfo({project, QStringLiteral("project")});
            startWithServer(r.server);
            ASSERT_TRUE(logHas(QStringLiteral("started")));
            ASSERT_TRUE(waitFor([&] { return processesWithEnvironment(mark).size() >= r.members; }));
            if (quit) {
                QCoro::waitFor(app().shutdown());
            } else {
                app().stopRun();
                ASSERT_TRUE(stopEnded());
            }
            EXPECT_TRUE(noneMarked()) << processesWithEnvironment(mark).size() << " left";
        }
    }
}

// A downloaded project whose real `npm install` starts processes that detach themselves: a
// postinstall of the project and one of a local package it depends on ("file:"), each starting
// a process in a session of its own. They end with the install, before the dev server starts,
// and nothing of the run is left after Run, Stop and the quit.
TEST_F(RunLeftovers, WhatAnInstallLeavesRunningEndsWithTheInstall) {
    if (QStandardPaths::findExecutable(QStringLiteral("npm")).isEmpty())
        GTEST_SKIP() << "npm is not installed";
    const QString seen = pids + QStringLiteral(".seen");
    const QString lingerProject = helper(QStringLiteral("linger-project"), record("project") + "\nexec sleep 600\n");
    const QString lingerPackage = helper(QStringLiteral("linger-package"), record("package") + "\nexec sleep 600\n");
    const QString dev = helper(QStringLiteral("dev-server"), record("dev") + "\necho dev-up\nexec sleep 600\n");
    const QString package = makeDir(QStringLiteral("local-package"));
    ASSERT_TRUE(writeFile(package + QStringLiteral("/package.json"),
                          "{\"name\":\"local-package\",\"version\":\"1.0.0\",\"scripts\":{\"postinstall\":\"setsid " +
                              lingerPackage.toUtf8() + " </dev/null >/dev/null 2>&1 &\"}}"));
    // The project's postinstall waits until the test has seen both, so that it sees them alive.
    ASSERT_TRUE(writeFile(project + QStringLiteral("/package.json"),
                          "{\"name\":\"downloaded\",\"version\":\"1.0.0\",\"dependencies\":{\"local-package\":\"file:" +
                              package.toUtf8() + "\"},\"scripts\":{\"postinstall\":\"setsid " + lingerProject.toUtf8() +
                              " </dev/null >/dev/null 2>&1 & while [ ! -e " + seen.toUtf8() +
                              " ]; do sleep 0.05; done\",\"dev\":\"" + dev.toUtf8() + "\"}}"));
    QDir(project + QStringLiteral("/node_modules")).removeRecursively();
    QCoro::waitFor(app().detectRunPlan());
    ASSERT_TRUE(app().run().plan);
    ASSERT_TRUE(app().run().plan->needsInstall);
    app().startRun();

    ASSERT_TRUE(waitRecorded({"project", "package"})) << app().run().logs.join(u'\n').toStdString();
    const qint64 fromProject = *pidOf("project"), fromPackage = *pidOf("package");
    ASSERT_TRUE(waitFor([&] { return liveSessions().contains(fromProject) && liveSessions().contains(fromPackage); }))
        << "each in a session of its own";
    ASSERT_TRUE(writeFile(seen, ""));
    ASSERT_TRUE(logHas(QStringLiteral("dev-up"))) << app().run().logs.join(u'\n').toStdString();
    // The install had ended before the dev server started, and what it left running with it.
    EXPECT_EQ(stateOf(fromProject).first, '-');
    EXPECT_EQ(stateOf(fromPackage).first, '-');
    EXPECT_EQ(app().run().status, RunStatus::running);

    app().stopRun();
    EXPECT_TRUE(stopEnded());
    QCoro::waitFor(app().shutdown());
    EXPECT_TRUE(noneMarked()) << processesWithEnvironment(mark).size() << " left";
    EXPECT_TRUE(nothingLeft());
}
