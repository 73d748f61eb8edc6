#include "OffMain.h"

#include <QThread>

namespace tv {

QThreadPool* userPool() { return QThreadPool::globalInstance(); }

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
