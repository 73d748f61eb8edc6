#include "SearchRow.h"

#include "ElidedLabel.h"
#include "TextStyles.h"

#include <QVBoxLayout>

namespace tv::ui {

SearchRow::SearchRow(const SearchHit& hit, QWidget* parent) : CardButton(9, parent), m_hit(hit) {
    setObjectName(QStringLiteral("history.hit.") + hit.sessionId + QLatin1Char('#') + hit.messageId);
    setBorderInk(Ink(Tok::controlBackground));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    auto* title = new ElidedLabel(TextStyle::callout, Ink(Tok::labelPrimary), 1, this);
    title->setObjectName(QStringLiteral("history.hit.title"));
    title->setFont(ui::font(TextStyle::callout, QFont::Medium));
    title->setFullText(hit.sessionTitle);
    auto* snippet = new ElidedLabel(TextStyle::caption, Ink(Tok::labelSecondary), 2, this);
    snippet->setObjectName(QStringLiteral("history.hit.snippet"));
    snippet->setFullText(hit.snippet);
    column->addWidget(title);
    column->addWidget(snippet);
    setAccessibleName(hit.sessionTitle);
    setAccessibleDescription(hit.snippet);
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT openRequested(m_hit.sessionId); });
}

} // namespace tv::ui
