#include "LineSplitter.h"

#include <QStringDecoder>

namespace tv {

std::optional<QString> LineSplitter::decodeUtf8(QByteArrayView bytes) {
    // Stateless: a truncated sequence at the end is an error, not state kept for a next call.
    // ConvertInitialBom: a leading U+FEFF is text like any other, not something to strip.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList LineSplitter::feed(QByteArrayView data) {
    QStringList lines;
    if (data.isEmpty())
        return lines;
    m_buffer.append(data);
    qsizetype start = 0;
    for (qsizetype nl; (nl = m_buffer.indexOf('\n', start)) >= 0; start = nl + 1) {
        if (auto text = decodeUtf8(QByteArrayView(m_buffer).sliced(start, nl - start)))
            lines << *text;
    }
    m_buffer.remove(0, start);
    return lines;
}

QStringList LineSplitter::finish() {
    QStringList lines;
    if (!m_buffer.isEmpty()) {
        if (auto text = decodeUtf8(m_buffer); text && !text->isEmpty()) {
            for (const QString& piece : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                lines << piece;
        }
    }
    m_buffer.clear();
    return lines;
}

} // namespace tv
