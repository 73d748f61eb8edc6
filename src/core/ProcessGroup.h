#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace tv {

// Every child a ProcessRun starts runs below a supervisor of its own (the helper
// tessarvelon-supervisor, src/supervisor): the child subreaper of that run only. What the run
// starts and leaves behind (a setsid server, a daemon's double fork) stays below it; on a stop
// it ends everything below it, walk after walk, until nothing is left, and then exits. It also
// ends its run when the application ends. The application itself is nobody's subreaper: what
// the desktop opens for the user is never ours and never stopped by us.
//
// The child leads a process group and session of its own (its id is the child's pid).
namespace ProcessGroup {

// The grace between SIGTERM and SIGKILL when a run is stopped.
inline constexpr int kStopGraceMs = 3000;

// Sends a signal to every process of the group. Refuses ids that cannot be a child's own group
// (0, 1, negative, or this process's group), so a bad id never signals anything else.
bool signal(qint64 pgid, int sig);

// Whether some process of the group is still alive (zombies waiting to be reaped don't count).
bool isAlive(qint64 pgid);
// Whether one process runs (a zombie waiting to be reaped counts as gone).
bool processAlive(qint64 pid);

// The supervisor's executable: beside the running program, else the one this build made.
QString supervisorPath();

// Asks a supervisor to stop its run, with `graceMs` between the SIGTERM and the SIGKILL; a later
// ask can shorten a stop under way. Never blocks: the supervisor exits once nothing is below it.
bool stopSupervised(qint64 supervisor, int graceMs = kStopGraceMs);

// The supervisors that may still be running, each with its child's pid once known: from the
// start until their end was seen. Thread-safe.
void track(qint64 supervisor, qint64 child = 0);
void untrack(qint64 supervisor);
QList<qint64> tracked();

// The blocking stop, for quit and tests: each id is a tracked supervisor or its child, whose run
// is stopped with this grace, or else a group of its own that gets SIGTERM and after graceMs
// SIGKILL. Waits for up to graceMs + killWaitMs; true when all are gone.
bool killAndWait(const QList<qint64>& ids, int graceMs = kStopGraceMs, int killWaitMs = 1000);
inline bool killAndWait(qint64 id, int graceMs = kStopGraceMs, int killWaitMs = 1000) {
    return killAndWait(QList<qint64>{id}, graceMs, killWaitMs);
}

// At quit: killAndWait over every tracked supervisor, so nothing we started outlives us.
bool stopAllTracked(int graceMs = kStopGraceMs, int killWaitMs = 1000);

// Sets up the calling process (a freshly forked child, before exec) as leader of a new session
// and process group, and as the child subreaper of its descendants. Only async-signal-safe calls.
void becomeGroupLeader();

} // namespace ProcessGroup
} // namespace tv
