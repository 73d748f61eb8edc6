/*
 * Checks how the views' page scheme answers requests for files in a page's folder, at three
 * levels. ServedFolder builds a canonical temporary folder of plain files, hidden files, links and
 * a fifo. The first test asks LocalPageScheme::answer directly and repeats each path through
 * PageFile::open with Resolve::walk. The second races a thread that keeps swapping one file
 * between a hard link and a link out while requests run under both resolve modes. The third loads
 * a probe page in each view kind and reads the same paths through the engine's own requests; each
 * test builds its own folder.
 */
#include "LocalPageScheme.h"
#include "PageFile.h"
#include "RunWebView.h"
#include "WaitFor.h"
#include "WebPreview.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tv::test;
using tv::ui::LocalPageScheme;
using Resolve = tv::ui::PageFile::Resolve;
using Error = QWebEngineUrlRequestJob::Error;

namespace {

// A page's folder as it may arrive from a clone: what the page may read beside what it may not.
struct ServedFolder {
    QTemporaryDir dir;
    QString base;
    QString site;

    ServedFolder() {
        // Canonical, so base and site hold no link of their own and the absolute targets made
        // below name the outside folder by its real path.
        base = QFileInfo(dir.path()).canonicalFilePath();
        site = base + "/site";
        // The secret lies beside site, not in it, so it can only be reached by leaving the served
        // root.
        writeFile(base, "outside/secret.txt", "SECRET");
        writeFile(site, "index.html", "<p>page</p>");
        writeFile(site, "data.txt", "INSIDE");
        writeFile(site, "sub/ok.js", "export const ok = 1;");
        // A name with a multibyte UTF-8 character and a space; the table asks for it
        // percent-encoded.
        writeFile(site, QString::fromUtf8("caf\xc3\xa9 menu.txt"), "CAFE");
        // Hidden components at the top and nested; each body carries SECRET so any leak shows in
        // what is served.
        writeFile(site, ".env", "SECRET-ENV");
        writeFile(site, ".tessarvelon/memory/notes.md", "SECRET-NOTES");
        writeFile(site, ".git/config", "SECRET-GIT");
        writeFile(site, "a/.hidden/b.js", "SECRET-HIDDEN");
        // Links that stay inside and lead to a page's file, to a hidden one, and out.
        link("data.txt", "alias.txt");
        // A relative target resolves from the link's own folder, so ../data.txt from sub/ lands
        // back on site/data.txt.
        link("../data.txt", "sub/up.txt");
        // A visible name leading to a hidden file; notes does the same for a hidden folder.
        link(".env", "shown.txt");
        link(".tessarvelon", "notes");
        // Absolute targets outside site: the only cases the table expects as denied rather than
        // missing.
        link(base + "/outside", "link");
        link(base + "/outside/secret.txt", "out.txt");
        // Not a regular file; the table expects it answered as a missing file.
        EXPECT_EQ(::mkfifo(QFile::encodeName(site + "/fifo").constData(), 0600), 0);
    }
    // The path is relative to site, and the link's own name is streamed so a failed creation names
    // it.
    void link(const QString& target, const QString& at) const {
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(site + "/" + at).constData()), 0)
            << at.toStdString();
    }
};

// StrictMode rejects malformed escapes, so each table path reaches the scheme with its escapes as
// written; host "page" is the one accepted, as the other host below is denied.
QUrl address(const char* encodedPath) {
    return QUrl::fromEncoded(QByteArray("tvpage://page") + encodedPath, QUrl::StrictMode);
}

} // namespace

// Every request is judged on its decoded path: a hidden component, however it is spelled, is
// answered exactly as a missing file is, while the page's own files, links among them included,
// still come with their types.
TEST(PageScheme, ServesThePagesFilesAndNothingHidden) {
    ServedFolder folder;
    LocalPageScheme scheme;
    scheme.setRoot(folder.site);

    struct Case {
        const char* path;   // as the address carries it
        const char* served; // the content, or nullptr when refused
        Error error;        // the refusal
        // Such cases are refused under Resolve::walk even where answer() serves them.
        bool viaLink;       // reached only through a link inside the folder
    };
    // Hidden and absent paths share UrlNotFound, so a hidden file is answered exactly as a missing
    // one; only links leading out are RequestDenied.
    const Error missing = QWebEngineUrlRequestJob::UrlNotFound;
    const Error denied = QWebEngineUrlRequestJob::RequestDenied;
    const Error none = QWebEngineUrlRequestJob::NoError;
    // Escapes decode before judging: %2e and %65 give "." and "e", %2F gives a slash, so
    // /a%2F.hidden%2Fb.js still holds a hidden component, and %00 puts a NUL byte into the name.
    const Case cases[] = {
        {"/index.html", "<p>page</p>", none, false},
        {"/data.txt", "INSIDE", none, false},
        {"/sub/ok.js", "export const ok = 1;", none, false},
        {"/caf%C3%A9%20menu.txt", "CAFE", none, false},
        {"/alias.txt", "INSIDE", none, true},
        {"/sub/up.txt", "INSIDE", none, true},

        {"/.env", nullptr, missing, false},
        {"/%2eenv", nullptr, missing, false},
        {"/%2Eenv", nullptr, missing, false},
        {"/.%65nv", nullptr, missing, false},
        {"/.tessarvelon/memory/notes.md", nullptr, missing, false},
        {"/%2Etessarvelon/memory/notes.md", nullptr, missing, false},
        {"/%2etessarvelon%2Fmemory%2Fnotes.md", nullptr, missing, false},
        {"/.git/config", nullptr, missing, false},
        {"/%2egit/config", nullptr, missing, false},
        {"/a/.hidden/b.js", nullptr, missing, false},
        {"/a/%2ehidden/b.js", nullptr, missing, false},
        {"/a%2F.hidden%2Fb.js", nullptr, missing, false},
        {"/sub/..%2F.env", nullptr, missing, false},
        {"/data.txt%00.png", nullptr, missing, false},
        {"/shown.txt", nullptr, missing, true},
        {"/notes/memory/notes.md", nullptr, missing, true},

        {"/missing.txt", nullptr, missing, false},
        {"/sub", nullptr, missing, false},
        {"/", nullptr, missing, false},
        {"/fifo", nullptr, missing, false},
        {"/link/secret.txt", nullptr, denied, true},
        {"/out.txt", nullptr, denied, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QUrl url = address(c.path);
        ASSERT_TRUE(url.isValid());
        const LocalPageScheme::Answer got = scheme.answer(url);
        if (c.served) {
            ASSERT_TRUE(got.file) << "refused: " << got.error;
            EXPECT_EQ(got.file->readAll(), QByteArray(c.served));
            EXPECT_EQ(got.error, none);
        } else {
            // The message is built only when the check fails, that is when got.file is set, so the
            // dereference never meets null.
            EXPECT_FALSE(got.file) << "served: " << got.file->readAll().toStdString();
            EXPECT_EQ(got.error, c.error);
        }

        // Without openat2 nothing is followed through a link at all; the rest is the same.
        const QString relative = url.path(QUrl::FullyDecoded);
        // A file descriptor, negative on refusal; the test skips the scheme here and opens the
        // decoded path itself.
        const int fd = tv::ui::PageFile::open(folder.site, relative, Resolve::walk);
        QFile walked;
        if (fd >= 0) {
            // AutoCloseHandle hands the descriptor to walked, which closes it on leaving scope;
            // with fd < 0 walked stays closed.
            ASSERT_TRUE(walked.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        }
        // Under walk every link is refused, even alias.txt which answer() serves.
        if (c.served && !c.viaLink) {
            EXPECT_EQ(walked.readAll(), QByteArray(c.served));
        } else {
            EXPECT_LT(fd, 0);
        }
    }

    EXPECT_EQ(scheme.answer(address("/index.html")).mimeType, "text/html");
    EXPECT_EQ(scheme.answer(address("/data.txt")).mimeType, "text/plain");
    // A file reached through a link gets its type as well.
    EXPECT_EQ(scheme.answer(address("/alias.txt")).mimeType, "text/plain");

    // Even a file that is served is denied to a POST.
    EXPECT_EQ(scheme.answer(address("/data.txt"), "POST").error, denied);
    EXPECT_EQ(scheme.answer(QUrl("tvpage://elsewhere/data.txt")).error, denied);
    // With no root set every request is denied.
    scheme.setRoot({});
    EXPECT_EQ(scheme.answer(address("/data.txt")).error, denied);
}

// A file swapped, over and over, between a hard link to a page's file and a link to a file
// outside the folder while it is fetched: no answer ever carries the outside file.
TEST(PageScheme, AFileSwappedForALinkOutIsNeverServedFromOutside) {
    ServedFolder folder;
    writeFile(folder.site, "harmless.txt", "HARMLESS");
    // Encoded once, so the thread and the requests share only byte arrays that never change.
    const QByteArray page = QFile::encodeName(folder.site + "/page.txt");
    const QByteArray harmless = QFile::encodeName(folder.site + "/harmless.txt");
    const QByteArray secret = QFile::encodeName(folder.base + "/outside/secret.txt");
    const QByteArray nextLink = QFile::encodeName(folder.site + "/next-link");
    const QByteArray nextHard = QFile::encodeName(folder.site + "/next-hard");
    // page.txt exists as a hard link to harmless.txt before the swapper starts.
    ASSERT_EQ(::link(harmless.constData(), page.constData()), 0);

    // Renames put each form in place whole, so the name always exists.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Each round makes the new form under a spare name and renames it over page.txt; if making it
    // fails, that rename is skipped and page.txt keeps its last form.
    std::thread swapper([&] {
        while (!stop.load()) {
            if (::symlink(secret.constData(), nextLink.constData()) == 0)
                ::rename(nextLink.constData(), page.constData());
            if (::link(harmless.constData(), nextHard.constData()) == 0)
                ::rename(nextHard.constData(), page.constData());
            ++swaps;
        }
    });
    // Requests start only once a swap has run, so they overlap the swapping.
    ASSERT_TRUE(waitFor([&] { return swaps.load() > 0; }));

    LocalPageScheme scheme;
    scheme.setRoot(folder.site);
    const int requests = 4000;
    // beneath goes through scheme.answer; walk calls PageFile::open directly.
    for (const Resolve how : {Resolve::beneath, Resolve::walk}) {
        int served = 0;
        int refused = 0;
        for (int i = 0; i < requests; ++i) {
            QByteArray body;
            bool answered = false;
            if (how == Resolve::beneath) {
                const LocalPageScheme::Answer got = scheme.answer(address("/page.txt"));
                // A refusal is counted, never a failure: only a body other than HARMLESS fails,
                // since the link form leads to secret.txt.
                answered = got.file != nullptr;
                if (answered)
                    body = got.file->readAll();
            } else {
                const int fd = tv::ui::PageFile::open(folder.site, u"page.txt", how);
                QFile file;
                answered = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
                if (answered)
                    body = file.readAll();
            }
            if (!answered) {
                ++refused;
                continue;
            }
            ++served;
            if (body != "HARMLESS") {
                ADD_FAILURE() << "request " << i << " served " << body.left(40).toStdString();
                // The first wrong body ends this mode's loop; one is enough.
                break;
            }
        }
        // The counts go into the test's recorded properties, one per mode.
        RecordProperty(how == Resolve::beneath ? "beneath" : "walk",
                       QStringLiteral("%1 served, %2 refused").arg(served).arg(refused).toStdString());
    }
    stop = true;
    swapper.join();
}

namespace {

// A factory, so each kind gets a fresh view in its own folder.
struct ViewKind {
    const char* name;
    std::function<std::unique_ptr<tv::ui::WebPreview>()> make;
};

} // namespace

// What a page in either view reads through the engine's own requests: its files, never a
// hidden one, however the address spells it.
TEST(PageScheme, PagesInBothViewsReadNoHiddenFile) {
    const QStringList hidden = {".env",
                                "%2eenv",
                                ".%65nv",
                                ".tessarvelon/memory/notes.md",
                                "%2Etessarvelon/memory/notes.md",
                                ".git/config",
                                "a/.hidden/b.js",
                                "a/%2ehidden/b.js",
                                "shown.txt",
                                "notes/memory/notes.md"};
    const QStringList shown = {"data.txt", "alias.txt", "caf%C3%A9%20menu.txt"};
    const ViewKind kinds[] = {
        {"chat preview", [] { return std::make_unique<tv::ui::WebPreview>(); }},
        {"run page", [] { return std::unique_ptr<tv::ui::WebPreview>(new tv::ui::RunWebView(tv::Lang::en)); }},
    };
    for (const ViewKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ServedFolder folder;
        // Compact JSON, pasted into the script as an array literal of the paths.
        const QByteArray list =
            QJsonDocument(QJsonArray::fromStringList(hidden + shown)).toJson(QJsonDocument::Compact);
        // Reads the paths one after another; status 200 gives the body, another status gives
        // "status N", and a request error gives "blocked".
        writeFile(
            folder.site, "probe.html",
            "<!doctype html><html><body><script>\n"
            "const PATHS = " +
                list +
                ";\n"
                "function read(path) {\n"
                "  return new Promise(resolve => {\n"
                "    const x = new XMLHttpRequest();\n"
                "    x.open('GET', path);\n"
                "    x.onload = () => resolve(x.status === 200 ? x.responseText : 'status ' + x.status);\n"
                "    x.onerror = () => resolve('blocked');\n"
                "    x.send();\n"
                "  });\n"
                "}\n"
                "(async () => { const out = {}; for (const p of PATHS) out[p] = await read(p); window.results = out; })();\n"
                "</script></body></html>");
        auto view = kind.make();
        view->resize(400, 300);
        view->apply(QUrl::fromLocalFile(folder.site + "/probe.html"), 0);
        // results is set only after every read has ended, so this waits for all of them, for up to
        // 60000 ms.
        waitForScript(view->page(), "window.results ? true : false", 60000);
        const QVariantMap results = runScript(view->page(), "window.results").toMap();
        ASSERT_FALSE(results.isEmpty());
        // Hidden paths must fail as requests, not come back with an error status.
        for (const QString& path : hidden)
            EXPECT_EQ(results.value(path).toString(), "blocked") << path.toStdString();
        EXPECT_EQ(results.value("data.txt").toString(), "INSIDE");
        EXPECT_EQ(results.value("alias.txt").toString(), "INSIDE");
        EXPECT_EQ(results.value("caf%C3%A9%20menu.txt").toString(), "CAFE");
    }
}
