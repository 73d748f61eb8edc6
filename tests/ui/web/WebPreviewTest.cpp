#include "WebPreview.h"
#include "FileConfinement.h"
#include "LoopbackServer.h"
#include "WaitFor.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using namespace tv::test;
using tv::ui::FileConfinement;
using tv::ui::WebPreview;

namespace {

int hits(const LoopbackServer& server, const QString& path) {
    int n = 0;
    for (const auto& r : server.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// A page in site/ that tries to read outside its folder in every way a page can, and also uses
// what must keep working inside it: a module with an import, a frame, a stylesheet, a fetch.
struct ConfinedSite {
    QTemporaryDir dir;
    QString root;
    QUrl page;

    ConfinedSite() {
        root = QFileInfo(dir.path()).canonicalFilePath();
        writeFile(root, "outside/secret.txt", "SECRET");
        writeFile(root, "outside/evil.css", "p { color: rgb(9, 9, 9) !important; }");
        writeFile(root, "site/data.txt", "INSIDE");
        writeFile(root, "site/style.css", "p { color: rgb(1, 2, 3); }");
        writeFile(root, "site/mod.js", "import { v } from './sub/lib.js'; window.results.module = v;");
        writeFile(root, "site/sub/lib.js", "export const v = 'module-ok';");
        writeFile(root, "site/sub/frame.html", "<script>parent.postMessage('frame-ok', '*')</script>");
        QFile::link(root + "/outside", root + "/site/link");
        const QByteArray html = R"(<!doctype html><html><head>
<link rel="stylesheet" href="style.css"><link rel="stylesheet" href="../outside/evil.css">
</head><body><p id="p">hello</p>
<script>
window.results = {};
window.addEventListener('message', e => { window.results.frame = e.data; });
async function probe(name, url) {
  try { const r = await fetch(url); window.results[name] = await r.text(); }
  catch (e) { window.results[name] = 'blocked'; }
}
Promise.all([probe('outside', '../outside/secret.txt'), probe('absolute', 'ABS/outside/secret.txt'),
             probe('link', 'link/secret.txt'), probe('inside', 'data.txt')])
  .then(() => { window.results.fetched = true; });
</script>
<script type="module" src="mod.js"></script>
<iframe src="sub/frame.html"></iframe>
</body></html>)";
        writeFile(root, "site/index.html",
                  QByteArray(html).replace("ABS", QUrl::fromLocalFile(root).toString().toUtf8()));
        page = QUrl::fromLocalFile(root + "/site/index.html");
    }
};

QVariantMap waitForResults(QWebEnginePage* page) {
    // Everything the page tries has answered once the fetches, the module and the frame reported.
    waitForScript(
        page,
        "window.results && window.results.fetched && window.results.module && window.results.frame ? true : false",
        kWaitMs);
    QVariantMap results = runScript(page, "window.results").toMap();
    results["color"] = runScript(page, "getComputedStyle(document.getElementById('p')).color");
    return results;
}

} // namespace

TEST(FileConfinement, InsideIsJudgedByTheRealPath) {
    QTemporaryDir dir;
    const QString base = QFileInfo(dir.path()).canonicalFilePath();
    writeFile(base, "site/a.txt", "a");
    writeFile(base, "site2/b.txt", "b");
    writeFile(base, "out/c.txt", "c");
    QFile::link(base + "/out", base + "/site/link");
    const QString root = base + "/site";

    struct Case {
        const char* path;
        bool inside;
    };
    const Case cases[] = {
        {"/site/a.txt", true},
        {"/site", true},
        {"/site/missing/deeper.png", true},
        {"/site/../site/a.txt", true},
        {"/site2/b.txt", false}, // shares the root's name as a prefix
        {"/site/../out/c.txt", false},
        {"/site/link/c.txt", false},       // a link inside that leads out
        {"/site/link/missing.txt", false}, // missing, but under the link that leads out
        {"/out", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileConfinement::isInside(root, base + c.path), c.inside) << c.path;
    EXPECT_FALSE(FileConfinement::isInside(QString(), base + "/site/a.txt"));
}

TEST(WebPreview, FilePageReadsOnlyInsideItsFolder) {
    ConfinedSite site;
    auto view = std::make_unique<WebPreview>();
    view->resize(400, 300);
    EXPECT_TRUE(view->apply(site.page, 0));
    EXPECT_EQ(view->fileRoot(), site.root + "/site");

    const QVariantMap results = waitForResults(view->page());
    EXPECT_EQ(results.value("outside").toString(), "blocked");
    EXPECT_EQ(results.value("absolute").toString(), "blocked");
    EXPECT_EQ(results.value("link").toString(), "blocked");
    EXPECT_EQ(results.value("inside").toString(), "INSIDE");
    EXPECT_EQ(results.value("module").toString(), "module-ok");
    EXPECT_EQ(results.value("frame").toString(), "frame-ok");
    EXPECT_EQ(results.value("color").toString(), "rgb(1, 2, 3)");
}

// The same page in an engine view left as it comes reads the secret: the test above is not
// passing only because file fetches fail anyway.
TEST(WebPreview, UnconfinedViewWouldReadTheSecret) {
    ConfinedSite site;
    auto view = std::make_unique<QWebEngineView>();
    view->load(site.page);
    const QVariantMap results = waitForResults(view->page());
    EXPECT_EQ(results.value("outside").toString(), "SECRET");
}

TEST(WebPreview, LoadsOnlyWhenAddressOrTokenChanges) {
    LoopbackServer server;
    servePages(server, {{"/", "<p>one</p>"}, {"/b", "<p>two</p>"}});
    const QUrl a(server.baseUrl() + "/");
    const QUrl b(server.baseUrl() + "/b");

    auto view = std::make_unique<WebPreview>();
    EXPECT_EQ(view->lastToken(), -1);
    EXPECT_TRUE(view->lastUrl().isEmpty());

    EXPECT_TRUE(view->apply(a, 0));
    ASSERT_TRUE(waitFor([&] { return hits(server, "/") == 1; }));
    EXPECT_FALSE(view->apply(a, 0));
    EXPECT_TRUE(view->apply(a, 1));
    ASSERT_TRUE(waitFor([&] { return hits(server, "/") == 2; }));
    EXPECT_FALSE(view->apply(a, 1));
    EXPECT_TRUE(view->apply(b, 1));
    ASSERT_TRUE(waitFor([&] { return hits(server, "/b") == 1; }));
    spin(300);
    EXPECT_EQ(hits(server, "/"), 2);
    EXPECT_EQ(hits(server, "/b"), 1);
    EXPECT_EQ(view->lastUrl(), b);
    EXPECT_EQ(view->lastToken(), 1);
    EXPECT_TRUE(view->fileRoot().isEmpty());
}

// A page's script and stylesheet changed on disk between two loads of the same page (a new load
// token, as after a turn's files, a rollback, a Reload or a new Run), and before another page of
// the folder, or the same page of another folder, that uses files of the same names: each load
// runs and shows the files as they are now, also when the new ones are as long as the old.
TEST(WebPreview, EveryLoadShowsThePagesFilesAsTheyAreOnDisk) {
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    writeFile(root, "index.html",
              R"(<!doctype html><html><head><link rel="stylesheet" href="style.css"></head>
<body><p id="p">page</p><script src="app.js"></script></body></html>)");
    auto version = [&](char v) {
        writeFile(root, "app.js", QByteArray("window.version = 'version ") + v + "';");
        writeFile(root, "style.css", QByteArray("p { color: rgb(1, 2, ") + v + "); }");
    };
    const QUrl page = QUrl::fromLocalFile(root + "/index.html");
    auto view = std::make_unique<WebPreview>();
    view->resize(400, 300);
    view->show();
    auto shown = [&](char v) {
        const QString want = QStringLiteral("version ") + QLatin1Char(v);
        const QString color = QStringLiteral("rgb(1, 2, ") + QLatin1Char(v) + QLatin1Char(')');
        return waitFor(
            [&] {
                return runScript(view->page(), "window.version").toString() == want &&
                       runScript(view->page(), "getComputedStyle(document.getElementById('p')).color").toString() ==
                           color;
            },
            kWaitMs);
    };
    for (int token = 0; token < 3; ++token) {
        SCOPED_TRACE(token);
        const char v = char('1' + token);
        version(v);
        ASSERT_TRUE(view->apply(page, token));
        EXPECT_TRUE(shown(v)) << runScript(view->page(), "window.version").toString().toStdString();
    }
    // Another page of the folder that uses the same files, shown next.
    {
        QFile first(root + "/index.html");
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        writeFile(root, "other.html", first.readAll());
        version('5');
        ASSERT_TRUE(view->apply(QUrl::fromLocalFile(root + "/other.html"), 2));
        EXPECT_TRUE(shown('5')) << runScript(view->page(), "window.version").toString().toStdString();
    }
    // The same page of another folder: its own files, none of the first folder's.
    QTemporaryDir other;
    const QString second = QFileInfo(other.path()).canonicalFilePath();
    QFile first(root + "/index.html");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    writeFile(second, "index.html", first.readAll());
    writeFile(second, "app.js", "window.version = 'version 4';");
    writeFile(second, "style.css", "p { color: rgb(1, 2, 4); }");
    ASSERT_TRUE(view->apply(QUrl::fromLocalFile(second + "/index.html"), 3));
    EXPECT_TRUE(shown('4')) << runScript(view->page(), "window.version").toString().toStdString();
}
