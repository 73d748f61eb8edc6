#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tv {

// Cuts a body that arrives in arbitrary pieces into text lines. A line ends at LF, CR or CRLF
// (a CRLF split across two pieces counts once); the line end is not part of the line. Lines are
// kept as bytes until complete, so a UTF-8 character split across pieces is whole again before
// decoding. U+2028 and U+0085 are not line ends: they may stand raw inside JSON strings.
class SseLineReader {
public:
    // Appends bytes and returns the lines they complete, in order.
    QList<QByteArray> feed(const QByteArray& bytes);
    // The last line when the body ended without a line end (nothing when it did end with one).
    std::optional<QByteArray> finish();

private:
    QByteArray m_partial;
    bool m_afterCR = false;
};

// The payload of an event-stream line: the rest after "data:" (case-sensitive, at the very
// start), with spaces of any kind and tabs removed at both ends. Nothing for any other line or
// for an empty payload.
std::optional<QString> sseDataPayload(const QByteArray& line);

} // namespace tv
