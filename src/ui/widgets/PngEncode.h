#pragma once

// A small PNG writer for images this process makes itself (the style sheet's symbols).

class QImage;
class QString;

namespace tv::ui {

// Writes the image as an 8-bit RGBA PNG to path. False when the image is empty or the file
// cannot be written in full.
bool writePng(const QImage& image, const QString& path);

} // namespace tv::ui
