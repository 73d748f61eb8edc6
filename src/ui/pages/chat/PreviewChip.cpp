#include "PreviewChip.h"

#include "Icons.h"
#include "PlainToolTip.h"
#include "RoundedFrame.h"
#include "TextStyles.h"
#include "Theme.h"
#include "VisibleName.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace tv::ui {

namespace {
constexpr int iconPx = 11;
constexpr int gap = 5;
constexpr int padX = 9;
constexpr int padY = 5;
} // namespace

bool isPagePath(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("html") || ext == QLatin1String("htm");
}

PreviewChip::PreviewChip(const QString& path, QWidget* parent)
    : QAbstractButton(parent), m_path(path),
      m_symbol(isPagePath(path) ? QStringLiteral("doc.richtext") : QStringLiteral("photo")) {
    setText(visibleFileName(QFileInfo(path).fileName()));
    setToolTip(visibleFileName(path));
    setAccessibleName(toolTip());
    keepToolTipPlain(this);
    setFont(tv::ui::font(TextStyle::caption));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // A chip keeps its whole name; the row scrolls when the chips do not fit.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PreviewChip::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize PreviewChip::sizeHint() const {
    const QFontMetrics fm(font());
    // The exact advance, rounded up: the rounded whole-pixel one can be a fraction short, and
    // the name would then be elided although it fits.
    const int textWidth = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    return {padX + iconPx + gap + textWidth + padX, qMax(fm.height(), iconPx) + 2 * padY};
}

void PreviewChip::paintEvent(QPaintEvent*) {
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor fill = m_selected ? t.chipFill().resolve(t) : t.controlBackground;
    const QColor border = m_selected ? t.selectedBorder().resolve(t) : t.separator;
    paintRounded(p, r, r.height() / 2, fill, border);
    const QColor ink = m_selected ? t.color(Tok::accent) : t.labelPrimary;
    const int h = height();
    Icons::paint(p, QRectF(padX, (h - iconPx) / 2.0, iconPx, iconPx), m_symbol, ink, iconPx);
    p.setPen(ink);
    p.setFont(font());
    const QRect textRect(padX + iconPx + gap, 0, width() - (padX + iconPx + gap) - padX, h);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownText());
}

QString PreviewChip::shownText() const {
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, width() - (padX + iconPx + gap) - padX);
}

} // namespace tv::ui
