#include "OverlayHost.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tv::ui {

OverlayHost::OverlayHost(QWidget* parent, std::optional<QColor> backdrop) : QWidget(parent), m_backdrop(backdrop) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    if (parent)
        parent->installEventFilter(this);
    cover();
}

void OverlayHost::cover() {
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    raise();
}

bool OverlayHost::covers(const QWidget* w) const {
    // Widgets of the covered area (the parent's subtree) outside this overlay.
    return w && parentWidget() && w != this && !isAncestorOf(w) && parentWidget()->isAncestorOf(w);
}

void OverlayHost::release() {
    m_released = true;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

void OverlayHost::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    cover();
    if (!m_filtering && !m_released) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    QWidget* target = m_focusTarget ? m_focusTarget : this;
    target->setFocus(Qt::OtherFocusReason);
}

void OverlayHost::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        cover();
        return false;
    }
    if (!m_filtering || !isVisible())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::FocusIn: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!covers(w))
            return false;
        if (event->type() == QEvent::FocusIn) {
            // Tab must not walk into the covered widgets: pull the focus back.
            QWidget* target = m_focusTarget ? m_focusTarget : this;
            QMetaObject::invokeMethod(
                target, [target] { target->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
            return false;
        }
        return true;
    }
    default: return false;
    }
}

void OverlayHost::paintEvent(QPaintEvent*) {
    if (!m_backdrop)
        return;
    QPainter p(this);
    p.fillRect(rect(), *m_backdrop);
}

// The backdrop takes the clicks and does nothing with them.
void OverlayHost::mousePressEvent(QMouseEvent* e) { e->accept(); }
void OverlayHost::mouseReleaseEvent(QMouseEvent* e) { e->accept(); }
void OverlayHost::mouseDoubleClickEvent(QMouseEvent* e) { e->accept(); }
void OverlayHost::wheelEvent(QWheelEvent* e) { e->accept(); }

} // namespace tv::ui
