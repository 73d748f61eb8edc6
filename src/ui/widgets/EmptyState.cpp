#include "EmptyState.h"

#include "InkLabel.h"
#include "Metrics.h"
#include "SymbolView.h"
#include "TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace tv::ui {

namespace {

constexpr int kButtonGap = 2;

// A wrapping label centred in a row of its own. In the column itself a centred label would get
// the height for the column's width but the narrower width of its size hint, and a text that
// wraps at that width would be cut off.
QWidget* centredRow(QLabel* label, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    // As wide as the row allows (up to the label's own maximum), so the text wraps only when it
    // must; the stretches centre a capped label.
    label->setParent(row);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(label, 100);
    layout->addStretch(1);
    return row;
}

} // namespace

EmptyState::EmptyState(const QString& symbol, int symbolPx, QWidget* parent) : QWidget(parent) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(metrics::emptyStatePadding, metrics::emptyStatePadding, metrics::emptyStatePadding,
                            metrics::emptyStatePadding);
    col->setSpacing(metrics::emptyStateSpacing);
    col->addStretch(1);
    m_symbol = new SymbolView(symbol, Tok::labelSecondary, symbolPx + 4, this, symbolPx + 8);
    col->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_title = new InkLabel(TextStyle::body, Tok::labelSecondary, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    col->addWidget(centredRow(m_title, this));
    m_subtitle = new InkLabel(TextStyle::caption, Tok::labelTertiary, this);
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setMaximumWidth(360);
    m_subtitle->hide();
    QWidget* subtitleRow = centredRow(m_subtitle, this);
    subtitleRow->hide();
    col->addWidget(subtitleRow);
    // A small bordered button: caption text and a slim padding, 2 points below the texts (the
    // column's spacing gives the rest).
    m_button = new QPushButton(this);
    m_button->setFont(tv::ui::font(TextStyle::caption));
    m_button->setStyleSheet(QStringLiteral("QPushButton { padding: 3px 10px; }"));
    m_button->hide();
    QObject::connect(m_button, &QPushButton::clicked, this, &EmptyState::buttonClicked);
    m_buttonGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    col->addSpacerItem(m_buttonGap);
    col->addWidget(m_button, 0, Qt::AlignHCenter);
    col->addStretch(1);
}

void EmptyState::setTitle(const QString& title) {
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void EmptyState::setSubtitle(const QString& subtitle) {
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
    m_subtitle->parentWidget()->setVisible(!subtitle.isEmpty());
}

void EmptyState::setButtonText(const QString& text) {
    m_button->setText(text);
    m_button->setAccessibleName(text);
    m_button->setVisible(!text.isEmpty());
    m_buttonGap->changeSize(0, text.isEmpty() ? 0 : kButtonGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout()->invalidate();
}

} // namespace tv::ui
