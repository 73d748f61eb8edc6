#pragma once

// Which project folder something was made for. A folder's id is a random name kept in its
// ".tessarvelon/folder-id"; it counts only while this user's data folder holds a record made for
// that very folder (its device and inode) or for a path it was at (a backup put back in its
// place), so an id that came with a copy, a clone or a download elsewhere proves nothing there,
// while a folder renamed or moved within its disk keeps its id. A backup put back while the
// original is moved aside: both keep the id, and with it their checkpoints. Records
// that name the folder (checkpoints, notes) sign its id, so what was made for one folder is not
// taken as made for another.
//
// Nothing here follows a symbolic link: a ".tessarvelon" or an id file that is a link gives no id.
// Safe to call from any thread.

#include <QString>

#include <optional>

namespace tv::FolderId {

// The proven id of the folder at `cwd`; absent when it holds none, or one the data folder does not
// prove for this folder.
std::optional<QString> of(const QString& cwd);
// The same for a folder already open (`root` is its descriptor).
std::optional<QString> ofOpen(int root);

// The proven id of the folder, giving it a fresh one (and its record) when it has none that is
// proven; ".tessarvelon" is made when missing. Absent when the id or its record cannot be
// written, or ".tessarvelon" is not a plain folder.
std::optional<QString> ensure(const QString& cwd);
std::optional<QString> ensureOpen(int root);

// Whether the folder's id was proven for it by the path it is at alone, since it was last asked:
// a folder put in the place of the one the id was made for (a backup put back while the original
// was moved aside, which keeps the id as well). True once; the next call is false.
bool takeStandIn(int root);

// Whether a text has the form of a folder id (32 lowercase hex digits).
bool isValid(const QString& id);

} // namespace tv::FolderId
