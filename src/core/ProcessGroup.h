#pragma once

#include <QList>
#include <QtGlobal>

namespace tv {

// Every child we start leads a process group of its own (its id is the child's pid), so a stop
// reaches what the child started too (npm → sh → node), not only the child itself.
namespace ProcessGroup {

// The grace between SIGTERM and SIGKILL when a child is stopped.
inline constexpr int kStopGraceMs = 3000;

// Sends a signal to every process of the group. Refuses ids that cannot be a child's own group
// (0, 1, negative, or this process's group), so a bad id never signals anything else.
bool signal(qint64 pgid, int sig);

// Whether some process of the group is still alive (zombies waiting to be reaped don't count).
bool isAlive(qint64 pgid);
// Whether one process runs (a zombie waiting to be reaped counts as gone).
bool processAlive(qint64 pid);

// SIGTERM to the group now, SIGKILL after graceMs unless it is gone by then. Never blocks; the
// SIGKILL runs from the calling thread's event loop. The group stays tracked until then.
void terminate(qint64 pgid, int graceMs = kStopGraceMs);

// The blocking form, for quit and background threads: SIGTERM to every group, wait up to
// graceMs for them to go, SIGKILL to the rest, wait up to killWaitMs more. True when all are gone.
bool killAndWait(const QList<qint64>& pgids, int graceMs = kStopGraceMs, int killWaitMs = 1000);
inline bool killAndWait(qint64 pgid, int graceMs = kStopGraceMs, int killWaitMs = 1000) {
    return killAndWait(QList<qint64>{pgid}, graceMs, killWaitMs);
}

// The groups of children that may still be running (tracked from start until their child
// ended or, after a stop, until the SIGKILL is due). Thread-safe.
void track(qint64 pgid);
void untrack(qint64 pgid);
QList<qint64> tracked();

// At quit: killAndWait over every tracked group, so nothing we started outlives us.
bool stopAllTracked(int graceMs = kStopGraceMs, int killWaitMs = 1000);

// Sets up the calling process (a freshly forked child, before exec) as leader of a new session
// and process group. Only async-signal-safe calls.
void becomeGroupLeader();

} // namespace ProcessGroup
} // namespace tv
