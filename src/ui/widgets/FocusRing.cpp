#include "FocusRing.h"

#include "Theme.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace tv::ui::FocusRing {

namespace {

const char* const kKeyboardFocus = "tv.keyboardFocus";
const char* const kTracked = "tv.focusRingTracked";
// Background left between a control and the ring drawn around it.
constexpr int kGap = 1;
constexpr int kOutset = kGap + lineWidth;
constexpr double kFrameRadius = 9;

// A text field that marks its focus with its own border (the style sheet's), also for a click;
// a web page's surface, whose page draws the focus of its own elements.
bool marksItsOwnFocus(const QWidget* w) {
    if (w->inherits("QQuickWidget") || (w->parentWidget() && w->parentWidget()->inherits("QWebEngineView")))
        return true;
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->hasFrame() && edit->styleSheet().isEmpty();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return spin->hasFrame() && spin->styleSheet().isEmpty();
    return false;
}

// The ring of one control. Around it, one pixel away, in the nearest ancestor that has room for
// it (a button alone in a stack of controls the size of it would cut it off), but never outside
// the scrolling area the control is in. A scrolling area itself, as large as its page, has its
// ring just inside its edge.
class Frame : public QWidget {
public:
    Frame() {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    QWidget* target() const { return m_target; }

    void follow(QWidget* w) {
        if (m_target == w)
            return;
        unwatch();
        m_target = w;
        if (!w) {
            hide();
            return;
        }
        m_inside = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
        rehost();
        m_gone = QObject::connect(w, &QObject::destroyed, this, [this] { hide(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange: place(); break;
        case QEvent::ParentChange:
            QMetaObject::invokeMethod(
                this, [this] { rehost(); }, Qt::QueuedConnection);
            break;
        default: break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::of(this).color(Tok::focusRing), lineWidth));
        p.setBrush(Qt::NoBrush);
        const double half = lineWidth / 2.0;
        const double radius = m_inside ? 4 : kFrameRadius;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius, radius);
    }

private:
    void unwatch() {
        for (const QPointer<QWidget>& w : std::as_const(m_watched))
            if (w)
                w->removeEventFilter(this);
        m_watched.clear();
        QObject::disconnect(m_gone);
    }

    QRect wanted(const QWidget* host) const {
        const QRect box(host == m_target ? QPoint(0, 0) : m_target->mapTo(host, QPoint(0, 0)), m_target->size());
        return m_inside ? box : box.adjusted(-kOutset, -kOutset, kOutset, kOutset);
    }

    // Where the ring goes, and every widget between it and the control, whose moves move it.
    void rehost() {
        if (!m_target)
            return;
        for (const QPointer<QWidget>& w : std::as_const(m_watched))
            if (w)
                w->removeEventFilter(this);
        m_watched.clear();
        QWidget* host = m_inside ? m_target.data() : m_target->parentWidget();
        while (!m_inside && host && !host->isWindow() && !host->rect().contains(wanted(host))) {
            QWidget* up = host->parentWidget();
            if (!up || qobject_cast<QAbstractScrollArea*>(up))
                break; // a scrolling area's viewport: the ring stays inside it
            host = up;
        }
        if (!host)
            return;
        // No room around it anywhere (a web page filling its view): the ring goes just inside.
        if (!m_inside && !host->rect().contains(wanted(host))) {
            m_inside = true;
            // Over the control from its parent where it can (a web page's surface draws no
            // children of its own), else from the control itself.
            QWidget* parent = m_target->parentWidget();
            host = parent && parent->rect().contains(wanted(parent)) ? parent : m_target.data();
        }
        for (QWidget* w = m_target; w && w != host; w = w->parentWidget()) {
            w->installEventFilter(this);
            m_watched.append(w);
        }
        if (m_inside) {
            m_target->installEventFilter(this);
            m_watched.append(m_target);
        }
        if (parentWidget() != host)
            setParent(host);
        place();
    }

    void place() {
        if (!m_target || !m_target->isVisible() || !parentWidget()) {
            hide();
            return;
        }
        setGeometry(wanted(parentWidget()));
        show();
        raise();
    }

    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
    QMetaObject::Connection m_gone;
    bool m_inside = false;
};

// Qt gives the Tab reason also to the focus it moves on when the focused control is hidden or
// deleted (a closed tour, a page left): only a focus change while a Tab key is being handled is
// the keyboard's. So the tracker also watches the application's key and mouse presses.
class Tracker : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            m_tabPressed = key == Qt::Key_Tab || key == Qt::Key_Backtab;
            break;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: m_tabPressed = false; break;
        // Focus events also reach objects of other libraries (the web engine's own items, built
        // without run-time type information): the receiver is only compared, and the widget
        // used is the application's focus widget, which Qt sets before it sends FocusIn.
        case QEvent::FocusIn:
            if (QWidget* focus = QApplication::focusWidget(); focus && watched == focus)
                focusIn(focus, static_cast<QFocusEvent*>(event)->reason());
            break;
        case QEvent::FocusOut: focusOut(watched, static_cast<QFocusEvent*>(event)->reason()); break;
        default: break;
        }
        return false;
    }

    const QWidget* framed() const { return m_frame && m_frame->isVisible() ? m_frame->target() : nullptr; }

private:
    void focusIn(QWidget* w, Qt::FocusReason reason) {
        switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason: w->setProperty(kKeyboardFocus, m_tabPressed); break;
        case Qt::ShortcutFocusReason: w->setProperty(kKeyboardFocus, true); break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason: break;
        default: w->setProperty(kKeyboardFocus, false); break;
        }
        const bool ring = w->property(kKeyboardFocus).toBool() && !w->isWindow() && !w->property(kTracked).toBool() &&
                          !marksItsOwnFocus(w) && w->parentWidget();
        if (ring) {
            if (!m_frame)
                m_frame = new Frame;
            m_frame->follow(w);
        } else if (m_frame) {
            m_frame->follow(nullptr);
        }
    }

    void focusOut(const QObject* w, Qt::FocusReason reason) {
        // A popup or another window keeps where the ring was.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            return;
        if (m_frame && m_frame->target() == w)
            m_frame->follow(nullptr);
    }

    bool m_tabPressed = false;
    QPointer<Frame> m_frame;
};

Tracker* tracker() {
    static Tracker* t = [] {
        auto* made = new Tracker(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return t;
}

} // namespace

void install() { tracker(); }

void track(QWidget* widget) {
    tracker();
    widget->setProperty(kTracked, true);
}

bool shown(const QWidget* widget) { return widget->hasFocus() && widget->property(kKeyboardFocus).toBool(); }

void paint(QPainter& p, const QWidget* widget, const QRectF& rect, double radius) {
    if (!shown(widget))
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::of(widget).color(Tok::focusRing), lineWidth));
    p.setBrush(Qt::NoBrush);
    const double half = lineWidth / 2.0;
    p.drawRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half),
                      std::max(0.0, radius - half));
    p.restore();
}

const QWidget* framed() { return tracker()->framed(); }

} // namespace tv::ui::FocusRing
