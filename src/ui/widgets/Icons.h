#pragma once

// Icons: the Material Icons font (embedded in the resources at build time), drawn by ligature
// in a colour chosen at paint time. Views name icons by the symbol names used throughout the
// application ("sparkles", "folder", "play.fill"); one table maps each to its ligature. A name
// missing from the table draws nothing and is caught by the icon test.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace tv::ui {

// A symbol name as written in code: sym("play.fill"). Write every symbol name this way; the icon
// test finds them by it and checks each is in the table and draws a glyph.
inline QString sym(const char* name) { return QString::fromLatin1(name); }

} // namespace tv::ui

namespace tv::ui::Icons {

// The ligature of a symbol name ("sparkles" → "auto_awesome"); empty when unknown.
QString ligature(const QString& symbol);
// Every symbol name in the table.
QStringList symbols();

// The icon font at a pixel size (loaded from the resources on first use).
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// The family name of the loaded icon font; empty when the font could not be loaded.
QString family();

// Draws the symbol centred in `rect`, as large as the rect's smaller side (or `pixelSize`).
void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color, int pixelSize = 0);
// The symbol as a square pixmap of `pixelSize` logical pixels.
QPixmap pixmap(const QString& symbol, const QColor& color, int pixelSize, qreal devicePixelRatio = 1.0);
// A QIcon with the symbol in `color`, and in `disabled` for the disabled mode.
QIcon icon(const QString& symbol, const QColor& color, int pixelSize, const QColor& disabled = QColor());

// Whether the font shapes the symbol's ligature into exactly one glyph (tests).
bool drawsGlyph(const QString& symbol);

} // namespace tv::ui::Icons
