#pragma once

// Checkpoints: full copies of the project's walked files in
// <project>/.tessarvelon/snapshots/<id>/files, with a manifest and a HEAD file naming the
// checkpoint the project is meant to equal. Stateless; nothing raises. Capture, prune, restore
// and recovery of one project run one at a time, across threads (a mutex) and across processes
// (an advisory lock on the checkpoint folder). Nothing is done when ".tessarvelon" or "snapshots"
// is a symbolic link, and only folders whose name is the digits-only id of their own manifest
// count as checkpoints, so a planted manifest cannot point a removal or a copy elsewhere.
//
// A project folder may come from elsewhere (a clone, a download) with a checkpoint folder of its
// own. Only checkpoints this user's application made for this folder count: each manifest carries
// a proof (a MAC under the secret in the data folder, see OwnProof) over its content, the id of
// the folder it was made for (FolderId, which follows the folder when it is renamed or moved) and
// the list of the files it stored with their sizes and SHA-256, checked on every read. What is
// not ours is never listed, taken as the head, restored or pruned, and a stored file whose bytes
// are not those its list gives is never written back or shown.
//
// A file unchanged since the previous checkpoint shares that checkpoint's stored copy (a clone or
// a hard link) while the copy is proven to hold its bytes: stored files are never written after
// they are made. A file counts as unchanged only by what no process without privilege can set
// back (its change time with the device and inode) or by its hash.

#include "EnumText.h"
#include "SnapshotMeta.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv::SnapshotStore {

QJsonValue toJson(const Meta& m);
// Strict: the four required keys with their types, and ids of the checkpoint form.
bool readJson(const QJsonValue& v, Meta& out);
size_t qHash(const Meta& m, size_t seed = 0);

TV_ENUM(ChangeKind, added, modified, deleted)

struct FileChange {
    QString path;
    ChangeKind kind = ChangeKind::added;
    std::optional<QString> before; // UTF-8 text in the older checkpoint
    std::optional<QString> after;  // UTF-8 text in the newer checkpoint

    bool operator==(const FileChange&) const = default;
};
size_t qHash(const FileChange& c, size_t seed = 0);

struct RestoreResult {
    bool restored = false;       // false: refused, nothing was touched
    bool changedOutside = false; // refused because a stored file is not what the checkpoint holds
    // Those files: each one's stored copy is not what the checkpoint's list gives, and no other
    // checkpoint and not the project holds the same bytes.
    QStringList damaged;
    int failed = 0;         // files that could not be removed or written back
    QStringList unfinished; // those files: neither as they were nor as the checkpoint holds them
    int error = 0;          // refused because a file could not be written (errno; ENOSPC: disk full)
};

// What the recovery of a folder found.
struct Recovery {
    // The folder carries the token of a restore that was cut off in the folder it was copied from
    // (`original`, which still carries it): nothing was done here.
    bool copyOfUnfinished = false;
    QString original;
    // The folder stands in for the one its checkpoints were made for (a backup put back in its
    // place): they are still listed. Told once per folder.
    bool standIn = false;
};

// The id of a capture at `ts` seconds: milliseconds, rounded, zero-padded to 15 digits.
QString idFor(double ts);
// Whether a text has the form of a checkpoint id (digits only).
bool isValidId(const QString& id);

// Whether checkpoints can be kept in the folder: its ".tessarvelon" and the "snapshots" in it are
// plain folders, or missing (a capture makes them). False when either is a file, a link, a FIFO
// or anything else, which the store never follows, removes or replaces. True when the folder
// itself cannot be opened (that is told otherwise).
bool canKeep(const QString& cwd);

// The head checkpoint's id; absent when HEAD is missing, empty, not an id, or names no checkpoint
// of our own.
std::optional<QString> head(const QString& cwd);
// Captures a checkpoint and makes it the head; absent when its folder cannot be created. Gives
// the folder its id (FolderId) when it has none.
std::optional<Meta> snapshot(const QString& cwd, const QString& label);
// The same at a given time (tests pin the clock this way).
std::optional<Meta> snapshot(const QString& cwd, const QString& label, double ts);
// Captures a checkpoint unless the project's files are those its head holds: labelled
// `firstLabel` when there is no own head, `changedLabel` when the files changed since. True when
// afterwards the head holds the project's files.
bool captureUnlessHeld(const QString& cwd, const QString& firstLabel, const QString& changedLabel);
// Why the latest capture of this project could not store a file it read (errno), 0 when it
// stored every file or none was taken yet in this process. A disk with room for a small file but
// not for a large one tells only here.
int lastStoreError(const QString& cwd);
// Our own checkpoints, newest first.
QList<Meta> list(const QString& cwd);
// Deletes every own checkpoint but the `keep` newest; what is not ours stays.
void prune(const QString& cwd, int keep);
// What differs between two checkpoints (either may be absent), ordered by path.
QList<FileChange> diff(const QString& cwd, const std::optional<QString>& from, const std::optional<QString>& to);
// What checkpoint `id` changed against its parent; empty when `id` is not listed.
QList<FileChange> changes(const QString& cwd, const QString& id);
// Makes the project's walked files equal to own checkpoint `id` and makes it the head. Refused
// when the checkpoint is gone or not ours, when a file its list holds is missing or has another
// size, or when it stores none and there is no head. Every file it would write is checked against
// the list before anything changes: a stored copy that differs is taken from the project or from
// another own checkpoint holding the same bytes, and one that no one holds refuses the whole
// restore (changedOutside, naming it in `damaged`). When the project's files are not those the
// head holds, they are captured first (labelled `beforeLabel`, sharing what the head and the
// target hold), so the restore can be undone; refused when that capture fails. Every file to
// write is staged beside its place before any is put in place: a write that fails (a full disk,
// `error`) leaves the project as it was and HEAD where it was. Files that cannot be put in place
// are named in `unfinished`, and HEAD then stays where it was too. Stored files the
// list does not hold are ignored, and listed paths that a capture of the project would not store
// are neither removed nor written. No restored file gets a set-user-ID or set-group-ID bit.
// A restore records the checkpoint it works towards before it changes the project and moves
// HEAD last, so one cut off half way (the process killed) is finished by the next capture,
// prune or restore of the project, or by recover(), which whoever opens a project calls first.
// The record is kept in the application's data folder under a random token that the restore
// also writes into the project's ".tessarvelon", with the path it was written for: it is finished
// only in a folder holding that token, preferring the folder at that path while it holds the
// token (a copy of it is told so, see Recovery), and a record made for a folder at this path
// whose token the folder does not hold is dropped. Anything else in the project folder (a
// "RESTORING" file that came with a clone) is ignored.
RestoreResult restore(const QString& cwd, const QString& id, const QString& beforeLabel);
RestoreResult restore(const QString& cwd, const QString& id);
// Finishes a restore of this project that was cut off, removing the temporary files its copies
// left in the project, and what other cut-off writes left in the checkpoint folder.
Recovery recover(const QString& cwd);

// The record of the restore of `cwd` that is under way or was cut off, by the token the project
// holds; empty when it holds none.
QString journalPath(const QString& cwd);
// Records a restore of `cwd` towards `id` as under way, as a restore does before its first
// change: tests stand for a restore that was cut off this way.
bool recordRestoreForTesting(const QString& cwd, const QString& id);

} // namespace tv::SnapshotStore
