#pragma once

#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QWebEnginePage;
class QWebEngineProfile;

namespace tv::ui {

class LocalPageScheme;

// An embedded web view driven by an address and an integer reload token. It remembers the last
// address and token it loaded (token -1 before the first load), so refreshing with unchanged
// values never reloads; the owner raises the token to force one reload. A file page can read only
// files inside its own folder (and below); the engine's own error page is off, so a failed load
// leaves the view empty rather than showing a page of the engine's.
//
// A file page is shown through a scheme of our own that serves its folder (LocalPageScheme):
// every request of every context the page starts (frames, workers of each kind and their
// requests, navigations) comes there, and the engine keeps file URLs closed to such a page as
// to any site. A request interceptor alone cannot do this, as the engine reads a shared worker's
// files without asking it; one stays on the profile all the same and refuses every file URL.
// Each view has a profile of its own, so one view's pages, workers and storage never meet
// another's. Links of schemes the engine does not handle itself are refused rather than handed
// to the desktop.
class WebPreview : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebPreview(QWidget* parent = nullptr);
    ~WebPreview() override;

    // Loads `url` when it or `token` differs from the last load; returns whether it loaded.
    bool apply(const QUrl& url, int token);

    QUrl lastUrl() const { return m_lastUrl; }
    int lastToken() const { return m_lastToken; }
    // The folder a file page is served from; empty while an http page is shown.
    QString fileRoot() const;
    // The file an address shown in the view stands for: for a served file page the file inside
    // its folder, for a file URL its path; empty for any other address.
    QString localPathOf(const QUrl& shown) const;
    // `text` with the addresses of the served folder written as the file URLs they stand for,
    // so that what a page reports names the project's files.
    QString withFileAddresses(const QString& text) const;

protected:
    // For views that bring their own page class: `makePage` builds it on the view's profile. The
    // page becomes the view's child; the view deletes it before its own parts.
    using PageFactory = std::function<QWebEnginePage*(QWebEngineProfile*)>;
    WebPreview(const PageFactory& makePage, QWidget* parent);

    // Starts a load of `url`: a file page with read access to its folder only, any other
    // address as a plain request. Used by apply and by views that load again on their own.
    void loadAddress(const QUrl& url);

    // Called by apply after it recorded the new address and token, before the load starts.
    virtual void willApply(const QUrl& url, int token) {}

private:
    void setUp(const PageFactory& makePage);

    QWebEngineProfile* m_profile = nullptr;
    LocalPageScheme* m_pages = nullptr;
    QWebEnginePage* m_page = nullptr;
    QUrl m_lastUrl;
    int m_lastToken = -1;
};

} // namespace tv::ui
