#include "SidebarRow.h"

#include "AccessibleShell.h"
#include "AccessibleWidgets.h"
#include "FocusRing.h"
#include "Metrics.h"
#include "RoundedFrame.h"
#include "TextStyles.h"
#include "Theme.h"

#include <QAccessible>
#include <QPainter>

namespace tv::ui {

SidebarRow::SidebarRow(QWidget* parent) : QPushButton(parent) {
    setFont(tv::ui::font(TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::track(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    installShellAccessibility();
}

void SidebarRow::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    update();
    QAccessible::State changed;
    changed.checked = true;
    notifyStateChanged(this, changed);
}

QSize SidebarRow::sizeHint() const {
    // Measured again only when the title or its font has changed (a language switch, a style).
    if (!m_hint.isValid() || m_hintText != text() || m_hintFont != font()) {
        const QFontMetrics fm(font());
        m_hint = {fm.horizontalAdvance(text()) + 20, fm.height() + 14};
        m_hintText = text();
        m_hintFont = font();
    }
    return m_hint;
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    if (m_active)
        paintRounded(p, QRectF(rect()), metrics::sidebarRowRadius, t.selectedRow().resolve(t), std::nullopt);
    else if (underMouse())
        paintRounded(p, QRectF(rect()), metrics::sidebarRowRadius, t.tint(Tok::labelSecondary, 0.08), std::nullopt);
    FocusRing::paint(p, this, QRectF(rect()), metrics::sidebarRowRadius);
    p.setFont(font());
    p.setPen(m_active ? t.color(Tok::accent) : t.labelPrimary);
    const QRect textRect = rect().adjusted(10, 0, -10, 0);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace tv::ui
