#pragma once

// What the history page shows for a stored conversation, and which search answer it keeps.

#include "Conversation.h"
#include "Types.h"

#include <QDateTime>
#include <QString>

namespace tv::HistoryRules {

// Whether the field holds a query (not only white space and line breaks): then the page shows
// the hits, otherwise the saved list.
bool searching(const QString& query);

// The symbol of a conversation's mode: "person.2" for collab, "person" for solo.
QString modeSymbol(Mode mode);

// The caption under a row's title: project · count unit · how long ago it was updated.
QString caption(const SessionMeta& meta, Lang lang, const QDateTime& now);

// Searches are started one per keystroke; only the answer of the newest one is shown, so a
// slow answer for an older text never replaces the hits of what the field holds now.
class SearchSequence {
public:
    // A ticket for a search that starts now.
    quint64 start() { return ++m_started; }
    // Whether the answer of `ticket` is to be shown.
    bool isLatest(quint64 ticket) const { return ticket == m_started; }

private:
    quint64 m_started = 0;
};

} // namespace tv::HistoryRules
