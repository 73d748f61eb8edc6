/*
 * Reads Linux /proc to tell which processes and sessions are still alive, so tests can check what
 * a stop leaves behind. statFields is the one parser of /proc/<pid>/stat, and liveSessions,
 * stateOf and goneWithTheirSessions are built on it. processesWithEnvironment and hostPid scan the
 * /proc directories the same way. Scripts print pids through pidWords, and hostPid maps each
 * printed line back to a pid this process sees, which the other readers can then take.
 */
#include "ProcStat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <optional>

#include <unistd.h>

namespace tv::test {

namespace {
// The fields after the command name ("state ppid pgrp session …"), or nothing if it cannot be read.
std::optional<QList<QByteArray>> statFields(const QString& statPath) {
    // A process that is gone, or whose stat cannot be opened, gives nullopt rather than an error.
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = f.readAll();
    // The command name sits in parentheses and may itself hold spaces or ')', so the split starts
    // two bytes past the last ')' to skip ") ". Field 0 is then the state, 1 the parent, 2 the
    // group and 3 the session.
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}
} // namespace

QList<qint64> liveSessions() {
    QList<qint64> out;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto fields = statFields(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        // Entries without a readable stat of at least four fields are skipped, and zombies (state
        // "Z") are left out.
        if (fields && fields->size() > 3 && (*fields)[0] != "Z")
            out << (*fields)[3].toLongLong();
    }
    return out;
}

std::pair<char, qint64> stateOf(qint64 pid) {
    const auto fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    // An unreadable or too short stat gives '-' with parent 0, which callers read as "gone".
    if (!fields || fields->size() < 2 || (*fields)[0].isEmpty())
        return {'-', 0};
    return {(*fields)[0][0], (*fields)[1].toLongLong()};
}

bool goneWithTheirSessions(const QList<qint64>& pids) {
    // A session id is the pid of the process that made it with setsid, so a pid found among the
    // live sessions means a descendant still holds that session even after the process itself left
    // /proc.
    const QList<qint64> sessions = liveSessions();
    for (qint64 pid : pids)
        if (QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)) || sessions.contains(pid))
            return false;
    return true;
}

QList<qint64> processesWithEnvironment(const QByteArray& entry) {
    QList<qint64> out;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/environ"));
        // An environ that cannot be opened, such as another user's, is passed over.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // Entries are NUL-separated, so `entry` must match one whole "NAME=value" item exactly.
        const QList<QByteArray> vars = f.readAll().split('\0');
        if (vars.contains(entry) && stateOf(pid).first != 'Z')
            out << pid;
    }
    return out;
}

QByteArray pidWords(const QByteArray& pid) { return pid + " $(readlink /proc/" + pid + "/ns/pid)"; }

qint64 hostPid(const QByteArray& line) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    // A missing or non-numeric first word gives 0.
    const qint64 inner = parts.value(0).toLongLong();
    if (inner <= 0)
        return 0;
    const QByteArray ns = parts.value(1);
    // With no namespace word the number is taken as a pid of this namespace, kept only while the
    // process exists.
    if (ns.isEmpty())
        return stateOf(inner).first == '-' ? 0 : inner;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        char target[64] = {};
        const QByteArray link = "/proc/" + name.toUtf8() + "/ns/pid";
        // readlink does not NUL-terminate, so exactly n bytes are compared with the printed link
        // text.
        const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
        if (n <= 0 || QByteArray(target, n) != ns)
            continue;
        QFile status(QStringLiteral("/proc/") + name + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& row : status.readAll().split('\n'))
            if (row.startsWith("NSpid:")) {
                const QList<QByteArray> ids = row.mid(6).simplified().split(' ');
                // NSpid lists the pid from the outermost namespace to the innermost, so its last
                // number is the one the script printed. For the line "7 pid:[…]" and a row "NSpid:
                // 4312 7", this returns 4312, the directory's own pid.
                if (ids.last().toLongLong() == inner && stateOf(pid).first != 'Z')
                    return pid;
            }
    }
    return 0;
}

QByteArray hopperPath() { return QByteArrayLiteral(TV_TEST_HOPPER); }

QByteArray groupLeaversScript() {
    // The second child comes from an inner sh that starts it and exits at once, so its parent is
    // gone. "$!" inside the single quotes is expanded by that inner sh. The third ignores SIGTERM
    // through trap and starts a new sleep every second.
    return "setsid sleep 300 >/dev/null 2>&1 &\n"
           "echo " +
           pidWords("$!") +
           "\n"
           "sh -c 'setsid sleep 300 >/dev/null 2>&1 & echo " +
           pidWords("$!") +
           "'\n"
           "setsid sh -c 'trap \"\" TERM; while :; do sleep 1; done' >/dev/null 2>&1 &\n"
           "echo " +
           pidWords("$!") +
           "\n"
           "echo ready\n"
           "wait\n";
}

} // namespace tv::test
