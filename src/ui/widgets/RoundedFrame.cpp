#include "RoundedFrame.h"

#include "PaintBands.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tv::ui {

namespace {

// The shape as a path, in bands (see PaintBands.h), limited to `exposed`.
void paintShape(QPainter& p, const QRectF& rect, qreal r, const QColor& fill, const std::optional<QColor>& border,
                const QRectF& exposed) {
    const bool filled = fill.alpha() > 0;
    const bool bordered = border && border->alpha() > 0;
    // Inside the shape: the 1-px line's centre sits half a pixel in.
    const QRectF in = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal ri = qMax<qreal>(0, r - 0.5);
    paintInBands(
        p, rect,
        [&] {
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            if (filled) {
                p.setPen(Qt::NoPen);
                p.setBrush(fill);
                p.drawRoundedRect(rect, r, r);
            }
            if (bordered) {
                p.setPen(QPen(*border, 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(in, ri, ri);
            }
            p.restore();
        },
        kBandRows, exposed);
}

} // namespace

// A tall shape on whole device pixels is painted in three parts: the rows of its rounded ends as
// a path, and between them, where every pixel is either the opaque fill or the 1-px border over
// it, plain rectangles of the same colours. The pixels are those of the path; a pane's background
// costs what its exposed part costs, not a path per band of it.
void paintRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                  const std::optional<QColor>& border, const QRectF& exposed) {
    const bool filled = fill.alpha() > 0;
    const bool bordered = border && border->alpha() > 0;
    if (!filled && !bordered)
        return;
    const qreal r = radius < 0 ? rect.height() / 2 : radius;
    const bool whole = onWholeDevicePixels(p) && rect == QRectF(rect.toRect());
    const int end = int(std::ceil(r)) + 1; // rows of each rounded end
    if (!whole || (filled && fill.alpha() < 255) || rect.height() <= 2 * end + kBandRows || rect.width() < 3) {
        paintShape(p, rect, r, fill, border, exposed);
        return;
    }
    const QRectF limit = exposed.isNull() ? rect : rect.intersected(exposed);
    const QRectF top(rect.left(), rect.top(), rect.width(), end);
    const QRectF bottom(rect.left(), rect.bottom() - end, rect.width(), end);
    const QRectF middle(rect.left(), rect.top() + end, rect.width(), rect.height() - 2 * end);
    for (const QRectF& cap : {top, bottom}) {
        const QRectF part = cap.intersected(limit);
        if (part.isEmpty())
            continue;
        p.save();
        p.setClipRect(cap, Qt::IntersectClip);
        paintShape(p, rect, r, fill, border, part);
        p.restore();
    }
    const QRectF body = middle.intersected(limit);
    if (body.isEmpty())
        return;
    if (filled)
        p.fillRect(body, fill);
    if (bordered) {
        const QRectF left(rect.left(), body.top(), 1, body.height());
        const QRectF right(rect.right() - 1, body.top(), 1, body.height());
        for (const QRectF& edge : {left, right})
            if (edge.intersects(body))
                p.fillRect(edge.intersected(body), *border);
    }
}

RoundedFrame::RoundedFrame(Ink fill, int radius, std::optional<Ink> border, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius), m_border(border) {
    setAttribute(Qt::WA_StyledBackground, false);
}

void RoundedFrame::setFill(Ink fill) {
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void RoundedFrame::setBorder(std::optional<Ink> border) {
    m_border = border;
    update();
}

void RoundedFrame::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    std::optional<QColor> border;
    if (m_border)
        border = m_border->resolve(t);
    paintRounded(p, QRectF(rect()), m_radius, m_fill.resolve(t), border, QRectF(e->rect()));
}

} // namespace tv::ui
