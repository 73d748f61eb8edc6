#include "LiveTempDir.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {

constexpr char kLock[] = ".lock";
// A folder without a lock unchanged for this long belongs to no start still under way.
constexpr time_t kStaleSeconds = 3600;

} // namespace

LiveTempDir::LiveTempDir(const QString& prefix) {
    QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    // mkdtemp makes the folder 0700, under a name nobody can have prepared.
    if (!::mkdtemp(path.data()))
        return;
    m_path = QFile::decodeName(path);
    // Locked before it takes its name, so a sweep never finds the lock of a live folder free.
    const QByteArray staged = path + "/.lock-new";
    const int fd = ::open(staged.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::rename(staged.constData(), (path + '/' + kLock).constData()) == 0) {
        m_lock = fd;
        return;
    }
    if (fd >= 0)
        ::close(fd);
    QDir(m_path).removeRecursively();
    m_path.clear();
}

LiveTempDir::~LiveTempDir() {
    if (!isValid())
        return;
    QDir(m_path).removeRecursively();
    ::close(m_lock);
}

int LiveTempDir::removeStale(const QString& prefix) {
    const QString tmp = QDir::tempPath();
    const int tmpFd = ::open(QFile::encodeName(tmp).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmpFd < 0)
        return 0;
    const time_t now = ::time(nullptr);
    int removed = 0;
    const QStringList names = QDir(tmp).entryList({prefix + QLatin1Char('*')},
                                                  QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        // Links, and folders of other users, are never ours to remove.
        const int dir =
            ::openat(tmpFd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0)
            continue;
        struct stat st {};
        bool stale = false;
        int lock = -1;
        if (::fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            lock = ::openat(dir, kLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (lock >= 0)
                stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0; // free: its process has ended
            else
                stale = errno == ENOENT && now - st.st_mtim.tv_sec > kStaleSeconds;
        }
        ::close(dir);
        // The lock stays held while the folder goes.
        if (stale && QDir(tmp + QLatin1Char('/') + name).removeRecursively())
            ++removed;
        if (lock >= 0)
            ::close(lock);
    }
    ::close(tmpFd);
    return removed;
}

} // namespace tv
