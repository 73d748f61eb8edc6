/*
 * Searches the raw bytes of conversation files for a lower-cased needle, with ASCII letters
 * matched in either case, and spots bytes that call for a check of the decoded text. eachMatch is
 * the one scanner behind findAll and holds: it filters places by the needle's first and last byte,
 * 16 at a time with SSE2 and then one at a time for the tail, and confirms the rest with
 * middleMatches. holdsSpecials scans byte pairs in the same two stages, and readAt is a plain
 * pread loop.
 */
#include "HistoryBytes.h"

#include <unistd.h>

#include <cerrno>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::HistoryBytes {

namespace {

// Only A to Z are folded ('A', 65, becomes 'a', 97); bytes of 0x80 and above stay as they are, so
// UTF-8 sequences compare exactly.
inline unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}
inline bool isLowerLetter(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Whether the needle stands at `hay` (the caller has checked its first and last byte).
inline bool middleMatches(const unsigned char* hay, const unsigned char* needle, size_t m) {
    // Runs from 1 to m-2 because both ends were already checked; for a needle of one or two bytes
    // it does nothing.
    for (size_t j = 1; j + 1 < m; ++j)
        if (lowerAscii(hay[j]) != needle[j])
            return false;
    return true;
}

// Calls `found(position)` for each occurrence of `needle` in `hay` (ASCII letters of the needle
// also match their upper case) until it returns false.
template <typename Found>
void eachMatch(const char* hayChars, size_t n, const QByteArray& needleBytes, Found&& found) {
    const auto* hay = reinterpret_cast<const unsigned char*>(hayChars);
    const auto* needle = reinterpret_cast<const unsigned char*>(needleBytes.constData());
    const size_t m = static_cast<size_t>(needleBytes.size());
    // An empty needle, or one longer than the haystack, reports nothing.
    if (m == 0 || m > n)
        return;
    const unsigned char first = needle[0], last = needle[m - 1];
    // The mask is 0x20 only where the needle's byte is a lowercase letter: for 'k' (0x6B), 'K' is
    // 0x4B and 0x4B | 0x20 is 0x6B. Any other byte is ORed with 0 and must match exactly.
    const unsigned char foldFirst = isLowerLetter(first) ? 0x20 : 0, foldLast = isLowerLetter(last) ? 0x20 : 0;
    size_t pos = 0;
#if defined(__SSE2__)
    // Compares the first and the last byte of the needle at 16 places at once; an ASCII letter
    // is folded by setting its 0x20 bit, which only maps its upper case onto it.
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first)), vLast = _mm_set1_epi8(static_cast<char>(last));
    const __m128i fFirst = _mm_set1_epi8(static_cast<char>(foldFirst)),
                  fLast = _mm_set1_epi8(static_cast<char>(foldLast));
    // The second load reads 16 bytes from pos+m-1, so this bound keeps it inside the haystack. For
    // n=40 and m=5, the steps run at pos 0 and pos 16; pos 32 fails (32+4+16 > 40), and the scalar
    // loop goes on from 32.
    for (; pos + m - 1 + 16 <= n; pos += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos)), fFirst);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + m - 1)), fLast);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
        // Each set bit is a candidate; taking the lowest bit first reports positions in ascending
        // order, and mask &= mask-1 clears that bit.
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

} // namespace

bool isRawQuery(const QString& lowerQuery) {
    if (lowerQuery.isEmpty())
        return false;
    // Reads code points, so a character above U+FFFF is tested as one value and not as two
    // surrogates.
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

void findAll(const char* hay, size_t n, const QByteArray& needle, std::vector<uint32_t>& out) {
    eachMatch(hay, n, needle, [&](size_t at) {
        out.push_back(static_cast<uint32_t>(at));
        return true;
    });
}

bool holds(const char* hay, size_t n, const QByteArray& needle) {
    bool any = false;
    // Returning false stops the scan at the first match.
    eachMatch(hay, n, needle, [&](size_t) {
        any = true;
        return false;
    });
    return any;
}

bool holdsSpecials(const char* hayChars, size_t n) {
    const auto* hay = reinterpret_cast<const unsigned char*>(hayChars);
    const auto special = [&](size_t at) {
        const unsigned char a = hay[at], b = hay[at + 1];
        return (a == '\\' && b == 'u') || (a == 0xC4 && b == 0xB0) ||
               (a == 0xE2 && b == 0x84 && at + 2 < n && hay[at + 2] == 0xAA);
    };
    // Every special needs at least two bytes; special() checks at+2 < n itself before reading a
    // third byte.
    if (n < 2)
        return false;
    size_t pos = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\'), u = _mm_set1_epi8('u');
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4)), b0 = _mm_set1_epi8(static_cast<char>(0xB0));
    const __m128i e2 = _mm_set1_epi8(static_cast<char>(0xE2)), x84 = _mm_set1_epi8(static_cast<char>(0x84));
    // The vector test looks only at the first two bytes of each pair, so special() still has to
    // confirm the 0xAA of U+212A. The load at pos+1 needs pos+17 <= n.
    for (; pos + 1 + 16 <= n; pos += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + pos + 1));
        const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, backslash), _mm_cmpeq_epi8(b, u)),
                                         _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a, c4), _mm_cmpeq_epi8(b, b0)),
                                                      _mm_and_si128(_mm_cmpeq_epi8(a, e2), _mm_cmpeq_epi8(b, x84))));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            if (special(pos + bit))
                return true;
        }
    }
#endif
    // Covers the pairs the vector loop left, and all pairs when SSE2 is absent.
    for (; pos + 1 < n; ++pos)
        if (special(pos))
            return true;
    return false;
}

bool holdsAsciiLowering(const unsigned char* p, size_t n) {
    for (size_t k = 0; k + 1 < n; ++k)
        if ((p[k] == 0xC4 && p[k + 1] == 0xB0) || (p[k] == 0xE2 && p[k + 1] == 0x84 && k + 2 < n && p[k + 2] == 0xAA))
            return true;
    return false;
}

bool readAt(int fd, void* out, size_t size, qint64 offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t got = 0;
    while (got < size) {
        // The offset moves forward by what was already read, so a short read resumes where it
        // stopped. End of file (0) or an error other than EINTR returns false, and `out` may then
        // be partly filled.
        const ssize_t r = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + static_cast<qint64>(got)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

} // namespace tv::HistoryBytes
