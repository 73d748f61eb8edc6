#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tv::ProcessGroup {

namespace {

bool isValidGroup(qint64 pgid) { return pgid > 1 && pgid != qint64(::getpgrp()); }

// One line of /proc/<pid>/stat: "pid (comm) state ppid pgrp session ..."; comm may hold spaces
// and parentheses.
struct Entry {
    qint64 pid = 0, ppid = 0, pgrp = 0, session = 0;
    char state = '?';
    // A zombie waiting to be reaped is gone as far as a stop is concerned.
    bool live() const { return state != 'Z' && state != 'X'; }
    bool stopped() const { return state == 'T' || state == 't'; }
};

std::optional<Entry> readEntry(qint64 pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2])
        return std::nullopt;
    char state = 0;
    long long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(close + 2, "%c %lld %lld %lld", &state, &ppid, &pgrp, &session) != 4)
        return std::nullopt;
    return Entry{pid, ppid, pgrp, session, state};
}

// Calls `visit` with every process /proc shows until it returns false; false when /proc cannot
// be read.
template <typename Visit>
bool forEachProcess(Visit&& visit) {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9')
            continue;
        char* end = nullptr;
        const long long pid = std::strtoll(name, &end, 10);
        if (*end != '\0')
            continue;
        if (const auto e = readEntry(pid); e && !visit(*e))
            break;
    }
    ::closedir(dir);
    return true;
}

// Whether a live process of the group shows in /proc; nothing when /proc cannot be read.
std::optional<bool> groupInProc(qint64 pgid) {
    bool found = false;
    if (!forEachProcess([&](const Entry& e) { return !(found = e.pgrp == pgid && e.live()); }))
        return std::nullopt;
    return found;
}

QMutex g_trackMutex;
QHash<qint64, qint64> g_tracked; // supervisor's pid to its child's (0 until known)
QSet<qint64> g_endedHere;        // supervisors killAndWait ended itself, until their handle asks

// The tracked supervisor of an id: the id itself, or the supervisor of the child it names.
std::optional<qint64> supervisorOf(qint64 id) {
    QMutexLocker lock(&g_trackMutex);
    if (g_tracked.contains(id))
        return id;
    for (auto it = g_tracked.cbegin(); it != g_tracked.cend(); ++it)
        if (it.value() == id)
            return it.key();
    return std::nullopt;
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
    const auto info = readEntry(pid);
    return !info || info->live();
}

bool processStopped(qint64 pid) {
    if (pid <= 0)
        return false;
    const auto info = readEntry(pid);
    return info && info->stopped();
}

bool isAlive(qint64 pgid) {
    if (!isValidGroup(pgid) || (::kill(-pid_t(pgid), 0) != 0 && errno == ESRCH))
        return false;
    // A killed member whose parent does not reap it stays a zombie in the group, and
    // kill(-pgid, 0) would still count it.
    return groupInProc(pgid).value_or(true);
}

namespace {

QString programFolder() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

std::optional<QString> g_supervisorOverride;

} // namespace

QString supervisorPath() {
    static const QString path = [] {
        const QString beside = programFolder() + QStringLiteral("/tessarvelon-supervisor");
        if (QFileInfo(beside).isExecutable())
            return beside;
        return QStringLiteral(TV_SUPERVISOR_BUILT);
    }();
    return g_supervisorOverride.value_or(path);
}

QString supervisorFolder() {
    if (g_supervisorOverride)
        return QFileInfo(*g_supervisorOverride).absolutePath();
    return programFolder();
}

void overrideSupervisorForTesting(const std::optional<QString>& path) { g_supervisorOverride = path; }

namespace {
std::atomic<bool> g_namespaces{true};
} // namespace

bool namespacesAllowed() { return g_namespaces.load(); }
void allowNamespacesForTesting(bool on) { g_namespaces = on; }

bool stopSupervised(qint64 supervisor, int graceMs) {
    if (supervisor <= 1 || supervisor == qint64(::getpid()))
        return false;
    sigval value{};
    value.sival_int = qMax(0, graceMs);
    return ::sigqueue(pid_t(supervisor), SIGTERM, value) == 0;
}

void track(qint64 supervisor, qint64 child) {
    if (supervisor <= 1)
        return;
    QMutexLocker lock(&g_trackMutex);
    // A new supervisor whose pid an earlier one had: what was noted of that one is not its.
    if (!g_tracked.contains(supervisor))
        g_endedHere.remove(supervisor);
    qint64& known = g_tracked[supervisor];
    if (child > 0)
        known = child;
}

void untrack(qint64 supervisor) {
    QMutexLocker lock(&g_trackMutex);
    g_tracked.remove(supervisor);
}

bool takeEndedHere(qint64 supervisor) {
    QMutexLocker lock(&g_trackMutex);
    return g_endedHere.remove(supervisor);
}

QList<qint64> tracked() {
    QMutexLocker lock(&g_trackMutex);
    return g_tracked.keys();
}

bool stopAllTracked(int graceMs, int killWaitMs) {
    const QList<qint64> supervisors = tracked();
    if (supervisors.isEmpty())
        return true;
    const bool gone = killAndWait(supervisors, graceMs, killWaitMs);
    for (qint64 s : supervisors)
        untrack(s);
    return gone;
}

namespace {

// The run's processes now: the supervisor and what is below it, and whatever is in the child's
// session or group (a session's and a group's id stay taken while one member lives, so they name
// nobody else), with everything below those.
QList<Entry> runMembers(qint64 supervisor, qint64 child) {
    QList<Entry> all;
    forEachProcess([&](const Entry& e) {
        all << e;
        return true;
    });
    const qint64 self = ::getpid();
    QSet<qint64> in;
    for (const Entry& e : std::as_const(all))
        if ((supervisor > 1 && e.pid == supervisor) || (child > 1 && (e.session == child || e.pgrp == child)))
            in.insert(e.pid);
    for (bool grew = true; grew;) {
        grew = false;
        for (const Entry& e : std::as_const(all))
            if (!in.contains(e.pid) && in.contains(e.ppid)) {
                in.insert(e.pid);
                grew = true;
            }
    }
    QList<Entry> out;
    for (const Entry& e : std::as_const(all))
        if (in.contains(e.pid) && e.pid != self && e.pid > 1 && e.live())
            out << e;
    return out;
}

} // namespace

bool endRun(qint64 supervisor, qint64 child) {
    if (supervisor == qint64(::getpid()) || child == qint64(::getpid()))
        return false;
    if (supervisor <= 1)
        supervisor = 0;
    if (supervisor == 0 && child <= 1)
        return true;
    // Walks are bounded: a member in uninterruptible sleep ends only when it leaves it.
    constexpr int kWalks = 500;
    for (int walk = 0; walk < kWalks; ++walk) {
        QList<Entry> members = runMembers(supervisor, child);
        if (members.isEmpty())
            return true;
        // Frozen first, walk after walk until one finds none running, so that nothing forks
        // past the kill.
        for (int freeze = 0; freeze < kWalks; ++freeze) {
            bool running = false;
            for (const Entry& m : std::as_const(members))
                if (!m.stopped()) {
                    ::kill(pid_t(m.pid), SIGSTOP);
                    running = true;
                }
            if (!running)
                break;
            members = runMembers(supervisor, child);
        }
        for (const Entry& m : std::as_const(members))
            ::kill(pid_t(m.pid), SIGKILL);
        QThread::usleep(200);
    }
    return runMembers(supervisor, child).isEmpty();
}

namespace {

std::optional<qint64> childOf(qint64 supervisor) {
    QMutexLocker lock(&g_trackMutex);
    const auto it = g_tracked.constFind(supervisor);
    if (it == g_tracked.cend())
        return std::nullopt;
    return it.value();
}

} // namespace

bool killAndWait(const QList<qint64>& ids, int graceMs, int killWaitMs) {
    QList<qint64> supervisors, groups;
    for (qint64 id : ids) {
        if (const auto s = supervisorOf(id)) {
            if (!supervisors.contains(*s))
                supervisors << *s;
        } else if (isValidGroup(id)) {
            groups << id;
        }
    }
    for (qint64 s : std::as_const(supervisors))
        stopSupervised(s, graceMs);
    for (qint64 g : std::as_const(groups))
        signal(g, SIGTERM);
    // A supervisor exits once nothing is below it; until its parent reaps it, it is a zombie.
    auto gone = [&] {
        for (qint64 s : std::as_const(supervisors))
            if (processAlive(s))
                return false;
        for (qint64 g : std::as_const(groups))
            if (isAlive(g))
                return false;
        return true;
    };
    const QDeadlineTimer grace(graceMs);
    const QDeadlineTimer end(qint64(graceMs) + killWaitMs);
    const QDeadlineTimer margin(qint64(graceMs) + qMin(kTakeoverMarginMs, killWaitMs / 2));
    QSet<qint64> takenOver;
    for (;;) {
        if (gone())
            return true;
        if (end.hasExpired())
            return false;
        if (grace.hasExpired()) {
            for (qint64 g : std::as_const(groups))
                signal(g, SIGKILL);
            // A supervisor still there after the grace is not ending its run: a stopped one never
            // will, one that runs is given a moment for its own SIGKILLs. Then we end the run.
            for (qint64 s : std::as_const(supervisors))
                if (!takenOver.contains(s) && processAlive(s) && (processStopped(s) || margin.hasExpired())) {
                    takenOver.insert(s);
                    {
                        QMutexLocker lock(&g_trackMutex);
                        g_endedHere.insert(s);
                    }
                    endRun(s, childOf(s).value_or(0));
                }
        }
        QThread::msleep(10);
    }
}

void becomeGroupLeader() {
    ::setsid();
    // Orphans of the child's descendants (a daemon's double fork) then stay below it while it
    // runs, so a group stop still finds them. The setting survives exec.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

} // namespace tv::ProcessGroup
