#pragma once

#include "StreamEvent.h"
#include "StreamFailure.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tv {

// One answer stream in flight: a handle on the main thread that emits `event` for every
// StreamEvent, in order, and then exactly one `finished`. After `finished`, result() holds how it
// ended: nothing for a normal end, else the failure.
//
// Nothing is ever emitted from inside the call that created the handle or from inside cancel():
// `finished` always comes from the event loop, so a consumer may connect after creating the
// stream, and may destroy the handle (or deleteLater it) as soon as `finished` has arrived.
// Destroying a handle that has not finished stops its work without emitting anything.
//
// From a coroutine:
//     connect(stream, &ProviderStream::event, this, ...);
//     const std::optional<StreamFailure> failure = co_await stream->wait();
class ProviderStream : public QObject {
    Q_OBJECT
public:
    ~ProviderStream() override;

    // True once `finished` has been emitted.
    bool isFinished() const { return m_finished; }
    // True once the end is decided (from then on no event is emitted); `finished` may still be
    // on its way.
    bool hasEnded() const { return m_ended; }
    const std::optional<StreamFailure>& result() const { return m_result; }
    // True once a `delta` has been emitted: the user has seen part of an answer.
    bool sentText() const { return m_sentText; }

    // Resumes when the stream has finished (at once if it already has) with its result.
    QCoro::Task<std::optional<StreamFailure>> wait();

public Q_SLOTS:
    // Stops the stream: its HTTP reply is aborted (the socket closes) and it finishes with
    // ProviderError::cancelled. Does nothing once the end is decided, so it may be called any
    // number of times.
    void cancel();

Q_SIGNALS:
    void event(const tv::StreamEvent& event);
    void finished();

protected:
    explicit ProviderStream(QObject* parent = nullptr);

    // Emits an event unless the end is decided.
    void emitEvent(const StreamEvent& event);
    // Decides the end (the first call wins): stops the work through stopWork(), then emits
    // `finished` from the event loop.
    void finish(std::optional<StreamFailure> result);
    // Releases whatever the stream is waiting on (replies, timers, inner streams) without
    // emitting anything. Called once, when the end is decided.
    virtual void stopWork() = 0;

private:
    std::optional<StreamFailure> m_result;
    bool m_ended = false;
    bool m_finished = false;
    bool m_sentText = false;
};

} // namespace tv
