/*
 * Draws the top bar's folder-and-name button. The size hints report the space the full name needs,
 * and a minimum just wide enough for the icon and an ellipsis. Whatever width the layout then
 * gives, shownText cuts the name to fit, and paintEvent draws it in the accent colour while the
 * pointer is over the button or it is pressed.
 */
#include "ProjectButton.h"

#include "FocusRing.h"
#include "Icons.h"
#include "PlainToolTip.h"
#include "TextStyles.h"
#include "Theme.h"

#include <QPainter>

namespace tv::ui {

namespace {
constexpr int kIcon = 16;
constexpr int kGap = 6;
constexpr int kPad = 4;
} // namespace

ProjectButton::ProjectButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("topbar.project"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::track(this);
    setFont(tv::ui::font(TextStyle::body));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    keepToolTipPlain(this);
}

QSize ProjectButton::sizeHint() const {
    const QFontMetrics fm(font());
    // 4 + 4 padding, 16 for the icon and 6 of gap make 30 px before the text, plus 2 px of slack;
    // the height is at least 24.
    return {kPad * 2 + kIcon + kGap + fm.horizontalAdvance(text()) + 2, qMax(24, fm.height() + 8)};
}

QSize ProjectButton::minimumSizeHint() const {
    const QFontMetrics fm(font());
    // The minimum keeps room for "…" alone plus 24 px, so the layout may shrink the name down to
    // the ellipsis.
    return {kPad * 2 + kIcon + kGap + fm.horizontalAdvance(QStringLiteral("…")) + 24, qMax(24, fm.height() + 8)};
}

QString ProjectButton::shownText() const {
    // This is the same width as the text rectangle in paintEvent. qMax stops a button narrower
    // than 30 px from passing a negative width.
    const int avail = width() - kPad * 2 - kIcon - kGap;
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(0, avail));
}

void ProjectButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const Theme& t = Theme::of(this);
    const QColor c = (underMouse() || isDown()) ? t.color(Tok::accent) : t.labelPrimary;
    Icons::paint(p, QRectF(kPad, (height() - kIcon) / 2.0, kIcon, kIcon), sym("folder"), c, kIcon);
    p.setFont(font());
    p.setPen(c);
    p.drawText(QRect(kPad + kIcon + kGap, 0, width() - kPad * 2 - kIcon - kGap, height()),
               Qt::AlignLeft | Qt::AlignVCenter, shownText());
    FocusRing::paint(p, this, QRectF(rect()), 6);
}

} // namespace tv::ui
