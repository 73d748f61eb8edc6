#include "DesktopService.h"

#include "Log.h"

#include <QFileInfo>

namespace tv {

namespace {

void logFailed(const char* what, const QString& target) {
    Log::event(QStringLiteral("desktop.open.failed"),
               {{QStringLiteral("what"), QString::fromLatin1(what)}, {QStringLiteral("target"), target}});
}

// A web address is logged only as far as where it leads: its query or user part may carry a token.
QString logTarget(const QUrl& url) {
    if (url.isLocalFile())
        return url.toLocalFile();
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

} // namespace

bool DesktopService::handOn(const QUrl& url, const char* what) {
    const bool ok = doOpenUrl(url);
    if (!ok)
        logFailed(what, logTarget(url));
    return ok;
}

void DesktopService::askUnsaved(const QString&, Lang, std::function<void(UnsavedChoice)> answered) {
    answered(UnsavedChoice::cancel);
}

bool DesktopService::isBrowsable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool DesktopService::openInBrowser(const QUrl& url) {
    if (!isBrowsable(url))
        return false;
    handOn(url, "browser");
    return true;
}

bool DesktopService::isOpenableLink(const QUrl& url) {
    if (isBrowsable(url))
        return true;
    return url.isValid() && url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0 &&
           !url.path().trimmed().isEmpty();
}

bool DesktopService::openLink(const QUrl& url) {
    if (!isOpenableLink(url))
        return false;
    handOn(url, "link");
    return true;
}

bool DesktopService::openFile(const QString& path, Opened done) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        if (done)
            done(false);
        return false;
    }
    const bool ok = handOn(QUrl::fromLocalFile(path), "file");
    if (done)
        done(ok);
    return true;
}

void DesktopService::reveal(const QString& path, Opened shown) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        if (shown)
            shown(false);
        return;
    }
    doReveal(path, [path, shown = std::move(shown)](bool ok) {
        if (!ok)
            logFailed("reveal", path);
        if (shown)
            shown(ok);
    });
}

} // namespace tv
