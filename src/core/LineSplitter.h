#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// Cuts a child's standard output into UTF-8 lines. Bytes are buffered until their line feed
// arrives, so a line (or a multi-byte character) split across reads is joined before decoding.
// Every byte is looked at once, however long a line grows.
//
// With a line limit, a line longer than the limit comes cut: its first bytes up to the limit
// (whole characters, no grapheme cluster split) followed by "…", as soon as the splitter knows the
// line is longer; the rest of that line is dropped up to its line feed. The splitter then never
// holds much more than the limit, whatever a child prints.
class LineSplitter {
public:
    // No limit: a line is kept whole however long it is (the agents' JSON lines must stay whole).
    LineSplitter() = default;
    explicit LineSplitter(qsizetype maxLineBytes) : m_max(maxLineBytes > 0 ? maxLineBytes : 0) {}

    // The lines completed by this data, without their line feeds; "\r" stays. A line that is
    // not valid UTF-8 is dropped; an empty line between two line feeds is kept.
    QStringList feed(QByteArrayView data);
    // The unterminated rest at end of output: its non-empty pieces when it decodes, else
    // nothing. Empties the buffer.
    QStringList finish();

    // The bytes held for the line not yet complete.
    qsizetype bufferedBytes() const { return m_buffer.size(); }

    // Strict UTF-8: no value for malformed input (no replacement characters).
    static std::optional<QString> decodeUtf8(QByteArrayView bytes);

private:
    // How far past the limit a line is read before it is cut: enough to see whether the
    // character at the cut goes on (a combining mark, a joiner).
    static constexpr qsizetype kLookahead = 16;

    void take(QByteArrayView bytes, QStringList& lines);
    void endLine(QStringList& lines);
    void emitLine(QByteArrayView bytes, QStringList& lines);
    void emitCut(QStringList& lines);

    qsizetype m_max = 0;     // 0: no limit
    QByteArray m_buffer;     // the current line so far (with a limit: at most m_max + kLookahead)
    bool m_skipping = false; // the current line was cut: its bytes go up to its line feed
};

} // namespace tv
