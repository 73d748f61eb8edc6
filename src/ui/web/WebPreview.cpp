#include "WebPreview.h"

#include "FileConfinement.h"

#include <QFileInfo>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace tv::ui {

WebPreview::WebPreview(QWidget* parent) : QWebEngineView(parent) {
    setUp(new QWebEnginePage(QWebEngineProfile::defaultProfile(), this));
}

WebPreview::WebPreview(QWebEnginePage* page, QWidget* parent) : QWebEngineView(parent) {
    page->setParent(this);
    setUp(page);
}

WebPreview::~WebPreview() {
    // The page may still call the interceptor while it goes, so it must go first.
    delete m_page;
    m_page = nullptr;
}

void WebPreview::setUp(QWebEnginePage* page) {
    m_page = page;
    m_confinement = new FileConfinement(this);
    page->setUrlRequestInterceptor(m_confinement);
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    setPage(page);
}

QString WebPreview::fileRoot() const { return m_confinement->root(); }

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
        m_confinement->setRoot(QFileInfo(url.toLocalFile()).absolutePath());
        load(url);
        return;
    }
    m_confinement->setRoot({});
    load(QWebEngineHttpRequest(url));
}

} // namespace tv::ui
