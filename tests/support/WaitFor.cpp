/*
 * Runs the calling thread's Qt event loop in bounded steps. waitFor polls a condition, spin lets
 * time pass, and drainEvents handles only what is ready now. waitOutTimers pairs a marker timer
 * with drainEvents, and returnsWithoutBlocking times a call on a worker thread with waitFor.
 */
#include "WaitFor.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace tv::test {

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        // One last check, so a condition met during the final step still counts.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects given to deleteLater are deleted here between checks, because processEvents
        // alone does not carry out those deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void drainEvents() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Bounded by rounds, not time: a timer of interval 0 would otherwise keep it going for ever.
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // processEvents returns false once nothing was handled, which ends the drain. With no
        // dispatcher, it stops after one round of posted events.
        if (!(dispatcher ? dispatcher->processEvents(QEventLoop::AllEvents) : false))
            return;
    }
}

bool waitOutTimers(std::chrono::milliseconds interval) {
    QObject scope;
    bool due = false;
    // The timer belongs to `scope`, so it is cancelled on return and cannot write to `due` after a
    // timeout.
    QTimer::singleShot(interval, Qt::PreciseTimer, &scope, [&due] { due = true; });
    // The wait allows the interval plus kWaitMs, for example 500 ms gives 60500 ms.
    if (!waitFor([&due] { return due; }, int(interval.count()) + kWaitMs))
        return false;
    drainEvents();
    return true;
}

bool returnsWithoutBlocking(const std::function<void()>& call, const std::function<void()>& release) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        call();
        returned = true;
    });
    const bool inTime = waitFor([&] { return returned.load(); });
    // A call may block again after it was let go once (a second open of the same FIFO).
    while (!returned) {
        if (release)
            release();
        QThread::msleep(10);
    }
    worker.join();
    return inTime;
}

} // namespace tv::test
