#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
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

// What is known of one group's family between walks.
struct Record {
    QList<Member> known;         // members besides the leader, as recorded so far
    QList<Member> live;          // the members alive at the last walk, the leader among them
    QHash<qint64, quint64> seen; // every process at the last walk, pid to start time
    quint64 walk = 0;            // the number of that walk; 0 before the first
    bool leaderGone = false;
};

// A stop (or a look) at one group's family.
struct Stop {
    qint64 pgid = 0;
    Record local; // what this stop knows, for a group that is not (or no longer) tracked
    bool termed = false;
};

QMutex g_trackMutex;
QHash<qint64, Record> g_tracked; // tracked groups and what is known of their families
// A child is started and tracked under it, and each walk reads /proc under it: no walk can then
// see a child of ours that is not tracked yet and take it for a stray of someone's family.
QRecursiveMutex g_spawnMutex;
std::atomic<quint64> g_walks{0};
QMutex g_reapMutex;

// One walk of /proc, numbered.
struct Walk {
    Snapshot procs;
    quint64 number = 0;
};

std::optional<Walk> walk() {
    QMutexLocker spawning(&g_spawnMutex);
    auto procs = snapshot();
    if (!procs)
        return std::nullopt;
    return Walk{std::move(*procs), ++g_walks};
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

bool isMember(const QList<ProcInfo>& members, qint64 pid) {
    return std::any_of(members.cbegin(), members.cend(), [pid](const ProcInfo& m) { return m.pid == pid; });
}

// Whether a member alive at the last walk (the leader too, once) has died since: its children
// were then reparented, those that left the family's group and session to us.
bool lostMember(const Record& rec, qint64 pgid, const Snapshot& procs) {
    auto alive = [&](qint64 pid, std::optional<quint64> start) {
        const auto it = procs.constFind(pid);
        return it != procs.cend() && it->live() && (!start || it->start == *start);
    };
    if (!rec.leaderGone && !alive(pgid, std::nullopt))
        return true;
    return std::any_of(rec.live.cbegin(), rec.live.cend(), [&](const Member& m) { return !alive(m.pid, m.start); });
}

// A process that came to us since the family's last walk, while a member died: an orphan of
// that member (the child of a helper that just exited, a server its script left behind). Never
// one of our own children (each leads a tracked group), nothing of our own session, nothing
// another family knows, nothing that was there before. Called under g_trackMutex.
bool isStray(const ProcInfo& p, const Record& rec, const QList<ProcInfo>& members) {
    static const qint64 self = ::getpid();
    static const qint64 ownSession = ::getsid(0);
    if (p.ppid != self || !p.live() || p.sid == ownSession || isMember(members, p.pid))
        return false;
    if (const auto it = rec.seen.constFind(p.pid); it != rec.seen.cend() && *it == p.start)
        return false;
    if (g_tracked.contains(p.pid))
        return false;
    const Member m{p.pid, p.start};
    for (const Record& other : std::as_const(g_tracked))
        if (other.known.contains(m))
            return false;
    return true;
}

// Brings what is known of the stop's family up to date with one walk and returns the family.
QList<ProcInfo> refresh(Stop& stop, const Walk& w) {
    QMutexLocker lock(&g_trackMutex);
    const auto tracked = g_tracked.find(stop.pgid);
    Record& rec = tracked != g_tracked.end() ? *tracked : stop.local;
    if (&rec != &stop.local)
        for (const Member& m : std::as_const(stop.local.known))
            if (!rec.known.contains(m))
                rec.known << m;
    QList<ProcInfo> members = family(w.procs, stop.pgid, rec.known);
    const bool newest = w.number > rec.walk;
    if (newest && rec.walk > 0 && lostMember(rec, stop.pgid, w.procs)) {
        QList<Member> strays;
        for (const ProcInfo& p : w.procs)
            if (isStray(p, rec, members))
                strays << Member{p.pid, p.start};
        if (!strays.isEmpty()) {
            rec.known << strays;
            members = family(w.procs, stop.pgid, rec.known);
        }
    }
    // An older walk (another thread's) adds what it saw but leaves the rest of the newer record.
    if (newest)
        rec.known.clear();
    for (const ProcInfo& p : std::as_const(members))
        if (const Member m{p.pid, p.start}; p.pid != stop.pgid && !rec.known.contains(m))
            rec.known << m;
    if (newest) {
        rec.live.clear();
        for (const ProcInfo& p : std::as_const(members))
            if (p.live())
                rec.live << Member{p.pid, p.start};
        rec.seen.clear();
        rec.seen.reserve(w.procs.size());
        for (const ProcInfo& p : w.procs)
            rec.seen.insert(p.pid, p.start);
        rec.walk = w.number;
        const auto leader = w.procs.constFind(stop.pgid);
        rec.leaderGone = leader == w.procs.cend() || !leader->live();
    }
    if (&rec != &stop.local)
        stop.local = rec;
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

// One walk of a stop: brings what is known of the family up to date, sends `sig` to what of it
// is alive (SIGTERM only at the first walk: a helper that a SIGTERM handler starts is left its
// grace too), and reaps what of it is ours. True when nothing of it is left.
bool step(Stop& stop, std::optional<int> sig) {
    const bool term = sig == SIGTERM;
    if (term && stop.termed)
        sig.reset();
    if (term)
        stop.termed = true;
    const auto w = walk();
    if (!w) {
        if (sig)
            signal(stop.pgid, *sig);
        return !isAlive(stop.pgid);
    }
    const QList<ProcInfo> members = refresh(stop, *w);
    if (settle(stop.pgid, members))
        return true;
    if (sig)
        signalFamily(stop.pgid, members, *sig);
    return false;
}

// The walks of a stop between its SIGTERM and its SIGKILL, and between the SIGKILL and the end.
constexpr int kGraceWalkMs = 200;
constexpr int kKillWalkMs = 50;
// Walks after the SIGKILL: what a killed process forked just before is caught by a later walk.
constexpr int kKillWalks = 100;

void killSteps(std::shared_ptr<Stop> stop, int walksLeft) {
    if (step(*stop, SIGKILL) || walksLeft <= 0) {
        untrack(stop->pgid);
        return;
    }
    QTimer::singleShot(kKillWalkMs, [stop, walksLeft] { killSteps(stop, walksLeft - 1); });
}

void graceSteps(std::shared_ptr<Stop> stop, QDeadlineTimer grace) {
    if (step(*stop, SIGTERM)) {
        untrack(stop->pgid);
        return;
    }
    if (grace.hasExpired()) {
        killSteps(stop, kKillWalks);
        return;
    }
    const int next = int(qBound(qint64(1), grace.remainingTime(), qint64(kGraceWalkMs)));
    QTimer::singleShot(next, Qt::PreciseTimer, [stop, grace] { graceSteps(stop, grace); });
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
    track(pgid);
    graceSteps(std::make_shared<Stop>(Stop{pgid, {}, false}), QDeadlineTimer(graceMs, Qt::PreciseTimer));
}

bool watch(qint64 pgid) {
    if (!isValidGroup(pgid))
        return false;
    Stop look{pgid, {}, false};
    return !step(look, std::nullopt);
}

qint64 startTracked(const std::function<qint64()>& start, bool family) {
    QMutexLocker spawning(&g_spawnMutex);
    std::optional<Walk> before;
    if (family)
        before = walk();
    const qint64 pid = start();
    if (!isValidGroup(pid))
        return pid;
    QMutexLocker lock(&g_trackMutex);
    Record& rec = g_tracked[pid];
    if (before && rec.walk == 0) {
        for (const ProcInfo& p : std::as_const(before->procs))
            rec.seen.insert(p.pid, p.start);
        rec.walk = before->number;
    }
    return pid;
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
            stops << Stop{g, {}, false};
    // One walk of every stop; true when all are gone.
    auto look = [&](std::optional<int> sig) {
        bool gone = true;
        for (Stop& s : stops)
            gone = step(s, sig) && gone;
        return gone;
    };
    auto waitGone = [&](int ms, std::optional<int> sig) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (look(sig))
                return true;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
    };
    // The walks during the grace record what a SIGTERM handler starts; each walk after the
    // SIGKILL sends it again to whatever was forked before the last one.
    if (waitGone(graceMs, SIGTERM))
        return true;
    return waitGone(killWaitMs, SIGKILL);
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
