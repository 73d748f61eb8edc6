// Renders the application icon's drawing into one square image: the icon theme's fixed sizes are
// made from the one SVG at build time. An output named *.argb32 gets the bare premultiplied ARGB32
// pixels, row by row, as the program's windows take them without any image decoder.
//
//   tv_render_icon <drawing.svg> <size> <out.png|out.argb32>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <drawing.svg> <size> <out.png|out.argb32>\n", argv[0]);
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]);
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[2]).toInt(&ok);
    const QString out = QString::fromLocal8Bit(argv[3]);
    if (!ok || size < 1 || size > 4096) {
        std::fprintf(stderr, "tv_render_icon: bad size %s\n", argv[2]);
        return 2;
    }
    QSvgRenderer drawing(in);
    if (!drawing.isValid()) {
        std::fprintf(stderr, "tv_render_icon: cannot read %s\n", qPrintable(in));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawing.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    bool written = QDir().mkpath(QFileInfo(out).absolutePath());
    if (written && out.endsWith(QLatin1String(".argb32"))) {
        QFile file(out);
        const auto bytes = reinterpret_cast<const char*>(image.constBits());
        written = file.open(QIODevice::WriteOnly) && file.write(bytes, image.sizeInBytes()) == image.sizeInBytes();
    } else if (written) {
        written = image.save(out, "PNG");
    }
    if (!written) {
        std::fprintf(stderr, "tv_render_icon: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
