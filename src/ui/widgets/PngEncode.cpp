#include "PngEncode.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <zlib.h>

namespace tv::ui {

namespace {

// PNG writes its numbers as 32 bits, most significant byte first.
void appendBe32(QByteArray& out, quint32 v) {
    const quint32 be = qToBigEndian(v);
    out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    appendBe32(png, quint32(data.size()));
    const qsizetype start = png.size();
    png.append(type, 4).append(data);
    appendBe32(png,
               quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + start), uInt(png.size() - start))));
}

} // namespace

// Written here rather than through QImageWriter: asking the image writer loads and queries every
// image format plugin first, which is most of what these few small files cost at start-up.
bool writePng(const QImage& source, const QString& path) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return false;
    QByteArray rows;
    const int rowBytes = image.width() * 4;
    rows.reserve(qsizetype(image.height()) * (rowBytes + 1));
    for (int y = 0; y < image.height(); ++y)
        rows.append('\0').append(reinterpret_cast<const char*>(image.constScanLine(y)), rowBytes); // filter: none
    QByteArray deflated(qsizetype(compressBound(uLong(rows.size()))), Qt::Uninitialized);
    uLongf deflatedSize = uLongf(deflated.size());
    if (compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                  reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), Z_BEST_SPEED) != Z_OK)
        return false;
    deflated.truncate(qsizetype(deflatedSize));
    QByteArray header;
    appendBe32(header, quint32(image.width()));
    appendBe32(header, quint32(image.height()));
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0)); // 8-bit RGBA
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", deflated);
    appendChunk(png, "IEND", {});
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.flush();
}

} // namespace tv::ui
