// The run page in the real window: a real dev server started from the Run button, its page's
// script error listed, Auto-fix through the right pane's command-line tool (the fake codex),
// which repairs the page, the issue gone after the reload, and Stop freeing the port.

#include "AppSettings.h"
#include "EmptyState.h"
#include "FakeCli.h"
#include "ProcessGroup.h"
#include "QtPrinters.h"
#include "RunPreviewArea.h"
#include "RunView.h"
#include "UiFixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpSocket>

using namespace tv;
using namespace tv::test;

namespace {

const QByteArray kBrokenPage =
    "<!doctype html><html><body><h1>Counter</h1><script>startCounter()</script></body></html>";
const QString kFixedPage = "<!doctype html><html><body><h1>Counter</h1><script>function startCounter() {} "
                           "startCounter()</script></body></html>";

bool portOpen(quint16 port) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(tv::test::kWaitMs);
}

class RunInWindow : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_TRUE(fake.isValid());
        // The fake tools first, then the machine's node, npm and python.
        PathResolver::overrideForTesting(EnvMap{}, fake.binDir() + QStringLiteral(":") + qEnvironmentVariable("PATH"));
        editSettings([](AppSettings& s) {
            s.language = Lang::en;
            s.proxyMode = ProxyMode::none;
            s.backend(Lane::slave) = Backend::codex;
            s.storedConnectMethod[Lane::slave] = ConnectMethod::app;
        });
        ui().setLang(Lang::en);
        project = QFileInfo(makeDir(QStringLiteral("project"))).canonicalFilePath();
    }
    void TearDown() override {
        if (controller)
            app().stopRun();
        ProcessGroup::stopAllTracked(500, 1000);
        UiFixture::TearDown();
    }

    static bool have(const char* tool) { return !QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(); }

    // Opens the project through the sidebar's chooser and goes to the run page.
    ui::RunView* openRunPage() {
        desktop.folderAnswer = project;
        root();
        click(find<QWidget>(&host(), "sidebar.newProject"));
        EXPECT_TRUE(waitFor([&] { return app().project().cwd == project; }));
        click(find<QWidget>(&host(), "sidebar.run"));
        settle();
        auto* page = host().findChild<ui::RunView*>();
        EXPECT_TRUE(page);
        EXPECT_TRUE(waitFor([&] { return app().run().plan.has_value(); }));
        settle();
        return page;
    }

    // Run, the error listed, Auto-fix through the fake tool, the issue gone, Stop frees the port.
    void runFixAndStop(ui::RunView* page) {
        QPushButton* run = find<QPushButton>(page, "run.run");
        ASSERT_TRUE(run);
        click(run);
        ASSERT_TRUE(waitFor([&] { return app().run().url.has_value() || app().run().status == RunStatus::failed; }))
            << app().run().logs.join(u'\n').toStdString();
        ASSERT_EQ(app().run().status, RunStatus::running) << app().run().message.toStdString();
        const quint16 port = quint16(QUrl(*app().run().url).port());
        EXPECT_TRUE(page->showLogs());

        // The page's script error reaches the issues bar.
        ASSERT_TRUE(waitFor([&] { return !app().runIssues().isEmpty(); }));
        settle();
        auto* count = find<QLabel>(page, "issues.count");
        ASSERT_TRUE(count);
        EXPECT_EQ(count->text(), "Found 1 runtime issue(s)");
        EXPECT_EQ(app().runIssues()[0].kind, RunIssueKind::js);
        EXPECT_TRUE(app().runIssues()[0].message.contains("startCounter is not defined"))
            << app().runIssues()[0].message.toStdString();

        // The right pane's tool rewrites the page; the preview reloads and reports nothing more.
        fake.push({.tool = QStringLiteral("codex"),
                   .files = {{pageFile, kFixedPage}},
                   .stdoutLines = {FakeCli::codexThreadStarted(QStringLiteral("T-1")),
                                   FakeCli::codexMessage(QStringLiteral("Defined startCounter."))}});
        probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
        settle();
        const int token = page->reloadToken();
        QPushButton* fix = find<QPushButton>(page, "issues.autoFix");
        ASSERT_TRUE(fix);
        click(fix);
        ASSERT_TRUE(waitFor([&] { return app().healing(); }));
        ASSERT_TRUE(waitFor([&] { return !app().healing(); }));
        ASSERT_EQ(fake.calls().size(), 1);
        EXPECT_TRUE(fake.calls()[0].input.contains("startCounter is not defined"));
        EXPECT_GT(page->reloadToken(), token);
        EXPECT_TRUE(app().runIssues().isEmpty());
        bool allClear = false;
        for (const ChatMessage& m : app().codexMessages())
            allClear |= m.text == QStringLiteral("✅ Auto-fix complete — no runtime errors detected.");
        EXPECT_TRUE(allClear);
        EXPECT_FALSE(shown(host().findChild<QWidget*>("run.issuesBar")));

        click(find<QPushButton>(page, "run.stop"));
        EXPECT_EQ(app().run().status, RunStatus::stopped);
        EXPECT_TRUE(waitFor([&] { return !portOpen(port); }));
        settle();
        EXPECT_FALSE(page->webView());
    }

    FakeCli fake;
    QString project;
    QString pageFile = QStringLiteral("index.html"); // what the tool rewrites
};

} // namespace

TEST_F(RunInWindow, NodeProjectRunsIsFixedAndStops) {
    if (!have("node") || !have("npm"))
        GTEST_SKIP() << "node and npm are not installed";
    ASSERT_TRUE(writeFile(project + "/package.json",
                          R"({"name":"counter","version":"1.0.0","scripts":{"dev":"node server.js"}})"));
    QDir(project).mkdir("node_modules");
    ASSERT_TRUE(writeFile(project + "/server.js", R"(
const http = require('http');
const fs = require('fs');
const path = require('path');
const server = http.createServer((req, res) => {
  if (req.url !== '/') { res.writeHead(404); res.end(); return; }
  res.writeHead(200, {'Content-Type': 'text/html', 'Cache-Control': 'no-store'});
  res.end(fs.readFileSync(path.join(__dirname, 'index.html')));
});
server.listen(0, '127.0.0.1', () => console.log('  Local: http://localhost:' + server.address().port + '/'));
)"));
    ASSERT_TRUE(writeFile(project + "/index.html", kBrokenPage));
    ui::RunView* page = openRunPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(app().run().plan.has_value());
    ASSERT_EQ(app().run().plan->kind, ProjectRunner::PlanKind::node);
    runFixAndStop(page);
}

TEST_F(RunInWindow, PythonProjectRunsIsFixedAndStops) {
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // A page named index.html would make the folder a static site: the server reads counter.html.
    ASSERT_TRUE(writeFile(project + "/app.py", R"(
import http.server, os
here = os.path.dirname(os.path.abspath(__file__))
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/":
            self.send_response(404)
            self.end_headers()
            return
        with open(os.path.join(here, "counter.html"), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Page)
print("Serving on http://127.0.0.1:%d/" % server.server_port, flush=True)
server.serve_forever()
)"));
    ASSERT_TRUE(writeFile(project + "/counter.html", kBrokenPage));
    pageFile = QStringLiteral("counter.html");
    ui::RunView* page = openRunPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(app().run().plan.has_value());
    ASSERT_EQ(app().run().plan->kind, ProjectRunner::PlanKind::python);
    runFixAndStop(page);
}

// An install the machine's npm refuses (this project's "engines" asks for a node that no machine
// has, and npm is told to hold to it; nothing goes to the network): npm's current "npm error"
// lines reach the issues bar, and the preview says the install failed instead of promising it.
TEST_F(RunInWindow, FailedInstallByTheMachinesNpmIsListedAndShownInThePreview) {
    if (!have("node") || !have("npm"))
        GTEST_SKIP() << "node and npm are not installed";
    ASSERT_TRUE(
        writeFile(project + "/package.json",
                  R"({"name":"old-engine","version":"1.0.0","scripts":{"dev":"node -e 0"},"engines":{"node":"<1"}})"));
    ASSERT_TRUE(writeFile(project + "/.npmrc", "engine-strict=true\nupdate-notifier=false\naudit=false\nfund=false\n"));
    ui::RunView* page = openRunPage();
    ASSERT_TRUE(page);
    ASSERT_TRUE(app().run().plan && app().run().plan->needsInstall);
    auto* ready = findAny<ui::EmptyState>(page, "preview.planReady");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->subtitleLabel()->text(), "First run auto-installs dependencies — it may take a moment.");

    click(find<QPushButton>(page, "run.run"));
    ASSERT_TRUE(waitFor([&] { return app().run().status == RunStatus::failed; }))
        << app().run().logs.join(u'\n').toStdString();
    settle();
    EXPECT_EQ(app().run().message, "Dependency install failed — see the log.");
    QStringList issues;
    for (const RunIssue& i : app().runIssues()) {
        EXPECT_EQ(i.kind, RunIssueKind::build) << i.message.toStdString();
        issues << i.message;
    }
    EXPECT_TRUE(issues.contains("npm error code EBADENGINE")) << issues.join(u'\n').toStdString();
    EXPECT_TRUE(shown(host().findChild<QWidget*>("run.issuesBar")));
    EXPECT_EQ(page->preview()->currentCase(), ui::run::PreviewCase::planReady);
    EXPECT_EQ(ready->subtitleLabel()->text(), "Dependency install failed — see the log.");
}
