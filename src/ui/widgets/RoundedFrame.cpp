#include "RoundedFrame.h"

#include "PaintBands.h"

#include <QPainter>
#include <QPainterPath>

namespace tv::ui {

void paintRounded(QPainter& p, const QRectF& rect, qreal radius, const QColor& fill,
                  const std::optional<QColor>& border) {
    const bool filled = fill.alpha() > 0;
    const bool bordered = border && border->alpha() > 0;
    if (!filled && !bordered)
        return;
    const qreal r = radius < 0 ? rect.height() / 2 : radius;
    // Inside the shape: the 1-px line's centre sits half a pixel in.
    const QRectF in = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal ri = qMax<qreal>(0, r - 0.5);
    paintInBands(p, rect, [&] {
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
    });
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

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    std::optional<QColor> border;
    if (m_border)
        border = m_border->resolve(t);
    paintRounded(p, QRectF(rect()), m_radius, m_fill.resolve(t), border);
}

} // namespace tv::ui
