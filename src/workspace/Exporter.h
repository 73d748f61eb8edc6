#pragma once

// Export of a project as one ZIP archive, and the project's entry page. Stateless; nothing
// raises: a failure is an absent or false result. Blocks on the disk, so run it off the main thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace tv::Exporter {

// Names never exported, folder or file, at any level: the tools' names that every walk passes
// over and our own folder (ProjectWalk.h keeps them; build output such as dist is exported).
const QStringList& skipDirs();

// Appends to `acc` the exportable files below `folder`, as paths relative to `base`: regular files
// only (links, FIFOs, sockets and devices are passed over), no hidden entries but ".gitignore",
// nothing above 25,000,000 bytes, no folder deeper than 10. Entries come in the listing's order.
void walk(const QString& folder, const QString& base, QStringList& acc, int depth);

// The archive's base name: / \ : ? % * | " < > and NUL become "-", spaces and tabs are trimmed,
// and an empty name, "." or ".." becomes "project".
QString sanitize(const QString& name);

// Copies the exportable files of `cwd` into a new staging folder in the temporary folder and
// packs them into "<staging>/<sanitized name>.zip", whose single top-level folder is the
// sanitized name. Returns the archive's path; afterwards the staging folder holds only it.
// Only the user can enter the staging folder (0700): the temporary folder is shared by every
// user, and the copies are of a project that may hold secrets. Stale staging folders are
// removed first.
std::optional<QString> makeZip(const QString& cwd, const QString& name);

// Removes the user's own staging folders that were last changed more than an hour ago: what
// exports that never finished (the application killed) left in the temporary folder.
void removeStaleStaging();

// Puts the archive at `dest` (a copy beside it renamed into place, so a failed copy never loses
// what was there), then removes the archive and its staging folder. False when `dest` could not
// be written; the staging folder then stays.
bool move(const QString& src, const QString& dest);

// Removes an archive that makeZip made, and its then empty staging folder (after a cancel).
void discard(const QString& src);

// The project's entry page: the first of index.html, dist/, build/, public/ and src/index.html
// that exists.
std::optional<QString> indexHTML(const QString& cwd);

} // namespace tv::Exporter
