#pragma once

// The named text styles every view uses, as pixel sizes. One table, one function.

#include <QFont>

#include <optional>

namespace tv::ui {

enum class TextStyle { largeTitle, title2, title3, headline, body, callout, caption, caption2 };

// The font of a style. `weight` overrides the style's own weight (headline is semibold, the
// others regular); `mono` gives the fixed-pitch family (code, amounts, paths).
QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt, bool mono = false);
inline QFont font(TextStyle style, QFont::Weight weight, bool mono = false) {
    return font(style, std::optional<QFont::Weight>(weight), mono);
}

// The pixel size of a style.
int pixelSize(TextStyle style);

// The application's base font (set once at start-up): a family that has the Chinese glyphs too.
QFont baseFont();

} // namespace tv::ui
