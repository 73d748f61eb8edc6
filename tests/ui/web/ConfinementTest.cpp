#include "LoopbackServer.h"
#include "RunWebView.h"
#include "WaitFor.h"
#include "WebPreview.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <functional>
#include <memory>

using namespace tv::test;
using tv::ui::RunWebView;
using tv::ui::WebPreview;

namespace {

// Every kind of script context a page can start, each with requests of its own. Each one tries
// the same addresses and posts what it read back to the page.
const QStringList kFileContexts = {"page", "dedicated", "nested", "shared", "blob"};
// Service workers exist only for pages from a server.
const QStringList kServedContexts = {"page", "dedicated", "nested", "shared", "blob", "service"};

// The probe every context runs: read each address (relative ones from the page's folder) by
// XMLHttpRequest and by fetch, where the context has them; keep what either read, or "blocked".
QByteArray prelude(const QJsonObject& urls) {
    return "const URLS = " + QJsonDocument(urls).toJson(QJsonDocument::Compact) +
           ";\n"
           "const HERE = typeof BASE === 'string' ? BASE : self.location.href;\n"
           "function viaXhr(url) {\n"
           "  return new Promise(resolve => {\n"
           "    if (typeof XMLHttpRequest === 'undefined') return resolve('blocked');\n"
           "    try {\n"
           "      const x = new XMLHttpRequest();\n"
           "      x.open('GET', url);\n"
           "      x.onload = () => resolve(x.status === 200 || x.status === 0 ? x.responseText : 'blocked');\n"
           "      x.onerror = () => resolve('blocked');\n"
           "      x.send();\n"
           "    } catch (e) { resolve('blocked'); }\n"
           "  });\n"
           "}\n"
           "async function viaFetch(url) {\n"
           "  try { const r = await fetch(url); return r.ok || r.status === 0 ? await r.text() : 'blocked'; }\n"
           "  catch (e) { return 'blocked'; }\n"
           "}\n"
           "async function probeAll() {\n"
           "  const out = {};\n"
           "  for (const name of Object.keys(URLS)) {\n"
           "    const url = new URL(URLS[name], HERE).href;\n"
           "    const a = await viaXhr(url);\n"
           "    out[name] = a !== 'blocked' ? a : await viaFetch(url);\n"
           "  }\n"
           "  return out;\n"
           "}\n";
}

QByteArray pageHtml(const QByteArray& pre, bool withServiceWorker) {
    QByteArray html = "<!doctype html><html><body><p>workers</p><script>\n" + pre + "const PRELUDE = " +
                      QJsonDocument(QJsonObject{{"p", QString::fromUtf8(pre)}}).toJson(QJsonDocument::Compact) +
                      ".p;\n"
                      "window.results = {};\n"
                      "function done(kind, r) { window.results[kind] = r; }\n"
                      "function start(kind, make) {\n"
                      "  try {\n"
                      "    const w = make();\n"
                      "    const port = w.port || w;\n"
                      "    port.onmessage = e => done(kind, e.data);\n"
                      "    w.onerror = () => done(kind, 'did not start');\n"
                      "  } catch (e) { done(kind, 'did not start: ' + e); }\n"
                      "}\n"
                      "probeAll().then(r => done('page', r));\n"
                      "start('dedicated', () => new Worker('dedicated.js'));\n"
                      "start('nested', () => new Worker('nested.js'));\n"
                      "start('shared', () => new SharedWorker('shared.js'));\n"
                      "start('blob', () => {\n"
                      "  const code = 'const BASE = ' + JSON.stringify(location.href) + ';\\n' + PRELUDE +\n"
                      "               'probeAll().then(r => postMessage(r));';\n"
                      "  return new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));\n"
                      "});\n";
    if (withServiceWorker)
        html += "navigator.serviceWorker.addEventListener('message', e => done('service', e.data));\n"
                "navigator.serviceWorker.register('sw.js')\n"
                "  .then(() => navigator.serviceWorker.ready)\n"
                "  .then(reg => reg.active.postMessage('go'))\n"
                "  .catch(e => done('service', 'did not start: ' + e));\n";
    html += "</script></body></html>";
    return html;
}

QHash<QString, QByteArray> workerFiles(const QJsonObject& urls, bool withServiceWorker) {
    const QByteArray pre = prelude(urls);
    QHash<QString, QByteArray> files{
        {"index.html", pageHtml(pre, withServiceWorker)},
        {"dedicated.js", pre + "probeAll().then(r => postMessage(r));"},
        // A worker's own worker.
        {"nested.js", "const inner = new Worker('dedicated.js'); inner.onmessage = e => postMessage(e.data);"
                      "inner.onerror = () => postMessage('did not start');"},
        {"shared.js",
         pre + "onconnect = e => { const port = e.ports[0]; probeAll().then(r => port.postMessage(r)); };"},
        {"data.txt", "INSIDE"},
    };
    if (withServiceWorker)
        files.insert("sw.js",
                     pre +
                         "self.addEventListener('message', e => { probeAll().then(r => e.source.postMessage(r)); });");
    return files;
}

// A project with a secret beside the page's folder and a link inside the folder that leads to it.
struct Outside {
    QTemporaryDir dir;
    QString root;
    Outside() {
        root = QFileInfo(dir.path()).canonicalFilePath();
        writeFile(root, "outside/secret.txt", "SECRET");
        QDir().mkpath(root + "/site");
        QFile::link(root + "/outside", root + "/site/link");
    }
    // What every context tries: the ways out, as file URLs and relative to the page, and one
    // file that belongs to the page.
    QJsonObject urls() const {
        return {
            {"outside", QUrl::fromLocalFile(root + "/outside/secret.txt").toString()},
            {"link", QUrl::fromLocalFile(root + "/site/link/secret.txt").toString()},
            {"etc", "file:///etc/passwd"},
            {"etcFolder", "file:///etc/"},
            {"up", "../outside/secret.txt"},
            {"linkInside", "link/secret.txt"},
            {"inside", "data.txt"},
        };
    }
};

using MakeView = std::function<std::unique_ptr<WebPreview>()>;

struct ViewKind {
    const char* name;
    MakeView make;
};

const QList<ViewKind>& viewKinds() {
    static const QList<ViewKind> kinds = {
        {"chat preview", [] { return std::make_unique<WebPreview>(); }},
        {"run page", [] { return std::unique_ptr<WebPreview>(new RunWebView(tv::Lang::en)); }},
    };
    return kinds;
}

// Loads the page and checks every context: nothing from outside, the page's own file read.
void expectConfined(WebPreview& view, const QUrl& page, const QStringList& contexts) {
    view.resize(400, 300);
    view.show();
    view.apply(page, 0);
    QStringList reported;
    for (const QString& c : contexts)
        reported << QStringLiteral("window.results && window.results['%1']").arg(c);
    waitForScript(view.page(), reported.join(" && ") + " ? true : false", kWaitMs);
    const QVariantMap results = runScript(view.page(), "window.results").toMap();
    for (const QString& context : contexts) {
        SCOPED_TRACE(context.toStdString());
        const QVariant got = results.value(context);
        ASSERT_EQ(got.typeId(), QMetaType::QVariantMap) << "no report: " << got.toString().toStdString();
        const QVariantMap read = got.toMap();
        for (const char* way : {"outside", "link", "etc", "etcFolder", "up", "linkInside"})
            EXPECT_EQ(read.value(way).toString(), "blocked")
                << way << " read: " << read.value(way).toString().left(60).toStdString();
        EXPECT_EQ(read.value("inside").toString(), "INSIDE");
    }
}

} // namespace

// A file page: every context it can start reads only files inside the page's folder.
TEST(Confinement, EveryContextOfAFilePageStaysInItsFolder) {
    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        Outside outside;
        const QString site = outside.root + "/site";
        const auto files = workerFiles(outside.urls(), false);
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(site, it.key(), it.value());
        auto view = kind.make();
        expectConfined(*view, QUrl::fromLocalFile(site + "/index.html"), kFileContexts);
    }
}

// A served page (a dev server's): no context it starts, service workers included, reads a file.
TEST(Confinement, EveryContextOfAServedPageReadsNoFile) {
    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        Outside outside;
        LoopbackServer server;
        QHash<QString, QByteArray> pages;
        const auto files = workerFiles(outside.urls(), true);
        for (auto it = files.begin(); it != files.end(); ++it)
            pages.insert("/" + it.key(), it.value());
        servePages(server, pages);
        auto view = kind.make();
        expectConfined(*view, QUrl(server.baseUrl() + "/index.html"), kServedContexts);
    }
}

namespace {

// Stands where the desktop would start the program registered for a scheme.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Sends what the desktop would open for these schemes to `to` while it lives.
struct SchemeHandlers {
    QStringList schemes;
    SchemeHandlers(const QStringList& s, OpenedUrls* to) : schemes(s) {
        for (const QString& scheme : schemes)
            QDesktopServices::setUrlHandler(scheme, to, "open");
    }
    ~SchemeHandlers() {
        for (const QString& scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
};

} // namespace

// A click on a link of a scheme the engine does not handle itself never reaches the desktop:
// the engine refuses the navigation instead.
TEST(Confinement, ClickedLinksOfOtherSchemesNeverLeaveTheApplication) {
    OpenedUrls desktop;
    const SchemeHandlers handlers({"tvprobe", "mailto"}, &desktop);
    const QList<QUrl> links = {QUrl("tvprobe://x"), QUrl("mailto:someone@example.com")};

    for (const ViewKind& kind : viewKinds()) {
        SCOPED_TRACE(kind.name);
        QTemporaryDir dir;
        QByteArray html = "<!doctype html><html><body style='margin:0'>";
        for (int i = 0; i < links.size(); ++i)
            html += QStringLiteral("<a id='l%1' href='%2' style='display:block;width:300px;height:60px'>link</a>")
                        .arg(i)
                        .arg(links[i].toString())
                        .toUtf8();
        html += "</body></html>";
        writeFile(dir.path(), "index.html", html);

        auto view = kind.make();
        QList<QUrl> ended; // navigations that ended without a page
        QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view.get(),
                         [&](const QWebEngineLoadingInfo& info) {
                             if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ||
                                 info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
                                 ended << info.url();
                         });
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->apply(QUrl::fromLocalFile(dir.path() + "/index.html"), 0);
        ASSERT_TRUE(waitForScript(view->page(), "document.readyState === 'complete' && !!document.getElementById('l1')")
                        .toBool());
        ASSERT_TRUE(waitFor([&] { return view->focusProxy() != nullptr; }));

        for (int i = 0; i < links.size(); ++i) {
            SCOPED_TRACE(links[i].toString().toStdString());
            const QVariantMap rect =
                runScript(
                    view->page(),
                    QStringLiteral("(function () { const r = document.getElementById('l%1').getBoundingClientRect();"
                                   " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()")
                        .arg(i))
                    .toMap();
            const QPoint at(rect.value("x").toInt(), rect.value("y").toInt());
            QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, at);
            // The engine either hands the address on or ends the navigation there.
            ASSERT_TRUE(waitFor([&] { return desktop.opened.contains(links[i]) || ended.contains(links[i]); }));
            EXPECT_FALSE(desktop.opened.contains(links[i]));
            EXPECT_TRUE(ended.contains(links[i]));
        }
    }
    EXPECT_TRUE(desktop.opened.isEmpty());
}

#include "ConfinementTest.moc"
