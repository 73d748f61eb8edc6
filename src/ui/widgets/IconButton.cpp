/*
 * A borderless, icon-only tool button whose icon refreshIcon renders from the kept symbol, ink and
 * pixel size; it runs again when the symbol or ink changes, after a reparent, and on a theme
 * switch event.
 */
#include "IconButton.h"

#include "Icons.h"

#include <QEvent>

namespace tv::ui {

IconButton::IconButton(const QString& symbol, Ink ink, int pixelSize, QWidget* parent)
    : QToolButton(parent), m_symbol(symbol), m_ink(ink), m_px(pixelSize) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(pixelSize, pixelSize));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    refreshIcon();
}

void IconButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    refreshIcon();
}

void IconButton::setInk(Ink ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    refreshIcon();
}

void IconButton::setTip(const QString& tip) {
    setToolTip(tip);
    // A button that shows text beside its icon keeps its own accessible name.
    if (text().isEmpty() || toolButtonStyle() == Qt::ToolButtonIconOnly)
        setAccessibleName(tip);
}

void IconButton::changeEvent(QEvent* e) {
    QToolButton::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        refreshIcon();
}

bool IconButton::event(QEvent* e) {
    if (e->type() == Theme::switchEventType())
        refreshIcon();
    return QToolButton::event(e);
}

void IconButton::refreshIcon() {
    const Theme& t = Theme::of(this);
    // The disabled mode draws in the theme's tertiary label colour.
    setIcon(Icons::icon(m_symbol, m_ink.resolve(t), m_px, t.labelTertiary));
}

} // namespace tv::ui
