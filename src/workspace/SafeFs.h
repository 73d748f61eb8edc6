#pragma once

// File-system access beneath a root folder that never follows a symbolic link below the root.
// Every walk, write, copy and removal of the workspace goes through here: paths come from model
// answers, manifests and cloned repositories, so a link planted inside a project must never lead
// a read or a write outside it. Folders are opened one segment at a time with O_NOFOLLOW and
// everything below them is addressed relative to the open folder.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <optional>

namespace tv::SafeFs {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// What stopped an operation.
enum class Status { ok, symlink, failed };

struct Result {
    Status status = Status::ok;
    QString error; // the platform's description when status is failed
    bool ok() const { return status == Status::ok; }
};

// Opens a folder by its full path (links in that path are followed: it is the caller's root).
Fd openRoot(const QString& path);

// Opens the folder `segments` below `dir`, one segment at a time, never through a link. With
// `create`, missing folders are made. A link on the way gives Status::symlink.
Result openDirs(int dir, const QStringList& segments, bool create, Fd& out);
// The same for a single segment.
Result openDir(int dir, const QString& name, bool create, Fd& out);

// The same for what the application keeps in a project's data folder (".tessarvelon"): folders it
// makes get exactly 0755, whatever the umask and a set-group-ID folder above would give, and an
// existing folder owned by this user loses any group or other write bit, so that no second user
// of a shared folder can replace what is in it.
Result openPrivateDir(int dir, const QString& name, bool create, Fd& out);
Result openPrivateDirs(int dir, const QStringList& segments, bool create, Fd& out);

// lstat of one entry of an open folder.
bool statAt(int dir, const QString& name, struct stat& st);
bool statAt(int dir, const char* name, struct stat& st);

// Lists the entries of an open folder ("." and ".." left out). Names that are not valid UTF-8
// are left out as well: they could not be written back under the same name.
class DirList {
public:
    // Takes a duplicate of `dir`, so the caller keeps its own descriptor.
    explicit DirList(int dir);
    ~DirList();
    DirList(const DirList&) = delete;
    DirList& operator=(const DirList&) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // The next entry's name, raw and decoded; false at the end.
    bool next(const char*& raw, QString& name);
    // The same with the entry's type as the listing gives it (DT_REG, DT_DIR, ..., or DT_UNKNOWN
    // when the file system does not tell).
    bool next(const char*& raw, QString& name, unsigned char& type);

private:
    void* m_dir = nullptr;
};

// Strict UTF-8 decoding; nullopt when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

// Reads a regular file (never a link, FIFO or device) of an open folder. With maxBytes >= 0 a
// larger file is refused. nullopt when it cannot be read.
std::optional<QByteArray> readFileAt(int dir, const QString& name, qint64 maxBytes = -1);
// Reads root/segments the same way, opening the folders on the way without following links.
std::optional<QByteArray> readBeneath(const QString& root, const QStringList& segments, qint64 maxBytes = -1);

// Writes `bytes` to root/segments atomically (a temporary file beside it, then a rename), creating
// missing folders. Refused with Status::symlink when a folder on the way or the target is a link.
// A folder standing at the target is never replaced. An existing file keeps its permission bits.
Result writeBeneath(const QString& root, const QStringList& segments, const QByteArray& bytes);
// The same for a file of an already open folder. A new file gets `createMode` less the umask
// (0600 for the private files of the data folder).
Result writeFileAt(int dir, const QString& name, const QByteArray& bytes, mode_t createMode = 0666);

// The same for the data folder: the file gets exactly `mode` (never a group or other write bit),
// whatever the umask and whatever an existing file had; folders are made as openPrivateDir does.
Result writePrivateFileAt(int dir, const QString& name, const QByteArray& bytes, mode_t mode = 0644);
Result writePrivateBeneath(const QString& root, const QStringList& segments, const QByteArray& bytes,
                           mode_t mode = 0644);

// Copies the regular file `srcName` of `srcDir` (described by `srcStat`) to `dstName` in `dstDir`,
// keeping permission bits and modification time. With `atomic`, the copy goes to a temporary
// file that is renamed into place, so the old file stays whole until the new one is complete;
// otherwise the target must not exist yet.
Result copyFileAt(int srcDir, const QString& srcName, const struct stat& srcStat, int dstDir, const QString& dstName,
                  bool atomic);

// Writes `bytes` as copyFileAt with `atomic` does, in two halves. The first: `bytes` written to a
// fresh temporary file in `dir` (its name in `staged`), with permission bits `mode` and
// modification time `mtime`; `err` gets the errno of a write that failed (ENOSPC on a full
// disk). Nothing is left behind on failure.
Result stageCopyAt(int dir, const QByteArray& bytes, mode_t mode, const struct timespec& mtime, QByteArray& staged,
                   int& err);
// The second half: the staged file renamed to `name` (an empty folder standing there is removed).
Result commitStagedAt(int dir, const QByteArray& staged, const QString& name);

// Removes one entry that is not a folder (a file or a link itself). ENOENT counts as done.
Result removeFileAt(int dir, const QString& name);
// Removes a folder and everything in it, never following a link (links are removed themselves).
Result removeTreeAt(int dir, const QString& name);

// Whether a name is one of our own temporary files or folders (".tvtmp-…"): a write in progress,
// or what a write that was cut off left behind. Walks pass them over.
bool isTempName(const QString& name);
// Creates a fresh temporary folder in `dir` (0755, as openPrivateDir makes one); its name is
// returned in `name`.
Result createTempDir(int dir, QByteArray& name);
// Removes our temporary files and folders in `dir` that were last changed more than
// `maxAgeSeconds` ago (younger ones may belong to a write still under way). A negative age
// removes every one: for a caller that knows no write of ours is under way there.
void removeStaleTemps(int dir, qint64 maxAgeSeconds = 3600);
// The same for the folder root/segments, opened without following links below root.
void removeStaleTempsBeneath(const QString& root, const QStringList& segments, qint64 maxAgeSeconds = 3600);

// Splits a relative path at "/" into its segments, dropping empty and "." segments.
QStringList segmentsOf(const QString& relativePath);

// The description of an errno value.
QString errorText(int err);

} // namespace tv::SafeFs
