#pragma once

// Day and month keys of the usage ledger, and its file "usage.json" in the data folder.

#include "UsageLedger.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace tv::CostStore {

// "yyyy-MM-dd" and "yyyy-MM" of the local calendar date (Gregorian, ASCII digits).
QString dayKey(const QDateTime& when, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString monthKey(const QDateTime& when, const QTimeZone& zone = QTimeZone::systemTimeZone());

// Reads "usage.json". A missing file gives an empty ledger. A file that cannot be read or
// decoded also gives an empty ledger, but is first moved aside to "usage.json.bad" (with a log
// event), so the next save does not silently destroy the history it held.
UsageLedger load();

// Writes the ledger compact and atomically. Raises and reports nothing: on failure the
// previous file stays as it was.
void save(const UsageLedger& ledger);

// Queues a save on the ledger's one background worker. Saves run one at a time in the order
// they were queued, so an older ledger never replaces a newer one.
void saveInBackground(const UsageLedger& ledger);
// Blocks until every save queued so far has finished (quit, tests).
void waitForSaves();

} // namespace tv::CostStore
