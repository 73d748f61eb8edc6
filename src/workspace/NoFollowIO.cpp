/*
 * Implements the link-refusing file access with raw POSIX descriptors. An owning Fd wrapper holds
 * each descriptor, openChain walks the folders of a relative path one openat at a time with
 * O_NOFOLLOW, and readOpened uses fstat to check that an opened descriptor is a regular file
 * before reading it. Writes and copies go to a newly created O_EXCL file, are written, flushed and
 * closed with the close's own result checked, and only then renamed onto the target; any failure
 * removes the file this call made. Errors travel as errno values, turned into text by errorText;
 * reads report ENOENT as missing.
 */
#include "NoFollowIO.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tv::NoFollowIO {

namespace {

// Owns one descriptor: a move hands it over and leaves the source at -1, copying is not allowed,
// and destruction closes it unless reset or close already did.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes without looking at the result, for paths that already failed or only read.
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    // Closes and reports the close's own failure (a full disk can show only here).
    int close() {
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

// Drops empty and "." parts, so "a//./b" and "/a//./b" both give [a, b].
QStringList components(const QString& rel) {
    QStringList parts;
    for (const QString& p : rel.split(QLatin1Char('/')))
        if (!p.isEmpty() && p != QLatin1String("."))
            parts << p;
    return parts;
}

// A hidden name beside the target, for example ".x.tmp-" plus a random 64-bit number in base 36,
// so that an O_EXCL create clashes only by rare chance.
QString tempName(const QString& name) {
    return QLatin1Char('.') + name + QStringLiteral(".tmp-") +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

// Writes in pieces of at most 1 MiB, retries after a signal and continues after a short write; on
// failure errno is the failing write's.
bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 20)));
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

// A negative maxBytes means no limit. Passing the limit sets errno to EFBIG, so callers report it
// like any read error. The size hint only reserves memory, and reading goes on to end of file.
bool readAll(int fd, QByteArray& out, qint64 maxBytes, qint64 sizeHint) {
    out.clear();
    if (sizeHint > 0)
        out.reserve(sizeHint);
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (maxBytes >= 0 && out.size() + n > maxBytes) {
            errno = EFBIG;
            return false;
        }
        out.append(buf, n);
    }
}

// Copies the rest of `in` to `out`; copy_file_range first, plain reads and writes where the
// kernel refuses it (another file system on older kernels, special files).
bool copyData(int in, int out) {
    bool fast = true;
    while (fast) {
        // Null offsets make each call use and advance both descriptors' file positions, so the
        // plain loop below carries on from where the fast copies stopped; a return of 0 is end of
        // input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        // These errors mean the kernel will not use copy_file_range for this pair, so the loop
        // falls back rather than fails.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            fast = false;
        else
            return false;
    }
    char buf[1 << 16];
    while (true) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(out, buf, n))
            return false;
    }
}

// Opens the folder chain `parts` below `dir` without following links; with `create`, missing
// folders are made. On failure errno tells why (ENOENT: missing; ELOOP/ENOTDIR: a link or a file).
Fd openChain(Fd dir, const QStringList& parts, bool create) {
    // Each step closes the previous folder as dir takes the next. With create, an existing entry
    // of any kind passes mkdirat and is then judged by openat, so a link or a file there stops the
    // chain.
    for (const QString& part : parts) {
        const QByteArray name = enc(part);
        if (create && ::mkdirat(dir.get(), name.constData(), 0777) != 0 && errno != EEXIST)
            return Fd();
        Fd next(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return Fd();
        dir = std::move(next);
    }
    return dir;
}

// ENOENT alone becomes missing, with no text; every other error is failed with its description.
ReadResult failure(int err) {
    ReadResult r;
    if (err == ENOENT) {
        r.status = ReadResult::missing;
    } else {
        r.status = ReadResult::failed;
        r.error = errorText(err);
    }
    return r;
}

ReadResult readOpened(Fd fd, qint64 maxBytes) {
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return failure(errno);
    // Keeps the default status failed, with its own text instead of an errno description.
    if (!S_ISREG(st.st_mode)) {
        ReadResult r;
        r.error = QStringLiteral("not a regular file");
        return r;
    }
    // Checked on the size before reading; readAll checks again for a file that grows meanwhile.
    if (maxBytes >= 0 && st.st_size > maxBytes)
        return failure(EFBIG);
    // The file is regular: reads block normally again.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    ReadResult r;
    if (!readAll(fd.get(), r.bytes, maxBytes, st.st_size))
        return failure(errno);
    r.status = ReadResult::ok;
    return r;
}

} // namespace

QString errorText(int err) { return QString::fromStdString(std::generic_category().message(err)); }

ReadResult readBeneath(const QString& root, const QString& rel) {
    QStringList parts = components(rel);
    if (parts.isEmpty())
        return failure(EINVAL);
    const QString name = parts.takeLast();
    // Root itself is opened by path, so a link at root is followed; only the parts of rel are held
    // to O_NOFOLLOW.
    Fd top(::open(enc(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return failure(errno);
    Fd dir = openChain(std::move(top), parts, false);
    if (!dir.valid())
        return failure(errno);
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; readOpened then refuses anything
    // not regular.
    Fd fd(::openat(dir.get(), enc(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return failure(errno);
    return readOpened(std::move(fd), -1);
}

QString writeBeneath(const QString& root, const QString& rel, const QByteArray& bytes) {
    QStringList parts = components(rel);
    if (parts.isEmpty())
        return errorText(EINVAL);
    const QString name = parts.takeLast();
    if (!QDir().mkpath(root))
        return QStringLiteral("cannot create folder ") + root;
    Fd top(::open(enc(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid())
        return errorText(errno);
    Fd dir = openChain(std::move(top), parts, true);
    if (!dir.valid())
        return errorText(errno);

    const QByteArray target = enc(name);
    const QByteArray temp = enc(tempName(name));
    // O_EXCL with O_NOFOLLOW only ever creates a new file, never opens an existing one or a link
    // at that name.
    Fd fd(::openat(dir.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        return errorText(errno);
    struct stat old{};
    // Only a regular file at the target lends its permission bits; with a link or nothing there
    // the file keeps 0666 less the umask.
    if (::fstatat(dir.get(), target.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd.get(), old.st_mode & 07777);
    int err = 0;
    // The data reaches the disk before the rename, and the first error seen is the one reported.
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()) || ::fsync(fd.get()) != 0)
        err = errno;
    if (fd.close() != 0 && err == 0)
        err = errno;
    // renameat replaces the entry at target, a link included, without writing through it.
    if (err == 0 && ::renameat(dir.get(), temp.constData(), dir.get(), target.constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlinkat(dir.get(), temp.constData(), 0);
        return errorText(err);
    }
    return {};
}

ReadResult readRegular(const QString& path, qint64 maxBytes) {
    // No O_NOFOLLOW: a link at path is followed, and the regular-file check applies to what it
    // leads to.
    Fd fd(::open(enc(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return failure(errno);
    return readOpened(std::move(fd), maxBytes);
}

QString copyRegular(const QString& src, const QString& dest) {
    Fd in(::open(enc(src).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        return errorText(errno);
    struct stat st{};
    if (::fstat(in.get(), &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    const QByteArray out = enc(dest);
    // Created 0600 and exclusive, so an existing dest fails; the source's bits and times are
    // applied only once the data is in.
    Fd fd(::open(out.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return errorText(errno);
    int err = 0;
    if (!copyData(in.get(), fd.get()))
        err = errno;
    if (err == 0) {
        ::fchmod(fd.get(), st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd.get(), times);
    }
    if (fd.close() != 0 && err == 0)
        err = errno;
    if (err != 0) {
        ::unlink(out.constData());
        return errorText(err);
    }
    return {};
}

QString replaceByCopy(const QString& src, const QString& dest) {
    Fd in(::open(enc(src).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.valid())
        return errorText(errno);
    struct stat st{};
    if (::fstat(in.get(), &st) != 0)
        return errorText(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // "/tmp/a.txt" gives folder "/tmp" and name "a.txt"; "/a" gives "/" and "a"; "a.txt" gives "."
    // and "a.txt"; "dir/" gives an empty name and EISDIR.
    const int slash = dest.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? dest.left(slash) : (slash == 0 ? QStringLiteral("/") : QStringLiteral("."));
    const QString name = dest.mid(slash + 1);
    if (name.isEmpty())
        return errorText(EISDIR);
    const QByteArray temp = enc(folder + QLatin1Char('/') + tempName(name));
    Fd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid())
        return errorText(errno);
    int err = 0;
    if (!copyData(in.get(), fd.get()) || ::fsync(fd.get()) != 0)
        err = errno;
    if (fd.close() != 0 && err == 0)
        err = errno;
    // rename replaces whatever file or link is at dest; a folder there makes it fail, and the
    // temporary file is removed.
    if (err == 0 && ::rename(temp.constData(), enc(dest).constData()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.constData());
        return errorText(err);
    }
    return {};
}

} // namespace tv::NoFollowIO
