#include "HistoryScan.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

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

namespace {

// Calls `found(position)` for each occurrence of `needle` in `hay` (ASCII letters of the needle
// also match their upper case) until it returns false.
template <typename Found>
void eachMatch(const char* hayChars, size_t n, const QByteArray& needleBytes, Found&& found) {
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
            if (middleMatches(hay + pos + bit, needle, m) && !found(pos + bit))
                return;
        }
    }
#endif
    for (; pos + m <= n; ++pos)
        if ((hay[pos] | foldFirst) == first && (hay[pos + m - 1] | foldLast) == last &&
            middleMatches(hay + pos, needle, m) && !found(pos))
            return;
}

bool holdsFolded(const char* hay, size_t n, const QByteArray& needle) {
    bool any = false;
    eachMatch(hay, n, needle, [&](size_t) {
        any = true;
        return false;
    });
    return any;
}

} // namespace

void findAll(const char* hay, size_t n, const QByteArray& needle, std::vector<uint32_t>& out) {
    eachMatch(hay, n, needle, [&](size_t at) {
        out.push_back(static_cast<uint32_t>(at));
        return true;
    });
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


// ---------------------------------------------------------------- reading a file of any size

bool readAt(int fd, void* out, size_t size, qint64 offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t got = 0;
    while (got < size) {
        const ssize_t r = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + static_cast<qint64>(got)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

namespace {

// The decoder takes the length of its input as a 32-bit int: a larger file never decodes.
constexpr qint64 kDecodableBytes = qint64(1) << 31;
// Containers nested deeper than this are refused by the decoder.
constexpr int kNestingLimit = 1024;
// A number is read whole; one written with more characters than this is left to the decoder.
constexpr size_t kNumberBytes = 4096;

// The length of the UTF-8 character at `p` as the decoder reads it: -1 when the bytes cannot
// start a character it accepts, 0 when the `n` bytes there are the start of one but too few.
int utf8Length(const unsigned char* p, size_t n) {
    const unsigned c = p[0];
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<size_t>(k) >= n)
            return 0;
        const unsigned b = p[k];
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80)
            return -1;
    }
    return len;
}

// The first byte at or after `i` that is a quote, a backslash or not ASCII; `n` when none is.
inline size_t plainEnd(const unsigned char* p, size_t n, size_t i) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(v, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)))));
        if (mask)
            return i + static_cast<size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '"' || p[i] == '\\' || p[i] >= 0x80)
            return i;
    return n;
}

// The file seen through a buffer of fixed size; bytes not yet used are kept when it is refilled.
class Stream {
public:
    Stream(int fd, unsigned char* buffer, size_t capacity) : m_fd(fd), m_buf(buffer), m_cap(capacity) {}

    // Whether `n` bytes (at most 8) follow the position; fewer only at the end of the file.
    bool has(size_t n) {
        if (m_end - m_pos >= n)
            return true;
        fill(n);
        return m_end - m_pos >= n;
    }
    bool more() { return m_pos < m_end || has(1); }
    unsigned char at(size_t k = 0) const { return m_buf[m_pos + k]; }
    const unsigned char* here() const { return m_buf + m_pos; }
    size_t available() const { return m_end - m_pos; }
    void skip(size_t n = 1) { m_pos += n; }
    qint64 offset() const { return m_base + static_cast<qint64>(m_pos); }
    // Where the buffer starts in the file; earlier bytes are gone from it.
    qint64 bufferStart() const { return m_base; }
    const unsigned char* bytesAt(qint64 offset) const { return m_buf + (offset - m_base); }
    bool failed() const { return m_failed; }

private:
    void fill(size_t n) {
        if (m_failed || m_eof)
            return;
        if (m_pos > 0) {
            std::memmove(m_buf, m_buf + m_pos, m_end - m_pos);
            m_base += static_cast<qint64>(m_pos);
            m_end -= m_pos;
            m_pos = 0;
        }
        while (m_end - m_pos < n) {
            const ssize_t r = ::read(m_fd, m_buf + m_end, m_cap - m_end);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                m_failed = true;
                return;
            }
            if (r == 0) {
                m_eof = true;
                return;
            }
            m_end += static_cast<size_t>(r);
        }
        if (m_base + static_cast<qint64>(m_end) >= kDecodableBytes)
            m_failed = true; // stops the read: the file is too large to be a conversation
        if (m_failed)
            m_end = m_pos;
    }

    int m_fd;
    unsigned char* m_buf;
    size_t m_cap;
    size_t m_pos = 0, m_end = 0;
    qint64 m_base = 0;
    bool m_eof = false, m_failed = false;
};

// Receives nothing of a string.
struct SkipText {
    void run(const unsigned char*, size_t, bool) {}
    void escape(char16_t, bool) {}
};

// Receives a string's value, or its first `limit` code units and whether there was more.
struct TextValue {
    explicit TextValue(qsizetype limit = std::numeric_limits<qsizetype>::max()) : limit(limit) {}
    void run(const unsigned char* p, size_t n, bool) {
        if (!over)
            text += QString::fromUtf8(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
        over = over || text.size() > limit;
    }
    void escape(char16_t unit, bool) {
        if (!over)
            text += QChar(unit);
        over = over || text.size() > limit;
    }
    bool is(const char* word) const { return !over && text == QLatin1String(word); }

    QString text;
    qsizetype limit;
    bool over = false;
};

// Decodes raw bytes of a string already read once (so known to be well formed) into UTF-16, up to
// the end of the last escape or character that lies wholly within them. Returns the bytes used.
size_t decodeSome(const unsigned char* p, size_t n, bool last, QString& out) {
    size_t i = 0;
    while (i < n) {
        if (!last && n - i < 6)
            break; // an escape or a character may go on in the next piece
        if (p[i] != '\\') {
            size_t j = i;
            while (j < n && p[j] != '\\') {
                const int len = utf8Length(p + j, n - j);
                if (len <= 0)
                    break;
                j += static_cast<size_t>(len);
            }
            if (j == i)
                break;
            out += QString::fromUtf8(reinterpret_cast<const char*>(p + i), static_cast<qsizetype>(j - i));
            i = j;
            continue;
        }
        const unsigned char e = p[i + 1];
        switch (e) {
        case 'b': out += QChar(0x08); break;
        case 'f': out += QChar(0x0C); break;
        case 'n': out += QChar(0x0A); break;
        case 'r': out += QChar(0x0D); break;
        case 't': out += QChar(0x09); break;
        case 'u': {
            char16_t code = 0;
            for (int k = 2; k < 6; ++k)
                code = static_cast<char16_t>(code * 16 + hexValue(static_cast<char>(p[i + k])));
            out += QChar(code);
            i += 6;
            continue;
        }
        default: out += QChar(e); break; // the escaped byte itself, as the decoder reads it
        }
        i += 2;
    }
    return i;
}

// Looks for the lower-cased query in the lower-cased text of one message while its raw bytes go
// by. Queries that show in raw bytes as their own UTF-8 (isRawQuery) are looked for there, run by
// run of literal bytes; escapes end a run, as none of them can stand for a character of such a
// query. Otherwise, or when the text holds a place only its decoded form settles, the text is
// decoded afterwards, piece by piece, from the buffer or from the file.
class TextMatcher {
public:
    // `pieceBytes`: how much of a text is read again at a time when it is gone from the buffer.
    void setQuery(const QString& lowerQuery, size_t pieceBytes) {
        m_pieceBytes = std::max<size_t>(pieceBytes, 16);
        m_query = lowerQuery;
        m_raw = isRawQuery(lowerQuery);
        m_utf8 = lowerQuery.toUtf8();
    }
    void start() {
        m_found = m_special = false;
        m_carry.clear();
    }
    // A run of literal bytes (whole characters); `wide` when some of them are not ASCII.
    void run(const unsigned char* p, size_t n, bool wide) {
        if (!m_raw || m_found || m_special)
            return;
        const char* c = reinterpret_cast<const char*>(p);
        if (wide) {
            for (size_t k = 0; k + 1 < n; ++k)
                if ((p[k] == 0xC4 && p[k + 1] == 0xB0) || (p[k] == 0xE2 && p[k + 1] == 0x84 && k + 2 < n && p[k + 2] == 0xAA)) {
                    m_special = true;
                    return;
                }
        }
        const size_t keep = static_cast<size_t>(m_utf8.size()) - 1;
        if (!m_carry.empty()) {
            m_seam.assign(m_carry).append(c, std::min(n, keep));
            m_found = holdsFolded(m_seam.data(), m_seam.size(), m_utf8);
        }
        m_found = m_found || holdsFolded(c, n, m_utf8);
        if (n >= keep) {
            m_carry.assign(c + n - keep, keep);
        } else {
            m_carry.append(c, n);
            if (m_carry.size() > keep)
                m_carry.erase(0, m_carry.size() - keep);
        }
    }
    void escape(char16_t, bool special) {
        m_special = m_special || special;
        m_carry.clear();
    }

    // Whether the text whose raw bytes lie at [begin, end) of the file holds the query.
    bool holds(const Stream& stream, int fd, qint64 begin, qint64 end) {
        if (begin == end)
            return false;
        if (m_raw && !m_special)
            return m_found;
        Lowered lowered(m_query);
        if (begin >= stream.bufferStart()) {
            QString units;
            decodeSome(stream.bytesAt(begin), static_cast<size_t>(end - begin), true, units);
            return lowered.add(units, true);
        }
        // Gone from the buffer: read again, a piece at a time (from the page cache, as a rule).
        m_piece.resize(m_pieceBytes);
        qint64 at = begin;
        while (at < end) {
            const size_t got = static_cast<size_t>(std::min<qint64>(end - at, static_cast<qint64>(m_piece.size())));
            if (!readAt(fd, m_piece.data(), got, at))
                return false; // the file changed under the read; the hits are checked again later
            const bool last = at + static_cast<qint64>(got) == end;
            QString units;
            const size_t used = decodeSome(m_piece.data(), got, last, units);
            if (used == 0)
                return false;
            if (lowered.add(units, last))
                return true;
            at += static_cast<qint64>(used);
        }
        return false;
    }

private:
    // The lower-cased text, a piece at a time: lower-casing maps each code point on its own, so
    // pieces cut between code points lower-case to the pieces of the whole.
    struct Lowered {
        explicit Lowered(const QString& query) : query(query) {}
        bool add(QString units, bool last) {
            units.prepend(pending);
            pending.clear();
            if (!last && !units.isEmpty() && units.back().isHighSurrogate()) {
                pending = units.back();
                units.chop(1);
            }
            const QString window = carry + units.toLower();
            if (window.contains(query))
                return true;
            carry = window.right(query.size() - 1);
            return false;
        }
        const QString& query;
        QString carry, pending;
    };

    QString m_query;
    QByteArray m_utf8;
    size_t m_pieceBytes = 0;
    bool m_raw = false;
    bool m_found = false, m_special = false;
    std::string m_carry, m_seam; // the last bytes of the run so far; they and the next ones
    std::vector<unsigned char> m_piece;
};

// A value's kind, and for a number whether the decoder reads it as a 64-bit integer.
struct Value {
    enum Type : quint8 { null, boolean, number, string, array, object } type = null;
    bool integral = false;
    qint64 integer = 0;
};

// Member state as the conversation reader sees it: the last occurrence of a key counts.
enum class Member : quint8 { missing, ok, bad };

// The grammar and the limits of the decoder, over a Stream; the values the conversation needs are
// kept, everything else is only checked.
class Parser {
public:
    Parser(Stream& s, int fd, const QString& id, TextMatcher* matcher, qsizetype keep,
           ConversationReader::Header& header, std::vector<ConversationReader::Match>& matches)
        : s(s), m_fd(fd), m_id(id), m_matcher(matcher), m_keep(keep), m_header(header), m_matches(matches) {}

    ConversationReader::Outcome run() {
        using Outcome = ConversationReader::Outcome;
        s.has(4);
        if (s.available() > 3 && s.at(0) == 0xEF && s.at(1) == 0xBB && s.at(2) == 0xBF)
            s.skip(3);
        const bool parsed = nextToken() == '{' && topObject();
        if (m_undecided)
            return Outcome::undecided;
        if (!parsed || ws() || s.failed())
            return Outcome::unreadable;
        for (const Member m : m_fields)
            if (m != Member::ok)
                return Outcome::unreadable;
        keepNewest();
        std::sort(m_matches.begin(), m_matches.end(),
                  [](const auto& a, const auto& b) { return a.index < b.index; });
        return Outcome::readable;
    }

private:
    enum Field { fId, fCwd, fName, fMode, fTitle, fCreated, fUpdated, fCount, fMessages, fieldCount };

    // Skips blanks; whether a byte follows.
    bool ws() {
        while (s.more()) {
            const unsigned char c = s.at();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return true;
            s.skip();
        }
        return false;
    }
    // The next byte after blanks, taken; 0 for one that is not a structural character.
    char nextToken() {
        if (!ws())
            return 0;
        const char c = static_cast<char>(s.at());
        s.skip();
        return (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == '"') ? c : 0;
    }

    // The body of a string after its opening quote, up to and with its closing quote.
    template <typename Sink>
    bool string(Sink& sink) {
        while (true) {
            const unsigned char* p = s.here();
            const size_t n = s.available();
            size_t i = 0;
            bool wide = false;
            while (true) {
                i = plainEnd(p, n, i);
                if (i == n || p[i] == '"' || p[i] == '\\')
                    break;
                const int len = utf8Length(p + i, n - i);
                if (len < 0)
                    return false;
                if (len == 0)
                    break; // the character goes on beyond the buffer
                i += static_cast<size_t>(len);
                wide = true;
            }
            if (i > 0) {
                sink.run(p, i, wide);
                s.skip(i);
            }
            if (!s.more())
                return false;
            const unsigned char c = s.at();
            if (c == '"') {
                s.skip();
                return true;
            }
            if (c == '\\') {
                if (!s.has(2))
                    return false;
                const unsigned char e = s.at(1);
                char16_t unit = e;
                bool special = false;
                switch (e) {
                case '"': case '\\': case '/': break;
                case 'b': unit = 0x08; break;
                case 'f': unit = 0x0C; break;
                case 'n': unit = 0x0A; break;
                case 'r': unit = 0x0D; break;
                case 't': unit = 0x09; break;
                case 'u': {
                    if (!s.has(6))
                        return false;
                    unit = 0;
                    for (size_t k = 2; k < 6; ++k) {
                        const int h = hexValue(static_cast<char>(s.at(k)));
                        if (h < 0)
                            return false;
                        unit = static_cast<char16_t>(unit * 16 + h);
                    }
                    s.skip(4);
                    special = true;
                    break;
                }
                default: special = true; break; // any other byte stands for itself
                }
                s.skip(2);
                sink.escape(unit, special);
                continue;
            }
            // A character cut by the end of the buffer.
            if (!s.has(4) && utf8Length(s.here(), s.available()) <= 0)
                return false;
        }
    }

    bool number(Value& v) {
        std::string& t = m_number;
        t.clear();
        bool tooLong = false;
        const auto take = [&] {
            if (t.size() < kNumberBytes)
                t.push_back(static_cast<char>(s.at()));
            else
                tooLong = true;
            s.skip();
        };
        const auto digit = [&] { return s.more() && s.at() >= '0' && s.at() <= '9'; };
        if (s.more() && s.at() == '-')
            take();
        if (s.more() && s.at() == '0')
            take();
        else
            while (digit())
                take();
        if (s.more() && s.at() == '.') {
            take();
            while (digit())
                take();
        }
        if (s.more() && (s.at() == 'e' || s.at() == 'E')) {
            take();
            if (s.more() && (s.at() == '-' || s.at() == '+'))
                take();
            while (digit())
                take();
        }
        if (!s.more() || t.empty())
            return false;
        if (tooLong) {
            m_undecided = true;
            return false;
        }
        v.type = Value::number;
        // A plain integer of up to 18 digits is what it says; anything else is read by the decoder.
        const size_t sign = t[0] == '-' ? 1 : 0;
        const size_t digits = t.size() - sign;
        if (digits >= 1 && digits <= 18 && (t[sign] != '0' || digits == 1) &&
            std::all_of(t.begin() + static_cast<std::ptrdiff_t>(sign), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            qint64 n = 0;
            for (size_t k = sign; k < t.size(); ++k)
                n = n * 10 + (t[k] - '0');
            v.integral = true;
            v.integer = sign ? -n : n;
            return true;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson("[" + QByteArray(t.data(), static_cast<qsizetype>(t.size())) + "]", &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        const QJsonValue value = doc.array().at(0);
        v.integral = value.isDouble() && value.toInteger(0) == value.toInteger(1);
        v.integer = value.toInteger(0);
        return true;
    }

    bool literal(const char* rest, size_t need) {
        s.skip();
        if (!s.has(need))
            return false;
        for (size_t k = 0; rest[k]; ++k)
            if (s.at(k) != static_cast<unsigned char>(rest[k]))
                return false;
        s.skip(std::strlen(rest));
        return true;
    }

    // Any value; its text, when it is a string, goes to `sink`. `level` is the nesting level of
    // the container the value stands in.
    template <typename Sink>
    bool value(Value& v, Sink& sink, int level) {
        switch (s.at()) {
        case 'n': v.type = Value::null; return literal("ull", 4);
        case 't': v.type = Value::boolean; return literal("rue", 4);
        case 'f': v.type = Value::boolean; return literal("alse", 5);
        case '"': v.type = Value::string; s.skip(); return string(sink);
        case '[': v.type = Value::array; s.skip(); return array(level + 1);
        case '{': v.type = Value::object; s.skip(); return object(level + 1);
        case ',': case '}': case ']': return false;
        default: return number(v);
        }
    }
    bool skipValue(int level) {
        Value v;
        SkipText skip;
        return value(v, skip, level);
    }

    // The members of an object after its opening brace, each handed to `member` after its colon
    // and the blanks behind it.
    template <typename OnMember>
    bool members(OnMember&& member) {
        char t = nextToken();
        while (t == '"') {
            TextValue key(16);
            if (!string(key) || nextToken() != ':' || !ws() || !member(key))
                return false;
            t = nextToken();
            if (t != ',')
                break;
            t = nextToken();
            if (t == '}')
                return false;
        }
        return t == '}';
    }
    // The elements of an array after its opening bracket, each handed to `element` at its first byte.
    template <typename OnElement>
    bool elements(OnElement&& element) {
        if (!ws())
            return false;
        if (s.at() == ']') {
            s.skip();
            return true;
        }
        while (true) {
            if (!ws() || !element())
                return false;
            const char t = nextToken();
            if (t == ']')
                return true;
            if (t != ',')
                return false;
        }
    }
    bool object(int level) {
        return level <= kNestingLimit && members([&](const TextValue&) { return skipValue(level); });
    }
    bool array(int level) {
        return level <= kNestingLimit && elements([&] { return skipValue(level); });
    }

    bool topObject() {
        return members([&](const TextValue& key) {
            Value v;
            const auto text = [&](Field f, QString* out, qsizetype limit) {
                TextValue t(limit);
                if (!value(v, t, 1))
                    return false;
                const bool ok = v.type == Value::string && !t.over;
                m_fields[f] = ok ? Member::ok : Member::bad;
                if (ok && out)
                    *out = std::move(t.text);
                return true;
            };
            const auto integer = [&](Field f, qint64* out) {
                SkipText skip;
                if (!value(v, skip, 1))
                    return false;
                m_fields[f] = v.type == Value::number && v.integral ? Member::ok : Member::bad;
                if (out)
                    *out = v.integer;
                return true;
            };
            if (key.is("id")) {
                QString id;
                if (!text(fId, &id, m_id.size()))
                    return false;
                if (id != m_id)
                    m_fields[fId] = Member::bad; // a copied or renamed file must not stand for another
                return true;
            }
            if (key.is("projectCwd"))
                return text(fCwd, &m_header.projectCwd, std::numeric_limits<qsizetype>::max());
            if (key.is("projectName"))
                return text(fName, &m_header.projectName, std::numeric_limits<qsizetype>::max());
            if (key.is("title"))
                return text(fTitle, &m_header.title, std::numeric_limits<qsizetype>::max());
            if (key.is("mode")) {
                TextValue t(8);
                if (!value(v, t, 1))
                    return false;
                const std::optional<Mode> mode =
                    v.type == Value::string && !t.over ? enumFromString<Mode>(t.text) : std::nullopt;
                m_fields[fMode] = mode ? Member::ok : Member::bad;
                if (mode)
                    m_header.mode = *mode;
                return true;
            }
            if (key.is("createdAt"))
                return integer(fCreated, &m_header.createdAt);
            if (key.is("updatedAt"))
                return integer(fUpdated, &m_header.updatedAt);
            // The stored count must be an integer; the messages themselves are counted.
            if (key.is("messageCount"))
                return integer(fCount, nullptr);
            if (key.is("messages")) {
                if (s.at() != '[') {
                    m_fields[fMessages] = Member::bad;
                    return skipValue(1);
                }
                s.skip();
                return messages();
            }
            return skipValue(1);
        });
    }

    // The messages array after its bracket (level 2).
    bool messages() {
        m_matches.clear();
        qint64 count = 0;
        bool good = true;
        const bool parsed = elements([&] {
            const qint64 index = count++;
            if (s.at() != '{') {
                good = false;
                return skipValue(2);
            }
            bool valid = false;
            if (!message(index, valid))
                return false;
            good = good && valid;
            return true;
        });
        m_fields[fMessages] = good ? Member::ok : Member::bad;
        m_header.messages = count;
        return parsed;
    }

    // One message object at its opening brace (level 3).
    bool message(qint64 index, bool& valid) {
        enum { mId, mN, mRole, mKind, mText, mTs, mLane, mAgent, mPending, memberCount };
        Member m[memberCount] = {};
        bool system = false, holds = false;
        qint64 ts = 0;
        const qint64 begin = s.offset();
        s.skip();
        // A member whose value is one of the names of E: `found` is that case, or none.
        const auto name = [&]<typename E>(int which, std::optional<E>& found) {
            Value v;
            TextValue t(12);
            if (!value(v, t, 3))
                return false;
            found = v.type == Value::string && !t.over ? enumFromString<E>(t.text) : std::nullopt;
            m[which] = found ? Member::ok : Member::bad;
            return true;
        };
        const bool parsed = members([&](const TextValue& key) {
            Value v;
            if (key.is("text")) {
                if (s.at() != '"') {
                    m[mText] = Member::bad;
                    return skipValue(3);
                }
                s.skip();
                const qint64 textBegin = s.offset();
                bool ok = false;
                if (m_matcher) {
                    m_matcher->start();
                    ok = string(*m_matcher);
                    holds = ok && m_matcher->holds(s, m_fd, textBegin, s.offset() - 1);
                } else {
                    SkipText skip;
                    ok = string(skip);
                }
                m[mText] = Member::ok;
                return ok;
            }
            if (key.is("role")) {
                std::optional<Role> role;
                if (!name(mRole, role))
                    return false;
                system = role == Role::system;
                return true;
            }
            if (key.is("kind")) {
                std::optional<MsgKind> kind;
                return name(mKind, kind);
            }
            if (key.is("lane")) {
                std::optional<AgentKind> lane;
                return name(mLane, lane);
            }
            if (key.is("id") || key.is("agentName")) {
                const int which = key.is("id") ? mId : mAgent;
                SkipText skip;
                if (!value(v, skip, 3))
                    return false;
                m[which] = v.type == Value::string                           ? Member::ok
                           : (which == mAgent && v.type == Value::null) ? Member::missing
                                                                        : Member::bad;
                return true;
            }
            if (key.is("n") || key.is("ts")) {
                const int which = key.is("n") ? mN : mTs;
                SkipText skip;
                if (!value(v, skip, 3))
                    return false;
                m[which] = v.type == Value::number && v.integral ? Member::ok : Member::bad;
                if (which == mTs)
                    ts = v.integer;
                return true;
            }
            if (key.is("pending")) {
                SkipText skip;
                if (!value(v, skip, 3))
                    return false;
                m[mPending] = v.type == Value::boolean ? Member::ok : v.type == Value::null ? Member::missing : Member::bad;
                return true;
            }
            return skipValue(3);
        });
        if (!parsed)
            return false;
        valid = m[mAgent] != Member::bad && m[mPending] != Member::bad;
        for (int k = mId; k <= mLane; ++k)
            valid = valid && m[k] == Member::ok;
        if (valid && holds && !system) {
            m_matches.push_back({ts, index, begin, s.offset()});
            if (m_matches.size() >= static_cast<size_t>(2 * m_keep + 64))
                keepNewest();
        }
        return true;
    }

    // Drops all but the newest `keep` matches (among equal times the earlier message stays).
    void keepNewest() {
        if (m_matches.size() <= static_cast<size_t>(m_keep))
            return;
        const auto newer = [](const auto& a, const auto& b) { return a.ts != b.ts ? a.ts > b.ts : a.index < b.index; };
        std::nth_element(m_matches.begin(), m_matches.begin() + m_keep, m_matches.end(), newer);
        m_matches.resize(static_cast<size_t>(m_keep));
    }

    Stream& s;
    int m_fd;
    const QString& m_id;
    TextMatcher* m_matcher;
    qsizetype m_keep;
    ConversationReader::Header& m_header;
    std::vector<ConversationReader::Match>& m_matches;
    Member m_fields[fieldCount] = {};
    std::string m_number;
    bool m_undecided = false;
};

} // namespace

void ConversationReader::setQuery(const QString& lowerQuery, qsizetype keep) {
    m_query = lowerQuery;
    m_keep = lowerQuery.isEmpty() ? 0 : keep;
}

ConversationReader::Outcome ConversationReader::read(int fd, const QString& id, size_t bufferBytes) {
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(std::max<size_t>(bufferBytes, 16));
    m_header = Header{};
    m_header.id = id;
    m_matches.clear();
    Stream stream(fd, buffer.data(), buffer.size());
    std::optional<TextMatcher> matcher;
    if (m_keep > 0) {
        matcher.emplace();
        matcher->setQuery(m_query, buffer.size());
    }
    Parser parser(stream, fd, id, matcher ? &*matcher : nullptr, m_keep, m_header, m_matches);
    const Outcome outcome = parser.run();
    if (outcome != Outcome::readable)
        m_matches.clear();
    return outcome;
}

} // namespace tv::HistoryScan
