#pragma once

// What every benchmark program shares: the rounds option, the median of a round's samples, a meter
// of the event loop's stalls and the jitter of an idle loop, the main thread's processor time,
// waiting on the event loop for a condition or a while, a figure of /proc/self/status, and the start of a reference tool with its output
// discarded.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

extern char** environ;

namespace tv::bench {

// "--rounds N" anywhere among the arguments, at least 1; `fallback` without it.
inline int roundsArg(int argc, char** argv, int fallback) {
    int rounds = fallback;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, QByteArray(argv[i + 1]).toInt());
    return rounds;
}

// The middle sample (the upper one of an even count); `whenEmpty` without samples.
inline double median(std::vector<double> v, double whenEmpty = -1) {
    if (v.empty())
        return whenEmpty;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The longest gap between two turns of this thread's event loop, seen by a 1 ms precise timer: a
// gap beyond the timer's interval is time the thread was busy (or the machine did not run it).
class StallMeter : public QObject {
public:
    StallMeter() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    // Starts measuring from now, with nothing seen yet.
    void start() {
        m_timer.start();
        restart();
    }
    // Forgets what it has seen and measures on from now; returns that moment on its clock.
    qint64 restart() {
        m_longest = 0;
        m_last = m_clock.nsecsElapsed();
        return m_last;
    }
    // Nanoseconds on the meter's clock, for marks taken along with it.
    qint64 nsecsElapsed() const { return m_clock.nsecsElapsed(); }
    // The longest gap between two turns so far, in ms.
    double longestMs() const { return static_cast<double>(m_longest) / 1e6; }
    // Stops it and returns the longest gap in ms, the one from the last turn to now included.
    double stop() {
        m_timer.stop();
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        return longestMs();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The longest time an idle event loop of this thread went without turning beyond its 1 ms timer,
// over `forMs`: what the machine itself (load, scheduling) adds to any stall measured in the same
// run. Needs the application object.
inline double idleJitterMs(int forMs = 1000) {
    StallMeter meter;
    QEventLoop loop;
    QTimer::singleShot(forMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    meter.start();
    loop.exec();
    return std::max(0.0, meter.longestMs() - 1.0);
}

// This thread's processor time in ms: what it did, whatever else the machine was doing.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Runs the event loop without spinning for `forMs`.
inline void idleFor(int forMs) {
    QEventLoop loop;
    QTimer::singleShot(forMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// This thread's time spent on `change` and on everything it set off (layout, paint) within
// `settleMs`, less what the same wait costs without it.
inline double mainThreadMs(const std::function<void()>& change, int settleMs) {
    const double idle0 = threadCpuMs();
    idleFor(settleMs);
    const double idleCost = threadCpuMs() - idle0;
    const double t0 = threadCpuMs();
    change();
    idleFor(settleMs);
    return std::max(0.0, threadCpuMs() - t0 - idleCost);
}

// Turns the event loop until `condition` holds (true) or `timeoutMs` has passed without it (false).
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The number of a "<key>: N kB" line of /proc/self/status (VmRSS, VmHWM), in kB; -1 without it.
inline qint64 procStatusKb(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A command with its standard output and error sent to /dev/null (and, given `cwd`, run in that
// folder), ready to be started: everything is prepared beforehand, so a clock started just before
// start() counts the tool alone.
class QuietCommand {
public:
    explicit QuietCommand(const QStringList& argv, const QString& cwd = {}) : m_dir(cwd.toLocal8Bit()) {
        for (const QString& a : argv)
            m_bytes.push_back(a.toLocal8Bit());
        for (QByteArray& b : m_bytes)
            m_args.push_back(b.data());
        m_args.push_back(nullptr);
        posix_spawn_file_actions_init(&m_actions);
        posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&m_actions, 2, "/dev/null", O_WRONLY, 0);
        if (!cwd.isEmpty())
            posix_spawn_file_actions_addchdir_np(&m_actions, m_dir.constData());
        m_exe = QStandardPaths::findExecutable(argv.first()).toLocal8Bit();
    }
    ~QuietCommand() { posix_spawn_file_actions_destroy(&m_actions); }
    QuietCommand(const QuietCommand&) = delete;
    QuietCommand& operator=(const QuietCommand&) = delete;

    // The child's pid, or -1 when it could not be started.
    pid_t start() {
        pid_t pid = 0;
        if (posix_spawn(&pid, m_exe.constData(), &m_actions, nullptr, m_args.data(), environ) != 0)
            return -1;
        return pid;
    }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_args;
    QByteArray m_dir;
    QByteArray m_exe;
    posix_spawn_file_actions_t m_actions;
};

} // namespace tv::bench
