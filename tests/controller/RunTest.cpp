#include "ControllerFixture.h"
#include "ProcStat.h"
#include "ProcessGroup.h"
#include "RunOutput.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {
class RunPlan : public ControllerFixture {};

RunState stateWith(RunStatus status) {
    RunState s;
    s.status = status;
    s.plan = ProjectRunner::Plan{ProjectRunner::PlanKind::staticSite, "index.html", std::nullopt, {}, std::nullopt, false,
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
        // As the application is: what a run leaves behind when its parent dies comes to us.
        ASSERT_TRUE(ProcessGroup::becomeSubreaper());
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
    bool logHas(const QString& line, int ms = 15000) {
        return waitFor([&] { return app().run().logs.contains(line); }, ms);
    }

    QString fakeBin, project;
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
            if (const qint64 pid = line.toLongLong(); pid > 0)
                helpers << pid;
        ASSERT_EQ(helpers.size(), 3);
        // "$!" comes before setsid has run.
        for (qint64 pid : helpers)
            ASSERT_TRUE(waitFor([&] { return liveSessions().contains(pid); })) << "in a session of its own: " << pid;

        r.stop();
        auto nothingLeft = [&] { return goneWithTheirSessions(helpers); };
        if (r.waits)
            EXPECT_TRUE(nothingLeft());
        EXPECT_TRUE(waitFor(nothingLeft, ProcessGroup::kStopGraceMs + 5000));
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
        ASSERT_TRUE(logHas(QStringLiteral("after"), 30000));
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
    EXPECT_EQ(app().run().plan->label, doneWhileBWasOpen ? QStringLiteral("python main.py") : QStringLiteral("index.html"));
}
