#include "PopupPanel.h"

#include "RoundedFrame.h"
#include "Theme.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

namespace tv::ui {

PopupPanel::PopupPanel(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_WindowPropagation);
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void PopupPanel::openBelow(QWidget* anchor) {
    m_anchor = anchor;
    if (parentWidget())
        setPalette(parentWidget()->window()->palette());
    Q_EMIT aboutToOpen();
    if (layout())
        layout()->activate();
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height() + 4));
    QPoint at(below.x() - width() / 2, below.y());
    if (QScreen* s = anchor->screen()) {
        const QRect area = s->availableGeometry();
        at.setX(qBound(area.left() + 4, at.x(), qMax(area.left() + 4, area.right() - width() - 4)));
    }
    move(at);
    show();
    raise();
    activateWindow();
}

void PopupPanel::toggle(QWidget* anchor) {
    if (isVisible()) {
        hide();
        return;
    }
    // The press on the anchor that closed the popup comes back as the anchor's click: do not
    // open again for it.
    if (m_closedOverAnchor && m_closedAt.isValid() && m_closedAt.elapsed() < 400 && anchor == m_anchor) {
        m_closedOverAnchor = false;
        return;
    }
    openBelow(anchor);
}

void PopupPanel::refit() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible())
                return;
            if (layout())
                layout()->activate();
            adjustSize();
        },
        Qt::QueuedConnection);
}

void PopupPanel::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Without a compositor a translucent popup shows black corners: cut them off instead.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void PopupPanel::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    Q_EMIT opened();
}

void PopupPanel::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    m_closedAt.start();
    m_closedOverAnchor = m_anchor && m_anchor->rect().contains(m_anchor->mapFromGlobal(QCursor::pos()));
    Q_EMIT closed();
}

void PopupPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(parentWidget() ? parentWidget() : this);
    QColor fill = t.controlBackground;
    paintRounded(p, QRectF(rect()), 10, fill, t.separator);
}

} // namespace tv::ui
