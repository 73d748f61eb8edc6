#pragma once

// One search hit: the conversation's title and the excerpt around the match (two lines at most).
// A click opens the hit's conversation.

#include "CardButton.h"
#include "Conversation.h"

namespace tv::ui {

class ElidedLabel;

class SearchRow : public CardButton {
    Q_OBJECT
public:
    explicit SearchRow(const SearchHit& hit, QWidget* parent = nullptr);

    const SearchHit& hit() const { return m_hit; }
    // Shows another hit in this row (the list reuses its rows when the hits are replaced).
    void setHit(const SearchHit& hit);

Q_SIGNALS:
    void openRequested(const QString& sessionId);

private:
    SearchHit m_hit;
    ElidedLabel* m_title;
    ElidedLabel* m_snippet;
};

} // namespace tv::ui
