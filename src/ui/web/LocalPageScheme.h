#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

namespace tv::ui {

// Serves the folder of a local page to one web view, in place of file URLs. With file URLs the
// engine reads files for some contexts without asking anyone (a shared worker's requests pass
// no interceptor), so a page could read any file of the user's. Under a scheme of our own every
// request of every context comes here, and file URLs stay closed to the page as they are to any
// site. A path is answered only for GET, when it opens beneath the folder as a regular file
// without a link leading out of the folder; folders are not listed. A path with a component that
// starts with a dot is answered as missing: the folder may come from a clone or a download with
// ".git", ".env" or our own ".tessarvelon" in it, and none of that is the page's.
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

    // What a request is answered with: the file, open, and its type; or, without a file, why not.
    struct Answer {
        std::unique_ptr<QFile> file;
        QByteArray mimeType;
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::NoError;
    };
    Answer answer(const QUrl& url, const QByteArray& method = QByteArrayLiteral("GET")) const;

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString m_root;
};

} // namespace tv::ui
