#include "TaskHandle.h"

#include <qcoro/qcorosignal.h>

namespace tv {

void TaskHandle::markFinished() {
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished();
}

QCoro::Task<> TaskHandle::waitFinished() {
    if (m_finished)
        co_return;
    co_await qCoro(this, &TaskHandle::finished);
}

} // namespace tv
