#include "TextOrder.h"

namespace tv {

namespace {
// Maps a UTF-16 unit so that unit order equals code-point order: surrogates above the rest of
// the basic plane.
inline char16_t fixup(char16_t u) {
    if (u >= 0xD800) {
        if (u < 0xE000)
            return static_cast<char16_t>(u + 0x2000);
        return static_cast<char16_t>(u - 0x800);
    }
    return u;
}
} // namespace

bool codePointLess(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t* pa = reinterpret_cast<const char16_t*>(a.constData());
    const char16_t* pb = reinterpret_cast<const char16_t*>(b.constData());
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return fixup(pa[i]) < fixup(pb[i]);
    }
    return a.size() < b.size();
}

} // namespace tv
