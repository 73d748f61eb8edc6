/*
 * Gives file access relative to open folder descriptors, where no step below an opened root
 * follows a symbolic link. Writes go to a fresh temporary file in the target folder and are
 * renamed over the name, so a reader sees either the old content or the new. Every temporary name
 * starts with ".tvtmp-", which lets walks skip them and removeStaleTemps clear what an interrupted
 * write leaves behind. Fd owns one descriptor and closes it when it goes away, and DirList lists a
 * folder through a duplicate of the caller's descriptor. Failures come back as a Result carrying a
 * status and the error's text.
 */
#include "SafeFs.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tv::SafeFs {

// A negative value means no descriptor is owned, so nothing is closed.
Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Without the self check, closing m_fd first would close the very descriptor that release() then
// hands back.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.release();
    }
    return *this;
}

QString errorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

namespace {

// A failed Result carrying the text of the given errno value.
Result failed(int err) { return {Status::failed, errorText(err)}; }

// Accepts only a single path component: ".", "..", a slash or a NUL would let the name leave the
// folder given as dir or cut the C string short.
bool validName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// Lets a caller tell a refused link (O_NOFOLLOW fails with ELOOP) from other open failures.
bool isLinkAt(int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

constexpr char kTempPrefix[] = ".tvtmp-";

// 64 random bits in hex after the prefix; a clash is handled by the O_EXCL retry in createTemp and
// createTempDir.
QByteArray tempName() {
    const quint64 r = QRandomGenerator::global()->generate64();
    return kTempPrefix + QByteArray::number(r, 16);
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error
// returns false with errno set.
bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Copies the whole of `in` to `out`, in the kernel where it can.
bool copyData(int in, int out) {
    // With null offsets copy_file_range moves both file offsets, so the read/write fallback
    // resumes exactly where the kernel copy stopped. A return of 0 means end of input, and the
    // listed errors mean this pair of files cannot be copied in the kernel.
    bool kernel = true;
    while (kernel) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                kernel = false;
            else
                return false;
        }
    }
    // Fallback: plain reads and writes from wherever copy_file_range stopped.
    char buf[1 << 16];
    // Same end, EINTR and error rules as the kernel loop, 64 KiB at a time.
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!writeAll(out, buf, n))
            return false;
    }
}

// Opens a regular file for reading without following a link; a FIFO never blocks the open.
Fd openRegular(int dir, const char* name, struct stat* st = nullptr) {
    // The type is checked with fstat on the opened descriptor, so it is the file actually opened
    // that is judged, not a name that could change in between; anything else fails with errno
    // EINVAL.
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return {};
    struct stat own;
    struct stat& s = st ? *st : own;
    if (::fstat(fd.get(), &s) != 0)
        return {};
    if (!S_ISREG(s.st_mode)) {
        errno = EINVAL;
        return {};
    }
    return fd;
}

// Creates a fresh temporary file in `dir`; its name is returned in `name`.
Fd createTemp(int dir, QByteArray& name, mode_t mode) {
    // Only a clash on the random name (EEXIST) is retried, up to 16 times; any other failure
    // returns at once with errno set.
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = tempName();
        // O_EXCL with O_NOFOLLOW never opens an existing file or writes through a link planted at
        // the name.
        Fd fd(::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST)
            return fd;
    }
    return {};
}

// Makes room for a file at `name`: an empty folder standing there is removed (never a full one),
// a link is left for the rename to replace.
Result clearForFile(int dir, const char* name) {
    // A missing entry is fine. unlinkat with AT_REMOVEDIR succeeds only on an empty folder, and
    // any failure there is reported as EISDIR.
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISDIR(st.st_mode) && ::unlinkat(dir, name, AT_REMOVEDIR) != 0)
        return failed(EISDIR);
    return {};
}

} // namespace

// The only place a whole path is opened, and without O_NOFOLLOW, so links within the root path
// itself are followed. A NUL is refused because constData() would silently cut the path there.
Fd openRoot(const QString& path) {
    if (path.isEmpty() || path.contains(QChar(0)))
        return {};
    return Fd(::open(path.toUtf8().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// Folders of the data folder: made 0755, whatever the umask or a set-group-ID folder above gives.
constexpr mode_t kPrivateDirMode = 0755;

// Opens the folder; when it is missing and create is set, makes it and opens it again. EEXIST from
// mkdirat is accepted, since the folder may have been made in between. A failed open at a link
// reports Status::symlink.
Result openDirMode(int dir, const QString& name, bool create, Fd& out, bool privateData) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return failed(EINVAL);
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(dir, n.constData(), flags));
    // Saved at once, before later calls can overwrite errno.
    int err = errno;
    bool made = false;
    if (!fd && err == ENOENT && create) {
        made = ::mkdirat(dir, n.constData(), privateData ? kPrivateDirMode : 0777) == 0;
        if (made || errno == EEXIST) {
            fd = Fd(::openat(dir, n.constData(), flags));
            err = errno;
        } else {
            err = errno;
        }
    }
    if (!fd) {
        if (isLinkAt(dir, n.constData()))
            return {Status::symlink, errorText(ELOOP)};
        return failed(err);
    }
    if (privateData) {
        // Made now: exactly these bits. Made before (by an earlier version, under umask 002): no
        // group or other write bits on a folder of our own.
        struct stat st;
        // mkdirat's mode is cut by the umask, so a folder made here is set to 0755 afterwards. An
        // existing folder owned by this user loses only its group and other write bits, for
        // example 0775 & 07755 gives 0755.
        if (made)
            ::fchmod(fd.get(), kPrivateDirMode);
        else if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) != 0)
            ::fchmod(fd.get(), st.st_mode & 07755);
    }
    // out is assigned only on success, so a failure leaves it as it was.
    out = std::move(fd);
    return {};
}

} // namespace

Result openDir(int dir, const QString& name, bool create, Fd& out) {
    return openDirMode(dir, name, create, out, false);
}

Result openPrivateDir(int dir, const QString& name, bool create, Fd& out) {
    return openDirMode(dir, name, create, out, true);
}

namespace {

Result openDirsMode(int dir, const QStringList& segments, bool create, Fd& out, bool privateData) {
    // Works on a duplicate so that each step can own and close its level without closing the
    // caller's dir; with no segments, out receives that duplicate.
    Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return failed(errno);
    for (const QString& seg : segments) {
        Fd next;
        Result r = openDirMode(current.get(), seg, create, next, privateData);
        if (!r.ok())
            return r;
        // The move closes the folder one level up, keeping one open descriptor at a time.
        current = std::move(next);
    }
    out = std::move(current);
    return {};
}

} // namespace

Result openPrivateDirs(int dir, const QStringList& segments, bool create, Fd& out) {
    return openDirsMode(dir, segments, create, out, true);
}

Result openDirs(int dir, const QStringList& segments, bool create, Fd& out) {
    return openDirsMode(dir, segments, create, out, false);
}

bool statAt(int dir, const char* name, struct stat& st) { return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0; }

bool statAt(int dir, const QString& name, struct stat& st) { return statAt(dir, name.toUtf8().constData(), st); }

// fdopendir takes over the duplicate and closedir later closes it, so the caller's dir stays open;
// on any failure m_dir is not set and next() returns false.
DirList::DirList(int dir) {
    const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    // The duplicate shares its position with `dir`: a folder listed before through the same
    // descriptor is listed from its start again.
    ::rewinddir(d);
    m_dir = d;
}

DirList::~DirList() {
    if (m_dir)
        ::closedir(static_cast<DIR*>(m_dir));
}

bool DirList::next(const char*& raw, QString& name) {
    unsigned char type = DT_UNKNOWN;
    return next(raw, name, type);
}

// Skips "." and ".." and, silently, any name that is not valid UTF-8. raw points into readdir's
// buffer and holds only until the next call. type may be DT_UNKNOWN, which callers then settle
// with a stat.
bool DirList::next(const char*& raw, QString& name, unsigned char& type) {
    if (!m_dir)
        return false;
    while (dirent* e = ::readdir(static_cast<DIR*>(m_dir))) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        const auto decoded = decodeUtf8(QByteArray::fromRawData(n, static_cast<qsizetype>(std::strlen(n))));
        if (!decoded)
            continue;
        raw = n;
        name = *decoded;
        type = e->d_type;
        return true;
    }
    return false;
}

// For ASCII, Latin-1 widening gives the same characters; the mask tests the high bit of all eight
// bytes at once. Other input must decode without error, so bytes C3 A9 give "é" while a lone C3
// gives nothing rather than a replacement character.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    // Plain ASCII is checked eight bytes at a time and widened without a decoder.
    const char* p = bytes.constData();
    const char* end = p + bytes.size();
    bool ascii = true;
    for (; ascii && end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        ascii = (word & 0x8080808080808080ull) == 0;
    }
    for (; ascii && p < end; ++p)
        ascii = static_cast<unsigned char>(*p) < 0x80;
    if (ascii)
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// A negative maxBytes means no limit. For a 10-byte file the buffer holds 11; the first read
// returns 10, the next returns 0 and the result is cut to 10. A file grown since fstat fills all
// 11, the buffer doubles to 22, and maxBytes is checked again after every read.
std::optional<QByteArray> readFileAt(int dir, const QString& name, qint64 maxBytes) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return std::nullopt;
    struct stat st;
    Fd fd = openRegular(dir, n.constData(), &st);
    if (!fd)
        return std::nullopt;
    if (maxBytes >= 0 && st.st_size > maxBytes)
        return std::nullopt;
    // Read straight into the result; one byte more than the size tells that the end was reached.
    QByteArray out(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (true) {
        if (size == out.size())
            out.resize(out.size() * 2);
        const ssize_t r = ::read(fd.get(), out.data() + size, static_cast<size_t>(out.size() - size));
        if (r == 0)
            break;
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        size += r;
        if (maxBytes >= 0 && size > maxBytes)
            return std::nullopt;
    }
    out.truncate(size);
    return out;
}

// All but the last segment are folders opened without creating any; no segments gives nothing.
std::optional<QByteArray> readBeneath(const QString& root, const QStringList& segments, qint64 maxBytes) {
    if (segments.isEmpty())
        return std::nullopt;
    Fd rootFd = openRoot(root);
    if (!rootFd)
        return std::nullopt;
    Fd dir;
    if (!openDirs(rootFd.get(), segments.mid(0, segments.size() - 1), false, dir).ok())
        return std::nullopt;
    return readFileAt(dir.get(), segments.last(), maxBytes);
}

namespace {
Result writeFileMode(int dir, const QString& name, const QByteArray& bytes, mode_t createMode, bool exact);
} // namespace

Result writeFileAt(int dir, const QString& name, const QByteArray& bytes, mode_t createMode) {
    return writeFileMode(dir, name, bytes, createMode, false);
}

// Drops group and other write bits and special bits, for example 0666 becomes 0644, and exact sets
// that mode with fchmod whatever the umask or an existing file had.
Result writePrivateFileAt(int dir, const QString& name, const QByteArray& bytes, mode_t mode) {
    return writeFileMode(dir, name, bytes, mode & 0755, true);
}

namespace {
// A link at the name is refused, and so is a folder. An existing regular file's permission bits
// are carried to the new content unless exact applies; a new file keeps createMode as the umask
// cuts it.
Result writeFileMode(int dir, const QString& name, const QByteArray& bytes, mode_t createMode, bool exact) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return failed(EISDIR);
    struct stat st;
    bool keepMode = false;
    if (::fstatat(dir, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return {Status::symlink, errorText(ELOOP)};
        if (S_ISDIR(st.st_mode))
            return failed(EISDIR);
        keepMode = S_ISREG(st.st_mode);
    }
    QByteArray tmp;
    Fd fd = createTemp(dir, tmp, createMode);
    if (!fd)
        return failed(errno);
    const bool written =
        writeAll(fd.get(), bytes.constData(), bytes.size()) &&
        (exact ? ::fchmod(fd.get(), createMode) == 0 : (!keepMode || ::fchmod(fd.get(), st.st_mode & 07777) == 0));
    // Saved before close, which may overwrite errno.
    int err = errno;
    const int closing = ::close(fd.release());
    if (written && closing != 0)
        err = errno;
    // The temporary is removed on any failure, so no half-written file remains under its name.
    if (!written || closing != 0) {
        ::unlinkat(dir, tmp.constData(), 0);
        return failed(err);
    }
    // renameat replaces a file or a link in one step and refuses a folder (EISDIR).
    if (::renameat(dir, tmp.constData(), dir, n.constData()) != 0) {
        // Saved before unlinkat, so the rename's own error is the one reported.
        err = errno;
        ::unlinkat(dir, tmp.constData(), 0);
        return failed(err);
    }
    return {};
}

} // namespace

namespace {

// The folders above the last segment, made where missing as openDirs (or, for the data folder,
// openPrivateDirs) makes them.
Result openParentBeneath(const QString& root, const QStringList& segments, bool privateData, Fd& out) {
    // No segments means there is no file name to write, reported as EISDIR.
    if (segments.isEmpty())
        return failed(EISDIR);
    Fd rootFd = openRoot(root);
    if (!rootFd)
        return failed(errno);
    return openDirsMode(rootFd.get(), segments.mid(0, segments.size() - 1), true, out, privateData);
}

} // namespace

// Makes missing folders above the file with the umask's permissions, then writes it in one rename.
Result writeBeneath(const QString& root, const QStringList& segments, const QByteArray& bytes) {
    Fd dir;
    Result r = openParentBeneath(root, segments, false, dir);
    if (!r.ok())
        return r;
    return writeFileAt(dir.get(), segments.last(), bytes);
}

// As writeBeneath, but folders are made or tightened to 0755 and the file gets its exact mode.
Result writePrivateBeneath(const QString& root, const QStringList& segments, const QByteArray& bytes, mode_t mode) {
    Fd dir;
    Result r = openParentBeneath(root, segments, true, dir);
    if (!r.ok())
        return r;
    return writePrivateFileAt(dir.get(), segments.last(), bytes, mode);
}

// Mode and times come from srcStat, not from the opened source. Atomic copies clear an empty
// folder at the name, write a 0600 temporary and rename it. Otherwise the name is created
// exclusively, and an existing file or link there is unlinked once before a second try.
Result copyFileAt(int srcDir, const QString& srcName, const struct stat& srcStat, int dstDir, const QString& dstName,
                  bool atomic) {
    const QByteArray s = srcName.toUtf8();
    const QByteArray d = dstName.toUtf8();
    if (!validName(s) || !validName(d))
        return failed(EINVAL);
    Fd in = openRegular(srcDir, s.constData());
    if (!in)
        return failed(errno);
    // Only permission and special bits are taken; the file type bits would mean nothing to fchmod.
    const mode_t mode = srcStat.st_mode & 07777;

    QByteArray target = d;
    Fd out;
    if (atomic) {
        Result cleared = clearForFile(dstDir, d.constData());
        if (!cleared.ok())
            return cleared;
        out = createTemp(dstDir, target, 0600);
    } else {
        // The 0600 creation mode keeps the contents closed to others until fchmod gives the
        // source's mode.
        out = Fd(::openat(dstDir, d.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out && errno == EEXIST && ::unlinkat(dstDir, d.constData(), 0) == 0)
            out = Fd(::openat(dstDir, d.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!out)
        return failed(errno);
    const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    bool ok = copyData(in.get(), out.get()) && ::fchmod(out.get(), mode) == 0 && ::futimens(out.get(), times) == 0;
    int err = errno;
    // A close error counts only when nothing failed before, so the first error is the one
    // reported.
    if (::close(out.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && atomic && ::renameat(dstDir, target.constData(), dstDir, d.constData()) != 0) {
        ok = false;
        err = errno;
    }
    // target is the temporary for an atomic copy and the destination itself otherwise, so in both
    // cases a partial file is removed.
    if (!ok) {
        ::unlinkat(dstDir, target.constData(), 0);
        return failed(err);
    }
    return {};
}

// Writes bytes into a fresh temporary with the given mode and mtime, which also sets the access
// time, and returns its name in staged for commitStagedAt. On failure staged is cleared, and err
// is EIO when errno gave nothing.
Result stageCopyAt(int dir, const QByteArray& bytes, mode_t mode, const struct timespec& mtime, QByteArray& staged,
                   int& err) {
    err = 0;
    Fd out = createTemp(dir, staged, 0600);
    if (!out) {
        err = errno;
        return failed(err);
    }
    const struct timespec times[2] = {mtime, mtime};
    bool ok = writeAll(out.get(), bytes.constData(), bytes.size()) && ::fchmod(out.get(), mode & 07777) == 0 &&
              ::futimens(out.get(), times) == 0;
    err = ok ? 0 : (errno != 0 ? errno : EIO);
    // A full disk may tell only now, when delayed blocks are given out.
    if (::close(out.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dir, staged.constData(), 0);
        staged.clear();
        return failed(err);
    }
    return {};
}

// Renames a staged file to name. If a folder stands there, an empty one is removed and the rename
// tried once more.
Result commitStagedAt(int dir, const QByteArray& staged, const QString& name) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return failed(EINVAL);
    // Nearly always a file or nothing stands there: the rename alone. A folder makes it fail.
    if (::renameat(dir, staged.constData(), dir, n.constData()) == 0)
        return {};
    if (errno != EISDIR)
        return failed(errno);
    Result cleared = clearForFile(dir, n.constData());
    if (!cleared.ok())
        return cleared;
    if (::renameat(dir, staged.constData(), dir, n.constData()) != 0)
        return failed(errno);
    return {};
}

// A missing file counts as removed; unlinkat without flags refuses a folder.
Result removeFileAt(int dir, const QString& name) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return failed(EINVAL);
    if (::unlinkat(dir, n.constData(), 0) != 0 && errno != ENOENT)
        return failed(errno);
    return {};
}

namespace {
// Works on raw names so that entries whose names are not UTF-8 are removed too.
Result removeTreeRaw(int dir, const char* name) {
    // A non-folder, links included, is unlinked itself, never what it points to. A folder is
    // opened with O_NOFOLLOW and emptied by raw names. A child's failure is kept while the rest
    // are still removed, and the folder's own rmdir error, such as ENOTEMPTY, then takes
    // precedence.
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result{} : failed(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT)
            return failed(errno);
        return {};
    }
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    // After a successful fdopendir the DIR owns fd and closedir closes it; before that, fd is
    // closed by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    Result outcome;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        // fd stays valid as the parent for every child until closedir.
        Result r = removeTreeRaw(fd, n);
        if (!r.ok())
            outcome = r;
    }
    ::closedir(d);
    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        return failed(errno);
    return outcome;
}
} // namespace

Result removeTreeAt(int dir, const QString& name) {
    const QByteArray n = name.toUtf8();
    if (!validName(n))
        return failed(EINVAL);
    return removeTreeRaw(dir, n.constData());
}

// Checks the decoded name; DirList already drops names that are not UTF-8.
bool isTempName(const QString& name) { return name.startsWith(QLatin1String(kTempPrefix)); }

// Made 0755 and set again with fchmod, since mkdirat's mode is cut by the umask; after 16 clashes
// it fails with EEXIST.
Result createTempDir(int dir, QByteArray& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = tempName();
        if (::mkdirat(dir, name.constData(), kPrivateDirMode) == 0) {
            Fd made(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made)
                ::fchmod(made.get(), kPrivateDirMode);
            return {};
        }
        if (errno != EEXIST)
            return failed(errno);
    }
    return failed(EEXIST);
}

// Names are gathered first and removed after the listing closes, so removal never changes a folder
// while it is read. A negative maxAgeSeconds takes every temporary. With 3600, one last modified
// 7200 seconds ago is removed, because 7200 > 3600.
void removeStaleTemps(int dir, qint64 maxAgeSeconds) {
    const time_t now = ::time(nullptr);
    QList<QByteArray> stale;
    {
        DirList entries(dir);
        const char* raw = nullptr;
        QString name;
        while (entries.next(raw, name)) {
            struct stat st;
            if (isTempName(name) && statAt(dir, raw, st) &&
                (maxAgeSeconds < 0 || now - st.st_mtim.tv_sec > maxAgeSeconds))
                stale << QByteArray(raw);
        }
    }
    for (const QByteArray& name : stale)
        removeTreeRaw(dir, name.constData());
}

// Does nothing when the root or any folder on the way cannot be opened; nothing is created.
void removeStaleTempsBeneath(const QString& root, const QStringList& segments, qint64 maxAgeSeconds) {
    Fd rootFd = openRoot(root);
    Fd dir;
    if (rootFd && openDirs(rootFd.get(), segments, false, dir).ok())
        removeStaleTemps(dir.get(), maxAgeSeconds);
}

// Drops empty and "." segments, so "a//./b/" gives ["a", "b"]; ".." is kept, and validName refuses
// it when it is used.
QStringList segmentsOf(const QString& relativePath) {
    QStringList out;
    for (const QString& seg : relativePath.split(QLatin1Char('/')))
        if (!seg.isEmpty() && seg != QLatin1String("."))
            out << seg;
    return out;
}

} // namespace tv::SafeFs
