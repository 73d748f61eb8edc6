// Scenes of the run page: idle with a node plan, nothing to run, installing, a static page running in the
// preview, a node dev server's page in the preview, the issues bar with five issues, the log
// panel, and a failed run.

#include "Scene.h"

#include "RunView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

using namespace tv;
using namespace tv::shots;

namespace {

QString nodeProject(Stage& st) {
    const QString dir = st.makeDir(QStringLiteral("counter-app"));
    put(dir, QStringLiteral("package.json"),
        R"({"name":"counter-app","version":"1.0.0","scripts":{"dev":"vite"},"devDependencies":{"vite":"^5.0.0"}})");
    put(dir, QStringLiteral("index.html"),
        "<!doctype html><div id=\"app\"></div><script type=\"module\" src=\"/main.js\"></script>\n");
    return dir;
}

QString staticProject(Stage& st) {
    const QString dir = st.makeDir(QStringLiteral("homepage"));
    const bool en = st.lang() == Lang::en;
    const QByteArray title = en ? "My little homepage" : "我的个人主页";
    const QByteArray text =
        en ? "Hello! I like hiking, tea and small web pages." : "你好！我喜欢徒步、喝茶和做小网页。";
    put(dir, QStringLiteral("index.html"),
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
        "body{font-family:sans-serif;margin:0;background:#fdf6ec;color:#333}"
        "header{background:#f08a24;color:#fff;padding:40px 48px}h1{margin:0;font-size:34px}"
        "main{padding:32px 48px;font-size:18px}.card{background:#fff;border-radius:12px;padding:20px;margin-top:16px;"
        "box-shadow:0 1px 4px rgba(0,0,0,.1)}</style></head><body><header><h1>" +
            title + "</h1></header><main><p>" + text + "</p><div class=\"card\">" + text +
            "</div></main></body></html>");
    return dir;
}

void showRun(Stage& st, const QString& project) {
    st.openProject(project);
    st.window().root()->setView(ui::MainView::run);
    st.settle(500);
}

QStringList devLog(int count) {
    QStringList lines{QStringLiteral("$ npm install"),
                      QStringLiteral("added 12 packages in 2s"),
                      QStringLiteral("$ npm run dev"),
                      QString(),
                      QStringLiteral("  VITE v5.0.10  ready in 312 ms"),
                      QString(),
                      QStringLiteral("  ➜  Local:   http://localhost:5173/"),
                      QStringLiteral("  ➜  Network: use --host to expose")};
    for (int i = 0; lines.size() < count; ++i)
        lines << QStringLiteral("%1 [vite] page reload src/main.js (x%2)")
                     .arg(QStringLiteral("10:42:%1").arg(10 + i % 50))
                     .arg(i + 1);
    return lines;
}

// A tiny node HTTP server on a free loopback port, owned by the window (so it ends with the
// scene); its address, or nothing when node is missing or does not start.
std::optional<QString> startNodeServer(Stage& st) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        return std::nullopt;
    const bool en = st.lang() == Lang::en;
    const QString page =
        QStringLiteral(
            "<!doctype html><html><head><meta charset=utf-8><title>Counter</title><style>"
            "body{font-family:sans-serif;margin:0;display:flex;align-items:center;justify-content:center;"
            "height:100vh;background:#eef4ff;color:#1d2b4f}main{text-align:center}h1{font-size:30px}"
            "button{font-size:22px;padding:10px 28px;border:0;border-radius:10px;background:#4c6ef5;color:#fff}"
            ".n{font-size:64px;margin:18px 0}</style></head><body><main><h1>%1</h1><div class=n>3</div>"
            "<button>+1</button><p>%2</p></main></body></html>")
            .arg(en ? QStringLiteral("Counter") : QStringLiteral("计数器"),
                 en ? QStringLiteral("Served by the dev server") : QStringLiteral("由开发服务器提供"));
    const QString script =
        QStringLiteral("const page=process.argv[1];require('http').createServer((q,r)=>{r.writeHead(200,"
                       "{'content-type':'text/html; charset=utf-8'});r.end(page)}).listen(0,'127.0.0.1',function()"
                       "{console.log(this.address().port)})");
    auto* server = new QProcess(&st.window());
    server->start(node, {QStringLiteral("-e"), script, page});
    if (!server->waitForStarted(5000) || !server->waitForReadyRead(5000))
        return std::nullopt;
    bool ok = false;
    const int port = QString::fromLatin1(server->readLine()).trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

void setRun(Stage& st, const std::function<void(RunState&)>& change) {
    RunState next = st.app().run();
    change(next);
    st.probe().setRun(next);
    st.settle(200);
}

void openLogs(Stage& st) {
    auto* page = st.window().findChild<ui::RunView*>();
    if (page && !page->showLogs())
        if (auto* logs = page->findChild<QAbstractButton*>(QStringLiteral("run.logs")))
            logs->click();
    st.settle(200);
}

Registrar reg(QStringLiteral("run"), [](SceneList& s) {
    s.add(QStringLiteral("run-no-project"), [](Stage& st) {
        st.window().root()->setView(ui::MainView::run);
        st.settle(300);
    });
    s.add(QStringLiteral("run-idle"), [](Stage& st) { showRun(st, nodeProject(st)); });
    // Nothing runnable: the empty state with its Re-detect button.
    s.add(QStringLiteral("run-nothing"), [](Stage& st) {
        const QString dir = st.makeDir(QStringLiteral("notes"));
        put(dir, QStringLiteral("README.md"), "notes\n");
        showRun(st, dir);
    });
    s.add(QStringLiteral("run-installing"), [](Stage& st) {
        showRun(st, nodeProject(st));
        const bool en = st.lang() == Lang::en;
        setRun(st, [&](RunState& r) {
            r.status = RunStatus::installing;
            r.message = en ? QStringLiteral("Installing dependencies (first run is slow)…")
                           : QStringLiteral("正在安装依赖（首次运行较慢）…");
        });
        st.probe().appendLog(QStringLiteral("$ npm install"));
        st.probe().appendLog(QStringLiteral("npm WARN deprecated inflight@1.0.6"));
        openLogs(st);
    });
    s.add(QStringLiteral("run-static-preview"), [](Stage& st) {
        showRun(st, staticProject(st));
        st.app().startRun();
        st.settle(2500);
    });
    // A node project whose dev server runs: its page in the preview.
    s.add(QStringLiteral("run-node-server"), [](Stage& st) {
        showRun(st, nodeProject(st));
        const std::optional<QString> url = startNodeServer(st);
        if (!url)
            return;
        const bool en = st.lang() == Lang::en;
        for (const QString& line : devLog(8))
            st.probe().appendLog(line);
        setRun(st, [&](RunState& r) {
            r.status = RunStatus::running;
            r.url = *url;
            r.message = (en ? QStringLiteral("Running: ") : QStringLiteral("运行中：")) + *url;
        });
        st.settle(2500);
    });
    s.add(QStringLiteral("run-issues"), [](Stage& st) {
        showRun(st, staticProject(st));
        st.app().startRun();
        st.settle(2000);
        st.app().addRunIssue(RunIssueKind::js, QStringLiteral("Uncaught ReferenceError: startCounter is not defined"));
        st.app().addRunIssue(
            RunIssueKind::resource,
            (st.lang() == Lang::en ? QStringLiteral("Failed to load resource: ") : QStringLiteral("无法加载资源：")) +
                QStringLiteral(
                    "file:///home/me/projects/homepage/assets/images/very-long-folder-name/photo-of-the-mountains.png"));
        st.app().addRunIssue(RunIssueKind::promise,
                             QStringLiteral("TypeError: Failed to fetch\n    at loadWeather (main.js:12:5)"));
        st.app().addRunIssue(RunIssueKind::console, QStringLiteral("weather API key missing 401"));
        st.app().addRunIssue(RunIssueKind::blank, st.lang() == Lang::en
                                                      ? QStringLiteral("The page rendered blank — nothing visible.")
                                                      : QStringLiteral("页面渲染为空白，没有可见内容。"));
        st.settle(300);
    });
    s.add(QStringLiteral("run-log-panel"), [](Stage& st) {
        showRun(st, nodeProject(st));
        const bool en = st.lang() == Lang::en;
        setRun(st, [&](RunState& r) {
            r.status = RunStatus::running;
            r.message = (en ? QStringLiteral("Running: ") : QStringLiteral("运行中：")) +
                        QStringLiteral("http://localhost:5173/");
        });
        for (const QString& line : devLog(40))
            st.probe().appendLog(line);
        openLogs(st);
        st.settle(300);
    });
    s.add(QStringLiteral("run-failed"), [](Stage& st) {
        showRun(st, nodeProject(st));
        const bool en = st.lang() == Lang::en;
        for (const QString& line :
             QStringList{QStringLiteral("$ npm run dev"), QStringLiteral("> counter-app@1.0.0 dev"),
                         QStringLiteral("> vite"), QStringLiteral("sh: 1: vite: not found")})
            st.probe().appendLog(line);
        setRun(st, [&](RunState& r) {
            r.status = RunStatus::failed;
            r.message =
                en ? QStringLiteral("Exit code 127 — see the log.") : QStringLiteral("退出码 127，请查看日志。");
        });
        st.settle(300);
    });
});

} // namespace
