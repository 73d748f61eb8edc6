#pragma once

// Byte-level helpers of the history search: finding a lower-cased query in the raw JSON of a
// conversation file, and walking such a file to the spans of its messages, so that only the
// messages that hold a match are ever decoded.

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

// Whether the byte at `pos` is the character after an escaping backslash (an odd run of
// backslashes stands right before it).
inline bool escapedAt(const char* data, uint32_t pos) {
    uint32_t run = 0;
    while (run < pos && data[pos - 1 - run] == '\\')
        ++run;
    return run % 2 == 1;
}

} // namespace tv::HistoryScan
