#pragma once

#include "ProcessRun.h"

#include <QObject>

#include <coroutine>

#include <deque>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tv {

// A child process's events for a coroutine to read one by one: `next()` gives the next event,
// and nothing once the stream has ended (then `error()` tells how). Events are queued as they
// come, and the reader resumes from the event loop, never inside the child's own signals.
// Destroying it stops a child that still runs (its whole process group). Main thread only.
class ProcessEvents : public QObject {
    Q_OBJECT
public:
    explicit ProcessEvents(std::unique_ptr<ProcessRun> run, QObject* parent = nullptr);
    ~ProcessEvents() override;

    ProcessRun* run() const { return m_run.get(); }
    QCoro::Task<std::optional<ProcEvent>> next();
    bool isEnded() const { return m_ended && m_queue.empty(); }
    const std::optional<ProviderError>& error() const { return m_error; }

private:
    // Resumes the reader from the event loop. A hand-made awaiter, since a signal awaited with
    // qCoro and emitted twice before the reader runs resumes a coroutine that is gone.
    struct Arrival {
        ProcessEvents* q;
        bool await_ready() const noexcept { return !q->m_queue.empty() || q->m_ended; }
        void await_suspend(std::coroutine_handle<> h) noexcept { q->m_reader = h; }
        void await_resume() const noexcept {}
    };
    void wake();

    std::coroutine_handle<> m_reader;
    bool m_wakeQueued = false;

    std::unique_ptr<ProcessRun> m_run;
    std::deque<ProcEvent> m_queue;
    bool m_ended = false;
    std::optional<ProviderError> m_error;
};

} // namespace tv
