#pragma once

// The memory page's files: which note a scope shows, reading both notes, and a save that keeps
// what was appended to the note behind the page's back.

#include "MemoryStore.h"
#include "Types.h"

#include <QString>

#include <optional>

namespace tv::MemoryRules {

enum class Note { curated, learned };

struct Notes {
    QString curated;
    QString learned;
    bool operator==(const Notes&) const = default;
};

// Both notes of the scope; the project scope without an open project reads two empty notes.
Notes load(MemoryScope scope, const std::optional<QString>& cwd);
QString read(MemoryScope scope, const std::optional<QString>& cwd, Note note);

// The text to store when the editor held `edited`, the page had loaded `loaded` and the file now
// holds `onDisk`. Lines appended to the loaded text meanwhile (the automatic extraction and
// "remember …" only ever append) follow the edited text; any other change is overwritten.
QString mergeSaved(const QString& loaded, const QString& onDisk, const QString& edited);

struct Saved {
    bool wrote = false; // false: the project scope without a project, where nothing is saved
    bool ok = true;
    QString error;      // why the write failed
    QString stored;     // what is in the file now, when the write worked
};

// Saves one note of the scope, merged as above.
Saved save(MemoryScope scope, const std::optional<QString>& cwd, Note note, const QString& loaded,
           const QString& edited);

// The short line under the editor after a failed save.
QString saveFailedText(const QString& error, Lang lang);

} // namespace tv::MemoryRules
