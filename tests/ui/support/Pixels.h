#pragma once

// Reading colours off painted pixels: where the theme is the point, a test looks at what was
// drawn, not at the palette or the style sheet that asked for it.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>

namespace tv::test {

// What `widget` looks like where it stands in its window (its parents' backgrounds included).
QImage grabInWindow(QWidget* widget);
// The same with `margin` pixels of the window around it (what is drawn just outside it).
QImage grabAround(QWidget* widget, int margin);

// Relative luminance and the contrast ratio of two opaque colours (1 to 21).
double luminance(const QColor& c);
double contrast(const QColor& a, const QColor& b);
// The largest difference of one channel.
int channelDistance(const QColor& a, const QColor& b);

// The colour of most pixels in `area` (the whole image when empty).
QColor dominantColour(const QImage& image, QRect area = {});
// The pixel of `area` that contrasts most with `against`.
QColor mostContrasting(const QImage& image, const QColor& against, QRect area = {});
// How many pixels of `area` satisfy `test`.
int countPixels(const QImage& image, const std::function<bool(const QColor&)>& test, QRect area = {});

// A colour with alpha flattened onto an opaque background.
QColor over(const QColor& fg, const QColor& bg);

} // namespace tv::test
