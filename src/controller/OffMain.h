#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace tv {

// The pool for blocking work that the user is waiting for (walks, checkpoints, restores).
QThreadPool* userPool();
// The pool for background work nobody waits for (warming the login-shell values).
QThreadPool* utilityPool();

// Runs a blocking closure on the user pool and resumes the awaiting coroutine on its own
// thread with the value. The closure must capture values only, never the controller: it may
// run after the controller has moved on, and it must not touch main-thread state.
// Name the closure first (`auto job = [...]; co_await offMain(std::move(job));`): g++ 12 destroys
// a capturing lambda temporary twice when it is written inside the co_await expression.
template <typename F>
auto offMain(F work) -> QCoro::Task<std::invoke_result_t<F>> {
    co_return co_await QtConcurrent::run(userPool(), std::move(work));
}

// Starts a closure on the utility pool without waiting for it.
template <typename F>
void runInBackground(F work) {
    utilityPool()->start(std::move(work));
}

// Blocks until both pools are empty (quit and tests).
void waitForBackgroundWork();

} // namespace tv
