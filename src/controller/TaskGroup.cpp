#include "TaskGroup.h"

#include <qcoro/qcorosignal.h>

namespace tv {

void TaskGroup::cancelAll() {
    const auto handles = m_handles;
    for (const auto& h : handles)
        h->cancel();
}

QCoro::Task<> TaskGroup::drained() {
    while (m_live > 0)
        co_await qCoro(this, &TaskGroup::idle);
}

void TaskGroup::finishOne(const TaskHandlePtr& handle) {
    if (handle)
        m_handles.removeOne(handle);
    if (--m_live == 0)
        Q_EMIT idle();
}

} // namespace tv
