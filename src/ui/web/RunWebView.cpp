#include "RunWebView.h"

#include "FileConfinement.h"
#include "ReporterScript.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace tv::ui {

// The page hands its console messages to the view, which keeps only the reporter's.
class ReporterPage : public QWebEnginePage {
public:
    explicit ReporterPage(QWebEngineProfile* profile) : QWebEnginePage(profile) {}
    RunWebView* view = nullptr;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int,
                                  const QString& sourceId) override {
        if (view)
            view->handleConsoleMessage(level, message, sourceId);
    }
};

namespace {

struct ErrorSentence {
    int code;
    const char16_t* zh;
    const char16_t* en;
};

// Chromium's network error codes for the failures a person meets most.
constexpr ErrorSentence kErrorSentences[] = {
    {-102, u"服务器拒绝了连接，它可能没有在运行。", u"The server refused the connection — it may not be running."},
    {-105, u"找不到这个地址的服务器。", u"The server's address could not be found."},
    {-6, u"找不到页面文件。", u"The page file could not be found."},
    {-7, u"加载超时。", u"The page took too long to load."},
    {-118, u"连接超时。", u"The connection timed out."},
    {-324, u"服务器没有返回任何内容。", u"The server sent an empty response."},
};

constexpr int kTimedOut = -7;

// A page can give its own console lines any source name (an eval with "//# sourceURL="), so the
// reporter's lines carry a value the page never sees: 128 random bits, new for every view.
QString newSecret() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

std::optional<RunIssueKind> reportKind(const QString& type) {
    if (type == QLatin1String("js"))
        return RunIssueKind::js;
    if (type == QLatin1String("console"))
        return RunIssueKind::console;
    if (type == QLatin1String("promise"))
        return RunIssueKind::promise;
    if (type == QLatin1String("resource"))
        return RunIssueKind::resource;
    return std::nullopt;
}

} // namespace

RunWebView::RunWebView(Lang lang, QWidget* parent) : RunWebView(lang, Timing{}, parent) {}

RunWebView::RunWebView(Lang lang, Timing timing, QWidget* parent)
    : WebPreview([](QWebEngineProfile* profile) { return new ReporterPage(profile); }, parent), m_lang(lang),
      m_timing(timing), m_secret(newSecret()) {
    m_reporter = static_cast<ReporterPage*>(page());
    m_reporter->view = this;

    QWebEngineScript script;
    script.setName(ReporterScript::name());
    script.setSourceCode(ReporterScript::reporter(m_secret));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    m_reporter->scripts().insert(script);

    m_loadLimit.setSingleShot(true);
    m_loadLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_loadLimit, &QTimer::timeout, this, &RunWebView::loadTimedOut);
    connect(m_reporter, &QWebEnginePage::loadingChanged, this, &RunWebView::handleLoading);
}

RunWebView::~RunWebView() {
    // Nothing the page still delivers while it goes may reach a half-destroyed view.
    m_reporter->view = nullptr;
    m_loadLimit.stop();
}

QString RunWebView::reporterSourceId() { return QStringLiteral("userscript:") + ReporterScript::name(); }

QString RunWebView::loadErrorText(int code, const QString& engineText, Lang lang) {
    for (const auto& s : kErrorSentences)
        if (s.code == code)
            return pick(lang, QString::fromUtf16(s.zh), QString::fromUtf16(s.en));
    return engineText;
}

void RunWebView::setProjectFolder(const QString& folder) {
    m_projectFolder = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
}

void RunWebView::willApply(const QUrl&, int) {
    ++m_generation;
    m_retries = 0;
    m_loadLimit.stop();
    m_stoppedByLimit = false;
}

bool RunWebView::isOwnAddress(const QUrl& url) const {
    const QUrl run = lastUrl();
    if (run.isLocalFile()) {
        const QString path = localPathOf(url);
        if (path.isEmpty())
            return false;
        const QString folder = m_projectFolder.isEmpty() ? fileRoot() : m_projectFolder;
        return FileConfinement::isInside(folder, path);
    }
    if (run.scheme() != QLatin1String("http") && run.scheme() != QLatin1String("https"))
        return false;
    return url.scheme() == run.scheme() && url.host().compare(run.host(), Qt::CaseInsensitive) == 0 &&
           url.port(run.scheme() == QLatin1String("https") ? 443 : 80) ==
               run.port(run.scheme() == QLatin1String("https") ? 443 : 80);
}

bool RunWebView::showsOwnPage() const { return isOwnAddress(page()->url()); }

void RunWebView::report(RunIssueKind kind, const QString& text) { Q_EMIT issueReported(kind, text); }

bool RunWebView::isOwnFrame(const QString& href, const QString& origin) const {
    // A static page's frames are judged by the file they show; a served page's frames by their
    // origin, which also covers the run's own blank frames.
    return isOwnAddress(QUrl(lastUrl().isLocalFile() ? href : origin));
}

void RunWebView::handleConsoleMessage(int level, const QString& message, const QString& sourceId) {
    // The engine fires no "unhandledrejection" for a rejection whose error no script made (the
    // SyntaxError of response.json() on an HTML "not found" page), so the reporter never sees
    // it; the engine still logs it, at error level, from the frame's own address. The reporter
    // cancels the rejections it reports, so that the engine logs none of those.
    static const QString uncaught = QStringLiteral("Uncaught (in promise) ");
    if (level == QWebEnginePage::ErrorMessageLevel && sourceId != reporterSourceId() && message.startsWith(uncaught)) {
        if (showsOwnPage() && isOwnAddress(QUrl(sourceId)))
            report(RunIssueKind::promise, withFileAddresses(message.mid(uncaught.size())));
        return;
    }
    // The reporter posts through console.log; its console.error wrapper passes the page's own
    // arguments on at error level from the same source, so only info-level lines are reports.
    if (level != QWebEnginePage::InfoMessageLevel || sourceId != reporterSourceId())
        return;
    const QString mark = ReporterScript::sentinel() + m_secret;
    if (!message.startsWith(mark))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(message.mid(mark.size()).toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject body = doc.object();
    const QJsonValue type = body.value(QLatin1String("type"));
    const QJsonValue msg = body.value(QLatin1String("msg"));
    const QJsonValue href = body.value(QLatin1String("href"));
    const QJsonValue origin = body.value(QLatin1String("origin"));
    if (!type.isString() || !msg.isString() || !href.isString() || !origin.isString())
        return;
    const auto kind = reportKind(type.toString());
    if (!kind || !showsOwnPage() || !isOwnFrame(href.toString(), origin.toString()))
        return;
    // A static page's addresses are named as the project's files, not as the view serves them.
    const QString text = withFileAddresses(msg.toString());
    if (*kind == RunIssueKind::resource)
        report(*kind,
               pick(m_lang, QStringLiteral("无法加载资源："), QStringLiteral("Failed to load resource: ")) + text);
    else
        report(*kind, text);
}

void RunWebView::handleLoading(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        ++m_loadsStarted;
        m_stoppedByLimit = false;
        m_loadLimit.start(m_timing.loadLimitMs);
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loadLimit.stop();
        scheduleProbe();
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A load that a newer one replaced, or our own time limit (already reported).
        m_loadLimit.stop();
        m_stoppedByLimit = false;
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus: break;
    }
    m_loadLimit.stop();
    if (m_stoppedByLimit) {
        m_stoppedByLimit = false;
        return;
    }
    // An HTTP error status still brings a page the server wrote; it is shown and probed like any.
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        scheduleProbe();
        return;
    }
    // net::ERR_ABORTED: the load was cancelled.
    if (info.errorCode() == -3)
        return;
    handleLoadFailure(info.url(), info.errorCode(), info.errorString());
}

void RunWebView::loadTimedOut() {
    m_stoppedByLimit = true;
    const QUrl url = page()->requestedUrl();
    triggerPageAction(QWebEnginePage::Stop);
    handleLoadFailure(url.isEmpty() ? lastUrl() : url, kTimedOut, QStringLiteral("net::ERR_TIMED_OUT"));
}

void RunWebView::handleLoadFailure(const QUrl& url, int code, const QString& engineText) {
    // A page the user navigated to is not the run's: its failures are not the project's.
    if (!url.isEmpty() && !isOwnAddress(url))
        return;
    const QUrl address = lastUrl();
    if (!address.isEmpty() && !address.isLocalFile() && m_retries < 2) {
        ++m_retries;
        const quint64 generation = m_generation;
        QTimer::singleShot(m_timing.retryDelayMs, Qt::PreciseTimer, this, [this, generation, address] {
            // A newer address or token was applied meanwhile: this retry is not for it.
            if (generation != m_generation)
                return;
            loadAddress(address);
        });
        return;
    }
    report(RunIssueKind::navigation,
           pick(m_lang, QStringLiteral("页面打不开："), QStringLiteral("Page failed to load: ")) +
               loadErrorText(code, engineText, m_lang));
}

void RunWebView::scheduleProbe() {
    // The probe is for the load that just finished: once a newer one has begun, the document is
    // that load's, perhaps still without its body, and that load is probed when it finishes.
    const quint64 load = m_loadsStarted;
    QTimer::singleShot(m_timing.probeDelayMs, Qt::PreciseTimer, this, [this, load] {
        if (load != m_loadsStarted || !showsOwnPage()) {
            Q_EMIT probeFinished();
            return;
        }
        QPointer<RunWebView> self(this);
        // An isolated world: the page's own scripts cannot change what the probe sees or says.
        page()->runJavaScript(ReporterScript::blankProbe(), QWebEngineScript::ApplicationWorld,
                              [self, load](const QVariant& result) {
                                  if (!self)
                                      return;
                                  if (result.typeId() == QMetaType::Bool && result.toBool() &&
                                      load == self->m_loadsStarted && self->showsOwnPage())
                                      self->report(RunIssueKind::blank,
                                                   pick(self->m_lang, QStringLiteral("页面渲染为空白，没有可见内容。"),
                                                        QStringLiteral("The page rendered blank — nothing visible.")));
                                  if (self)
                                      Q_EMIT self->probeFinished();
                              });
    });
}

} // namespace tv::ui
