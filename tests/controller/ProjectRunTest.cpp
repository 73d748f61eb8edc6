#include "ControllerFixture.h"
#include "PathResolver.h"
#include "ProcStat.h"
#include "ProcessGroup.h"
#include "RunOutput.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

using namespace tv;
using tv::test::ControllerFixture;
using tv::test::hostPid;
using tv::test::pidWords;
using tv::test::readFile;
using tv::test::waitFor;
using tv::test::writeFile;

namespace {

const QString kEsc = QString(QChar(0x1B));

TEST(RunOutputTest, EscapesAreStrippedAndOnlyRealLocalAddressesCount) {
    struct Case {
        const char* name;
        QString line;
        QString cleaned;
        std::optional<QString> address;
    };
    const QList<Case> cases = {
        {"coloured any-address server, closing punctuation",
         kEsc + "[32m  ➜  Local:   " + kEsc + "[1mhttp://0.0.0.0:5173/" + kEsc + "[22m)." + kEsc + "[0m",
         "  ➜  Local:   http://0.0.0.0:5173/).", QStringLiteral("http://localhost:5173/")},
        {"loopback number without a path", "Listening on http://127.0.0.1:8000", "Listening on http://127.0.0.1:8000",
         QStringLiteral("http://127.0.0.1:8000")},
        {"quoted address", "open 'https://localhost:3000/app?x=1'", "open 'https://localhost:3000/app?x=1'",
         QStringLiteral("https://localhost:3000/app?x=1")},
        {"first of two", "http://localhost:3000/ or http://localhost:4000/",
         "http://localhost:3000/ or http://localhost:4000/", QStringLiteral("http://localhost:3000/")},
        {"user part names another host", "http://localhost@evil.example/x", "http://localhost@evil.example/x",
         std::nullopt},
        {"user part with a port", "http://localhost:5173@evil.example/", "http://localhost:5173@evil.example/",
         std::nullopt},
        {"longer host name", "http://localhost.evil.example/", "http://localhost.evil.example/", std::nullopt},
        {"longer number", "http://127.0.0.1.evil.example/", "http://127.0.0.1.evil.example/", std::nullopt},
        {"a bad one, then a good one", "http://localhost@evil.example/ http://localhost:8080",
         "http://localhost@evil.example/ http://localhost:8080", QStringLiteral("http://localhost:8080")},
        {"host compared with case", "http://LOCALHOST:3000/", "http://LOCALHOST:3000/", std::nullopt},
        {"other escape forms", kEsc + "[?25l" + kEsc + "[2K" + "ready", "ready", std::nullopt},
        {"no address", "compiled in 20 ms", "compiled in 20 ms", std::nullopt},
        // The address is kept as the server printed it, not in a re-encoded form.
        {"kept as printed", "Local: http://localhost:5173/café/?q=a|b&r=%7e",
         "Local: http://localhost:5173/café/?q=a|b&r=%7e", QStringLiteral("http://localhost:5173/café/?q=a|b&r=%7e")},
        {"ends at any kind of space", QStringLiteral("at http://localhost:3000/\u00a0(ready)"),
         QStringLiteral("at http://localhost:3000/\u00a0(ready)"), QStringLiteral("http://localhost:3000/")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cleaned = RunOutput::stripEscapes(c.line);
        EXPECT_EQ(cleaned, c.cleaned);
        EXPECT_EQ(RunOutput::localAddress(cleaned), c.address);
    }
}

// Whether something accepts connections on the loopback port.
bool portOpen(quint16 port) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(tv::test::kWaitMs);
}

int httpGet(const QString& url) {
    QNetworkAccessManager nam;
    nam.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(url)));
    if (!tv::test::waitForSignal(reply, &QNetworkReply::finished))
        return -1;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}

quint16 portOf(const std::optional<QString>& url) { return url ? quint16(QUrl(*url).port()) : 0; }

class Runs : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        fakeBin = makeDir(QStringLiteral("fakebin"));
        project = makeDir(QStringLiteral("project"));
        // Never the real login shell: the search path is the fakes, then what the tests run with.
        usePath(fakeBin + QStringLiteral(":") + qEnvironmentVariable("PATH"));
        // A package install of a project without dependencies then needs no network.
        setEnv("npm_config_audit", "false");
        setEnv("npm_config_fund", "false");
        setEnv("npm_config_update_notifier", "false");
        setEnv("npm_config_offline", "true");
        editSettings([](AppSettings& s) { s.language = Lang::en; });
        probe().setProjectInfo({project, QStringLiteral("project")});
    }
    void TearDown() override {
        if (controller)
            app().stopRun();
        ProcessGroup::stopAllTracked(500, 1000);
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        ControllerFixture::TearDown();
    }

    void usePath(const QString& path) { PathResolver::overrideForTesting(EnvMap{}, path); }
    void detect() { QCoro::waitFor(app().detectRunPlan()); }
    // A fake tool on the search path.
    void fake(const QString& name, const QByteArray& body) {
        const QString path = fakeBin + QLatin1Char('/') + name;
        ASSERT_TRUE(writeFile(path, "#!/bin/sh\n" + body));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void nodeProject(const QByteArray& devScript) {
        ASSERT_TRUE(
            writeFile(project + QStringLiteral("/package.json"),
                      "{\"name\":\"fixture\",\"version\":\"1.0.0\",\"scripts\":{\"dev\":\"" + devScript + "\"}}"));
    }
    bool settled() {
        return waitFor([this] { return !probe().runTask(); });
    }
    static std::optional<QString> which(const QString& tool) {
        const QString found = QStandardPaths::findExecutable(tool);
        return found.isEmpty() ? std::nullopt : std::optional<QString>(found);
    }

    QString fakeBin, project;
};

} // namespace

TEST_F(Runs, LogKeepsTheNewestLinesAndBuildErrorsBecomeIssues) {
    auto p = probe();
    QSignalSpy appended(&app(), &AppController::runLogAppended);
    QSignalSpy reset(&app(), &AppController::runLogsReset);
    for (int i = 0; i <= 800; ++i)
        p.appendLog(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(app().run().logs.size(), 800);
    // Each line is announced on its own; the whole log is never announced as replaced.
    ASSERT_EQ(appended.count(), 801);
    EXPECT_EQ(appended.last().at(0).toString(), QStringLiteral("line 800"));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(app().run().logs.first(), QStringLiteral("line 1"));
    EXPECT_EQ(app().run().logs.last(), QStringLiteral("line 800"));

    p.appendLog(QStringLiteral("  Module not found: Error: Can't resolve './x'  "));
    p.appendLog(QStringLiteral("  Module not found: Error: Can't resolve './x'  "));
    p.appendLog(QStringLiteral("Found 0 errors. Watching for file changes."));
    ASSERT_EQ(app().runIssues().size(), 1);
    EXPECT_EQ(app().runIssues()[0].kind, RunIssue::Kind::build);
    EXPECT_EQ(app().runIssues()[0].message, QStringLiteral("Module not found: Error: Can't resolve './x'"));
    EXPECT_EQ(app().runIssues()[0].id, QStringLiteral("build|Module not found: Error: Can't resolve './x'"));
}

TEST_F(Runs, IssuesAreTrimmedCutDedupedAndCapped) {
    const QString flag = QStringLiteral("🇨🇳"); // one character, four code units
    QString shared;
    for (int i = 0; i < 160; ++i)
        shared += flag;
    struct Step {
        RunIssue::Kind kind;
        QString message;
    };
    const QList<Step> steps = {
        {RunIssue::Kind::js, QStringLiteral(" \n\t ")},                    // ignored
        {RunIssue::Kind::js, shared + QStringLiteral(" first tail")},      // kept, cut to 600 below
        {RunIssue::Kind::js, shared + QStringLiteral(" other tail")},      // same first 160: same issue
        {RunIssue::Kind::console, shared + QStringLiteral(" other tail")}, // other kind: new issue
        {RunIssue::Kind::resource, QString(1000, QLatin1Char('a'))},
    };
    for (const Step& s : steps)
        app().addRunIssue(s.kind, s.message);
    ASSERT_EQ(app().runIssues().size(), 3);
    EXPECT_EQ(app().runIssues()[0].id, QStringLiteral("js|") + shared);
    EXPECT_EQ(app().runIssues()[0].message, shared + QStringLiteral(" first tail"));
    EXPECT_EQ(app().runIssues()[1].kind, RunIssue::Kind::console);
    EXPECT_EQ(app().runIssues()[2].message, QString(600, QLatin1Char('a')));

    QString longFlags;
    for (int i = 0; i < 700; ++i)
        longFlags += flag;
    app().setRunIssues({});
    app().addRunIssue(RunIssue::Kind::blank, QStringLiteral("\n") + longFlags + QStringLiteral("\n"));
    ASSERT_EQ(app().runIssues().size(), 1);
    EXPECT_EQ(app().runIssues()[0].message.size(), 600 * flag.size()); // never half a character

    app().setRunIssues({});
    for (int i = 0; i < 51; ++i)
        app().addRunIssue(RunIssue::Kind::promise, QStringLiteral("problem %1").arg(i));
    ASSERT_EQ(app().runIssues().size(), 50);
    EXPECT_EQ(app().runIssues().first().message, QStringLiteral("problem 1"));
    EXPECT_EQ(app().runIssues().last().message, QStringLiteral("problem 50"));
}

TEST_F(Runs, StaticPageIsPreviewedWithoutAProcess) {
    ASSERT_TRUE(writeFile(project + QStringLiteral("/public/index.html"), "<p>hi</p>"));
    app().addRunIssue(RunIssue::Kind::js, QStringLiteral("old"));
    probe().appendLog(QStringLiteral("old line"));
    detect();
    ASSERT_TRUE(app().run().plan);
    const qint64 gen = app().runGen();

    QSignalSpy reset(&app(), &AppController::runLogsReset);
    app().startRun();
    EXPECT_EQ(app().run().status, RunStatus::running);
    EXPECT_EQ(app().run().message, QStringLiteral("Static page — previewing directly."));
    EXPECT_TRUE(app().run().logs.isEmpty());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_FALSE(probe().runTask());
    EXPECT_EQ(app().runGen(), gen);
    EXPECT_EQ(app().runIssues().size(), 1);
    EXPECT_EQ(app().runPreviewURL(), QUrl::fromLocalFile(project + QStringLiteral("/public/index.html")));

    app().stopRun();
    EXPECT_EQ(app().run().status, RunStatus::stopped);
    EXPECT_EQ(app().run().message, QStringLiteral("Stopped."));
}

TEST_F(Runs, NothingToRunOrNothingToRunItWith) {
    app().startRun(); // no plan yet
    EXPECT_EQ(app().run().status, RunStatus::idle);

    nodeProject("node server.js");
    usePath(fakeBin); // neither npm nor anything else
    detect();
    ASSERT_TRUE(app().run().plan);
    ASSERT_FALSE(app().run().plan->bin);
    app().startRun();
    EXPECT_EQ(app().run().status, RunStatus::failed);
    EXPECT_EQ(app().run().message,
              QStringLiteral("Couldn't find the command to run (npm / python). Install it and retry."));
    EXPECT_FALSE(probe().runTask());

    probe().setProjectInfo({});
    app().startRun();
    EXPECT_EQ(app().run().status, RunStatus::failed);
}

// A fake npm: "install" prints and exits with $1 of the case, "run" plays the case's dev script.
TEST_F(Runs, InstallThenStartWithFakePackageManager) {
    struct Case {
        const char* name;
        QByteArray install; // body of the install branch
        QByteArray dev;     // body of the run branch
        RunStatus status;
        QString message;
        QStringList logs;
        bool started;
        QStringList issues;
    };
    const QString esc = kEsc;
    const QList<Case> cases = {
        {"install fails: never started",
         "echo 'added 0 packages'; echo 'npm ERR! code E404' >&2; exit 1",
         "exit 0",
         RunStatus::failed,
         "Dependency install failed — see the log.",
         {"$ npm install", "added 0 packages", "npm ERR! code E404"},
         false,
         {"npm ERR! code E404"}},
        {"dev server with its address",
         "echo 'added 0 packages'",
         "printf '\\033[32mready\\033[0m\\n'; echo '  Local: http://0.0.0.0:5173/).'; echo 'later http://localhost:9/'; exec sleep 30",
         RunStatus::running,
         "Running: http://localhost:5173/",
         {"$ npm install", "added 0 packages", "$ npm run dev", "ready", "  Local: http://0.0.0.0:5173/).",
          "later http://localhost:9/"},
         true,
         {}},
        {"address on standard error",
         "true",
         "echo 'Running on http://127.0.0.1:5000' >&2; exec sleep 30",
         RunStatus::running,
         "Running: http://127.0.0.1:5000",
         {"$ npm install", "$ npm run dev", "Running on http://127.0.0.1:5000"},
         true,
         {}},
        {"finishes by itself",
         "true",
         "echo done",
         RunStatus::stopped,
         "Finished.",
         {"$ npm install", "$ npm run dev", "done"},
         true,
         {}},
        {"fails with a build error",
         "true",
         "echo 'Module not found: x' >&2; exit 3",
         RunStatus::failed,
         "Exit code 3 — see the log.",
         {"$ npm install", "$ npm run dev", "Module not found: x"},
         true,
         {"Module not found: x"}},
    };
    nodeProject("vite");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString argv = fakeBin + QStringLiteral("/argv");
        QFile::remove(argv);
        fake(QStringLiteral("npm"), "echo \"$@\" >> '" + argv.toUtf8() + "'\ncase \"$1\" in\n  install) " + c.install +
                                        ";;\n  run) " + c.dev + ";;\nesac\n");
        detect();
        ASSERT_TRUE(app().run().plan && app().run().plan->needsInstall);
        app().startRun();
        if (c.status == RunStatus::running)
            ASSERT_TRUE(waitFor([&] { return app().run().logs == c.logs && app().run().message == c.message; }))
                << app().run().logs.join(u'|').toStdString();
        else
            ASSERT_TRUE(settled());
        EXPECT_EQ(app().run().status, c.status);
        EXPECT_EQ(app().run().message, c.message);
        EXPECT_EQ(app().run().logs, c.logs);
        QStringList issues;
        for (const RunIssue& i : app().runIssues())
            issues << i.message;
        EXPECT_EQ(issues, c.issues);
        const QString calls = QString::fromUtf8(readFile(argv));
        EXPECT_EQ(calls.contains(QStringLiteral("run dev")), c.started) << calls.toStdString();
        if (c.status == RunStatus::running) {
            EXPECT_EQ(app().run().url, c.message.mid(QStringLiteral("Running: ").size()));
            const TaskHandlePtr task = probe().runTask();
            QSignalSpy changes(&app(), &AppController::runChanged);
            app().startRun(); // already running: nothing new
            EXPECT_EQ(probe().runTask(), task);
            EXPECT_EQ(changes.count(), 0);
            tv::test::drainEvents();
            EXPECT_EQ(QString::fromUtf8(readFile(argv)).count(QStringLiteral("run dev")), 1);
            app().stopRun();
            EXPECT_EQ(app().run().status, RunStatus::stopped);
            EXPECT_FALSE(app().run().url);
        }
    }
}

TEST_F(Runs, StopDuringInstallEndsItAndShowsNothingMoreOfIt) {
    const QString pidFile = fakeBin + QStringLiteral("/pid");
    fake(QStringLiteral("npm"), "case \"$1\" in\n  install)\n    trap 'echo after-stop; exit 0' TERM\n    echo " +
                                    pidWords("$$") + " > '" + pidFile.toUtf8() +
                                    "'\n    echo installing\n    while :; do sleep 0.05; done;;\n"
                                    "  run) echo started;;\nesac\n");
    nodeProject("vite");
    detect();
    app().startRun();
    ASSERT_TRUE(waitFor([&] { return app().run().logs.contains(QStringLiteral("installing")); }));
    EXPECT_EQ(app().run().status, RunStatus::installing);
    EXPECT_EQ(app().run().message, QStringLiteral("Installing dependencies (first run is slow)…"));
    const qint64 pid = hostPid(readFile(pidFile));
    ASSERT_GT(pid, 0);
    editSettings([](AppSettings& s) { s.language = Lang::zh; });

    app().stopRun();
    EXPECT_EQ(app().run().status, RunStatus::stopped);
    EXPECT_EQ(app().run().message, QStringLiteral("已停止。"));
    EXPECT_FALSE(probe().runTask());
    EXPECT_TRUE(waitFor([&] { return !ProcessGroup::isAlive(pid); }));
    // Once the run's work has ended, nothing of the stopped install can reach the run.
    EXPECT_TRUE(waitFor([&] { return probe().tasks().live() == 0; }));
    EXPECT_EQ(app().run().logs, (QStringList{QStringLiteral("$ npm install"), QStringLiteral("installing")}));
    EXPECT_EQ(app().run().status, RunStatus::stopped);
    EXPECT_EQ(app().run().message, QStringLiteral("已停止。"));
}

TEST_F(Runs, MessagesKeepTheLanguageTheRunStartedIn) {
    fake(QStringLiteral("npm"), "case \"$1\" in\n  run) echo ready; exec sleep 30;;\nesac\n");
    nodeProject("vite");
    QDir().mkpath(project + QStringLiteral("/node_modules"));
    detect();
    app().startRun();
    editSettings([](AppSettings& s) { s.language = Lang::zh; });
    ASSERT_TRUE(waitFor([&] { return app().run().status == RunStatus::running; }));
    EXPECT_EQ(app().run().message, QStringLiteral("Running…"));
    EXPECT_EQ(app().run().logs, (QStringList{QStringLiteral("$ npm run dev"), QStringLiteral("ready")}));
}

// ---- real tools -------------------------------------------------------------------------------

TEST_F(Runs, NodeDevServerInstallsStartsServesAndStopFreesItsPort) {
    if (!which(QStringLiteral("node")) || !which(QStringLiteral("npm")))
        GTEST_SKIP() << "node and npm are not installed";
    nodeProject("node server.js");
    ASSERT_TRUE(writeFile(project + QStringLiteral("/server.js"), R"(
const http = require('http');
const server = http.createServer((req, res) => { res.writeHead(200); res.end('hello'); });
server.listen(0, '127.0.0.1', () => {
  console.log('\x1b[32m  ➜  Local:\x1b[0m   \x1b[36mhttp://localhost:' + server.address().port + '/\x1b[0m');
});
)"));
    detect();
    ASSERT_TRUE(app().run().plan && app().run().plan->needsInstall);
    app().startRun();
    ASSERT_TRUE(waitFor([&] { return app().run().url.has_value() || !probe().runTask(); }))
        << app().run().logs.join(u'\n').toStdString();
    ASSERT_EQ(app().run().status, RunStatus::running) << app().run().message.toStdString();
    const quint16 port = portOf(app().run().url);
    EXPECT_EQ(*app().run().url, QStringLiteral("http://localhost:%1/").arg(port));
    EXPECT_EQ(app().run().message, QStringLiteral("Running: http://localhost:%1/").arg(port));
    EXPECT_EQ(app().run().logs.first(), QStringLiteral("$ npm install"));
    EXPECT_TRUE(app().run().logs.contains(QStringLiteral("$ npm run dev")));
    EXPECT_TRUE(app().run().logs.contains(QStringLiteral("  ➜  Local:   http://localhost:%1/").arg(port)));
    for (const QString& line : app().run().logs)
        EXPECT_FALSE(line.contains(kEsc)) << line.toStdString();
    EXPECT_EQ(httpGet(QStringLiteral("http://127.0.0.1:%1/").arg(port)), 200);

    // npm runs the server through a shell: the stop must reach the grandchild that holds the port.
    app().stopRun();
    EXPECT_EQ(app().run().status, RunStatus::stopped);
    EXPECT_TRUE(waitFor([&] { return !portOpen(port); }));
}

TEST_F(Runs, PythonServersAreRunningWithTheirAddress) {
    if (!which(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 is not installed";
    struct Case {
        const char* name;
        QByteArray app;
        QString host;
    };
    const QList<Case> cases = {
        // A development server that reports on standard error, like Flask's.
        {"address on standard error", R"(
import http.server, sys
server = http.server.HTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
sys.stderr.write(" * Running on http://127.0.0.1:%d\n" % server.server_port)
server.serve_forever()
)",
         QStringLiteral("127.0.0.1")},
        // The standard library's server prints its address without flushing into the pipe.
        {"python3 -m http.server", R"(
import runpy, sys
sys.argv = ["http.server", "0", "--bind", "127.0.0.1"]
runpy.run_module("http.server", run_name="__main__")
)",
         QStringLiteral("127.0.0.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(project + QStringLiteral("/app.py"), c.app));
        detect();
        ASSERT_TRUE(app().run().plan);
        ASSERT_EQ(app().run().plan->label, QStringLiteral("python app.py"));
        app().startRun();
        ASSERT_TRUE(waitFor([&] { return app().run().url.has_value() || !probe().runTask(); }))
            << app().run().logs.join(u'\n').toStdString();
        EXPECT_EQ(app().run().status, RunStatus::running) << app().run().message.toStdString();
        const quint16 port = portOf(app().run().url);
        ASSERT_GT(port, 0);
        EXPECT_EQ(QUrl(*app().run().url).host(), c.host);
        EXPECT_EQ(httpGet(*app().run().url), 200);
        app().stopRun();
        EXPECT_TRUE(waitFor([&] { return !portOpen(port); }));
    }
}

TEST_F(Runs, FailingScriptFailsWithItsExitCodeAndTheBuildError) {
    if (!which(QStringLiteral("node")) || !which(QStringLiteral("npm")))
        GTEST_SKIP() << "node and npm are not installed";
    nodeProject("node build.js");
    QDir().mkpath(project + QStringLiteral("/node_modules"));
    ASSERT_TRUE(
        writeFile(project + QStringLiteral("/build.js"),
                  "console.error(\"Module not found: Error: Can't resolve './missing'\");\nprocess.exit(2);\n"));
    detect();
    ASSERT_FALSE(app().run().plan->needsInstall);
    app().startRun();
    ASSERT_TRUE(settled());
    EXPECT_EQ(app().run().status, RunStatus::failed);
    EXPECT_EQ(app().run().message, QStringLiteral("Exit code 2 — see the log."));
    EXPECT_EQ(app().run().logs.first(), QStringLiteral("$ npm run dev"));
    ASSERT_FALSE(app().runIssues().isEmpty());
    EXPECT_EQ(app().runIssues()[0].kind, RunIssue::Kind::build);
    EXPECT_EQ(app().runIssues()[0].message, QStringLiteral("Module not found: Error: Can't resolve './missing'"));
}

TEST_F(Runs, OpeningAnotherFolderOrShuttingDownEndsTheDevServer) {
    if (!which(QStringLiteral("node")) || !which(QStringLiteral("npm")))
        GTEST_SKIP() << "node and npm are not installed";
    nodeProject("node server.js");
    QDir().mkpath(project + QStringLiteral("/node_modules"));
    ASSERT_TRUE(writeFile(project + QStringLiteral("/server.js"),
                          "const s = require('http').createServer((q, r) => r.end('ok'));\n"
                          "s.listen(0, '127.0.0.1', () => console.log('http://127.0.0.1:' + s.address().port));\n"));
    const QString other = makeDir(QStringLiteral("other"));
    struct Row {
        const char* name;
        std::function<void()> act;
    };
    const Row rows[] = {
        {"open another folder", [&] { app().setProject(QUrl::fromLocalFile(other)); }},
        {"shutdown", [&] { QCoro::waitFor(app().shutdown()); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe().setProjectInfo({project, QStringLiteral("project")});
        detect();
        // The read the last folder change started may still be under way and make this one stale:
        // the plan is there once either read is done.
        ASSERT_TRUE(waitFor([&] { return app().run().plan.has_value(); }));
        app().startRun();
        ASSERT_TRUE(waitFor([&] { return app().run().url.has_value(); }));
        const quint16 port = portOf(app().run().url);
        ASSERT_TRUE(portOpen(port));
        r.act();
        EXPECT_TRUE(waitFor([&] { return !portOpen(port); }));
        EXPECT_FALSE(probe().runTask());
    }
}

// A copy of the program without its helper beside it: Run names the helper and the folder it was
// looked for in, in the window's language, and blames nothing on the project's tools.
TEST_F(Runs, AMissingSupervisorIsNamedNotTheProjectsTool) {
    const QString folder = makeDir(QStringLiteral("only-the-program"));
    struct Override {
        explicit Override(const QString& path) { ProcessGroup::overrideSupervisorForTesting(path); }
        ~Override() { ProcessGroup::overrideSupervisorForTesting(std::nullopt); }
    } missing(folder + QStringLiteral("/tessarvelon-supervisor"));
    fake(QStringLiteral("npm"), "echo should-not-run\n");
    nodeProject("vite");
    QDir(project).mkdir(QStringLiteral("node_modules"));
    detect();
    ASSERT_TRUE(app().run().plan && app().run().plan->bin);
    const QString npm = *app().run().plan->bin;
    const std::pair<Lang, QString> cases[] = {
        {Lang::en, "Can't start " + npm +
                       ": Tessarvelon's helper program tessarvelon-supervisor is missing (looked for it in " + folder +
                       "). It must be in the same folder as Tessarvelon."},
        {Lang::zh, "无法启动 " + npm + "：找不到 Tessarvelon 的辅助程序 tessarvelon-supervisor（在 " + folder +
                       " 中查找过）。它必须和 Tessarvelon 放在同一个文件夹里。"},
    };
    for (const auto& [lang, text] : cases) {
        editSettings([lang](AppSettings& s) { s.language = lang; });
        app().startRun();
        ASSERT_TRUE(settled());
        EXPECT_EQ(app().run().status, RunStatus::failed);
        EXPECT_EQ(app().run().message, text);
        EXPECT_FALSE(app().run().logs.contains(QStringLiteral("should-not-run")));
    }
}

// A dev script that freezes its supervisor and ignores SIGTERM: the quit still ends (it waited for
// the run for ever before), and nothing of the run is left.
TEST_F(Runs, TheQuitEndsARunThatFrozeItsSupervisor) {
    const QString pids = fakeBin + QStringLiteral("/pids");
    fake(QStringLiteral("npm"),
         "trap '' TERM\necho " + pidWords("$$") + " >> '" + pids.toUtf8() +
             "'\nsh -c \"trap '' TERM; echo \\$\\$ \\$(readlink /proc/\\$\\$/ns/pid) >> '" + pids.toUtf8() +
             "'; exec sleep 300\" &\nkill -STOP $PPID\necho frozen\nwhile :; do sleep 1; done\n");
    nodeProject("vite");
    QDir(project).mkdir(QStringLiteral("node_modules"));
    detect();
    app().startRun();
    ASSERT_TRUE(waitFor([&] { return app().run().logs.contains(QStringLiteral("frozen")); }))
        << app().run().logs.join(u'\n').toStdString();
    QList<qint64> run;
    ASSERT_TRUE(waitFor([&] {
        run.clear();
        for (const QByteArray& line : readFile(pids).split('\n'))
            if (const qint64 pid = hostPid(line); pid > 0)
                run << pid;
        return run.size() == 2;
    }));
    ASSERT_NE(run[0], run[1]);
    QCoro::waitFor(app().shutdown());
    EXPECT_FALSE(probe().runTask());
    for (qint64 pid : run)
        EXPECT_TRUE(waitFor([pid] { return !ProcessGroup::processAlive(pid); })) << pid;
}
