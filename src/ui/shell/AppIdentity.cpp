#include "AppIdentity.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QResource>

#include <cstring>

namespace tv::ui {

QIcon appIcon() {
    // One image per size, the drawing's pixels as rendered when the program was built.
    QIcon icon;
    for (int size : {TV_WINDOW_ICON_SIZES}) {
        const QByteArray pixels =
            QResource(QStringLiteral(":/icons/tessarvelon-%1.argb32").arg(size)).uncompressedData();
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        if (pixels.size() != image.sizeInBytes())
            continue;
        std::memcpy(image.bits(), pixels.constData(), size_t(pixels.size()));
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void applyAppIdentity() {
    QGuiApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    QGuiApplication::setOrganizationName(QStringLiteral("Tessarvelon"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QGuiApplication::setWindowIcon(appIcon());
}

} // namespace tv::ui
