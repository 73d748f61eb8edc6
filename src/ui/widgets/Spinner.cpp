#include "Spinner.h"

#include <QPainter>

namespace tv::ui {

Spinner::Spinner(int size, Ink ink, QWidget* parent) : QWidget(parent), m_size(size), m_ink(ink) {
    setFixedSize(size, size);
    m_timer.setInterval(40);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { m_timer.start(); }
void Spinner::hideEvent(QHideEvent*) { m_timer.stop(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const qreal w = qMax<qreal>(1.5, m_size / 8.0);
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    QColor track = m_ink.resolve(t);
    track.setAlphaF(track.alphaF() * 0.25f);
    p.setPen(QPen(track, w));
    p.drawEllipse(r);
    p.setPen(QPen(m_ink.resolve(t), w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -m_angle * 16, 100 * 16);
}

} // namespace tv::ui
