#pragma once

// Byte-level helpers of the history search: finding a lower-cased query in the raw JSON of a
// conversation file, so that a file whose bytes cannot hold it is never parsed, and reading a span
// of an open file again.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::HistoryBytes {

// Whether every occurrence of `lowerQuery` in a lower-cased message text shows in the file's raw
// bytes as the query's own UTF-8, with ASCII letters in either case: true for queries made of
// printable ASCII (without the characters JSON may escape: quote, backslash, slash) and of
// characters that have no case (CJK, kana, Hangul). The two characters whose lower case is ASCII
// (U+0130, U+212A) and \u escapes are found with `holdsSpecials` and checked on the decoded text.
bool isRawQuery(const QString& lowerQuery);

// The start of every occurrence of `needle` (lower case) in `hay`, overlapping ones included;
// ASCII letters of the needle also match their upper case, every other byte only itself.
void findAll(const char* hay, size_t size, const QByteArray& needle, std::vector<uint32_t>& out);
// Whether `needle` occurs in `hay` at all, compared as findAll does.
bool holds(const char* hay, size_t size, const QByteArray& needle);

// Whether the raw bytes hold a place that may not spell its characters literally or a character
// that lower-cases to ASCII: "\u", U+0130 or U+212A in UTF-8. A "\u" that is in fact an escaped
// backslash followed by "u" counts too: it only costs a check of the decoded text.
bool holdsSpecials(const char* hay, size_t size);
// Whether the bytes of literal text at `p` hold U+0130 or U+212A.
bool holdsAsciiLowering(const unsigned char* p, size_t n);

// Whether the byte at `pos` is the character after an escaping backslash (an odd run of
// backslashes stands right before it).
inline bool escapedAt(const char* data, uint32_t pos) {
    uint32_t run = 0;
    while (run < pos && data[pos - 1 - run] == '\\')
        ++run;
    return run % 2 == 1;
}

// Reads `size` bytes at `offset` of an open file; false when they are not all there.
bool readAt(int fd, void* out, size_t size, qint64 offset);

} // namespace tv::HistoryBytes
