#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::ProcessGroup {

namespace {

bool isValidGroup(qint64 pgid) { return pgid > 1 && pgid != qint64(::getpgrp()); }

// One process as /proc shows it.
struct ProcInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgrp = 0;
    qint64 sid = 0;
    quint64 start = 0; // in clock ticks since boot: tells a process from a later one with its pid
    char state = '?';
    // A zombie waiting to be reaped is gone as far as a stop is concerned.
    bool live() const { return state != 'Z' && state != 'X'; }
};

// A descendant recorded for a group.
struct Member {
    qint64 pid = 0;
    quint64 start = 0;
    bool operator==(const Member&) const = default;
};

// "pid (comm) state ppid pgrp session ... starttime ..."; comm may hold spaces and parentheses.
std::optional<ProcInfo> parseStat(qint64 pid, QByteArrayView stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 > stat.size())
        return std::nullopt;
    const QList<QByteArray> fields = stat.sliced(close + 2).toByteArray().split(' ');
    if (fields.size() < 20) // up to the start time, the 22nd field of the line
        return std::nullopt;
    ProcInfo p;
    p.pid = pid;
    p.state = fields[0].isEmpty() ? '?' : fields[0][0];
    p.ppid = fields[1].toLongLong();
    p.pgrp = fields[2].toLongLong();
    p.sid = fields[3].toLongLong();
    p.start = fields[19].toULongLong();
    return p;
}

std::optional<ProcInfo> readStat(qint64 pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    return parseStat(pid, QByteArrayView(buf, n));
}

using Snapshot = QHash<qint64, ProcInfo>;

// Every process now, from one walk of /proc; nothing when /proc cannot be read.
std::optional<Snapshot> snapshot() {
    if (!readStat(::getpid()))
        return std::nullopt;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return std::nullopt;
    Snapshot procs;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const long long pid = std::strtoll(name, &end, 10);
        if (*end != '\0')
            continue;
        if (const auto info = readStat(pid))
            procs.insert(pid, *info);
    }
    ::closedir(dir);
    return procs;
}

// What a stop knows of one group: the descendants recorded for it so far.
struct Stop {
    qint64 pgid = 0;
    QList<Member> known;
};

QMutex g_trackMutex;
QHash<qint64, QList<Member>> g_tracked; // tracked groups and the descendants recorded for them
QMutex g_reapMutex;

QList<Member> recorded(qint64 pgid) {
    QMutexLocker lock(&g_trackMutex);
    return g_tracked.value(pgid);
}

void remember(qint64 pgid, const QList<Member>& members) {
    QMutexLocker lock(&g_trackMutex);
    if (auto it = g_tracked.find(pgid); it != g_tracked.end())
        *it = members;
}

// The group's run as it is now: the members of its group and session (its leader among them),
// everything recorded for it before, and each one's descendants, zombies included.
QList<ProcInfo> family(const Snapshot& procs, qint64 pgid, const QList<Member>& known) {
    QMultiHash<qint64, qint64> children;
    for (const ProcInfo& p : procs)
        children.insert(p.ppid, p.pid);
    const qint64 self = ::getpid();
    QSet<qint64> seen;
    QList<qint64> order;
    auto add = [&](qint64 pid) {
        if (pid > 1 && pid != self && !seen.contains(pid)) {
            seen.insert(pid);
            order << pid;
        }
    };
    for (const ProcInfo& p : procs)
        if (p.pgrp == pgid || p.sid == pgid)
            add(p.pid);
    for (const Member& m : known)
        if (const auto it = procs.constFind(m.pid); it != procs.cend() && it->start == m.start)
            add(m.pid);
    for (qsizetype i = 0; i < order.size(); ++i)
        for (auto it = children.constFind(order[i]); it != children.cend() && it.key() == order[i]; ++it)
            add(it.value());
    QList<ProcInfo> out;
    out.reserve(order.size());
    for (qint64 pid : order)
        out << procs.value(pid);
    return out;
}

// Brings the stop's record up to date with /proc (and with what others recorded) and returns
// the family.
QList<ProcInfo> refresh(Stop& stop, const Snapshot& procs) {
    for (const Member& m : recorded(stop.pgid))
        if (!stop.known.contains(m))
            stop.known << m;
    const QList<ProcInfo> members = family(procs, stop.pgid, stop.known);
    stop.known.clear();
    for (const ProcInfo& p : members)
        if (p.pid != stop.pgid)
            stop.known << Member{p.pid, p.start};
    remember(stop.pgid, stop.known);
    return members;
}

void signalFamily(qint64 pgid, const QList<ProcInfo>& members, int sig) {
    signal(pgid, sig);
    for (const ProcInfo& p : members)
        if (p.live() && p.pgrp != pgid)
            ::kill(pid_t(p.pid), sig);
}

// A descendant that died after its parent was reparented to us: reaped by its own pid, once we
// have seen that it still is that zombie of ours. True when it was reaped.
bool reap(const ProcInfo& p) {
    QMutexLocker lock(&g_reapMutex);
    const auto now = readStat(p.pid);
    if (now && !now->live() && now->start == p.start && now->ppid == ::getpid())
        return ::waitpid(pid_t(p.pid), nullptr, WNOHANG) == pid_t(p.pid);
    return false;
}

// Reaps what of the family is ours to reap (never the leader: QProcess waits for it). True when
// nothing of it is alive.
bool settle(qint64 pgid, const QList<ProcInfo>& members) {
    bool alive = false;
    const qint64 self = ::getpid();
    for (const ProcInfo& p : members) {
        if (p.live())
            alive = true;
        else if (p.pid != pgid && p.ppid == self)
            reap(p);
    }
    return !alive;
}

// Without /proc only the group itself can be seen.
bool groupAnswers(qint64 pgid) { return isValidGroup(pgid) && !(::kill(-pid_t(pgid), 0) != 0 && errno == ESRCH); }

// After the SIGKILL: what was killed dies and is reparented within moments; reap it as it comes.
void settleLater(std::shared_ptr<Stop> stop, int triesLeft) {
    const auto procs = snapshot();
    if (!procs || settle(stop->pgid, refresh(*stop, *procs)) || triesLeft <= 0) {
        untrack(stop->pgid);
        return;
    }
    QTimer::singleShot(50, [stop, triesLeft] { settleLater(stop, triesLeft - 1); });
}

void killRest(std::shared_ptr<Stop> stop) {
    const auto procs = snapshot();
    if (!procs) {
        if (groupAnswers(stop->pgid))
            signal(stop->pgid, SIGKILL);
        untrack(stop->pgid);
        return;
    }
    const QList<ProcInfo> members = refresh(*stop, *procs);
    if (settle(stop->pgid, members)) {
        untrack(stop->pgid);
        return;
    }
    signalFamily(stop->pgid, members, SIGKILL);
    QTimer::singleShot(20, [stop] { settleLater(stop, 100); });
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
    const auto info = readStat(pid);
    return !info || info->live();
}

bool isAlive(qint64 pgid) {
    if (!groupAnswers(pgid))
        return false;
    // A killed grandchild whose new parent does not reap it stays a zombie in the group, and
    // kill(-pgid, 0) would still count it.
    const auto procs = snapshot();
    if (!procs)
        return true;
    for (const ProcInfo& p : *procs)
        if (p.pgrp == pgid && p.live())
            return true;
    return false;
}

void terminate(qint64 pgid, int graceMs) {
    if (!isValidGroup(pgid))
        return;
    const auto procs = snapshot();
    if (!procs) {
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
        return;
    }
    track(pgid);
    auto stop = std::make_shared<Stop>(Stop{pgid, {}});
    const QList<ProcInfo> members = refresh(*stop, *procs);
    if (settle(pgid, members)) {
        untrack(pgid);
        return;
    }
    signalFamily(pgid, members, SIGTERM);
    QTimer::singleShot(graceMs, [stop] { killRest(stop); });
}

void track(qint64 pgid) {
    if (!isValidGroup(pgid))
        return;
    QMutexLocker lock(&g_trackMutex);
    if (!g_tracked.contains(pgid))
        g_tracked.insert(pgid, {});
}

void untrack(qint64 pgid) {
    QMutexLocker lock(&g_trackMutex);
    g_tracked.remove(pgid);
}

QList<qint64> tracked() {
    QMutexLocker lock(&g_trackMutex);
    return g_tracked.keys();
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
    QList<Stop> stops;
    for (qint64 g : pgids)
        if (isValidGroup(g))
            stops << Stop{g, {}};
    // Brings every record up to date, sends `sig` when given, and tells whether all are gone.
    auto look = [&](std::optional<int> sig) {
        const auto procs = snapshot();
        bool gone = true;
        for (Stop& s : stops) {
            if (!procs) {
                if (sig)
                    signal(s.pgid, *sig);
                gone = gone && !isAlive(s.pgid);
                continue;
            }
            const QList<ProcInfo> members = refresh(s, *procs);
            if (sig)
                signalFamily(s.pgid, members, *sig);
            gone = settle(s.pgid, members) && gone;
        }
        return gone;
    };
    auto waitGone = [&](int ms) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (look(std::nullopt))
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    };
    look(SIGTERM);
    if (waitGone(graceMs))
        return true;
    look(SIGKILL);
    return waitGone(killWaitMs);
}

void becomeGroupLeader() {
    ::setsid();
    // Orphans of the child's descendants (a daemon's double fork) then stay below it while it
    // runs, so a stop still finds them. The setting survives exec.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

bool becomeSubreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

int reapStrays() {
    const auto procs = snapshot();
    if (!procs)
        return 0;
    const qint64 self = ::getpid();
    const qint64 ownSession = qint64(::getsid(0));
    int reaped = 0;
    for (const ProcInfo& p : *procs) {
        if (p.ppid != self || p.live() || p.sid == ownSession || p.sid == p.pid)
            continue;
        if (reap(p))
            ++reaped;
    }
    return reaped;
}

void reapStraysEvery(int intervalMs, QObject* context) {
    auto* timer = new QTimer(context);
    timer->setInterval(intervalMs);
    QObject::connect(timer, &QTimer::timeout, timer, [] { reapStrays(); });
    timer->start();
}

} // namespace tv::ProcessGroup
