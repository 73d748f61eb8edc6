/*
 * Draws one share-page action as a card button and restyles it wholesale from a CardSpec. The
 * constructor lays out the icon tile, the two text lines and a chevron once. setCard then copies
 * the spec, recolours the tile and icon, and swaps the tile between icon and spinner. It also sets
 * the texts, the accessible name and description, the primary look and the enabled state, and adds
 * or removes a half-opacity effect. drawnOpacity reads that effect back.
 */
#include "ShareActionCard.h"

#include "InkLabel.h"
#include "RoundedFrame.h"
#include "Spinner.h"
#include "SymbolView.h"
#include "TextStyles.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tv::ui {

ShareActionCard::ShareActionCard(QWidget* parent) : CardButton(12, parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);

    m_tile = new RoundedFrame(Ink(Tok::accent, 0.14), 10, std::nullopt, this);
    m_tile->setFixedSize(42, 42);
    auto* tileStack = new QStackedLayout(m_tile);
    // StackOne shows only the current page: index 0 is the icon, index 1 the spinner box that
    // setCard picks while busy.
    tileStack->setStackingMode(QStackedLayout::StackOne);
    m_icon = new SymbolView(QString(), Tok::accent, 20, m_tile, 42);
    m_spinner = new Spinner(16, Tok::accent, m_tile);
    // The box centres the spinner at its own size, rather than letting the stacked layout stretch
    // it over the tile.
    auto* spinnerBox = new QWidget(m_tile);
    auto* spinnerCol = new QVBoxLayout(spinnerBox);
    spinnerCol->setContentsMargins(0, 0, 0, 0);
    spinnerCol->addWidget(m_spinner, 0, Qt::AlignCenter);
    tileStack->addWidget(m_icon);
    tileStack->addWidget(spinnerBox);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);

    // The two lines stay 2 px apart, centred as a pair: the stretches take the height the icon
    // tile gives the row, which the labels would otherwise share out between them.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    m_title = new InkLabel(TextStyle::callout, Tok::labelPrimary, this);
    m_title->setFont(ui::font(TextStyle::callout, QFont::DemiBold));
    m_subtitle = new InkLabel(TextStyle::caption, Tok::labelSecondary, this);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    row->addWidget(new SymbolView(QStringLiteral("chevron.right"), Tok::labelTertiary, 12, this), 0, Qt::AlignVCenter);
}

Tok ShareActionCard::tokenOf(ShareRules::Tint tint) {
    switch (tint) {
    case ShareRules::Tint::accent: return Tok::accent;
    case ShareRules::Tint::blue: return Tok::blue;
    case ShareRules::Tint::secondaryLabel: return Tok::labelSecondary;
    }
    // Reached only for a value outside the enum.
    return Tok::labelSecondary;
}

void ShareActionCard::setCard(const ShareRules::CardSpec& card) {
    m_card = card;
    setObjectName(card.objectName);
    const Tok tint = tokenOf(card.tint);
    m_tile->setFill(Ink(tint, 0.14));
    m_icon->setSymbol(card.icon);
    m_icon->setInk(tint);
    static_cast<QStackedLayout*>(m_tile->layout())->setCurrentIndex(card.busy ? 1 : 0);
    m_title->setText(card.title);
    m_subtitle->setText(card.subtitle);
    setAccessibleName(card.title);
    setAccessibleDescription(card.subtitle);
    setPrimary(card.primary);
    // Whether the card can be pressed comes from ShareRules::pressable; the disabled flag below
    // only sets the half opacity.
    setEnabled(ShareRules::pressable(card));
    if (card.disabled) {
        // One effect is made and kept across calls; setGraphicsEffect(nullptr) deletes it once the
        // card is no longer disabled.
        if (!graphicsEffect()) {
            auto* effect = new QGraphicsOpacityEffect(this);
            effect->setOpacity(0.5);
            setGraphicsEffect(effect);
        }
    } else if (graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
}

qreal ShareActionCard::drawnOpacity() const {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

} // namespace tv::ui
