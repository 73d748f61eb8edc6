#pragma once

// The bytes of a conversation file as its reader sees them (HistoryScan.cpp): a source over an open
// file or over bytes held whole, and the decoder's rules for the characters and escapes of a
// string.

#include <QString>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::HistoryScan {

// The decoder takes the length of its input as a 32-bit int: a larger file never decodes.
constexpr qint64 kDecodableBytes = qint64(1) << 31;

inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the UTF-8 character at `p` as the decoder reads it: -1 when the bytes cannot
// start a character it accepts, 0 when the `n` bytes there are the start of one but too few.
// Noncharacters (U+FDD0, U+FFFE, ...) are characters to the decoder like any other.
inline int utf8Length(const unsigned char* p, size_t n) {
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

// The file seen through a buffer of fixed size, or held whole; bytes not yet used are kept when
// the buffer is refilled.
class Stream {
public:
    Stream(int fd, unsigned char* buffer, size_t capacity) : m_fd(fd), m_buf(buffer), m_fill(buffer), m_cap(capacity) {}
    Stream(const unsigned char* data, size_t size) : m_buf(data), m_cap(size), m_end(size), m_eof(true) {
        if (static_cast<qint64>(size) >= kDecodableBytes) {
            m_failed = true; // too large to be a conversation
            m_end = 0;
        }
    }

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
        if (!m_fill || m_failed || m_eof)
            return;
        if (m_pos > 0) {
            std::memmove(m_fill, m_fill + m_pos, m_end - m_pos);
            m_base += static_cast<qint64>(m_pos);
            m_end -= m_pos;
            m_pos = 0;
        }
        while (m_end - m_pos < n) {
            const ssize_t r = ::read(m_fd, m_fill + m_end, m_cap - m_end);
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

    int m_fd = -1;
    const unsigned char* m_buf;
    unsigned char* m_fill = nullptr; // the buffer refilled from m_fd; none over bytes held whole
    size_t m_cap;
    size_t m_pos = 0, m_end = 0;
    qint64 m_base = 0;
    bool m_eof = false, m_failed = false;
};

// Decodes raw bytes of a string already read once (so known to be well formed) into UTF-16, up to
// the end of the last escape or character that lies wholly within them. Returns the bytes used.
inline size_t decodeSome(const unsigned char* p, size_t n, bool last, QString& out) {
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
                code = static_cast<char16_t>(code * 16 + hexValue(p[i + k]));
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

} // namespace tv::HistoryScan
