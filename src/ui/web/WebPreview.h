#pragma once

#include <QUrl>
#include <QWebEngineView>

class QWebEnginePage;

namespace tv::ui {

class FileConfinement;

// An embedded web view driven by an address and an integer reload token. It remembers the last
// address and token it loaded (token -1 before the first load), so refreshing with unchanged
// values never reloads; the owner raises the token to force one reload. A file page can read only
// files inside its own folder (and below); the engine's own error page is off, so a failed load
// leaves the view empty rather than showing a page of the engine's.
class WebPreview : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebPreview(QWidget* parent = nullptr);
    ~WebPreview() override;

    // Loads `url` when it or `token` differs from the last load; returns whether it loaded.
    bool apply(const QUrl& url, int token);

    QUrl lastUrl() const { return m_lastUrl; }
    int lastToken() const { return m_lastToken; }
    // The folder file requests are confined to; empty while an http page is shown.
    QString fileRoot() const;

protected:
    // For views that bring their own page class. The page becomes the view's child; the view
    // deletes it before its own parts.
    WebPreview(QWebEnginePage* page, QWidget* parent);

    // Starts a load of `url`: a file page with read access to its folder only, any other
    // address as a plain request. Used by apply and by views that load again on their own.
    void loadAddress(const QUrl& url);

    // Called by apply after it recorded the new address and token, before the load starts.
    virtual void willApply(const QUrl& url, int token) {}

private:
    void setUp(QWebEnginePage* page);

    FileConfinement* m_confinement = nullptr;
    QWebEnginePage* m_page = nullptr;
    QUrl m_lastUrl;
    int m_lastToken = -1;
};

} // namespace tv::ui
