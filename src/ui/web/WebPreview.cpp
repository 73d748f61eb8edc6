#include "WebPreview.h"

#include "FileConfinement.h"
#include "LocalPageScheme.h"

#include <QFileInfo>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace tv::ui {

WebPreview::WebPreview(QWidget* parent) : QWebEngineView(parent) {
    setUp([this](QWebEngineProfile* profile) { return new QWebEnginePage(profile, this); });
}

WebPreview::WebPreview(const PageFactory& makePage, QWidget* parent) : QWebEngineView(parent) { setUp(makePage); }

WebPreview::~WebPreview() {
    // The page may still call the interceptor and the scheme while it goes, and a profile must
    // outlive its pages: the page goes first, then the profile, then what it called.
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void WebPreview::setUp(const PageFactory& makePage) {
    // Off the record: nothing a page stores (cookies, caches, worker registrations) outlives the
    // view or reaches another one.
    m_profile = new QWebEngineProfile(this);
    m_profile->setUrlRequestInterceptor(new FileConfinement(this));
    m_pages = new LocalPageScheme(this);
    m_profile->installUrlSchemeHandler(LocalPageScheme::scheme(), m_pages);
    QWebEngineSettings* settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Pages are written by a model or are any site the user reached: a link to "mailto:" or to
    // some program's own scheme must not start that program.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    QWebEnginePage* page = makePage(m_profile);
    page->setParent(this);
    QWebEngineScript fetchShim;
    fetchShim.setName(QStringLiteral("tessarvelon-local-fetch"));
    fetchShim.setSourceCode(LocalPageScheme::fetchScript());
    fetchShim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    fetchShim.setWorldId(QWebEngineScript::MainWorld);
    fetchShim.setRunsOnSubFrames(true);
    page->scripts().insert(fetchShim);
    m_page = page;
    setPage(page);
}

QString WebPreview::fileRoot() const { return m_pages->root(); }

QString WebPreview::localPathOf(const QUrl& shown) const {
    if (LocalPageScheme::isOurs(shown))
        return m_pages->root().isEmpty() ? QString() : LocalPageScheme::pathOf(shown, m_pages->root());
    return shown.isLocalFile() ? shown.toLocalFile() : QString();
}

QString WebPreview::withFileAddresses(const QString& text) const {
    const QString root = m_pages->root();
    if (root.isEmpty())
        return text;
    const QString served = LocalPageScheme::rootAddress();
    const QString file = QUrl::fromLocalFile(root).toString(QUrl::FullyEncoded) + QLatin1Char('/');
    QString out = text;
    return out.replace(served, file);
}

bool WebPreview::apply(const QUrl& url, int token) {
    if (url == m_lastUrl && token == m_lastToken)
        return false;
    m_lastUrl = url;
    m_lastToken = token;
    willApply(url, token);
    loadAddress(url);
    return true;
}

void WebPreview::loadAddress(const QUrl& url) {
    if (url.isLocalFile()) {
        // The page's own folder: relative scripts, styles, images and frames in it and below load.
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        m_pages->setRoot(folder);
        const QUrl address = LocalPageScheme::addressOf(url);
        // The engine takes what a scheme of its application served as fresh for as long as the
        // page's process lives, so loading a page again would run its old scripts and styles.
        // The page shown again (after a change, a Reload, a new Run) is reloaded past every
        // cache; before another page (which may use the same files) the profile's cache is
        // emptied. Each load shows the files as they are on disk.
        if (m_page->url() == address) {
            m_page->triggerAction(QWebEnginePage::ReloadAndBypassCache);
            return;
        }
        m_profile->clearHttpCache();
        load(address);
        return;
    }
    m_pages->setRoot({});
    load(QWebEngineHttpRequest(url));
}

} // namespace tv::ui
