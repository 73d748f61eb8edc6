#pragma once

#include <QObject>
#include <QSignalSpy>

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

} // namespace tv::test
