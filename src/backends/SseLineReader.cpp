#include "SseLineReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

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
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// Whether the data is one whole JSON value (an object or an array) or the end marker.
bool isWhole(const QString& data) {
    const QString t = trimmedBlanks(data);
    if (t == QLatin1String("[DONE]"))
        return true;
    if (t.isEmpty() || (t.front() != u'{' && t.front() != u'['))
        return false;
    QJsonParseError error;
    QJsonDocument::fromJson(t.toUtf8(), &error);
    return error.error == QJsonParseError::NoError;
}

} // namespace

QList<QString> SseDecoder::feed(const QByteArray& bytes) {
    QByteArray rest = bytes;
    if (!m_started) {
        // A byte order mark may come split over the first pieces: they wait until it is known.
        static const QByteArray bom("\xEF\xBB\xBF");
        rest = m_head + bytes;
        if (rest.size() < bom.size() && bom.startsWith(rest)) {
            m_head = rest;
            return {};
        }
        m_head.clear();
        m_started = true;
        if (rest.startsWith(bom))
            rest.remove(0, bom.size());
    }
    QList<QString> out;
    for (const QByteArray& line : m_lines.feed(rest))
        readLine(line, out);
    return out;
}

QList<QString> SseDecoder::finish() {
    QList<QString> out;
    if (const std::optional<QByteArray> last = m_lines.finish())
        readLine(*last, out);
    dispatch(out);
    return out;
}

void SseDecoder::readLine(const QByteArray& line, QList<QString>& out) {
    if (line.isEmpty()) {
        dispatch(out);
        return;
    }
    if (line.startsWith(':'))
        return;
    const qsizetype colon = line.indexOf(':');
    const QByteArray field = colon < 0 ? line : line.left(colon);
    if (field != "data")
        return;
    QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    const QString text = QString::fromUtf8(value);
    // Data that starts no value, then a line that is a whole one: two events whose blank line
    // never came.
    if (m_hasData && m_scan.opener <= 0 && isWhole(text))
        dispatch(out);
    if (!m_hasData) {
        m_hasData = true;
        append(text);
    } else {
        // One value over several lines. A JSON writer never puts a raw line feed inside a
        // string, so a line that ends inside one was cut there by a relay: its pieces go
        // together as they were.
        append(m_scan.inString ? text : u'\n' + text);
    }
    // Parsed only once its brackets close, so a long event costs one parse, not one a line; data
    // whose brackets closed on no whole value never becomes one, and waits for its blank line.
    if (m_scan.opener > 0 && m_scan.depth == 0 && !m_scan.inString && !m_scan.broken) {
        if (isWhole(m_data))
            dispatch(out);
        else
            m_scan.broken = true;
    }
}

void SseDecoder::append(const QString& piece) {
    m_data += piece;
    for (const QChar c : piece) {
        if (m_scan.opener == 0) {
            if (c == u'{' || c == u'[')
                m_scan.opener = c.unicode();
            else if (!isBlank(c) && !c.isSpace())
                m_scan.opener = -1; // data that starts no value
        }
        if (m_scan.inString) {
            if (m_scan.escaped)
                m_scan.escaped = false;
            else if (c == u'\\')
                m_scan.escaped = true;
            else if (c == u'"')
                m_scan.inString = false;
        } else if (c == u'"') {
            m_scan.inString = true;
        } else if (c == u'{' || c == u'[') {
            ++m_scan.depth;
        } else if (c == u'}' || c == u']') {
            --m_scan.depth;
        }
    }
}

void SseDecoder::dispatch(QList<QString>& out) {
    if (!m_hasData)
        return;
    const QString data = trimmedBlanks(m_data);
    m_data.clear();
    m_hasData = false;
    m_scan = {};
    if (!data.isEmpty())
        out << data;
}

} // namespace tv
