#pragma once

// Byte-level helpers of the history list and search: finding a lower-cased query in the raw JSON
// of a conversation file, walking such a file to the spans of its messages, so that only the
// messages that hold a match are ever decoded, and reading a file of any size front to back
// through a small buffer.

#include "Types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tv::HistoryScan {

// Whether every occurrence of `lowerQuery` in a lower-cased message text shows in the file's raw
// bytes as the query's own UTF-8, with ASCII letters in either case: true for queries made of
// printable ASCII (without the characters JSON may escape: quote, backslash, slash) and of
// characters that have no case (CJK, kana, Hangul). The two characters whose lower case is ASCII
// (U+0130, U+212A) and \u escapes are found with `findSpecials` and checked on the decoded text.
bool isRawQuery(const QString& lowerQuery);

// The start of every occurrence of `needle` (lower case) in `hay`, overlapping ones included;
// ASCII letters of the needle also match their upper case, every other byte only itself.
void findAll(const char* hay, size_t size, const QByteArray& needle, std::vector<uint32_t>& out);

// The start of every place where the raw text may not spell its characters literally or where a
// character lower-cases to ASCII: "\u", U+0130 and U+212A in UTF-8. A "\u" that is in fact an
// escaped backslash followed by "u" is listed too: it only costs a check of the decoded text.
void findSpecials(const char* hay, size_t size, std::vector<uint32_t>& out);

// One message of a conversation file, as byte offsets into the file.
struct MessageSpan {
    uint32_t objectBegin = 0, objectEnd = 0; // the message's JSON object
    uint32_t textBegin = 0, textEnd = 0;     // its text, between the quotes, still escaped
    int64_t ts = 0;
    bool system = false;
};

// Walks a conversation file that is known to be valid JSON to the spans of its messages, in
// order. False when the file has a shape this walk does not follow (keys written with escapes,
// a key twice, a time that is not a plain integer, ...): such a file is decoded whole instead.
bool walkMessages(const char* data, size_t size, std::vector<MessageSpan>& out);

// Reads a conversation file without a JSON decoder, for files in the form our own writer and
// any plain JSON writer leave: true only when decoding the file as a conversation would
// certainly succeed with id `id`, and then gives its messages' spans, its title and its project
// name. False whenever it is not sure (a number with a fraction, a \u escape of a surrogate, a key
// twice, a byte order mark, deep nesting, ...): the caller then decodes the file as before.
bool readConversation(const char* data, size_t size, const QString& id, std::vector<MessageSpan>& out,
                      QString& title, QString& projectName);

// Decodes the body of a JSON string (between its quotes). nullopt on an escape JSON does not have.
std::optional<QString> unescape(const char* data, size_t size);

// Reads `size` bytes at `offset` of an open file; false when they are not all there.
bool readAt(int fd, void* out, size_t size, qint64 offset);

// Reads a conversation file front to back through a buffer of a fixed size, so that a file of any
// size costs the same memory, without building a document. It is exactly as strict as decoding
// the whole file as a conversation: it accepts the same files (the decoder's leniencies
// included: a byte order mark, any escaped byte, raw control characters, a key given twice,
// where the last one counts), and reads the same values. Optionally it looks for a lower-cased
// query in the message texts and gives the places of the messages that hold it.
class ConversationReader {
public:
    enum class Outcome {
        readable,   // decoding the file would give a conversation with the id asked for
        unreadable, // decoding it would fail (or the file cannot be read)
        undecided,  // a number written with more digits than this reader keeps: decode it instead
    };
    struct Header {
        QString id, projectCwd, projectName, title;
        Mode mode = Mode::solo;
        qint64 createdAt = 0, updatedAt = 0;
        qint64 messages = 0; // the number of messages the file holds
    };
    // A message whose text holds the query, with the byte range of its JSON object in the file.
    struct Match {
        qint64 ts = 0;
        qint64 index = 0;
        qint64 objectBegin = 0, objectEnd = 0;
    };

    // `lowerQuery` is trimmed and lower-cased; only messages that are not system messages and
    // have text can match. Of the matches only the `keep` newest are given (by time, the earlier
    // message first among equal times).
    void setQuery(const QString& lowerQuery, qsizetype keep);
    // Reads the open file `fd` from its start. `bufferBytes` is the size of the read buffer.
    Outcome read(int fd, const QString& id, size_t bufferBytes = size_t(256) << 10);

    const Header& header() const { return m_header; }
    // The kept matches, in file order.
    const std::vector<Match>& matches() const { return m_matches; }

private:
    QString m_query;
    qsizetype m_keep = 0;
    Header m_header;
    std::vector<Match> m_matches;
};

// Whether the byte at `pos` is the character after an escaping backslash (an odd run of
// backslashes stands right before it).
inline bool escapedAt(const char* data, uint32_t pos) {
    uint32_t run = 0;
    while (run < pos && data[pos - 1 - run] == '\\')
        ++run;
    return run % 2 == 1;
}

} // namespace tv::HistoryScan
