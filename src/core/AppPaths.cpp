#include "AppPaths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace tv::AppPaths {

namespace {
QMutex g_mutex;
QString g_root;
QString g_override;

QString computeRoot() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/Tessarvelon"));
}

QString ensured(const QString& path) {
    QDir().mkpath(path);
    return path;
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

void overrideRootForTesting(const QString& path) {
    QMutexLocker lock(&g_mutex);
    g_override = path;
}

} // namespace tv::AppPaths
