#include "LiveUpdate.h"

#include <chrono>

namespace tv {

LiveUpdate::Clock LiveUpdate::steadyClock() {
    return [] {
        using namespace std::chrono;
        return qint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

LiveUpdate::LiveUpdate(Clock clock) : m_clock(clock ? std::move(clock) : steadyClock()) { restart(); }

void LiveUpdate::restart() { m_last = m_clock(); }

bool LiveUpdate::due() {
    const qint64 now = m_clock();
    if (now - m_last < kIntervalMs)
        return false;
    m_last = now;
    return true;
}

} // namespace tv
