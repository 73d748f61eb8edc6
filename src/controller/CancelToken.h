#pragma once

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tv {

class CancelToken;
using CancelTokenPtr = std::shared_ptr<CancelToken>;

// The stop request of one piece of long work (a pane's conversation, the collab run, a project
// run). Coroutines cannot be cancelled from outside, so the work registers what it is waiting
// on (a provider stream, a child process, a timer) and cancelling the token cancels that; the
// awaited thing then finishes as "cancelled" and the work unwinds. Main thread only.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
public:
    static CancelTokenPtr create() { return CancelTokenPtr(new CancelToken); }

    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    bool isCancelled() const { return m_cancelled; }

    // Idempotent. Runs every registered callback once, in registration order.
    void cancel();

    // Keeps a callback registered for as long as it lives. Destroy it once the awaited thing
    // has finished, so that a later stop does not reach an object that is gone.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept { *this = std::move(other); }
        Registration& operator=(Registration&& other) noexcept;
        ~Registration() { reset(); }
        void reset();

    private:
        friend class CancelToken;
        Registration(std::weak_ptr<CancelToken> token, quint64 id) : m_token(std::move(token)), m_id(id) {}
        std::weak_ptr<CancelToken> m_token;
        quint64 m_id = 0;
    };

    // Registers `fn` to run when the token is cancelled; runs it at once when it already is.
    [[nodiscard]] Registration onCancel(std::function<void()> fn);

    // Registers a handle object with a cancel() operation. The handle may be deleted meanwhile.
    template <typename Handle>
    [[nodiscard]] Registration cancels(Handle* handle) {
        QPointer<Handle> guard(handle);
        return onCancel([guard] {
            if (guard)
                guard->cancel();
        });
    }

private:
    CancelToken() = default;
    void remove(quint64 id);

    bool m_cancelled = false;
    quint64 m_nextId = 1;
    std::vector<std::pair<quint64, std::function<void()>>> m_callbacks;
};

// Waits for the given time or until the token is cancelled, whichever comes first.
// Returns true when the full time passed, false when the wait was cut short by a stop.
QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancelTokenPtr token);

} // namespace tv
