#pragma once

#include <QString>
#include <QtGlobal>

namespace tv {

// Why an answer ended that is not complete: the model reached its output limit or its context
// window, it declined, the service's content filter stopped it, the service paused it, the
// service was overloaded mid-answer, or the connection closed before the answer's end; the
// service reported an error mid-answer (its rate limit, or any other), or it ended the answer
// for a reason that is none of the documented ones.
enum class StopReason {
    none,
    outputLimit,
    refusal,
    contentFilter,
    contextWindow,
    paused,
    overloaded,
    connectionClosed,
    rateLimited,
    serviceError,
    serviceStopped,
};

// One event of an answer stream. The answer is the concatenation of the `delta` texts in order;
// `status` is a notice for the user and never part of the answer; a later `usage` replaces an
// earlier one; `stop`, sent just before a normal end, says the model did not finish the answer.
struct StreamEvent {
    enum class Kind { delta, status, usage, stop };

    Kind kind = Kind::delta;
    QString text;                         // delta, status
    qint64 input = 0;                     // usage: prompt tokens
    qint64 output = 0;                    // usage: answer tokens
    StopReason reason = StopReason::none; // stop

    static StreamEvent delta(const QString& text) { return {Kind::delta, text, 0, 0}; }
    static StreamEvent status(const QString& text) { return {Kind::status, text, 0, 0}; }
    static StreamEvent usage(qint64 input, qint64 output) { return {Kind::usage, {}, input, output}; }
    static StreamEvent stop(StopReason reason) { return {Kind::stop, {}, 0, 0, reason}; }

    bool operator==(const StreamEvent&) const = default;
};

} // namespace tv
