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

// The data of event-stream events, read as the server-sent events format defines them: lines of
// "field: value" (one space after the colon dropped), comments starting with ":", the "data"
// values of one event joined by line feeds, and a blank line that dispatches the event. A last
// event that no blank line follows is dispatched when the body ends. Other fields ("event",
// "id", "retry") carry nothing the answer needs and are read and dropped.
//
// Model services and the relays in front of them frame their JSON in three ways, all read here:
// one "data:" line per event with a blank line after it (the common form), one JSON value spread
// over several "data:" lines of one event, and "data:" lines with no blank lines between them at
// all. So the data of an event is handed on as soon as it forms one whole JSON value (or the
// chat-completions end marker "[DONE]"), and a line that is a whole value of its own after data
// that is no start of one goes on by itself: neither framing waits for a blank line that the
// other never sends. A line that ends inside a JSON string was cut there (no JSON writer puts a
// raw line feed in a string), so the next one continues it without a line feed between.
class SseDecoder {
public:
    // Appends bytes and returns the data of the events they complete, in order, each with blanks
    // removed at both ends; events without data are dropped.
    QList<QString> feed(const QByteArray& bytes);
    // The body ended: the data of a last event that no blank line closed.
    QList<QString> finish();

private:
    void readLine(const QByteArray& line, QList<QString>& out);
    void append(const QString& piece);
    void dispatch(QList<QString>& out);

    SseLineReader m_lines;
    QString m_data;
    bool m_hasData = false;
    // The JSON structure of the data so far, read as it grows: its first character ('{' or '[';
    // 0 before any, -1 for data that starts no value), the brackets open, whether it ends inside
    // a string, and whether it can no longer become a whole value.
    struct Scan {
        int opener = 0;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        bool broken = false; // its brackets closed on no whole value
    } m_scan;
    bool m_started = false; // the first bytes were seen (a byte order mark there is dropped)
    QByteArray m_head;      // first bytes that may still be the start of a byte order mark
};

} // namespace tv
