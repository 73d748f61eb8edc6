#pragma once

#include <QList>
#include <QtGlobal>

#include <functional>

class QObject;

namespace tv {

// Every child we start leads a process group and session of its own (its id is the child's pid),
// so a stop reaches what the child started too (npm → sh → node), not only the child itself.
//
// Descendants may leave that group (setsid, a daemon's double fork). The child is made the child
// subreaper of its own descendants, so while it runs every one of them stays below it; each walk
// of /proc records them. What outlives the child is reparented to the application (see
// becomeSubreaper): what was recorded, and what comes to us right after a member of the family
// died, stays part of the family, is ended with it and is reaped by its own pid.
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

// SIGTERM to the group and to every descendant of its leader, also those that left the group;
// then the family is walked again and again: what it starts meanwhile (a SIGTERM handler that
// forks a helper and exits) is recorded, and after graceMs SIGKILL goes to whatever of it is
// left, at each walk until nothing is. Never blocks; the walks run from the calling thread's
// event loop. The group stays tracked until it is gone.
void terminate(qint64 pgid, int graceMs = kStopGraceMs);

// The blocking form, for quit and background threads: SIGTERM to every group and its
// descendants, walks for up to graceMs while they go, then SIGKILL at each walk for up to
// killWaitMs more. True when all are gone.
bool killAndWait(const QList<qint64>& pgids, int graceMs = kStopGraceMs, int killWaitMs = 1000);
inline bool killAndWait(qint64 pgid, int graceMs = kStopGraceMs, int killWaitMs = 1000) {
    return killAndWait(QList<qint64>{pgid}, graceMs, killWaitMs);
}

// Walks /proc once: records the group's family as it is now, reaps what of it died and is ours,
// and tells whether anything of it (the leader too) is still alive. Cheap enough to call every
// second.
bool watch(qint64 pgid);

// Starts a child through `start`, which returns its pid (its group's id) or 0, and tracks its
// group from that moment: no walk of another family takes a child of ours for one of its
// strays. With `family`, what runs before the start is remembered, so that what comes to us
// later as the child's leftovers is told from what was ours before. Thread-safe.
qint64 startTracked(const std::function<qint64()>& start, bool family = false);

// The groups of children that may still be running (tracked from start until their child
// ended, or its whole family for a run that keeps it, or after a stop until they are gone).
// Thread-safe.
void track(qint64 pgid);
void untrack(qint64 pgid);
QList<qint64> tracked();

// At quit: killAndWait over every tracked group, so nothing we started outlives us.
bool stopAllTracked(int graceMs = kStopGraceMs, int killWaitMs = 1000);

// Sets up the calling process (a freshly forked child, before exec) as leader of a new session
// and process group, and as the child subreaper of its descendants. Only async-signal-safe calls.
void becomeGroupLeader();

// Makes this process the child subreaper of its descendants: one whose parent dies becomes our
// child rather than init's, so a stop or the quit still ends it and we reap it. Call it once,
// early in main.
bool becomeSubreaper();

// Reaps the zombies that came to us as subreaper from outside our runs: programs started
// detached (the desktop's xdg-open and what it launched) sit in a session of their own making,
// neither ours nor one a child of ours leads. Our own children (they lead their session, or
// share ours) are left to whoever waits for them. Returns how many were reaped.
int reapStrays();
// Calls reapStrays every intervalMs on the calling thread's event loop, for as long as
// `context` lives.
void reapStraysEvery(int intervalMs, QObject* context);

} // namespace ProcessGroup
} // namespace tv
