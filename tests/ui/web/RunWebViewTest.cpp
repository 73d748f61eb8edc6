#include "RunWebView.h"
#include "LoopbackServer.h"
#include "WaitFor.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <memory>

using namespace tv::test;
using tv::Lang;
using tv::RunIssueKind;
using tv::ui::RunWebView;

namespace {

struct Reported {
    RunIssueKind kind;
    QString text;
    int retries; // how often the view had loaded the address again by then
};

// A run web view with everything it reports, and the page shown as each of its blank probes ended.
struct Harness {
    std::unique_ptr<RunWebView> view;
    QList<Reported> issues;
    QList<QUrl> probed;

    explicit Harness(Lang lang = Lang::en, RunWebView::Timing timing = {}) {
        view = std::make_unique<RunWebView>(lang, timing);
        view->resize(640, 480);
        view->show();
        QObject::connect(view.get(), &RunWebView::issueReported, view.get(),
                         [this](RunIssueKind kind, const QString& text) {
                             issues.append({kind, text, view->retries()});
                         });
        QObject::connect(view.get(), &RunWebView::probeFinished, view.get(),
                         [this] { probed.append(view->page()->url()); });
    }
    ~Harness() { view.reset(); }

    bool waitForIssues(int count) {
        return waitFor([&] { return issues.size() >= count; });
    }
    bool loaded() {
        return waitFor([&] { return !view->page()->isLoading() && view->page()->url().isValid(); });
    }
    // The blank probe of a finished load has ended: what the page reported before it is in.
    bool probeEnded(int count = 1) {
        return waitFor([&] { return probed.size() >= count; });
    }
    // Runs a script in the page and waits for its answer, which comes after every report the
    // page sent before.
    bool roundTrip() {
        auto answered = std::make_shared<bool>(false);
        view->page()->runJavaScript(QStringLiteral("0"), QWebEngineScript::ApplicationWorld,
                                    [answered](const QVariant&) { *answered = true; });
        return waitFor([&] { return *answered; });
    }
};

QString kindName(RunIssueKind k) { return tv::toString(k); }

int hits(const LoopbackServer& server, const QString& path) {
    int n = 0;
    for (const auto& r : server.requests())
        n += r.path == path ? 1 : 0;
    return n;
}

// A server that accepts connections and never answers.
class SilentServer : public QTcpServer {
public:
    SilentServer() {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection())
                s->setParent(this);
        });
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
};

struct Expected {
    RunIssueKind kind;
    const char* pattern; // a regular expression the whole text must match
};

struct ReporterCase {
    const char* name;
    QByteArray html;
    QList<Expected> expected;
};

} // namespace

// Every fixture page is served from a real loopback server; each gives exactly the listed issues
// (in any order) and nothing more by the time its blank probe has ended.
TEST(RunWebView, ReporterTable) {
    LoopbackServer server;
    const QString base = server.baseUrl();
    const QList<ReporterCase> cases = {
        {"missing image",
         "<p>page</p><img src='/missing.png'>",
         {{RunIssueKind::resource, "Failed to load resource: http://127\\.0\\.0\\.1:\\d+/missing\\.png"}}},
        {"favicon and source maps ignored, other failed elements kept",
         "<link rel='icon' href='/favicon.ico'><p>page</p><img src='/img/favicon-32.png'>"
         "<script src='/app.js.map'></script><img src='/x.map?v=1'><link rel='stylesheet' href='/a.mapping.css'>",
         {{RunIssueKind::resource, "Failed to load resource: http://127\\.0\\.0\\.1:\\d+/a\\.mapping\\.css"}}},
        {"console.error with several arguments",
         "<p>page</p><script>console.error('boom', 42, {a: 1}, null)</script>",
         {{RunIssueKind::console, "boom 42 \\[object Object\\] null"}}},
        {"uncaught error",
         "<p>page</p><script>undefinedFn()</script>",
         {{RunIssueKind::js, ".*undefinedFn is not defined"}}},
        {"error event without a message",
         "<p>page</p><script>window.dispatchEvent(new ErrorEvent('error'))</script>",
         {{RunIssueKind::js, "Script error"}}},
        {"rejected promises",
         "<p>page</p><script>Promise.reject(new Error('nope')); Promise.reject();</script>",
         {{RunIssueKind::promise, "Error: nope\\n\\s+at .*"}, {RunIssueKind::promise, "undefined"}}},
        {"a frame that throws",
         "<p>page</p><iframe src='/frame.html'></iframe>",
         {{RunIssueKind::js, ".*thrown in a frame"}}},
        {"forged reports ignored",
         "<p>page</p><script>"
         "var forged = '\\u0001tv-issue' + JSON.stringify({type: 'blank', msg: 'forged by error'});"
         "console.log('\\u0001tv-issue' + JSON.stringify({type: 'js', msg: 'forged by log'}));"
         "console.info('\\u0001tv-issue' + JSON.stringify({type: 'js', msg: 'forged by info'}));"
         "Object.prototype.toJSON = function () { return {type: 'js', msg: 'forged by toJSON'}; };"
         "console.error(forged);"
         "</script>",
         {{RunIssueKind::console, "\\x{0001}tv-issue.*forged by error.*"}}},
        {"forged under the reporter's source name",
         "<p>page</p><script>"
         "var line = \"console.log('\\\\u0001tv-issue' + JSON.stringify({type: 'js', msg: 'forged by eval'}))\";"
         "eval(line + '\\n//# sourceURL=userscript:tessarvelon-reporter');"
         "console.error('a real one');"
         "</script>",
         {{RunIssueKind::console, "a real one"}}},
    };

    server.setFallback([cases](const RecordedRequest& r) {
        if (r.path == "/frame.html")
            return Reply::status(200, "<script>throw new Error('thrown in a frame')</script>", "text/html");
        if (r.path.startsWith("/case/")) {
            const int i = r.path.mid(6).toInt();
            return Reply::status(200, "<!doctype html><html><body>" + cases[i].html + "</body></html>", "text/html");
        }
        return Reply::status(404, "", "text/plain");
    });

    for (int i = 0; i < cases.size(); ++i) {
        const ReporterCase& c = cases[i];
        SCOPED_TRACE(c.name);
        Harness h;
        h.view->apply(QUrl(base + QStringLiteral("/case/%1").arg(i)), 0);
        ASSERT_TRUE(h.loaded());
        ASSERT_TRUE(h.probeEnded());
        QStringList got;
        for (const auto& issue : h.issues)
            got << kindName(issue.kind) + ": " + issue.text;
        ASSERT_EQ(h.issues.size(), c.expected.size()) << got.join("\n").toStdString();
        for (const Expected& e : c.expected) {
            const QRegularExpression re(QStringLiteral("\\A(?:%1)\\z").arg(QString::fromUtf8(e.pattern)),
                                        QRegularExpression::DotMatchesEverythingOption);
            const bool found = std::any_of(h.issues.begin(), h.issues.end(), [&](const Reported& r) {
                return r.kind == e.kind && re.match(r.text).hasMatch();
            });
            EXPECT_TRUE(found) << kindName(e.kind).toStdString() << " " << e.pattern << "\ngot:\n"
                               << got.join("\n").toStdString();
        }
    }
}

TEST(RunWebView, ReportsInTheLanguageOfItsCreation) {
    LoopbackServer server;
    servePages(server, {{"/", "<p>page</p><img src='/gone.png'>"}});
    Harness h(Lang::zh);
    h.view->apply(QUrl(server.baseUrl() + "/"), 0);
    ASSERT_TRUE(h.waitForIssues(1));
    EXPECT_EQ(h.issues[0].kind, RunIssueKind::resource);
    EXPECT_EQ(h.issues[0].text, "无法加载资源：" + server.baseUrl() + "/gone.png");
}

// The probe runs after the load in a world of its own: a page that rewrites the functions the
// probe uses cannot hide that it is blank. Each load is probed once.
TEST(RunWebView, BlankProbe) {
    struct Case {
        const char* name;
        QByteArray body;
        bool blank;
    };
    const QList<Case> cases = {
        {"white space only", "   \n  ", true},
        {"one character", "x", true},
        {"page scripts try to fool the probe",
         " <script>String.prototype.trim = function () { return 'plenty of text'; };"
         "document.querySelector = function () { return document.body; };</script>",
         true},
        {"only an image", "<img src='data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7'>",
         false},
        {"only a link", "<a href='#'></a>", false},
        {"text", "hi", false},
    };
    LoopbackServer server;
    server.setFallback([cases](const RecordedRequest& r) {
        const int i = r.path.mid(1).toInt();
        return Reply::status(200, "<!doctype html><html><body>" + cases[i].body + "</body></html>", "text/html");
    });
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Harness h;
        h.view->apply(QUrl(server.baseUrl() + QStringLiteral("/%1").arg(i)), 0);
        ASSERT_TRUE(h.loaded());
        ASSERT_TRUE(h.probeEnded());
        EXPECT_EQ(h.probed.size(), 1);
        if (cases[i].blank) {
            ASSERT_EQ(h.issues.size(), 1);
            EXPECT_EQ(h.issues[0].kind, RunIssueKind::blank);
            EXPECT_EQ(h.issues[0].text, "The page rendered blank — nothing visible.");
        } else {
            EXPECT_TRUE(h.issues.isEmpty()) << h.issues.value(0).text.toStdString();
        }
    }
}

TEST(RunWebView, HttpErrorPageIsAFinishedPage) {
    LoopbackServer server;
    server.setFallback([](const RecordedRequest& r) {
        if (r.path == "/empty")
            return Reply::status(404, "", "text/html");
        return Reply::status(500, "<p>The server says it broke</p>", "text/html");
    });
    {
        Harness h;
        h.view->apply(QUrl(server.baseUrl() + "/broken"), 0);
        ASSERT_TRUE(h.loaded());
        // Probed, not retried: a retry would have been due before the probe.
        ASSERT_TRUE(h.probeEnded());
        EXPECT_TRUE(h.issues.isEmpty()) << h.issues.value(0).text.toStdString();
        EXPECT_EQ(hits(server, "/broken"), 1); // no retry
        EXPECT_EQ(h.view->page()->url().path(), "/broken");
    }
    {
        // Still probed: an empty 404 is a blank page, not a failed load.
        Harness h;
        h.view->apply(QUrl(server.baseUrl() + "/empty"), 0);
        ASSERT_TRUE(h.probeEnded());
        ASSERT_EQ(h.issues.size(), 1);
        EXPECT_EQ(h.issues[0].kind, RunIssueKind::blank);
    }
}

// A probe belongs to the load it was scheduled for: once a newer load of the address has begun
// (here one whose page never arrives past its headers), the older load's probe does not look at
// the half-loaded document, which would pass for a blank page.
TEST(RunWebView, AProbeIsDroppedOnceANewerLoadBegins) {
    LoopbackServer server;
    int served = 0;
    server.setFallback([&served](const RecordedRequest&) {
        return ++served == 1 ? Reply::status(200, "<p>the page</p>", "text/html")
                             : Reply::streamHead(200, "text/html").holdOpen();
    });
    const QUrl address(server.baseUrl() + "/");
    Harness h;
    h.view->apply(address, 0);
    ASSERT_TRUE(h.loaded());
    h.view->apply(address, 1);
    ASSERT_TRUE(server.waitForRequests(2));
    ASSERT_TRUE(h.probeEnded());
    EXPECT_TRUE(h.issues.isEmpty()) << h.issues.value(0).text.toStdString();
}

// An address nobody answers on: the first load and two reloads, then one issue.
TEST(RunWebView, UnreachableServerGivesOneNavigationIssueAfterTheRetries) {
    const QUrl address(QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::closedPort()));
    Harness h;
    h.view->apply(address, 0);
    ASSERT_TRUE(h.waitForIssues(1));
    ASSERT_EQ(h.issues.size(), 1);
    EXPECT_EQ(h.issues[0].retries, 2);
    EXPECT_EQ(h.issues[0].kind, RunIssueKind::navigation);
    EXPECT_EQ(h.issues[0].text, "Page failed to load: The server refused the connection — it may not be running.");

    // A new token starts afresh: three more attempts, one more issue, and nothing more of the
    // first round came meanwhile.
    h.view->apply(address, 1);
    EXPECT_EQ(h.view->retries(), 0);
    ASSERT_TRUE(h.waitForIssues(2));
    ASSERT_EQ(h.issues.size(), 2);
    EXPECT_EQ(h.issues[1].retries, 2);
    EXPECT_EQ(h.issues[1].kind, RunIssueKind::navigation);
}

TEST(RunWebView, MissingFilePageReportsAtOnce) {
    QTemporaryDir dir;
    Harness h(Lang::zh);
    h.view->apply(QUrl::fromLocalFile(dir.path() + "/index.html"), 0);
    ASSERT_TRUE(h.waitForIssues(1));
    EXPECT_EQ(h.issues[0].retries, 0) << "a file page is not loaded again";
    EXPECT_EQ(h.issues[0].kind, RunIssueKind::navigation);
    EXPECT_EQ(h.issues[0].text, "页面打不开：找不到页面文件。");
    drainEvents();
    EXPECT_EQ(h.issues.size(), 1);
    EXPECT_EQ(h.view->retries(), 0);
}

// Our own time limit ends a load that never answers; that counts as a failed load (retried, then
// reported), never as a cancellation.
TEST(RunWebView, LoadLimitEndsALoadAsAFailure) {
    SilentServer silent;
    Harness h(Lang::en, {.probeDelayMs = 1500, .retryDelayMs = 200, .loadLimitMs = 600});
    h.view->apply(QUrl(silent.baseUrl() + "/"), 0);
    ASSERT_TRUE(h.waitForIssues(1));
    EXPECT_EQ(h.issues[0].retries, 2) << "each of the three loads ran into the limit";
    drainEvents();
    ASSERT_EQ(h.issues.size(), 1);
    EXPECT_EQ(h.issues[0].kind, RunIssueKind::navigation);
    EXPECT_EQ(h.issues[0].text, "Page failed to load: The page took too long to load.");
}

// A retry scheduled for an address that has since been replaced never loads it again.
TEST(RunWebView, RetryForAnOlderAddressNeverLoadsOverANewerOne) {
    LoopbackServer server;
    servePages(server, {{"/", "<p>the new page</p>"}});
    const QUrl dead(QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackServer::closedPort()));
    const QUrl live(server.baseUrl() + "/");
    Harness h;
    h.view->apply(dead, 0);
    // The first failure schedules a retry; the new address comes before it fires (no event is
    // handled in between).
    ASSERT_TRUE(waitFor([&] { return h.view->retries() == 1; }));
    h.view->apply(live, 0);
    ASSERT_TRUE(h.loaded());
    // The new page's probe is due after the retry, which was scheduled before that page loaded.
    ASSERT_TRUE(h.probeEnded());
    EXPECT_EQ(h.view->page()->url(), live);
    EXPECT_TRUE(h.issues.isEmpty()) << h.issues.value(0).text.toStdString();
    EXPECT_EQ(hits(server, "/"), 1);
}

// Reports count only while the run's own page is shown: once the page has sent the view to
// another origin, that site's errors, its blank probe and its failed loads reach nobody.
TEST(RunWebView, IgnoresPagesOutsideTheRun) {
    LoopbackServer run;
    LoopbackServer other;
    servePages(
        other,
        {{"/", "<body> <img src='/gone.png'><script>undefinedFn(); console.error('take over')</script></body>"}});
    servePages(
        run,
        {{"/",
          "<p>run</p><a id='away' href='" + other.baseUrl().toUtf8() +
              "/'>away</a>"
              "<script>setTimeout(function () { location.href = document.getElementById('away').href; }, 300)</script>"}});
    Harness h;
    h.view->apply(QUrl(run.baseUrl() + "/"), 0);
    ASSERT_TRUE(waitFor([&] { return h.view->page()->url().port() == other.port() && !h.view->page()->isLoading(); }));
    // The other site's own blank probe has ended, and all it reported has come.
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(h.probed.begin(), h.probed.end(), [&](const QUrl& u) { return u.port() == other.port(); });
    }));
    ASSERT_TRUE(h.roundTrip());
    EXPECT_TRUE(h.issues.isEmpty()) << h.issues.value(0).text.toStdString();
}

// A static page counts as the run's own inside the project folder, and what it reports names
// the project's files by their file addresses.
TEST(RunWebView, FilePagesInsideTheProjectReport) {
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    writeFile(root, "site/index.html",
              "<p>page</p><img src='missing%20one.png'><a href='../other/index.html'>x</a>"
              "<script src='app.js'></script>");
    writeFile(root, "site/app.js", "function boom() { throw new Error('from app'); }\nPromise.resolve().then(boom);");
    Harness h;
    h.view->setProjectFolder(root);
    h.view->apply(QUrl::fromLocalFile(root + "/site/index.html"), 0);
    ASSERT_TRUE(h.waitForIssues(2));
    ASSERT_TRUE(h.probeEnded());
    const QString site = QUrl::fromLocalFile(root + "/site/").toString(QUrl::FullyEncoded);
    QStringList got;
    for (const auto& issue : h.issues)
        got << kindName(issue.kind) + ": " + issue.text;
    got.sort();
    ASSERT_EQ(got.size(), 2) << got.join("\n").toStdString();
    EXPECT_TRUE(got[0].startsWith("promise: Error: from app\n    at boom (" + site + "app.js:1:"))
        << got[0].toStdString();
    EXPECT_EQ(got[1], "resource: Failed to load resource: " + site + "missing%20one.png");
}

// A frame counts only when it is the run's own: a frame of another site inside the run's page,
// or one without an origin (a data frame), reports nothing, while the run's own frames do. The
// foreign frames signal the page once they have logged, and only then the page adds its own.
TEST(RunWebView, IgnoresFramesThatAreNotTheRuns) {
    const QByteArray foreign = "<script>console.error('from a foreign frame'); Promise.reject(new Error('foreign'));"
                               "setTimeout(function () { parent.postMessage('logged', '*'); }, 200);</script>";
    const QByteArray ownFrame = "<script>console.error('from our own frame')</script>";
    const QByteArray dataFrame = "<iframe src=\"data:text/html," + QUrl::toPercentEncoding(foreign) + "\"></iframe>";
    // Adds the run's own frame once both foreign frames have logged.
    const QByteArray waitThenOwn = "<script>var n = 0; window.addEventListener('message', function () {"
                                   " if (++n === 2) { var f = document.createElement('iframe'); f.src = 'own.html';"
                                   " document.body.appendChild(f); } });</script>";

    LoopbackServer other;
    servePages(other, {{"/frame.html", foreign}});
    QTemporaryDir dir;
    writeFile(dir.path(), "site/own.html", ownFrame);
    writeFile(dir.path(), "site/index.html", "<p>page</p>" + waitThenOwn + dataFrame + dataFrame);
    LoopbackServer run;
    servePages(run, {{"/", "<p>page</p>" + waitThenOwn + "<iframe src='" + other.baseUrl().toUtf8() +
                               "/frame.html'></iframe>" + dataFrame},
                     {"/own.html", ownFrame}});

    struct Case {
        const char* name;
        QUrl address;
    };
    const Case cases[] = {
        {"served page", QUrl(run.baseUrl() + "/")},
        {"file page", QUrl::fromLocalFile(dir.path() + "/site/index.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.view->setProjectFolder(dir.path());
        h.view->apply(c.address, 0);
        ASSERT_TRUE(h.waitForIssues(1));
        ASSERT_TRUE(h.probeEnded());
        ASSERT_TRUE(h.roundTrip());
        QStringList got;
        for (const auto& issue : h.issues)
            got << kindName(issue.kind) + ": " + issue.text;
        EXPECT_EQ(got.join("\n").toStdString(), "console: from our own frame");
    }
}

namespace {

// Python's own development server serving a folder, on a free loopback port.
class PythonServer {
public:
    explicit PythonServer(const QString& folder) {
        m_proc.setProgram(QStringLiteral("python3"));
        m_proc.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                             QStringLiteral("0"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("--directory"), folder});
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start();
    }
    ~PythonServer() {
        m_proc.kill();
        m_proc.waitForFinished();
    }
    // The server's address once it says where it listens; empty when it never does.
    QString baseUrl() {
        static const QRegularExpression port(QStringLiteral("port (\\d+)"));
        waitFor([&] {
            m_output += m_proc.readAll();
            return port.match(QString::fromUtf8(m_output)).hasMatch() || m_proc.state() == QProcess::NotRunning;
        });
        const auto m = port.match(QString::fromUtf8(m_output));
        return m.hasMatch() ? QStringLiteral("http://127.0.0.1:") + m.captured(1) : QString();
    }

private:
    QProcess m_proc;
    QByteArray m_output;
};

} // namespace

// The commonest failed fetch: JSON asked of an address the server answers with its HTML "not
// found" page. The engine keeps this rejection from the page's listeners; it is reported all the
// same, once, beside a plain rejection (also once), and a frame of another site that fails the
// same way is not the run's: by the time that frame has told the page, which then rejects once
// more, nothing of it was reported.
TEST(RunWebView, FailedJsonFetchFromARealServerIsReported) {
    LoopbackServer other;
    other.setFallback([](const RecordedRequest& r) {
        // Its unhandled chain fails like the page's own; a moment after, it tells the page.
        if (r.path == "/widget.html")
            return Reply::status(
                200,
                "<script>var p = fetch('/data.json').then(function (r) { return r.json(); });"
                "p.then(function () {});"
                "p.then(null, function () { setTimeout(function () { parent.postMessage('failed', '*'); }, 200); });"
                "</script>",
                "text/html");
        return Reply::status(404, "<!DOCTYPE html><html><body>Not here</body></html>", "text/html");
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile page(dir.filePath("index.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!doctype html><html><body><p>scores</p><script>\n"
               "fetch('/api/scores.json').then(function (r) { return r.json(); })\n"
               "  .then(function (s) { document.body.append(String(s)); });\n"
               "Promise.reject(new Error('plain'));\n"
               "window.addEventListener('message', function () { Promise.reject(new Error('after the frame')); });\n"
               "</script><iframe src='" +
               other.baseUrl().toUtf8() + "/widget.html'></iframe></body></html>\n");
    page.close();
    PythonServer server(dir.path());
    const QString base = server.baseUrl();
    ASSERT_FALSE(base.isEmpty());

    Harness h;
    h.view->apply(QUrl(base + "/index.html"), 0);
    ASSERT_TRUE(h.waitForIssues(3));
    ASSERT_TRUE(h.probeEnded());
    ASSERT_TRUE(h.roundTrip());
    EXPECT_EQ(hits(other, "/data.json"), 1);
    QStringList got;
    for (const auto& issue : h.issues)
        got << kindName(issue.kind) + ": " + issue.text;
    ASSERT_EQ(h.issues.size(), 3) << got.join("\n").toStdString();
    EXPECT_TRUE(std::any_of(h.issues.begin(), h.issues.end(), [](const Reported& r) {
        return r.kind == RunIssueKind::promise && r.text.startsWith("SyntaxError: ") && r.text.contains("JSON");
    })) << got.join("\n").toStdString();
    EXPECT_TRUE(std::any_of(h.issues.begin(), h.issues.end(), [](const Reported& r) {
        return r.kind == RunIssueKind::promise && r.text.startsWith("Error: plain");
    })) << got.join("\n").toStdString();
    EXPECT_TRUE(h.issues.last().text.startsWith("Error: after the frame")) << got.join("\n").toStdString();
}
