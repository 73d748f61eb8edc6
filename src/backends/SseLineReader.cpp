#include "SseLineReader.h"

namespace tv {

QList<QByteArray> SseLineReader::feed(const QByteArray& bytes) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r') {
            m_afterCR = false;
            continue;
        }
        if (c == '\n' && m_afterCR && i == start && m_partial.isEmpty()) {
            // The LF of a CRLF whose CR ended the previous line.
            m_afterCR = false;
            start = i + 1;
            continue;
        }
        m_partial.append(bytes.constData() + start, i - start);
        lines << m_partial;
        m_partial.clear();
        m_afterCR = c == '\r';
        start = i + 1;
    }
    m_partial.append(bytes.constData() + start, bytes.size() - start);
    return lines;
}

std::optional<QByteArray> SseLineReader::finish() {
    if (m_partial.isEmpty())
        return std::nullopt;
    QByteArray last = m_partial;
    m_partial.clear();
    return last;
}

namespace {
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}
} // namespace

std::optional<QString> sseDataPayload(const QByteArray& line) {
    if (!line.startsWith("data:"))
        return std::nullopt;
    const QString rest = QString::fromUtf8(line.constData() + 5, line.size() - 5);
    qsizetype begin = 0, end = rest.size();
    while (begin < end && isBlank(rest.at(begin)))
        ++begin;
    while (end > begin && isBlank(rest.at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    return rest.mid(begin, end - begin);
}

} // namespace tv
