#include "DesktopService.h"

#include <QFileInfo>

namespace tv {

bool DesktopService::isBrowsable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool DesktopService::openInBrowser(const QUrl& url) {
    if (!isBrowsable(url))
        return false;
    doOpenUrl(url);
    return true;
}

bool DesktopService::openFile(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    doOpenUrl(QUrl::fromLocalFile(path));
    return true;
}

} // namespace tv
