#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace tv::ui {

// Serves the folder of a local page to one web view, in place of file URLs. With file URLs the
// engine reads files for some contexts without asking anyone (a shared worker's requests pass
// no interceptor), so a page could read any file of the user's. Under a scheme of our own every
// request of every context comes here, and file URLs stay closed to the page as they are to any
// site. A path is answered only when its real path (links resolved) lies inside the folder, and
// only for GET; folders are not listed.
//
// The engine of this Qt release refuses fetch() for a scheme of an application's own, although
// XMLHttpRequest, modules, workers and elements read it; fetchScript() lets a page's own fetch
// calls read its folder as they did under file URLs.
//
// The pages have the origin "tvpage://page"; each view has a profile, and so a handler, of its
// own, so the same origin of two views never shares anything.
class LocalPageScheme : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    explicit LocalPageScheme(QObject* parent = nullptr);

    static QByteArray scheme();
    // Makes the scheme known to the engine; must run before the first web view is made (done by
    // this file as the views' library loads).
    static void registerScheme();

    // The folder served: its canonical path, or empty for "nothing".
    void setRoot(const QString& folder);
    QString root() const;

    // The address under which `file` (a file URL) is served when its folder is the root,
    // keeping its query and fragment.
    static QUrl addressOf(const QUrl& file);
    // The address of the served folder itself, "tvpage://page/": every address of ours starts
    // with it.
    static QString rootAddress();
    // Whether `url` is one of ours.
    static bool isOurs(const QUrl& url);
    // The file path an address of ours names inside `folder` (not checked against the folder).
    static QString pathOf(const QUrl& url, const QString& folder);

    // Put into every frame at document creation: on a served page, fetch() of an address of
    // ours (GET only) is made with XMLHttpRequest; everything else goes to the engine's fetch.
    static QString fetchScript();

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString m_root;
};

} // namespace tv::ui
