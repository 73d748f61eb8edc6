#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// Cuts a child's standard output into UTF-8 lines. Bytes are buffered until their line feed
// arrives, so a line (or a multi-byte character) split across reads is joined before decoding.
class LineSplitter {
public:
    // The lines completed by this data, without their line feeds; "\r" stays. A line that is
    // not valid UTF-8 is dropped; an empty line between two line feeds is kept.
    QStringList feed(QByteArrayView data);
    // The unterminated rest at end of output: its non-empty pieces when it decodes, else
    // nothing. Empties the buffer.
    QStringList finish();

    // Strict UTF-8: no value for malformed input (no replacement characters).
    static std::optional<QString> decodeUtf8(QByteArrayView bytes);

private:
    QByteArray m_buffer;
};

} // namespace tv
