#pragma once

// A time limit around an asynchronous operation, so that a probe or a login never hangs.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace tv {

// An operation for withTimeout: started with the callback that takes its value, it returns the
// function that cancels it. A call of the callback after the cancel is ignored.
template <typename T>
using TimedOperation = std::function<std::function<void()>(std::function<void(T)> yield)>;

// Starts `operation` and calls `done` exactly once: with the operation's value when it comes
// within `limitMs` (even when it equals `fallback`), else with `fallback` right after the
// operation was cancelled. The timer lives on `context`'s thread; destroying `context` stops it.
// The returned function abandons the whole thing: the operation is cancelled and `done` is never
// called.
template <typename T>
std::function<void()> withTimeout(QObject* context, int limitMs, T fallback, TimedOperation<T> operation,
                                  std::function<void(T)> done) {
    struct State {
        bool over = false;
        std::function<void()> cancel;
        QPointer<QTimer> timer;
        void close() {
            over = true;
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        }
    };
    auto state = std::make_shared<State>();
    state->timer = new QTimer(context);
    state->timer->setSingleShot(true);
    // A coarse timer may fire 5 % early, which would cut an 8 s check at 7.6 s.
    state->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(state->timer, &QTimer::timeout, context, [state, fallback, done] {
        if (state->over)
            return;
        state->close();
        if (state->cancel)
            state->cancel();
        done(fallback);
    });
    state->timer->start(limitMs);
    auto cancel = operation([state, done](T value) {
        if (state->over)
            return;
        state->close();
        done(std::move(value));
    });
    if (state->over)
        return [] {};
    state->cancel = std::move(cancel);
    return [state] {
        if (state->over)
            return;
        state->close();
        if (state->cancel)
            state->cancel();
    };
}

} // namespace tv
