#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tv {

// Every child a ProcessRun starts runs below a supervisor of its own (the helper
// tessarvelon-supervisor, src/supervisor): the child subreaper of that run only. What the run
// starts and leaves behind (a setsid server, a daemon's double fork) stays below it; on a stop
// it ends everything below it, walk after walk, until nothing is left, and then exits. It also
// ends its run when the application ends. The application itself is nobody's subreaper: what
// the desktop opens for the user is never ours and never stopped by us.
//
// The child leads a process group and session of its own (its id is the child's pid). Where the
// system lets this user make namespaces (as root, or through a user namespace of their own, as
// on Debian by default), the supervisor holds the run in a PID namespace of its own: the kernel
// ends every process of it when its first process, the supervisor's helper, ends, and that
// helper ends with the supervisor, which ends with the application. Elsewhere the supervisor
// walks /proc for what is below it, as described above.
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
// Whether one process is stopped (by SIGSTOP, say), so that it does nothing until continued.
bool processStopped(qint64 pid);

// How long after the grace of a stop a supervisor that is still there, but not stopped, is
// given before its run is ended without it: its own SIGKILLs are then under way.
inline constexpr int kTakeoverMarginMs = 1000;

// The supervisor's executable: beside the running program, else the one this build made.
QString supervisorPath();
// The folder a missing supervisor was looked for in first: the running program's own.
QString supervisorFolder();
// For tests: the supervisor's path as if it were this one; nothing puts the real one back.
void overrideSupervisorForTesting(const std::optional<QString>& path);

// Whether runs started from now on are held in a namespace of their own where the system allows
// it (the default); tests turn it off to see the walking supervisor alone.
bool namespacesAllowed();
void allowNamespacesForTesting(bool on);

// Ends a run without its supervisor's help, for a supervisor that is gone, frozen or late:
// everything below the supervisor (while it lives) and everything in the child's session or
// process group is frozen (SIGSTOP, walking /proc until a walk finds none running) and killed,
// the supervisor with it, walk after walk until a walk finds nothing left. `child` is the pid
// the supervisor reported (0 when none was); `supervisor` is 0 once it has been reaped (its pid
// may then be another process's). Blocks for as long as that takes, as a rule a few
// milliseconds; true when nothing is left.
bool endRun(qint64 supervisor, qint64 child);

// Asks a supervisor to stop its run, with `graceMs` between the SIGTERM and the SIGKILL; a later
// ask can shorten a stop under way. Never blocks: the supervisor exits once nothing is below it.
bool stopSupervised(qint64 supervisor, int graceMs = kStopGraceMs);

// The supervisors that may still be running, each with its child's pid once known: from the
// start until their end was seen. Thread-safe.
void track(qint64 supervisor, qint64 child = 0);
void untrack(qint64 supervisor);
QList<qint64> tracked();
// Whether killAndWait ended this supervisor itself (so its death says nothing of anyone outside);
// asking forgets it.
bool takeEndedHere(qint64 supervisor);

// The blocking stop, for quit and tests: each id is a tracked supervisor or its child, whose run
// is stopped with this grace, or else a group of its own that gets SIGTERM and after graceMs
// SIGKILL. A supervisor that has not ended its run when the grace is over has it ended by endRun:
// at once when it is stopped, else kTakeoverMarginMs (at most half of killWaitMs) later. Waits
// for up to graceMs + killWaitMs; true when all are gone.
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
