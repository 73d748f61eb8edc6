#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace tv::test {

// Readers of /proc/<pid>/stat, and a script whose descendants leave its process group, for tests
// that check what a stop leaves behind.

// The session of every live process (zombies left out).
QList<qint64> liveSessions();

// The state letter and parent of one process; '-' once it is gone.
std::pair<char, qint64> stateOf(qint64 pid);

// None of the processes is left in /proc, and no live process is in a session of one of them.
bool goneWithTheirSessions(const QList<qint64>& pids);

// The live processes whose environment, as they were started, holds `entry` ("NAME=value"):
// everything a run started, whatever session or group it moved to, when the run's environment
// carries a mark of the test's own.
QList<qint64> processesWithEnvironment(const QByteArray& entry);

// A run may live in a PID namespace of its own, where the pids its scripts print are not the
// ones this process sees. A script prints "PID NAMESPACE" with pidWords; hostPid turns that
// line into the pid as seen here (a bare pid is taken as one of ours).
//   echo $(pidWords("$!"))   in a script
// Shell words that expand to the pid `pid` (a shell expression: "$$", "$!") and its namespace.
QByteArray pidWords(const QByteArray& pid);
// The pid as seen here of the process a pidWords line names; 0 when no live process is it.
qint64 hostPid(const QByteArray& line);
inline qint64 hostPid(const QString& line) { return hostPid(line.toUtf8()); }

// A program that moves to a new session as fast as it can (fork, the parent exits, the child calls
// setsid and does the same, for ever).
QByteArray hopperPath();

// A shell script body that prints the pids (pidWords lines) of three descendants that leave its process group,
// then "ready", and waits: one made with setsid, one by a double fork (its parent exits at once),
// and one in a session of its own that ignores SIGTERM and keeps starting children.
QByteArray groupLeaversScript();

} // namespace tv::test
