#include "HistoryScan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::HistoryScan {

namespace {

inline unsigned char lowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
inline bool isLowerLetter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Whether the needle stands at `pos` (the caller has checked its first and last byte).
inline bool middleMatches(const unsigned char* hay, const unsigned char* needle, size_t m) {
    for (size_t j = 1; j + 1 < m; ++j)
        if (lowerAscii(hay[j]) != needle[j])
            return false;
    return true;
}

// The position in a JSON text and the small steps both readers below take over its bytes.
template <typename Byte>
struct Cursor {
    Cursor(const Byte* data, size_t size) : p(data), n(size) {}

    bool is(size_t begin, size_t end, const char* word) const {
        const size_t len = std::strlen(word);
        return end - begin == len && std::memcmp(p + begin, word, len) == 0;
    }
    void ws() {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r'))
            ++i;
    }
    Byte peek() const { return i < n ? p[i] : Byte(0); }
    bool take(char c) {
        if (i < n && p[i] == static_cast<Byte>(c)) {
            ++i;
            return true;
        }
        return false;
    }
    // An array whose elements `element` reads (and rejects by returning false).
    template <typename Element>
    bool array(Element&& element) {
        if (!take('['))
            return false;
        ws();
        if (take(']'))
            return true;
        while (true) {
            ws();
            if (!element())
                return false;
            ws();
            if (take(','))
                continue;
            return take(']');
        }
    }

    const Byte* p;
    size_t n;
    size_t i = 0;
};

// String scanning over data known to be valid JSON.
class Walker : Cursor<char> {
public:
    Walker(const char* data, size_t size) : Cursor(data, size) {}

    bool walk(std::vector<MessageSpan>& out) {
        ws();
        if (!take('{'))
            return false;
        bool seenMessages = false;
        ws();
        if (peek() == '}')
            return true;
        while (true) {
            size_t keyBegin = 0, keyEnd = 0;
            if (!key(keyBegin, keyEnd))
                return false;
            if (is(keyBegin, keyEnd, "messages")) {
                if (seenMessages || !messages(out))
                    return false;
                seenMessages = true;
            } else if (!skipValue()) {
                return false;
            }
            ws();
            if (take(','))
                continue;
            return take('}') && seenMessages;
        }
    }

private:
    bool messages(std::vector<MessageSpan>& out) {
        return array([&] {
            MessageSpan span;
            if (!message(span))
                return false;
            out.push_back(span);
            return true;
        });
    }

    bool message(MessageSpan& span) {
        if (peek() != '{')
            return false;
        span.objectBegin = static_cast<uint32_t>(i);
        ++i;
        bool text = false, role = false, ts = false;
        ws();
        if (peek() == '}')
            return false;
        while (true) {
            size_t keyBegin = 0, keyEnd = 0;
            if (!key(keyBegin, keyEnd))
                return false;
            if (is(keyBegin, keyEnd, "text")) {
                if (text || peek() != '"')
                    return false;
                text = true;
                span.textBegin = static_cast<uint32_t>(i + 1);
                const size_t end = stringEnd(i + 1);
                if (end == npos)
                    return false;
                span.textEnd = static_cast<uint32_t>(end);
                i = end + 1;
            } else if (is(keyBegin, keyEnd, "role")) {
                if (role || peek() != '"')
                    return false;
                role = true;
                const size_t end = stringEnd(i + 1);
                if (end == npos || std::memchr(p + i + 1, '\\', end - i - 1))
                    return false;
                span.system = is(i + 1, end, "system");
                i = end + 1;
            } else if (is(keyBegin, keyEnd, "ts")) {
                if (ts || !integer(span.ts))
                    return false;
                ts = true;
            } else if (!skipValue()) {
                return false;
            }
            ws();
            if (take(','))
                continue;
            if (!take('}'))
                return false;
            span.objectEnd = static_cast<uint32_t>(i);
            return text && role && ts;
        }
    }

    // A key and its colon; a key written with escapes is not followed.
    bool key(size_t& begin, size_t& end) {
        ws();
        if (!take('"'))
            return false;
        begin = i;
        end = stringEnd(i);
        if (end == npos || std::memchr(p + begin, '\\', end - begin))
            return false;
        i = end + 1;
        ws();
        if (!take(':'))
            return false;
        ws();
        return true;
    }

    bool integer(int64_t& out) {
        size_t j = i;
        const bool negative = j < n && p[j] == '-';
        if (negative)
            ++j;
        const size_t digits = j;
        int64_t v = 0;
        while (j < n && p[j] >= '0' && p[j] <= '9' && j - digits < 18)
            v = v * 10 + (p[j++] - '0');
        if (j == digits || (j < n && (p[j] == '.' || p[j] == 'e' || p[j] == 'E' || (p[j] >= '0' && p[j] <= '9'))))
            return false;
        out = negative ? -v : v;
        i = j;
        return true;
    }

    bool skipValue() {
        if (i >= n)
            return false;
        const char c = p[i];
        if (c == '"') {
            const size_t end = stringEnd(i + 1);
            if (end == npos)
                return false;
            i = end + 1;
            return true;
        }
        if (c == '{' || c == '[') {
            int depth = 0;
            while (i < n) {
                const char d = p[i];
                if (d == '"') {
                    const size_t end = stringEnd(i + 1);
                    if (end == npos)
                        return false;
                    i = end + 1;
                    continue;
                }
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0) {
                    ++i;
                    return true;
                }
                ++i;
            }
            return false;
        }
        while (i < n && p[i] != ',' && p[i] != '}' && p[i] != ']' && p[i] != ' ' && p[i] != '\t' && p[i] != '\n' &&
               p[i] != '\r')
            ++i;
        return true;
    }

    // The closing quote of the string whose body starts at `from`.
    size_t stringEnd(size_t from) const {
        while (from < n) {
            const void* q = std::memchr(p + from, '"', n - from);
            if (!q)
                return npos;
            const size_t at = static_cast<size_t>(static_cast<const char*>(q) - p);
            if (!escapedAt(p, static_cast<uint32_t>(at)))
                return at;
            from = at + 1;
        }
        return npos;
    }

    static constexpr size_t npos = static_cast<size_t>(-1);
};

int hexValue(char c);

// A strict reader of the conversation file format: accepts only what the decoder certainly
// accepts, and reads the values the decoder would read.
class StrictReader : Cursor<unsigned char> {
public:
    StrictReader(const char* data, size_t size) : Cursor(reinterpret_cast<const unsigned char*>(data), size) {}

    bool read(const QString& id, std::vector<MessageSpan>& out, QString& title, QString& projectName) {
        out.clear();
        ws();
        if (!take('{'))
            return false;
        enum : unsigned { kId = 1, kCwd = 2, kName = 4, kMode = 8, kTitle = 16, kCreated = 32, kUpdated = 64,
                          kCount = 128, kMessages = 256, kAll = 511 };
        unsigned seen = 0;
        ws();
        if (peek() == '}')
            return false;
        while (true) {
            size_t kb = 0, ke = 0;
            if (!key(kb, ke))
                return false;
            unsigned bit = 0;
            size_t sb = 0, se = 0;
            if (is(kb, ke, "id")) {
                bit = kId;
                if (!string(sb, se))
                    return false;
                const std::optional<QString> value = unescape(chars(sb), se - sb);
                if (!value || *value != id)
                    return false;
            } else if (is(kb, ke, "projectCwd") || is(kb, ke, "projectName") || is(kb, ke, "title")) {
                bit = is(kb, ke, "projectCwd") ? kCwd : is(kb, ke, "title") ? kTitle : kName;
                if (!string(sb, se))
                    return false;
                if (bit != kCwd) {
                    const std::optional<QString> value = unescape(chars(sb), se - sb);
                    if (!value)
                        return false;
                    (bit == kTitle ? title : projectName) = *value;
                }
            } else if (is(kb, ke, "mode")) {
                bit = kMode;
                if (!string(sb, se) || !(is(sb, se, "solo") || is(sb, se, "collab")))
                    return false;
            } else if (is(kb, ke, "createdAt") || is(kb, ke, "updatedAt") || is(kb, ke, "messageCount")) {
                bit = is(kb, ke, "createdAt") ? kCreated : is(kb, ke, "updatedAt") ? kUpdated : kCount;
                int64_t v = 0;
                if (!integer(v))
                    return false;
            } else if (is(kb, ke, "messages")) {
                bit = kMessages;
                if (!messages(out))
                    return false;
            } else if (!value(0)) {
                return false;
            }
            if (seen & bit)
                return false;
            seen |= bit;
            ws();
            if (take(','))
                continue;
            if (!take('}'))
                return false;
            ws();
            return i == n && seen == kAll;
        }
    }

private:
    bool messages(std::vector<MessageSpan>& out) {
        return array([&] {
            MessageSpan span;
            if (!message(span))
                return false;
            out.push_back(span);
            return true;
        });
    }

    bool message(MessageSpan& span) {
        enum : unsigned { kId = 1, kN = 2, kRole = 4, kKind = 8, kText = 16, kTs = 32, kLane = 64, kAgent = 128,
                          kPending = 256, kRequired = 127 };
        if (peek() != '{')
            return false;
        span.objectBegin = static_cast<uint32_t>(i);
        ++i;
        unsigned seen = 0;
        ws();
        if (peek() == '}')
            return false;
        while (true) {
            size_t kb = 0, ke = 0;
            if (!key(kb, ke))
                return false;
            unsigned bit = 0;
            size_t sb = 0, se = 0;
            int64_t number = 0;
            if (is(kb, ke, "id")) {
                bit = kId;
                if (!string(sb, se))
                    return false;
            } else if (is(kb, ke, "n") || is(kb, ke, "ts")) {
                bit = is(kb, ke, "n") ? kN : kTs;
                if (!integer(number))
                    return false;
                if (bit == kTs)
                    span.ts = number;
            } else if (is(kb, ke, "role")) {
                bit = kRole;
                if (!string(sb, se) ||
                    !(is(sb, se, "user") || is(sb, se, "claude") || is(sb, se, "codex") || is(sb, se, "system")))
                    return false;
                span.system = is(sb, se, "system");
            } else if (is(kb, ke, "kind")) {
                bit = kKind;
                if (!string(sb, se) || !(is(sb, se, "text") || is(sb, se, "plan") || is(sb, se, "diff") ||
                                         is(sb, se, "review") || is(sb, se, "progress") || is(sb, se, "error")))
                    return false;
            } else if (is(kb, ke, "text")) {
                bit = kText;
                if (!string(sb, se))
                    return false;
                span.textBegin = static_cast<uint32_t>(sb);
                span.textEnd = static_cast<uint32_t>(se);
            } else if (is(kb, ke, "lane")) {
                bit = kLane;
                if (!string(sb, se) || !(is(sb, se, "claude") || is(sb, se, "codex")))
                    return false;
            } else if (is(kb, ke, "agentName")) {
                bit = kAgent;
                if (!(literal("null") || string(sb, se)))
                    return false;
            } else if (is(kb, ke, "pending")) {
                bit = kPending;
                if (!(literal("null") || literal("true") || literal("false")))
                    return false;
            } else if (!value(0)) {
                return false;
            }
            if (seen & bit)
                return false;
            seen |= bit;
            ws();
            if (take(','))
                continue;
            if (!take('}'))
                return false;
            span.objectEnd = static_cast<uint32_t>(i);
            return (seen & kRequired) == kRequired;
        }
    }

    // Any value, for members the conversation does not read.
    bool value(int depth) {
        if (depth > 32)
            return false;
        size_t sb = 0, se = 0;
        int64_t number = 0;
        switch (peek()) {
        case '"': return string(sb, se);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        case '{': {
            ++i;
            ws();
            if (take('}'))
                return true;
            while (true) {
                size_t kb = 0, ke = 0;
                if (!key(kb, ke) || !value(depth + 1))
                    return false;
                ws();
                if (take(','))
                    continue;
                return take('}');
            }
        }
        case '[': return array([&] { return value(depth + 1); });
        default: return integer(number);
        }
    }

    // A key without escapes, and its colon.
    bool key(size_t& begin, size_t& end) {
        ws();
        if (!string(begin, end) || std::memchr(p + begin, '\\', end - begin))
            return false;
        ws();
        if (!take(':'))
            return false;
        ws();
        return true;
    }

    // A string: its body's bytes, checked to be UTF-8 the decoder reads as is and escapes it
    // reads the plain way.
    bool string(size_t& begin, size_t& end) {
        if (!take('"'))
            return false;
        begin = i;
        while (i < n) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while they are printable ASCII other than quote and backslash.
            const __m128i low = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'),
                          del = _mm_set1_epi8(0x7F);
            while (i + 16 <= n) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, quote)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, del)));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
                if (mask) {
                    i += static_cast<size_t>(__builtin_ctz(mask));
                    break;
                }
                i += 16;
            }
            if (i >= n)
                return false;
#endif
            const unsigned char c = p[i];
            if (c == '"') {
                end = i++;
                return true;
            }
            if (c == '\\') {
                if (!escape())
                    return false;
            } else if (c < 0x20 || c == 0x7F) {
                return false;
            } else if (c < 0x80) {
                ++i;
            } else if (!utf8()) {
                return false;
            }
        }
        return false;
    }

    bool escape() {
        if (i + 1 >= n)
            return false;
        const unsigned char e = p[i + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            i += 2;
            return true;
        }
        if (e != 'u' || i + 6 > n)
            return false;
        int code = 0;
        for (int k = 2; k < 6; ++k) {
            const int h = hexValue(static_cast<char>(p[i + k]));
            if (h < 0)
                return false;
            code = code * 16 + h;
        }
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || (code >= 0xFDD0 && code <= 0xFDEF) || code >= 0xFFFE)
            return false;
        i += 6;
        return true;
    }

    // One well-formed UTF-8 sequence that is not a noncharacter.
    bool utf8() {
        const unsigned char c = p[i];
        const auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        uint32_t code = 0;
        size_t len = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            if (!cont(k))
                return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && code < 0x800) || (len == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF) || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        i += len;
        return true;
    }

    // A plain integer of up to 15 digits (larger ones and fractions are left to the decoder).
    bool integer(int64_t& out) {
        size_t j = i;
        const bool negative = j < n && p[j] == '-';
        if (negative)
            ++j;
        const size_t digits = j;
        int64_t v = 0;
        while (j < n && p[j] >= '0' && p[j] <= '9')
            v = v * 10 + (p[j++] - '0');
        const size_t count = j - digits;
        if (count == 0 || count > 15 || (count > 1 && p[digits] == '0'))
            return false;
        if (j < n && (p[j] == '.' || p[j] == 'e' || p[j] == 'E'))
            return false;
        out = negative ? -v : v;
        i = j;
        return true;
    }

    bool literal(const char* word) {
        const size_t len = std::strlen(word);
        if (n - i < len || std::memcmp(p + i, word, len) != 0)
            return false;
        i += len;
        return true;
    }
    const char* chars(size_t at) const { return reinterpret_cast<const char*>(p + at); }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isRawQuery(const QString& lowerQuery) {
    if (lowerQuery.isEmpty())
        return false;
    for (const char32_t c : lowerQuery.toUcs4()) {
        const bool ascii = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/';
        const bool caseless = (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                              (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
                              (c >= 0x20000 && c <= 0x2FFFF);
        if (!ascii && !caseless)
            return false;
    }
    return true;
}

void findAll(const char* hayChars, size_t n, const QByteArray& needleBytes, std::vector<uint32_t>& out) {
    const auto* hay = reinterpret_cast<const unsigned char*>(hayChars);
    const auto* needle = reinterpret_cast<const unsigned char*>(needleBytes.constData());
    const size_t m = static_cast<size_t>(needleBytes.size());
    if (m == 0 || m > n)
        return;
    const unsigned char first = needle[0], last = needle[m - 1];
    const unsigned char foldFirst = isLowerLetter(first) ? 0x20 : 0, foldLast = isLowerLetter(last) ? 0x20 : 0;
    size_t pos = 0;
#if defined(__SSE2__)
    // Compares the first and the last byte of the needle at 16 places at once; an ASCII letter
    // is folded by setting its 0x20 bit, which only maps its upper case onto it.
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first)), vLast = _mm_set1_epi8(static_cast<char>(last));
    const __m128i fFirst = _mm_set1_epi8(static_cast<char>(foldFirst)), fLast = _mm_set1_epi8(static_cast<char>(foldLast));
    for (; pos + m - 1 + 16 <= n; pos += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos)), fFirst);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + m - 1)), fLast);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (middleMatches(hay + pos + bit, needle, m))
                out.push_back(static_cast<uint32_t>(pos + bit));
        }
    }
#endif
    for (; pos + m <= n; ++pos)
        if ((hay[pos] | foldFirst) == first && (hay[pos + m - 1] | foldLast) == last && middleMatches(hay + pos, needle, m))
            out.push_back(static_cast<uint32_t>(pos));
}

void findSpecials(const char* hayChars, size_t n, std::vector<uint32_t>& out) {
    const auto* hay = reinterpret_cast<const unsigned char*>(hayChars);
    const auto special = [&](size_t at) {
        const unsigned char a = hay[at], b = hay[at + 1];
        return (a == '\\' && b == 'u') || (a == 0xC4 && b == 0xB0) ||
               (a == 0xE2 && b == 0x84 && at + 2 < n && hay[at + 2] == 0xAA);
    };
    if (n < 2)
        return;
    size_t pos = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), u = _mm_set1_epi8('u');
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4)), b0 = _mm_set1_epi8(static_cast<char>(0xB0));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2)), x84 = _mm_set1_epi8(static_cast<char>(0x84));
    for (; pos + 1 + 16 <= n; pos += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + 1));
        const __m128i hit = _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi8(a, backslash), _mm_cmpeq_epi8(b, u)),
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, c4), _mm_cmpeq_epi8(b, b0)),
                         _mm_and_si128(_mm_cmpeq_epi8(a, e2), _mm_cmpeq_epi8(b, x84))));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (special(pos + bit))
                out.push_back(static_cast<uint32_t>(pos + bit));
        }
    }
#endif
    for (; pos + 1 < n; ++pos)
        if (special(pos))
            out.push_back(static_cast<uint32_t>(pos));
}

bool walkMessages(const char* data, size_t size, std::vector<MessageSpan>& out) {
    out.clear();
    if (size >= UINT32_MAX)
        return false;
    return Walker(data, size).walk(out);
}

bool readConversation(const char* data, size_t size, const QString& id, std::vector<MessageSpan>& out,
                      QString& title, QString& projectName) {
    if (size >= (size_t(1) << 26))
        return false;
    return StrictReader(data, size).read(id, out, title, projectName);
}

std::optional<QString> unescape(const char* data, size_t size) {
    const char* backslash = static_cast<const char*>(std::memchr(data, '\\', size));
    if (!backslash)
        return QString::fromUtf8(data, static_cast<qsizetype>(size));
    QString out;
    out.reserve(static_cast<qsizetype>(size));
    const char* p = data;
    const char* end = data + size;
    while (backslash) {
        out.append(QString::fromUtf8(p, backslash - p));
        if (backslash + 1 >= end)
            return std::nullopt;
        const char e = backslash[1];
        p = backslash + 2;
        switch (e) {
        case '"': out.append(QLatin1Char('"')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        case '/': out.append(QLatin1Char('/')); break;
        case 'b': out.append(QLatin1Char('\b')); break;
        case 'f': out.append(QLatin1Char('\f')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'u': {
            if (end - p < 4)
                return std::nullopt;
            int code = 0;
            for (int k = 0; k < 4; ++k) {
                const int h = hexValue(p[k]);
                if (h < 0)
                    return std::nullopt;
                code = code * 16 + h;
            }
            out.append(QChar(static_cast<char16_t>(code)));
            p += 4;
            break;
        }
        default: return std::nullopt;
        }
        backslash = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p)));
    }
    out.append(QString::fromUtf8(p, end - p));
    return out;
}

} // namespace tv::HistoryScan
