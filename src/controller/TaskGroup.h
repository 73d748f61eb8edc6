#pragma once

#include "Latch.h"
#include "Log.h"
#include "ScopeGuard.h"
#include "TaskHandle.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace tv {

namespace detail {
template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
// Where tracked work leaves its value for the caller; void work leaves none.
template <typename T>
struct TrackedSlot {
    std::optional<T> value;
    Latch done;
};
template <>
struct TrackedSlot<void> {
    Latch done;
};
} // namespace detail

// Starts work "after the current call returns", as a queued call on the main thread, and
// keeps count of what is still running, so that a shutdown (and a test) can wait until nothing
// is left. An exception that escapes a task is logged, never lost silently.
class TaskGroup : public QObject {
    Q_OBJECT
public:
    explicit TaskGroup(QObject* parent = nullptr) : QObject(parent) {}

    // `fn` is a callable returning QCoro::Task<>; it runs from the event loop, not inside spawn.
    template <typename F>
    void spawn(F fn) {
        static_assert(std::is_invocable_r_v<QCoro::Task<>, F&>, "spawn takes a callable returning QCoro::Task<>");
        ++m_live;
        QMetaObject::invokeMethod(
            this, [this, fn = std::move(fn)]() mutable { run(std::move(fn), {}); }, Qt::QueuedConnection);
    }

    // Like spawn, for work that can be stopped: `fn` receives the handle's token. The handle is
    // returned at once (before the work starts) and is marked finished on every exit path.
    template <typename F>
    TaskHandlePtr spawnCancellable(F fn, CancelTokenPtr token = CancelToken::create()) {
        static_assert(std::is_invocable_r_v<QCoro::Task<>, F&, CancelTokenPtr>,
                      "spawnCancellable takes a callable (CancelTokenPtr) returning QCoro::Task<>");
        auto handle = std::make_shared<TaskHandle>(std::move(token));
        if (m_closed) {
            handle->cancel();
            handle->markFinished();
            return handle;
        }
        m_handles.append(handle);
        ++m_live;
        QMetaObject::invokeMethod(
            this,
            [this, handle, fn = std::move(fn)]() mutable {
                auto bound = [fn = std::move(fn), token = handle->token()]() mutable { return fn(token); };
                run(std::move(bound), handle);
            },
            Qt::QueuedConnection);
        return handle;
    }

    // Work that a caller awaits (a rollback, an export, a tidy): `fn` receives a token and
    // returns a QCoro::Task<T>. It starts at once, inside this call, counts as a task of the
    // group until it ends, and cancelAll() stops it through its token. The caller's wait
    // resumes on state of its own, never on the group or its owner, so the owner may be gone by
    // then. A closed group starts nothing and the caller gets an empty value.
    template <typename F>
    auto track(F fn) -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<F&, CancelTokenPtr>>::type> {
        using T = typename detail::TaskValue<std::invoke_result_t<F&, CancelTokenPtr>>::type;
        auto slot = std::make_shared<detail::TrackedSlot<T>>();
        if (!m_closed) {
            auto handle = std::make_shared<TaskHandle>();
            m_handles.append(handle);
            ++m_live;
            auto body = [fn = std::move(fn), token = handle->token(), slot]() mutable -> QCoro::Task<> {
                auto open = ScopeGuard([slot] { slot->done.open(); });
                if constexpr (std::is_void_v<T>)
                    co_await fn(token);
                else
                    slot->value = co_await fn(token);
            };
            run(std::move(body), handle);
            co_await slot->done.wait();
        }
        if constexpr (!std::is_void_v<T>)
            co_return std::move(slot->value).value_or(T{});
    }

    // From now on no new cancellable or tracked work starts (the owner is shutting down); what
    // runs goes on, and spawn() still hands work off.
    void close() { m_closed = true; }

    // Tasks spawned and not yet finished (including those not yet started).
    int live() const { return m_live; }
    // Cancels every cancellable task that is still running.
    void cancelAll();
    // Resumes once no task of the group is left.
    QCoro::Task<> drained();

Q_SIGNALS:
    void idle();

private:
    template <typename F>
    QCoro::Task<> run(F fn, TaskHandlePtr handle) {
        // The guard holds the group weakly: a task may outlive a group destroyed during quit.
        QPointer<TaskGroup> self(this);
        auto done = ScopeGuard([self, handle] {
            if (handle)
                handle->markFinished();
            if (self)
                self->finishOne(handle);
        });
        try {
            co_await fn();
        } catch (const std::exception& e) {
            Log::event(QStringLiteral("controller.task.error"), {{QStringLiteral("err"), QString::fromUtf8(e.what())}});
        } catch (...) {
            Log::event(QStringLiteral("controller.task.error"), {{QStringLiteral("err"), QStringLiteral("unknown")}});
        }
    }

    void finishOne(const TaskHandlePtr& handle);

    int m_live = 0;
    bool m_closed = false;
    QList<TaskHandlePtr> m_handles;
};

} // namespace tv
