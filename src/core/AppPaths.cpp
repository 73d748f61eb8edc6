#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tv::AppPaths {

namespace {
QMutex g_mutex;
QString g_root;
QString g_override;

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
// Deeper than anything the application makes; a deeper tree is not walked further.
constexpr int kMaxDepth = 32;

QString computeRoot() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Tessarvelon"));
}

// Makes the folder and any missing folder above it 0700 (also above the data folder, as the XDG
// base directory rules ask), whatever the umask. Folders that exist keep their mode.
QString ensured(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (::stat(native.constData(), &st) == 0)
        return path;
    for (qsizetype i = 1; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/')
            continue;
        const QByteArray part = native.left(i);
        if (::mkdir(part.constData(), kPrivateFolderMode) == 0)
            ::chmod(part.constData(), kPrivateFolderMode); // the umask may have taken more
    }
    return path;
}

int tightenBelow(int dir, int depth);

// One entry of an open folder that is this user's: a folder is made 0700 and walked, a regular
// file 0600; anything else (links, sockets, FIFOs) and anything of another user stays.
int tightenEntry(int dir, const char* name, int depth) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
        return 0;
    if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & 07777) == kPrivateFileMode)
            return 0;
        // The folder is private by now: nothing but this user can put a link in its place.
        return ::fchmodat(dir, name, kPrivateFileMode, 0) == 0 ? 1 : 0;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxDepth)
        return 0;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return 0;
    int changed = 0;
    struct stat opened {};
    if (::fstat(sub, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
        if ((opened.st_mode & 07777) != kPrivateFolderMode && ::fchmod(sub, kPrivateFolderMode) == 0)
            ++changed;
        changed += tightenBelow(sub, depth + 1);
    }
    ::close(sub);
    return changed;
}

// Walks the entries of the open folder `dir`, which stays open.
int tightenBelow(int dir, int depth) {
    const int listed = ::dup(dir);
    if (listed < 0)
        return 0;
    DIR* d = ::fdopendir(listed);
    if (!d) {
        ::close(listed);
        return 0;
    }
    int changed = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        changed += tightenEntry(dir, e->d_name, depth);
    }
    ::closedir(d);
    return changed;
}
} // namespace

QString root() {
    QString path;
    {
        QMutexLocker lock(&g_mutex);
        if (!g_override.isEmpty()) {
            path = g_override;
        } else {
            if (g_root.isEmpty())
                g_root = computeRoot();
            path = g_root;
        }
    }
    return ensured(path);
}

QString historyDir() { return ensured(root() + QStringLiteral("/history")); }
QString memoryDir() { return ensured(root() + QStringLiteral("/memory")); }
QString logFile() { return ensured(root() + QStringLiteral("/logs")) + QStringLiteral("/tessarvelon.log"); }
QString settingsFile() { return root() + QStringLiteral("/settings.json"); }
QString usageFile() { return root() + QStringLiteral("/usage.json"); }
QString restoringDir() { return ensured(root() + QStringLiteral("/restoring")); }
QString foldersDir() { return ensured(root() + QStringLiteral("/folders")); }

int tightenExisting() {
    // The data folder itself may be a link the user made (to another disk): it is followed.
    const int dir = ::open(QFile::encodeName(root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    int changed = 0;
    struct stat st {};
    if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid()) {
        if ((st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(dir, kPrivateFolderMode) == 0)
            ++changed;
        changed += tightenBelow(dir, 0);
    }
    ::close(dir);
    return changed;
}

void overrideRootForTesting(const QString& path) {
    QMutexLocker lock(&g_mutex);
    g_override = path;
}

} // namespace tv::AppPaths
