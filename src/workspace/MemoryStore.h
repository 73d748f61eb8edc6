#pragma once

// Long-term memory notes added to every agent prompt. Two scopes, global (the memory folder of
// the application data) and project (".tessarvelon" in the project folder), each with a curated
// note ("…md") and a learned one ("….auto.md"). Stateless and synchronous; nothing raises: a
// failed read is an empty note, a failed write is logged. Project notes are never read or written
// through a symbolic link, since a cloned project could point them at a secret.
//
// A project folder may have come from elsewhere (a clone, a download), notes included, so a
// project note is the user's own only while its bytes are what this application last wrote for
// this folder (an extraction, a "remember …", a save on the memory page). That is proven by a MAC
// under this user's secret (OwnProof) over the folder's id (FolderId: it follows a rename or a
// move, not a copy), which note it is and its exact bytes, kept beside the note as
// ".tessarvelon/<note>.own" and, as the latest for that folder, in the data folder
// ("notes-own/<folder id>.<note>"). An older note of this folder brought back (from git history)
// and a note of another folder are not own. A note that came with the folder or was edited
// outside the application never enters a prompt until it is saved on the memory page. The global
// notes live in the data folder and are always the user's own.

#include "Types.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tv::MemoryStore {

// A project argument is the open project's folder, or absent when none is open.
using Project = std::optional<QString>;

QString getGlobal();
QString getGlobalLearned();
QString getProject(const Project& project);
QString getProjectLearned(const Project& project);

// The project notes as prompts may take them: the note when it is the user's own, else empty.
QString getOwnProject(const Project& project);
QString getOwnProjectLearned(const Project& project);

// A note as stored, and whether it is the user's own (see above).
struct Stored {
    QString text;
    bool own = true;
};
// One note of a scope (the project scope without a project reads an empty, own note).
Stored getStored(MemoryScope scope, const Project& project, bool learned);

// A note read for an editor: its text, or, when its file holds more than the limit, only its
// size (the text is not read at all).
struct Capped {
    QString text;
    qint64 bytes = 0; // the file's size when it is too large
    bool tooLarge = false;
    bool own = true; // whether the note is the user's own (not asked for a note too large)
};
// One note of a scope (the project scope without a project reads an empty note), read as the
// getters read it unless the file is larger than `maxBytes`.
Capped getCapped(MemoryScope scope, const Project& project, bool learned, qint64 maxBytes);

// How a write of a note went: the error is the reason it failed, empty when it worked.
struct Written {
    bool ok = true;
    QString error;
};

// Each writes the note and, only when the write worked, logs that it was set. The note written
// is the user's own: a project note's proof is written after it.
Written setGlobal(const QString& text);
Written setGlobalLearned(const QString& text);
// Without a project these write nothing and report success.
Written setProject(const Project& project, const QString& text);
Written setProjectLearned(const Project& project, const QString& text);

// Where appended items went. An append to a note that is not the user's own keeps it so (the
// note's other content is still not proven), and the items wait with it for a save on the
// memory page.
enum class Appended { used, waiting, notWritten };

// Appends "- <text>" to the curated note of the project, or the global one without a project.
Appended appendCurated(const Project& project, const QString& text);
// Appends the non-blank items as "- " lines to the learned note of the scope.
Appended appendLearned(const Project& project, const QStringList& items);

// What the memory page (and a "remember …" added to such a note) says of a project note that is
// not the user's own.
QString notOwnNotice(Lang lang);

// The memory preamble for prompts, or an empty text when there is nothing to remember. Only the
// user's own notes take part.
QString context(const Project& project);

} // namespace tv::MemoryStore
