#pragma once

// The memory page's files: which note a scope shows, reading both notes, and a save that keeps
// what was appended to the note behind the page's back.

#include "MemoryStore.h"
#include "Types.h"

#include <QString>

#include <optional>

namespace tv::MemoryRules {

enum class Note { curated, learned };

// A note whose file is larger than this is shown read-only with a notice instead of in the
// editor: a text editor takes seconds and hundreds of MB on a note of tens of MB.
constexpr qint64 kMaxEditableBytes = 2 * 1024 * 1024;

struct Notes {
    QString curated;
    QString learned;
    bool operator==(const Notes&) const = default;
};

// One note as the editor takes it: its text, or only the file's size when it is too large.
struct Loaded {
    QString text;
    qint64 tooLargeBytes = -1; // the file's size when it is over kMaxEditableBytes, else -1
    bool own = true;           // false: a project note that came with the folder, used once saved
    bool tooLarge() const { return tooLargeBytes >= 0; }
};
struct LoadedNotes {
    Loaded curated;
    Loaded learned;
};

// Both notes of the scope for the editors; the project scope without an open project reads two
// empty notes. It reads files: run it off the main thread.
LoadedNotes load(MemoryScope scope, const std::optional<QString>& cwd);

// The text to store when the editor held `edited`, the page had loaded `loaded` and the file now
// holds `onDisk`. Lines appended to the loaded text meanwhile (the automatic extraction and
// "remember …" only ever append) follow the edited text; any other change is overwritten.
QString mergeSaved(const QString& loaded, const QString& onDisk, const QString& edited);

struct Saved {
    bool wrote = false; // false: the project scope without a project, where nothing is saved
    bool ok = true;
    QString error;  // why the write failed
    QString stored; // what is in the file now, when the write worked
};

// Saves one note of the scope, merged as above; the note stored is the user's own. Lines appended
// to a note that is not the user's own are not merged: only what the editor shows is made so.
Saved save(MemoryScope scope, const std::optional<QString>& cwd, Note note, const QString& loaded,
           const QString& edited);

// The line above a note that is not the user's own and holds anything: it is used once saved.
QString notOwnText(Lang lang);
// The short line under the editor after a failed save.
QString saveFailedText(const QString& error, Lang lang);
// The notice of a note too large to edit, with the file's size.
QString tooLargeText(qint64 bytes, Lang lang);
// The question before typed notes are left.
QString unsavedQuestion(Lang lang);

} // namespace tv::MemoryRules
