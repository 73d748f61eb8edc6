#include "FileCard.h"

#include "AccessibleDiffBody.h"
#include "ChangesRules.h"
#include "DiffBody.h"
#include "ElidedLabel.h"
#include "KindChip.h"
#include "TextStyles.h"
#include "Theme.h"
#include "VisibleName.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tv::ui {

namespace {
constexpr int kRadius = 8;
constexpr int kBodyPadY = 4;
} // namespace

FileCard::FileCard(const FileCardData& data, Lang lang, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("changes.card.") + data.path);
    auto* col = new QVBoxLayout(this);
    // One pixel inside the border, so the rows' bands never cover it.
    col->setContentsMargins(1, 1, 1, 1);
    col->setSpacing(0);

    m_header = new QWidget(this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(9, 6, 9, 7);
    row->setSpacing(8);
    m_chip = new KindChip(data.kind, m_header);
    row->addWidget(m_chip);
    m_path = new ElidedLabel(TextStyle::callout, Tok::labelPrimary, 1, m_header, Qt::ElideMiddle);
    m_path->setFont(ui::font(TextStyle::callout, std::nullopt, true));
    m_path->setObjectName(QStringLiteral("changes.card.path"));
    m_path->setFullText(visibleFileName(data.path));
    row->addWidget(m_path, 1);
    col->addWidget(m_header);
    col->addSpacing(1); // the divider, painted by the card
    col->addSpacing(kBodyPadY);

    m_body = new DiffBody(this);
    m_body->setObjectName(QStringLiteral("changes.card.diff"));
    m_body->setFont(ui::font(TextStyle::caption, std::nullopt, true));
    m_body->setLines(data.lines);
    col->addWidget(m_body);
    col->addSpacing(kBodyPadY);

    applyColors();
    retranslate(lang);
}

void FileCard::retranslate(Lang lang) {
    m_chip->setText(ChangesRules::badge(m_chip->kind(), lang));
    m_body->setCopyText(pick(lang, QStringLiteral("复制"), QStringLiteral("Copy")));
    m_body->setWords(diffBodyWords(m_path->fullText(), lang));
}

int FileCard::chromeHeight() const {
    const QMargins margins = layout()->contentsMargins();
    return margins.top() + m_header->sizeHint().height() + 1 + kBodyPadY + kBodyPadY + margins.bottom();
}

void FileCard::applyColors() {
    const Theme& t = Theme::of(this);
    m_body->setColors({t.green, t.red, t.labelPrimary, t.labelSecondary, t.tint(Tok::accent, 0.35)});
}

void FileCard::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange)
        applyColors();
}

void FileCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Theme& t = Theme::of(this);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(outer, kRadius, kRadius);
    p.fillPath(shape, t.textBackground);
    // The header band takes the card's rounded top corners.
    const qreal headerBottom = m_header->geometry().bottom() + 1;
    p.save();
    p.setClipPath(shape);
    p.fillRect(QRectF(0, 0, width(), headerBottom), t.windowBackground);
    p.fillRect(QRectF(0, headerBottom, width(), 1), t.separator);
    p.restore();
    p.setPen(QPen(t.separator, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace tv::ui
