#pragma once

#include <QList>

#include <utility>

namespace tv::test {

// Readers of /proc/<pid>/stat, for tests that check what a stop leaves behind.

// The session of every live process (zombies left out).
QList<qint64> liveSessions();

// The state letter and parent of one process; '-' once it is gone.
std::pair<char, qint64> stateOf(qint64 pid);

// None of the processes is left in /proc, and no live process is in a session of one of them.
bool goneWithTheirSessions(const QList<qint64>& pids);

} // namespace tv::test
