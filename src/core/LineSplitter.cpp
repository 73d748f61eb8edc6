#include "LineSplitter.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cstring>

namespace tv {

namespace {

// The length of the longest start of `bytes` that does not end inside a multi-byte sequence.
qsizetype wholeSequences(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto b = uchar(bytes[n - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype need = b < 0x80             ? 1
                               : (b & 0xE0) == 0xC0 ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                               : (b & 0xF8) == 0xF0 ? 4
                                                    : 1;
        return back >= need ? n : n - back;
    }
    return n; // only continuation bytes: malformed, the strict decoder refuses it
}

} // namespace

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
    const char* at = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const auto* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(left)));
        const qsizetype len = nl ? nl - at : left;
        const QByteArrayView piece(at, len);
        if (!nl) {
            take(piece, lines);
            break;
        }
        // A whole line within this read needs no copy.
        if (m_buffer.isEmpty() && !m_skipping && (m_max == 0 || len <= m_max)) {
            emitLine(piece, lines);
        } else {
            take(piece, lines);
            endLine(lines);
        }
        at = nl + 1;
        left -= len + 1;
    }
    return lines;
}

void LineSplitter::take(QByteArrayView bytes, QStringList& lines) {
    if (m_skipping || bytes.isEmpty())
        return;
    if (m_max == 0) {
        m_buffer.append(bytes);
        return;
    }
    const qsizetype full = m_max + kLookahead;
    m_buffer.append(bytes.first(qMin(bytes.size(), full - m_buffer.size())));
    if (m_buffer.size() == full) {
        emitCut(lines);
        m_skipping = true;
    }
}

void LineSplitter::endLine(QStringList& lines) {
    if (m_skipping)
        m_skipping = false;
    else if (m_max > 0 && m_buffer.size() > m_max)
        emitCut(lines);
    else
        emitLine(m_buffer, lines);
    m_buffer.clear();
}

void LineSplitter::emitLine(QByteArrayView bytes, QStringList& lines) {
    if (auto text = decodeUtf8(bytes))
        lines << *text;
}

// The buffer holds more than the limit: the line's start up to the limit, then what follows it.
void LineSplitter::emitCut(QStringList& lines) {
    const QByteArrayView line(m_buffer);
    const qsizetype kept = wholeSequences(line.first(m_max));
    std::optional<QString> text = decodeUtf8(line.first(kept));
    if (!text) {
        m_buffer.clear();
        return;
    }
    // What follows the cut may belong to the last cluster (an accent, an emoji's joiner).
    const QByteArrayView after = line.sliced(kept);
    const QString next = QString::fromUtf8(after.first(wholeSequences(after)));
    if (!next.isEmpty()) {
        const QString joined = *text + next;
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, joined);
        clusters.setPosition(text->size());
        if (!clusters.isAtBoundary())
            text->truncate(qMax<qsizetype>(0, clusters.toPreviousBoundary()));
    }
    m_buffer.clear();
    lines << *text + QStringLiteral("…");
}

QStringList LineSplitter::finish() {
    QStringList lines;
    if (m_max > 0 && !m_skipping && m_buffer.size() > m_max) {
        emitCut(lines);
    } else if (!m_skipping && !m_buffer.isEmpty()) {
        if (auto text = decodeUtf8(m_buffer); text && !text->isEmpty()) {
            for (const QString& piece : text->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                lines << piece;
        }
    }
    m_buffer.clear();
    m_skipping = false;
    return lines;
}

} // namespace tv
