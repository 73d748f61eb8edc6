/*
 * Shows one image file scaled to fit inside a 12-pixel inset. apply reads the file once per path
 * and token pair and counts its reads, and paintEvent draws only from the stored image.
 */
#include "ImagePreview.h"

#include "TextStyles.h"
#include "Theme.h"

#include <QImageReader>
#include <QPainter>

namespace tv::ui {

ImagePreview::ImagePreview(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("preview.image"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImagePreview::apply(const QString& path, int token) {
    // An unchanged path and token skip the read, while a new token forces the same path to be read
    // again.
    if (path == m_path && token == m_token)
        return;
    m_path = path;
    m_token = token;
    ++m_reads;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A failed read leaves a null image, which paintEvent shows as the warning sign.
    m_image = reader.read();
    update();
}

void ImagePreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = rect().adjusted(12, 12, -12, -12);
    if (m_image.isNull()) {
        p.setPen(Theme::of(this).labelSecondary);
        p.setFont(tv::ui::font(TextStyle::title2));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("⚠️"));
        return;
    }
    if (area.width() <= 0 || area.height() <= 0)
        return;
    QSize size = m_image.size();
    size.scale(area.size(), Qt::KeepAspectRatio);
    // Centres the fitted size: a 200×100 area with a 400×400 image scales to 100×100, placed
    // (200−100)/2 = 50 across and 0 down.
    const QRect target(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                       size.width(), size.height());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, m_image);
}

} // namespace tv::ui
