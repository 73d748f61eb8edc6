#include "TimelineRow.h"

#include "FocusRing.h"
#include "Metrics.h"
#include "RoundedFrame.h"
#include "Text.h"
#include "TextStyles.h"
#include "Theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace tv::ui {

namespace {
constexpr int kTextGap = 8; // between the rail and the texts
constexpr int kChipGap = 6; // between the label and the chip
constexpr int kChipPadX = 5;
constexpr int kChipPadY = 1;
constexpr int kLineGap = 2; // between the label line and the caption
constexpr int kDotTop = 3;  // the dot sits a little below the row's top padding
constexpr qreal kRailWidth = 1.5;
} // namespace

TimelineRow::TimelineRow(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::track(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TimelineRow::setContent(const Content& content) {
    m_content = content;
    const QString label = isolated(content.label);
    setAccessibleName(content.current
                          ? label + QStringLiteral(", ") + content.chip + QStringLiteral(", ") + content.caption
                          : label + QStringLiteral(", ") + content.caption);
    updateGeometry();
    update();
}

int TimelineRow::labelLineHeight() const {
    const int label = QFontMetrics(ui::font(TextStyle::callout)).height();
    const int chip = QFontMetrics(ui::font(TextStyle::caption2)).height() + 2 * kChipPadY;
    return std::max(label, chip);
}

QSize TimelineRow::sizeHint() const {
    const int caption = QFontMetrics(ui::font(TextStyle::caption)).height();
    return {230, kPadY + labelLineHeight() + kLineGap + caption + kPadY};
}

QSize TimelineRow::minimumSizeHint() const { return {80, sizeHint().height()}; }

QRect TimelineRow::dotRect() const { return {kPadX, kPadY + kDotTop, kDot, kDot}; }

QRectF TimelineRow::railRect() const {
    if (m_content.isLast)
        return {};
    const QRect dot = dotRect();
    const qreal x = dot.left() + (kDot - kRailWidth) / 2.0;
    return QRectF(x, dot.bottom() + 1, kRailWidth, std::max(0, height() - kPadY - dot.bottom() - 1));
}

QRect TimelineRow::chipRect() const {
    if (!m_content.current || m_content.chip.isEmpty())
        return {};
    const QFontMetrics labelFm(ui::font(TextStyle::callout));
    const QFontMetrics chipFm(ui::font(TextStyle::caption2));
    const int textX = kPadX + kDot + kTextGap;
    const int chipW = chipFm.horizontalAdvance(m_content.chip) + 2 * kChipPadX;
    const int chipH = chipFm.height() + 2 * kChipPadY;
    const int right = width() - kPadX;
    const int labelW = std::min(labelFm.horizontalAdvance(m_content.label), right - textX - kChipGap - chipW);
    const int lineH = labelLineHeight();
    return {textX + std::max(0, labelW) + kChipGap, kPadY + (lineH - chipH) / 2, chipW, chipH};
}

void TimelineRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);

    if (m_content.selected)
        paintRounded(p, QRectF(rect()), metrics::radiusRow, t.selectionSoft().resolve(t), std::nullopt);

    // The rail.
    p.setPen(Qt::NoPen);
    p.setBrush(m_content.current ? t.color(Tok::accent) : t.tint(Tok::labelSecondary, 0.5));
    p.drawEllipse(dotRect());
    if (!m_content.isLast)
        p.fillRect(railRect(), t.tint(Tok::labelSecondary, 0.25));

    // The label line: the label, shortened at its end, then the chip.
    const int textX = kPadX + kDot + kTextGap;
    const int right = width() - kPadX;
    const int lineH = labelLineHeight();
    const QRect chip = chipRect();
    const QFont labelFont = ui::font(TextStyle::callout);
    const QFontMetrics labelFm(labelFont);
    const int labelRight = chip.isNull() ? right : chip.left() - kChipGap;
    p.setFont(labelFont);
    p.setPen(t.labelPrimary);
    p.drawText(QRect(textX, kPadY, std::max(0, labelRight - textX), lineH), Qt::AlignLeft | Qt::AlignVCenter,
               labelFm.elidedText(m_content.label, Qt::ElideRight, std::max(0, labelRight - textX)));
    if (!chip.isNull()) {
        paintRounded(p, QRectF(chip), chip.height() / 2.0, t.chipFill().resolve(t), std::nullopt);
        p.setFont(ui::font(TextStyle::caption2));
        p.setPen(t.color(Tok::accent));
        p.drawText(chip, Qt::AlignCenter, m_content.chip);
    }

    // The caption.
    const QFont captionFont = ui::font(TextStyle::caption);
    const QFontMetrics captionFm(captionFont);
    p.setFont(captionFont);
    p.setPen(t.labelSecondary);
    const QRect caption(textX, kPadY + lineH + kLineGap, std::max(0, right - textX), captionFm.height());
    p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter,
               captionFm.elidedText(m_content.caption, Qt::ElideRight, caption.width()));

    FocusRing::paint(p, this, QRectF(rect()), metrics::radiusRow);
}

} // namespace tv::ui
