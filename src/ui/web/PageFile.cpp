#include "PageFile.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tv::ui::PageFile {

namespace {

// Read only; a FIFO or a terminal planted in the folder never blocks the open or becomes ours.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

std::atomic<bool> g_noOpenat2{false};

// Closes `fd`, keeping the errno that explains why.
int closeWith(int fd, int err) {
    ::close(fd);
    errno = err;
    return -1;
}

bool hasHiddenPart(const QByteArray& path) {
    if (path.contains('\0'))
        return true;
    for (const QByteArray& part : path.split('/'))
        if (part.startsWith('.'))
            return true;
    return false;
}

int openWalking(int dir, const QByteArray& path) {
    QList<QByteArray> parts = path.split('/');
    parts.removeAll(QByteArray());
    if (parts.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int current = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (current < 0)
        return -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts[i];
        if (part == "." || part == "..")
            return closeWith(current, EXDEV);
        const bool last = i == parts.size() - 1;
        const int next = ::openat(current, part.constData(),
                                  last ? kFileFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return closeWith(current, errno);
        ::close(current);
        current = next;
    }
    return current;
}

int openBeneath(int dir, const QByteArray& path) {
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = kFileFlags;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        // EAGAIN: a rename raced with a ".." inside a link, and the kernel could not rule out an
        // escape; it asks for a retry.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const long fd = ::syscall(SYS_openat2, dir, path.constData(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno != EINTR && errno != EAGAIN)
                break;
        }
        if (errno != ENOSYS)
            return -1;
        g_noOpenat2.store(true, std::memory_order_relaxed);
    }
    return openWalking(dir, path);
}

// Where the opened file really is must still be inside `root` and not hidden there: a link
// inside the folder may lead to ".env" as well as to a page.
int keepIfShown(int fd, const QByteArray& root) {
    char buf[PATH_MAX + 1];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), buf, PATH_MAX);
    if (n <= 0)
        return closeWith(fd, EXDEV);
    const QByteArray real(buf, n);
    const QByteArray prefix = root.endsWith('/') ? root : root + '/';
    if (!real.startsWith(prefix))
        return closeWith(fd, EXDEV);
    if (hasHiddenPart(real.mid(prefix.size())))
        return closeWith(fd, ENOENT);
    return fd;
}

} // namespace

bool isHidden(QStringView relative) {
    if (relative.contains(QChar(0)))
        return true;
    for (const QStringView part : relative.split(QLatin1Char('/')))
        if (part.startsWith(QLatin1Char('.')))
            return true;
    return false;
}

int open(const QString& root, QStringView relative, Resolve how) {
    while (relative.startsWith(QLatin1Char('/')))
        relative = relative.mid(1);
    if (!root.startsWith(QLatin1Char('/')) || isHidden(relative)) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray rootName = QFile::encodeName(root);
    const int dir = ::open(rootName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const QByteArray path = QFile::encodeName(relative.toString());
    const int fd = how == Resolve::walk ? openWalking(dir, path) : openBeneath(dir, path);
    const int err = errno;
    ::close(dir);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return closeWith(fd, errno);
    if (!S_ISREG(st.st_mode))
        return closeWith(fd, EISDIR);
    return keepIfShown(fd, rootName);
}

} // namespace tv::ui::PageFile
