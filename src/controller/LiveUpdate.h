#pragma once

#include <QtGlobal>

#include <functional>

namespace tv {

// Spacing of the re-posts of a streaming answer. Every re-post replaces a message in the
// observable list and reaches the history store, so a fast stream must not re-post on every
// piece; the final post shows the whole text anyway.
class LiveUpdate {
public:
    // A monotonic clock in milliseconds; tests pass their own.
    using Clock = std::function<qint64()>;
    static constexpr qint64 kIntervalMs = 5000;

    static Clock steadyClock();

    explicit LiveUpdate(Clock clock = steadyClock());

    // Starts the spacing afresh (when the route is chosen).
    void restart();
    // Whether a re-post is due now; when it is, the spacing starts again from now.
    bool due();

private:
    Clock m_clock;
    qint64 m_last = 0;
};

} // namespace tv
