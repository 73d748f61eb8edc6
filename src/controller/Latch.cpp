#include "Latch.h"

#include <qcoro/qcorosignal.h>

namespace tv {

void Latch::open() {
    if (m_open)
        return;
    m_open = true;
    // Waiters resume from the event loop, never inside the caller of open(): a stop that opens
    // several latches finishes its own work before any waiting coroutine runs on.
    QMetaObject::invokeMethod(this, &Latch::opened, Qt::QueuedConnection);
}

QCoro::Task<> Latch::wait() {
    if (m_open)
        co_return;
    co_await qCoro(this, &Latch::opened);
}

} // namespace tv
