#include "LinearProgress.h"

#include "RoundedFrame.h"

#include <QPainter>

namespace tv::ui {

LinearProgress::LinearProgress(QWidget* parent, int height) : QWidget(parent) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgress::setValue(double fraction) {
    const double v = qBound(0.0, fraction, 1.0);
    if (v == m_value)
        return;
    m_value = v;
    update();
}

void LinearProgress::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    update();
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    const QRectF r(rect());
    paintRounded(p, r, r.height() / 2, t.tint(Tok::labelSecondary, 0.25), std::nullopt);
    if (m_value > 0) {
        QRectF fill = r;
        fill.setWidth(qMax(r.height(), r.width() * m_value));
        paintRounded(p, fill, r.height() / 2, currentColor(), std::nullopt);
    }
}

} // namespace tv::ui
