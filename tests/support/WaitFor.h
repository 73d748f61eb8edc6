#pragma once

#include <QObject>
#include <QSignalSpy>

#include <chrono>
#include <functional>

namespace tv::test {

// How long a test waits for an event it expects: far above what any loaded machine needs (CI
// shares its cores with other jobs), so that only an event that never comes ends a wait.
inline constexpr int kWaitMs = 60000;

// Runs the event loop until the condition holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWaitMs);

// Runs the event loop until the signal fires once (or the deadline passes).
template <typename Obj, typename Signal>
bool waitForSignal(const Obj* sender, Signal signal, int timeoutMs = kWaitMs) {
    QSignalSpy spy(sender, signal);
    return spy.count() > 0 || spy.wait(timeoutMs);
}

// Runs the event loop for the given time.
void spin(int ms);

// Runs the event loop until it has nothing left to do at once: every event already posted, every
// notifier already ready and every timer already due is handled, and what those bring about in
// turn. Nothing still to come (a child that has not yet exited, a timer not yet due) is waited for.
// For checks that something did not follow an event that has been seen.
void drainEvents();

// Runs the event loop until every precise timer of this thread that was started before the call
// with an interval of at most `interval` has fired (and what it brought about is handled): a timer
// of that interval started now is due after each of them, and timers fire in the order they are
// due, however late the thread gets to them. For checks that nothing followed such a timer.
bool waitOutTimers(std::chrono::milliseconds interval);

// Runs `call` on a thread of its own and waits for it to return. A call that is still blocked
// after kWaitMs makes this false, after `release` has been run to let it go (a FIFO opened for
// writing, say) so that the thread can be joined.
bool returnsWithoutBlocking(const std::function<void()>& call, const std::function<void()>& release = {});

} // namespace tv::test
