#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <QMutex>
#include <QSet>

#include <cerrno>
#include <optional>
#include <csignal>
#include <unistd.h>

namespace tv::ProcessGroup {

namespace {

QMutex g_trackMutex;
QSet<qint64> g_tracked;

bool isValidGroup(qint64 pgid) { return pgid > 1 && pgid != qint64(::getpgrp()); }

// Linux: scan /proc for a non-zombie member. A killed grandchild whose new parent does not
// reap it stays a zombie in the group, and kill(-pgid, 0) would still count it.
// The state letter and the process group from one "/proc/<pid>/stat" text
// ("pid (comm) state ppid pgrp ..."; comm may hold spaces and parentheses).
std::optional<std::pair<QByteArray, qint64>> parseStat(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 3)
        return std::nullopt;
    return std::make_pair(fields[0], fields[2].toLongLong());
}

bool isLiveState(const QByteArray& state) { return state != "Z" && state != "X"; }

std::optional<bool> scanProc(qint64 pgid) {
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists(QStringLiteral("self/stat")))
        return std::nullopt;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        bool numeric = false;
        name.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const auto parsed = parseStat(f.read(1024));
        if (parsed && parsed->second == pgid && isLiveState(parsed->first))
            return true;
    }
    return false;
}

} // namespace

bool signal(qint64 pgid, int sig) {
    if (!isValidGroup(pgid))
        return false;
    return ::kill(-pid_t(pgid), sig) == 0;
}

bool processAlive(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const auto parsed = parseStat(f.read(1024));
    return !parsed || isLiveState(parsed->first);
}

bool isAlive(qint64 pgid) {
    if (!isValidGroup(pgid))
        return false;
    if (::kill(-pid_t(pgid), 0) != 0 && errno == ESRCH)
        return false;
    return scanProc(pgid).value_or(true);
}

void terminate(qint64 pgid, int graceMs) {
    if (!signal(pgid, SIGTERM)) {
        untrack(pgid);
        return;
    }
    track(pgid);
    QTimer::singleShot(graceMs, [pgid] {
        if (isAlive(pgid))
            signal(pgid, SIGKILL);
        untrack(pgid);
    });
}

void track(qint64 pgid) {
    if (!isValidGroup(pgid))
        return;
    QMutexLocker lock(&g_trackMutex);
    g_tracked.insert(pgid);
}

void untrack(qint64 pgid) {
    QMutexLocker lock(&g_trackMutex);
    g_tracked.remove(pgid);
}

QList<qint64> tracked() {
    QMutexLocker lock(&g_trackMutex);
    return g_tracked.values();
}

bool stopAllTracked(int graceMs, int killWaitMs) {
    const QList<qint64> groups = tracked();
    if (groups.isEmpty())
        return true;
    const bool gone = killAndWait(groups, graceMs, killWaitMs);
    for (qint64 g : groups)
        untrack(g);
    return gone;
}

bool killAndWait(const QList<qint64>& pgids, int graceMs, int killWaitMs) {
    auto waitGone = [&](int ms) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            bool any = false;
            for (qint64 g : pgids)
                any = any || isAlive(g);
            if (!any)
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    };
    for (qint64 g : pgids)
        signal(g, SIGTERM);
    if (waitGone(graceMs))
        return true;
    for (qint64 g : pgids)
        if (isAlive(g))
            signal(g, SIGKILL);
    return waitGone(killWaitMs);
}

void becomeGroupLeader() { ::setsid(); }

} // namespace tv::ProcessGroup
