#include "SearchRow.h"

#include "ElidedLabel.h"
#include "TextStyles.h"

#include <QVBoxLayout>

namespace tv::ui {

SearchRow::SearchRow(const SearchHit& hit, QWidget* parent) : CardButton(9, parent) {
    setBorderInk(Ink(Tok::controlBackground));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    m_title = new ElidedLabel(TextStyle::callout, Ink(Tok::labelPrimary), 1, this);
    m_title->setObjectName(QStringLiteral("history.hit.title"));
    m_title->setFont(ui::font(TextStyle::callout, QFont::Medium));
    m_snippet = new ElidedLabel(TextStyle::caption, Ink(Tok::labelSecondary), 2, this);
    m_snippet->setObjectName(QStringLiteral("history.hit.snippet"));
    column->addWidget(m_title);
    column->addWidget(m_snippet);
    setHit(hit);
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(m_hit.sessionId); });
}

void SearchRow::setHit(const SearchHit& hit) {
    m_hit = hit;
    setObjectName(QStringLiteral("history.hit.") + hit.sessionId + QLatin1Char('#') + hit.messageId);
    m_title->setFullText(hit.sessionTitle);
    m_snippet->setFullText(hit.snippet);
    setAccessibleName(hit.sessionTitle);
    setAccessibleDescription(hit.snippet);
}

} // namespace tv::ui
