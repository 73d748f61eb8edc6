#pragma once

#include <QMutex>
#include <QString>
#include <QWebEngineUrlRequestInterceptor>

namespace tv::ui {

// Keeps a web page's file reads inside one folder. By default a file page may read any file of
// the user's; a page a model wrote must not, so every file request whose real path (symbolic
// links resolved) is not inside the root is blocked. Pages, modules, styles, images and frames
// inside the folder load as usual. Without a root no file request passes at all.
class FileConfinement : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit FileConfinement(QObject* parent = nullptr);

    // The folder file requests are confined to: its canonical path, or empty for "no files".
    void setRoot(const QString& folder);
    QString root() const;

    // Whether `path` lies inside `root` (both absolute; `root` canonical). Existing paths are
    // compared by their canonical form, so a symbolic link cannot lead out; a path that does not
    // exist is compared by its cleaned form (it can be read by nobody anyway).
    static bool isInside(const QString& root, const QString& path);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    mutable QMutex m_mutex;
    QString m_root;
};

} // namespace tv::ui
