/*
 * Implements the token's one-shot cancel, the Registration bookkeeping and a cancellable wait.
 * Cancel empties the callback list before running it, a Registration removes its own entry by id,
 * and the sleep resumes on a single latch that whichever of the timer or the stop comes first
 * opens.
 */
#include "CancelToken.h"

#include "Latch.h"

#include <QThread>
#include <QTimer>

namespace tv {

void CancelToken::cancel() {
    if (m_cancelled)
        return;
    m_cancelled = true;
    // A callback may register or drop registrations; work on a copy.
    auto callbacks = std::exchange(m_callbacks, {});
    for (auto& [id, fn] : callbacks)
        fn();
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> fn) {
    if (m_cancelled) {
        fn();
        return {};
    }
    const quint64 id = m_nextId++;
    m_callbacks.emplace_back(id, std::move(fn));
    // The weak pointer lets a Registration outlive its token; reset then finds nothing to remove.
    return Registration(weak_from_this(), id);
}

void CancelToken::remove(quint64 id) {
    std::erase_if(m_callbacks, [id](const auto& entry) { return entry.first == id; });
}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Drops this registration's own callback before taking over the other's.
        reset();
        m_token = std::exchange(other.m_token, {});
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancelToken::Registration::reset() {
    if (auto token = m_token.lock())
        token->remove(m_id);
    m_token.reset();
    m_id = 0;
}

QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancelTokenPtr token) {
    if (token && token->isCancelled())
        co_return false;
    // Shared, since the cancel callback keeps its own copy of the latch.
    auto latch = std::make_shared<Latch>();
    QTimer timer;
    timer.setSingleShot(true);
    // Waits of a given length (self-heal rounds): a coarse timer may end them 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, latch.get(), &Latch::open);
    CancelToken::Registration reg;
    if (token)
        reg = token->onCancel([latch] { latch->open(); });
    timer.start(duration);
    co_await latch->wait();
    // False whenever the token is cancelled by the time the wait resumes, even when the timer
    // opened the latch.
    co_return !(token && token->isCancelled());
}

} // namespace tv
