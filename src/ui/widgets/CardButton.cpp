/*
 * Paints a clickable card: paintEvent fills a rounded rectangle with the fill ink, shaded for
 * press or hover in a direction that depends on whether the theme is dark, outlines it with the
 * selected border when primary, and draws the focus ring over it. Size hints come from the layout
 * the card holds, if any.
 */
#include "CardButton.h"

#include "FocusRing.h"
#include "RoundedFrame.h"

#include <QChildEvent>
#include <QLayout>
#include <QPaintEvent>
#include <QPainter>

namespace tv::ui {

CardButton::CardButton(int radius, QWidget* parent) : QAbstractButton(parent), m_radius(radius) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Marked as tracked so the shared focus-ring frame is not put around it; the card paints its
    // own ring at the end of paintEvent.
    FocusRing::track(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CardButton::setPrimary(bool primary) {
    m_primary = primary;
    update();
}

void CardButton::setFill(Ink fill) {
    m_fill = fill;
    update();
}

void CardButton::setBorderInk(Ink border) {
    m_border = border;
    update();
}

QSize CardButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(120, 60); }
QSize CardButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(40, 30); }

void CardButton::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void CardButton::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

void CardButton::childEvent(QChildEvent* e) {
    QAbstractButton::childEvent(e);
    // The whole card is the hit area: children (labels, icons) let the clicks through.
    if (e->added())
        if (auto* w = qobject_cast<QWidget*>(e->child()))
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CardButton::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    QColor fill = m_fill.resolve(t);
    // Pressed wins over hover: a dark theme lightens (125 pressed, 112 hover), a light one darkens
    // (106, 102); hover shading is skipped when disabled.
    if (isDown())
        fill = t.dark ? fill.lighter(125) : fill.darker(106);
    else if (m_hover && isEnabled())
        fill = t.dark ? fill.lighter(112) : fill.darker(102);
    const Ink border = m_primary ? Theme::selectedBorder() : m_border;
    paintRounded(p, QRectF(rect()), m_radius, fill, border.resolve(t), QRectF(e->rect()));
    FocusRing::paint(p, this, QRectF(rect()), m_radius);
}

} // namespace tv::ui
