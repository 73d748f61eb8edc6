// Capture: the project's walked files copied into a new checkpoint, each with its SHA-256 in the
// signed list. A file that is as it was when the previous checkpoint stored it shares that
// checkpoint's copy (a copy-on-write clone where the file system offers one, else a hard link)
// instead of taking a new one. Stored files are never written after they are made (a restore and
// a prune only read or remove them), so sharing one changes nothing for either checkpoint; and a
// restore checks every file against the list it is restored for, so a shared copy that was
// changed behind our back is refused there like any other.

#include "SnapshotStore+Parts.h"

#include "ProjectWalk.h"

#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

namespace tv::SnapshotStore::Parts {

namespace {

// Stored copies never get group or other write bits, whatever the umask: a second user of a
// shared folder must not be able to change what a checkpoint holds.
mode_t storedMode(mode_t mode) { return mode & 0755; }

// Reads a regular file with what it was when read; absent when it cannot be read.
std::optional<QByteArray> readFile(int dir, const QString& name, struct stat& st) {
    const QByteArray n = QFile::encodeName(name);
    Fd fd(::openat(dir, n.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    QByteArray out;
    out.resize(static_cast<qsizetype>(st.st_size));
    qsizetype got = 0;
    while (true) {
        if (got == out.size())
            out.resize(out.size() + 65536);
        const ssize_t r = ::read(fd.get(), out.data() + got, static_cast<size_t>(out.size() - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (r == 0)
            break;
        got += r;
    }
    out.truncate(got);
    // What was read is what is listed: its time comes from after the read.
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    return out;
}

bool writeNew(int dir, const QString& name, const QByteArray& bytes, const Entry& e) {
    const QByteArray n = QFile::encodeName(name);
    Fd fd(::openat(dir, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t w = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        done += ok ? w : 0;
    }
    const struct timespec times[2] = {e.mtime, e.mtime};
    ok = ok && ::fchmod(fd.get(), storedMode(e.mode)) == 0 && ::futimens(fd.get(), times) == 0;
    if (::close(fd.release()) != 0)
        ok = false;
    if (!ok)
        ::unlinkat(dir, n.constData(), 0);
    return ok;
}

// Copies a project walk into a checkpoint's "files" folder, creating folders only for files.
struct CaptureWalk : ProjectWalk::ProjectRules {
    int filesRoot;
    const FileList* previous = nullptr; // the previous checkpoint's list
    ParentCache previousDirs;           // its "files" folder
    bool clones = true;                 // whether the file system may still clone
    std::vector<QString> path;          // the folder being walked, by segment
    std::vector<Fd> dest;               // the matching folders made so far in the checkpoint
    std::vector<std::pair<QString, Entry>> entries;
    // A file that was read but could not be stored (a full disk, say): the checkpoint would lack
    // it, and a rollback to it would delete the file from the project.
    bool failed = false;

    CaptureWalk(int root, const FileList* prev, int prevFiles)
        : filesRoot(root), previous(prev), previousDirs(prevFiles, false) {}

    bool skipName(const QString& name) const { return failed || ProjectRules::skipName(name); }
    void enter(const QString& name) { path.push_back(name); }
    void leave() {
        path.pop_back();
        if (dest.size() > path.size())
            dest.pop_back();
    }

    // Makes `name` in `dir` the previous checkpoint's copy of `key`, which its list gives as `e`.
    bool share(const QString& key, const Entry& e, int dir, const QString& name) {
        QString storedName;
        const int from = previousDirs.open(key, storedName);
        struct stat st;
        if (from < 0 || !SafeFs::statAt(from, storedName, st) || !S_ISREG(st.st_mode) ||
            static_cast<qint64>(st.st_size) != e.size)
            return false;
        const QByteArray src = QFile::encodeName(storedName), dst = QFile::encodeName(name);
        if (clones) {
            Fd in(::openat(from, src.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            Fd out(::openat(dir, dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (in && out && ::ioctl(out.get(), FICLONE, in.get()) == 0) {
                const struct timespec times[2] = {e.mtime, e.mtime};
                if (::fchmod(out.get(), storedMode(e.mode)) == 0 && ::futimens(out.get(), times) == 0)
                    return true;
            } else if (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY || errno == ENOSYS) {
                clones = false; // not on this file system: links from here on
            }
            if (out)
                ::unlinkat(dir, dst.constData(), 0);
        }
        return ::linkat(from, src.constData(), dir, dst.constData(), 0) == 0;
    }

    void file(int dir, const QString& name, const QString& key, const struct stat& walked) {
        while (dest.size() < path.size()) {
            Fd next;
            const int parent = dest.empty() ? filesRoot : dest.back().get();
            if (!SafeFs::openDir(parent, path[dest.size()], true, next).ok()) {
                failed = true;
                return;
            }
            dest.push_back(std::move(next));
        }
        const int target = dest.empty() ? filesRoot : dest.back().get();
        const Entry* prev = nullptr;
        if (previous) {
            const auto it = previous->constFind(key);
            if (it != previous->constEnd())
                prev = &*it;
        }
        // Unchanged since the previous checkpoint, as its size, time and inode tell.
        if (prev && sameSource(*prev, walked) && share(key, *prev, target, name)) {
            entries.emplace_back(key, *prev);
            return;
        }
        struct stat st;
        const std::optional<QByteArray> bytes = readFile(dir, name, st);
        if (!bytes)
            return;
        Entry e{bytes->size(), sha256Hex(bytes->constData(), bytes->size()), st.st_mode & 07777, st.st_mtim,
                QString::number(st.st_ino)};
        // The same bytes under another time or mode: still shared, listed with what they are now
        // (a restore takes the time and mode from the list, never from the stored copy).
        if (prev && prev->sha256 == e.sha256 && prev->size == e.size && share(key, *prev, target, name)) {
            entries.emplace_back(key, std::move(e));
            return;
        }
        if (writeNew(target, name, *bytes, e))
            entries.emplace_back(key, std::move(e));
        else
            failed = true;
    }
};

// Moves a finished checkpoint folder to its name; fails rather than replace what is there.
int renameNoReplace(int dir, const QByteArray& from, const QString& to) {
    return ::renameat2(dir, from.constData(), dir, QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

} // namespace

double now() {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(t).count();
}

std::optional<Meta> captureLocked(const Store& s, const QString& cwd, const QString& label, double ts) {
    // A capture of a half-restored project would record the mix as a checkpoint.
    finishUnfinished(s, cwd);
    SafeFs::removeStaleTemps(s.snaps);
    if (s.folder.isEmpty())
        return std::nullopt;
    const std::optional<QString> parent = headAt(s);
    std::optional<FileList> previous;
    Fd previousFiles;
    if (parent) {
        if (const auto own = readOwn(s, *parent)) {
            previous = fileListAt(s, *own);
            previousFiles = openCheckpointFiles(s, *parent);
        }
    }
    // The checkpoint is built under a temporary name and gets its own only once its manifest is
    // in it: a capture that is cut off leaves no folder that looks like a checkpoint but can
    // never be listed or pruned.
    QByteArray building;
    Fd dir, files;
    if (!SafeFs::createTempDir(s.snaps, building).ok())
        return std::nullopt;
    auto abandon = [&] {
        SafeFs::removeTreeAt(s.snaps, QString::fromLatin1(building));
        return std::nullopt;
    };
    if (!SafeFs::openDir(s.snaps, QString::fromLatin1(building), false, dir).ok() ||
        !SafeFs::openDir(dir.get(), kFiles, true, files).ok())
        return abandon();

    CaptureWalk walk(files.get(), previous && previousFiles ? &*previous : nullptr, previousFiles.get());
    ProjectWalk::walk(s.root, QString(), 0, walk);
    if (walk.failed)
        return abandon();

    // The proof covers this list, so a restore writes back nothing that was put into the
    // checkpoint, or changed in it, afterwards.
    const QByteArray list = encodeList(walk.entries);
    if (!SafeFs::writeFileAt(dir.get(), kFileList, list, 0644).ok())
        return abandon();

    // Two captures within one millisecond would share a name: the later one moves on to the
    // next free id.
    for (int attempt = 0; attempt < 1000; ++attempt, ts += 0.001) {
        Meta meta{idFor(ts), label, ts, static_cast<qint64>(walk.entries.size()), parent};
        struct stat taken{};
        if (::fstatat(s.snaps, QFile::encodeName(meta.id).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const std::optional<QByteArray> manifest = signedManifest(s, meta, list);
        if (!manifest || !SafeFs::writeFileAt(dir.get(), kManifest, *manifest, 0644).ok())
            return abandon();
        const int err = renameNoReplace(s.snaps, building, meta.id);
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        if (err != 0)
            return abandon();
        SafeFs::writeFileAt(s.snaps, kHead, meta.id.toUtf8());
        return meta;
    }
    return abandon();
}

bool projectMatches(int root, const FileList& list) {
    struct Compare : ProjectWalk::ProjectRules {
        const FileList* list;
        qsizetype seen = 0;
        bool differs = false;
        bool skipName(const QString& name) const { return differs || ProjectRules::skipName(name); }
        void file(int dir, const QString& name, const QString& key, const struct stat& st) {
            const auto it = list->constFind(key);
            if (it == list->constEnd() || it->size != static_cast<qint64>(st.st_size) ||
                it->mode != (st.st_mode & 07777)) {
                differs = true;
                return;
            }
            ++seen;
            if (sameSource(*it, st))
                return;
            struct stat now;
            const auto bytes = readFile(dir, name, now);
            if (!bytes || sha256Hex(bytes->constData(), bytes->size()) != it->sha256)
                differs = true;
        }
    } compare;
    compare.list = &list;
    ProjectWalk::walk(root, QString(), 0, compare);
    return !compare.differs && compare.seen == list.size();
}

} // namespace tv::SnapshotStore::Parts
