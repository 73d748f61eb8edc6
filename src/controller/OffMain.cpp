#include "OffMain.h"

#include <QCoreApplication>
#include <QThread>

namespace tv {

QThreadPool* userPool() {
    // Not Qt's global pool: the raster paint engine splits large fills over that one and waits
    // for them on the main thread, so a long job of ours there would stall painting (on a
    // machine with one or two cores, every free thread of it is soon taken).
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        // Drained when the application ends, as Qt drains its global pool.
        qAddPostRoutine([] { pool->waitForDone(); });
        return p;
    }();
    return pool;
}

QThreadPool* utilityPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

void waitForBackgroundWork() {
    userPool()->waitForDone();
    utilityPool()->waitForDone();
}

} // namespace tv
