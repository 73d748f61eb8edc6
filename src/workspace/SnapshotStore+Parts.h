#pragma once

// The parts of the checkpoint store, shared by its files (internal to the library):
//   SnapshotStore.cpp          the public calls, the locks they take, the manifest's form
//   SnapshotStore+Own.cpp      the proof of what is own: manifest, signed file list, folder binding
//   SnapshotStore+Capture.cpp  capture, sharing unchanged files with the previous checkpoint
//   SnapshotStore+Restore.cpp  restore, its record, and finishing one that was cut off
//   SnapshotStore+List.cpp     listing, prune and the differences between checkpoints

#include "SafeFs.h"
#include "SnapshotStore.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tv::SnapshotStore::Parts {

using SafeFs::Fd;

inline const QString kDataDir = QStringLiteral(".tessarvelon");
inline const QString kSnapshots = QStringLiteral("snapshots");
inline const QString kHead = QStringLiteral("HEAD");
inline const QString kManifest = QStringLiteral("manifest.json");
inline const QString kFiles = QStringLiteral("files");
inline const QString kFileList = QStringLiteral("files.json");
inline const QString kToken = QStringLiteral("restore.token");
inline const QString kCopies = QStringLiteral("copies");

// The checkpoint folder of one project, with the project's proven folder id: only checkpoints
// made for that id are own here. Without an id nothing is.
struct Store {
    int snaps = -1;
    int root = -1;  // the project folder
    QString folder; // its proven id; empty when it has none
};

// Where a file's bytes were when their hash was taken, as far as no process without privilege can
// set it back: the device, the inode and the change time with its nanoseconds.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec ctime {};
    bool known = false; // false: nothing is proven by it, the bytes are read and hashed
};
Identity identityOf(const struct stat& st);
bool sameIdentity(const Identity& a, const struct stat& st);

// One line of a checkpoint's signed list: what was stored at a path, and the project file it was
// stored from (its attributes, for a restore, and its identity, to share it with a later capture).
struct Entry {
    qint64 size = 0;
    QByteArray sha256; // hex
    mode_t mode = 0;   // permission bits of the project file
    struct timespec mtime {};
    // The project file's identity when it was read, known only when it held still during the read
    // and had stopped changing before the capture began; and the stored copy's identity once it
    // held these bytes. Written in the list's seventh field ("p<dev>.<ino>.<s>.<ns> s<...>"),
    // where lists of earlier versions have the inode alone, which proves nothing now.
    Identity source, stored;
};
using FileList = QHash<QString, Entry>;

QByteArray sha256Hex(const char* data, qsizetype size);
// Reads a regular file of an open folder, never through a link; absent when it cannot be read.
std::optional<QByteArray> readWhole(int dir, const QString& name);
// Whether `st` proves the file unchanged since `e` was stored from it: its size, time and mode as
// listed and its identity known and the same. Anything less only tells that it must be hashed.
bool sameSource(const Entry& e, const struct stat& st);
// The seventh field of a list line, and back (unknown identities for anything else).
QByteArray identityText(const Entry& e);
void readIdentityText(const char* text, qsizetype size, Entry& e);

// ---- proof of what is own (SnapshotStore+Own.cpp)
struct Own {
    Meta meta;
    QByteArray filesHash; // SHA-256 (hex) of its list of stored files
};
std::optional<Own> readOwn(const Store& s, const QString& id);
std::optional<QString> headAt(const Store& s);
// The signed list of an own checkpoint; absent when it is missing or does not match its proof.
std::optional<FileList> fileListAt(const Store& s, const Own& own);

// A list's entries in the order they are written, as a capture of this process wrote them.
class ListInOrder {
public:
    explicit ListInOrder(std::vector<std::pair<QString, Entry>>&& entries) : m_entries(std::move(entries)) {}
    const std::vector<std::pair<QString, Entry>>& entries() const { return m_entries; }
    // The same entries by path, made at the first call.
    const FileList& byPath() const;

private:
    std::vector<std::pair<QString, Entry>> m_entries;
    mutable std::once_flag m_once;
    mutable FileList m_byPath;
};
// The list of checkpoint `own` as this process wrote it, while its file is still the one written
// then: the same file (device, inode and change time with its nanoseconds, which nothing can set
// back after a write), with the size and the hash its proof gives. Null otherwise, and the list
// is read from the file.
std::shared_ptr<const ListInOrder> knownListAt(const Store& s, const Own& own);
// The list file of a checkpoint folder open at `dir`, as it is now; false when there is none.
bool listFileAt(int dir, struct stat& st);
// Keeps the list just written as `files.json` of checkpoint `id`, whose bytes hash to `filesHash`
// and whose file was `written` right after it was put in place, for the next capture and restore
// of this process.
void rememberList(const Store& s, const QString& id, const struct stat& written, const QByteArray& filesHash,
                  std::vector<std::pair<QString, Entry>>&& entries);
// What a capture writes: the list, and the manifest with its proof (absent when it cannot be signed).
QByteArray encodeList(const std::vector<std::pair<QString, Entry>>& entries);
// The entries of a list's bytes (already proven); absent when they are not a list of entries.
std::optional<FileList> decodeList(const QByteArray& bytes);
std::optional<QByteArray> signedManifest(const Store& s, const Meta& meta, const QByteArray& list);
// The same for a list whose bytes hash to `listHash` (SHA-256, hex).
std::optional<QByteArray> signedManifestOfHash(const Store& s, const Meta& meta, const QByteArray& listHash);
Fd openCheckpointFiles(const Store& s, const QString& id);

// What a stored copy is proven to hold at its identity: its bytes were proven (by a list's
// identity or their hash) and the copy changed since only as a prune removing another link to
// it changes it. Recorded by inode, in a checkpoint's "copies" file: one line of the MAC, then
// "<dev>.<ino>.<s>.<ns> <sha256> <size>" lines; the MAC covers the folder id, the checkpoint's
// id and those lines, so the file counts only in the checkpoint it was written for.
struct CopyProof {
    Identity stored;
    QByteArray sha256; // hex
    qint64 size = 0;
};
using CopyProofs = QHash<quint64, CopyProof>;
// Empty when checkpoint `id` has no such file or it is not proven ours.
CopyProofs copyProofsAt(const Store& s, const QString& id);
bool writeCopyProofs(const Store& s, const QString& id, const CopyProofs& proofs);

struct Stored {
    QString path;
    struct stat st;
};

// What an own checkpoint holds, as far as its proof vouches for it.
struct Held {
    FileList listed;
    std::vector<Stored> stored; // listed files that are present with their listed size
    bool complete = false;      // every listed file is there
    Fd files;
};
// Absent when `own`'s list or its "files" folder cannot be read (missing, a link, not a folder).
std::optional<Held> heldAt(const Store& s, const Own& own);

// Opens the folder holding `rel` below `root`, reusing the last one when it is the same.
class ParentCache {
public:
    ParentCache(int root, bool create) : m_root(root), m_create(create) {}
    // The open parent folder and the file's own name; -1 when the folder cannot be opened.
    int open(const QString& rel, QString& name);

private:
    int m_root;
    bool m_create;
    QString m_parent;
    Fd m_fd;
    bool m_valid = false;
};

// ---- capture (SnapshotStore+Capture.cpp)
// `alsoFrom`: a checkpoint whose stored copies may be shared besides the head's.
std::optional<Meta> captureLocked(const Store& s, const QString& cwd, const QString& label, double ts,
                                  const std::optional<QString>& alsoFrom = std::nullopt);
// How many bytes of stored copies captures have read to prove them, in this process.
qint64 storedBytesHashedForTesting();
// Whether the project's walked files are those `list` holds, byte for byte.
bool projectMatches(int root, const FileList& list);
double now();
// Remembers why a capture or restore of `cwd` could not store a file (0: it could), for lastStoreError.
void noteStoreError(const QString& cwd, int err);

// ---- restore (SnapshotStore+Restore.cpp)
// Finishes a restore of this project that was cut off; tells whether this folder is a copy of one.
Recovery finishUnfinished(const Store& s, const QString& cwd);
RestoreResult restoreLocked(const Store& s, const QString& cwd, const QString& id, const QString& beforeLabel);
std::optional<QString> tokenAt(int data);
Fd openRecords();
bool writeRecordForTesting(const QString& cwd, int data, const QString& id);

// ---- listing (SnapshotStore+List.cpp)
QList<Meta> listAt(const Store& s);
void pruneLocked(const Store& s, int keep);
QList<FileChange> diffAt(const Store& s, const std::optional<QString>& from, const std::optional<QString>& to);

// The cores this process may run on.
int usableCores();

} // namespace tv::SnapshotStore::Parts
