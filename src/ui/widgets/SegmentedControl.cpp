#include "SegmentedControl.h"

#include "FocusRing.h"
#include "RoundedFrame.h"
#include "TextStyles.h"
#include "Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace tv::ui {

namespace {
class Segment : public QToolButton {
public:
    explicit Segment(QWidget* parent) : QToolButton(parent) {
        setCheckable(true);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(tv::ui::font(TextStyle::callout));
        setFocusPolicy(Qt::TabFocus);
        FocusRing::track(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const Theme& t = Theme::of(this);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        if (isChecked()) {
            paintRounded(p, r, 5, t.dark ? QColor(255, 255, 255, 40) : QColor(255, 255, 255), t.separator);
        } else if (underMouse()) {
            paintRounded(p, r, 5, t.tint(Tok::labelSecondary, 0.10), std::nullopt);
        }
        p.setFont(font());
        p.setPen(isChecked() ? t.labelPrimary : (isEnabled() ? t.labelSecondary : t.labelTertiary));
        p.drawText(rect(), Qt::AlignCenter, text());
        // At the segment's edge, on the control's background: the light face of a checked
        // segment in the dark theme would not set it off.
        FocusRing::paint(p, this, QRectF(rect()), 7);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 20, qMax(24, fm.height() + 10)};
    }
};
} // namespace

SegmentedControl::SegmentedControl(const QStringList& keys, QWidget* parent) : QWidget(parent), m_keys(keys) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);
    for (int i = 0; i < keys.size(); ++i) {
        auto* b = new Segment(this);
        m_buttons << b;
        row->addWidget(b);
        // Toggled, not clicked: a screen reader's Toggle action toggles the segment without a
        // click, and it must choose the segment as a click does.
        QObject::connect(b, &QToolButton::toggled, this, [this, i](bool on) {
            if (on && i != m_current) {
                setCurrent(i);
                Q_EMIT activated(i);
            } else if (!on && i == m_current) {
                m_buttons[i]->setChecked(true); // the selected segment stays selected
            }
        });
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    updateObjectNames();
    QObject::connect(this, &QObject::objectNameChanged, this, &SegmentedControl::updateObjectNames);
}

void SegmentedControl::setTexts(const QStringList& texts) {
    for (int i = 0; i < m_buttons.size() && i < texts.size(); ++i) {
        m_buttons[i]->setText(texts[i]);
        m_buttons[i]->setAccessibleName(texts[i]);
    }
    updateGeometry();
}

void SegmentedControl::setCurrent(int index) {
    m_current = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == index);
}

void SegmentedControl::updateObjectNames() {
    const QString base = objectName().isEmpty() ? QStringLiteral("segment") : objectName();
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setObjectName(base + QLatin1Char('.') + m_keys.value(i, QString::number(i)));
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    paintRounded(p, QRectF(rect()), 7, t.tint(Tok::labelSecondary, t.dark ? 0.22 : 0.12), std::nullopt);
}

} // namespace tv::ui
