/*
 * Base of every answer stream: events pass through emitEvent until finish decides the end once,
 * stops the subclass's work and queues `finished`.
 */
#include "ProviderStream.h"

#include <qcoro/qcorosignal.h>

namespace tv {

ProviderStream::ProviderStream(QObject* parent) : QObject(parent) {}

ProviderStream::~ProviderStream() = default;

void ProviderStream::cancel() { finish(ProviderError::cancelled()); }

void ProviderStream::emitEvent(const StreamEvent& e) {
    if (m_ended)
        return;
    if (e.kind == StreamEvent::Kind::delta)
        m_sentText = true;
    Q_EMIT event(e);
}

void ProviderStream::finish(std::optional<StreamFailure> result) {
    if (m_ended)
        return;
    m_ended = true;
    m_result = std::move(result);
    stopWork();
    // Posted to this object, so `finished` never fires inside the caller's call; m_finished is set
    // only when it runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_finished = true;
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<StreamFailure>> ProviderStream::wait() {
    // Once `finished` has been emitted it never comes again, so this returns at once.
    if (!m_finished)
        co_await qCoro(this, &ProviderStream::finished);
    co_return m_result;
}

} // namespace tv
