#pragma once

// How ICU's bidi algorithm lays out a text: the tests of isolated outside text use it. Header only,
// so that only the tests that link ICU include it.

#include <QList>
#include <QString>

#include <unicode/ubidi.h>

namespace tv::test {

// The embedding level the bidi algorithm gives each UTF-16 unit of a left-to-right paragraph.
inline QList<int> bidiLevels(const QString& text) {
    UErrorCode err = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_open();
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), UBIDI_LTR, nullptr, &err);
    QList<int> levels;
    for (int i = 0; U_SUCCESS(err) && i < text.size(); ++i)
        levels << ubidi_getLevelAt(bidi, i);
    ubidi_close(bidi);
    return levels;
}

} // namespace tv::test
