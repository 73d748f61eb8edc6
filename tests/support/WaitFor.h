#pragma once

#include <QObject>
#include <QSignalSpy>

#include <functional>

namespace tv::test {

// Runs the event loop until the condition holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// Runs the event loop until the signal fires once (or the deadline passes).
template <typename Obj, typename Signal>
bool waitForSignal(const Obj* sender, Signal signal, int timeoutMs = 5000) {
    QSignalSpy spy(sender, signal);
    return spy.count() > 0 || spy.wait(timeoutMs);
}

// Runs the event loop for the given time.
void spin(int ms);

} // namespace tv::test
