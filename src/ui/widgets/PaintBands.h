#pragma once

// Qt's raster engine hands a fill of more than about 95 spans (a span is a run of pixels of one
// coverage in a row: a tall fill has one or three per row) to a pool of threads and waits for
// them. On one processor, and on the first frame, where the threads must first be started,
// that hand-off costs more than the fill. Painted in bands of a few rows the same fill stays on
// the painting thread, with the same pixels: the bands meet on whole device pixels. Only the
// bands that meet what is being painted (the exposed part of a widget, the painter's clip) are
// painted, so a tall shape costs what its visible part costs.

#include <QPaintEngine>
#include <QPainter>
#include <QRectF>
#include <QRegion>

#include <cmath>

namespace tv::ui {

// Rows per band: the spans of this many rows of a rounded shape (a straight edge or a fill has
// one per row and side, a corner a few more) stay under the pool's threshold.
inline constexpr int kBandRows = 24;

// Whether the painter maps logical coordinates onto device pixels by a whole-pixel shift only
// (no scale, no rotation), so that whole logical rows are whole device rows.
inline bool onWholeDevicePixels(const QPainter& p) {
    const QTransform& t = p.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

// Calls `paint` once per band of `rows` device rows across `area` (logical coordinates), with the
// painter clipped to the band, or once unclipped where bands cannot meet on whole device pixels
// (a scaled or rotated painter) or `area` is short enough to need no band.
// `exposed`, when given, is what the paint event asks for (logical coordinates): bands outside it
// are not painted.
template <class Paint>
void paintInBands(QPainter& p, const QRectF& area, Paint&& paint, int rows = kBandRows,
                  const QRectF& exposed = QRectF()) {
    if (!onWholeDevicePixels(p) || area.height() <= rows) {
        paint();
        return;
    }
    const qreal top = std::floor(area.top());
    qreal bottom = std::ceil(area.bottom());
    // What is painted at all, in the painter's coordinates: the exposed region (the system clip,
    // in device pixels) and the painter's own clip.
    qreal from = top;
    QRectF shown(-1e9, -1e9, 2e9, 2e9);
    if (const QPaintEngine* engine = p.paintEngine()) {
        const QTransform& t = p.deviceTransform();
        const QRegion system = engine->systemClip();
        if (!system.isEmpty())
            shown = shown.intersected(QRectF(system.boundingRect()).translated(-t.dx(), -t.dy()));
    }
    if (p.hasClipping())
        shown = shown.intersected(p.clipBoundingRect());
    if (!exposed.isNull())
        shown = shown.intersected(exposed);
    if (shown.isEmpty())
        return;
    if (shown.top() > top)
        from = top + std::floor((std::floor(shown.top()) - top) / rows) * rows;
    bottom = std::min(bottom, std::ceil(shown.bottom()));
    const QRectF across(std::floor(area.left()) - 1, top, std::ceil(area.right()) - std::floor(area.left()) + 2, rows);
    for (qreal y = from; y < bottom; y += rows) {
        p.save();
        p.setClipRect(across.translated(0, y - top), Qt::IntersectClip);
        paint();
        p.restore();
    }
}

} // namespace tv::ui
