#pragma once

// The plain-text side of keeping the learned memory notes: the small model each backend uses,
// the cleaning of an extraction answer into items, and how a tidied note keeps what was
// appended while the tidy ran.

#include "Types.h"

#include <QString>
#include <QStringList>

namespace tv::MemoryUpkeep {

// Answer limit of every extraction and tidy call.
inline constexpr int kMaxTokens = 16000;

// The small, inexpensive model of a backend; the pane's own model choice plays no part.
QString smallModel(Backend backend);

// The facts of an extraction answer: one per non-empty line, without leading bullets, numbers
// and dots, trimmed; lines of two characters or less and "无" (nothing worth keeping) dropped.
QStringList learnedItems(const QString& answer);

// The note to store after a tidy. `asRead` is the note the tidy was made from, `current` the
// note as it stands now. Items an extraction appended in the meantime follow the tidied text,
// so they are not lost; any other change is replaced by the tidied text.
QString mergeTidied(const QString& asRead, const QString& current, const QString& tidied);

} // namespace tv::MemoryUpkeep
