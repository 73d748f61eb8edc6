/*
 * Takes ownership of a ProviderStream and records each event it emits, with the milliseconds since
 * construction, and also when and how often finished arrived. The connection lambdas capture a raw
 * pointer to the shared Data rather than to the recorder. Moving the recorder therefore leaves
 * them valid, and the shared_ptr keeps Data alive for as long as a recorder holds it. Tests call
 * waitFinished or waitEvents, which poll through waitFor. They then read the events, or the delta
 * text, statuses and usages that are filtered out of them in order.
 */
#pragma once

#include "ProviderStream.h"
#include "WaitFor.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>

#include <memory>

namespace tv::test {

// Records what a provider stream emits, with the time of each event. Movable: what the stream's
// connections write to lives apart from the recorder.
class StreamRecorder {
public:
    // The clock starts before either connection is made, so every recorded time is measured from
    // taking over the stream.
    explicit StreamRecorder(std::unique_ptr<ProviderStream> stream)
        : m_stream(std::move(stream)), m_data(std::make_shared<Data>()) {
        m_data->clock.start();
        Data* d = m_data.get();
        // The stream is the connection context, so these lambdas are disconnected when the owned
        // stream is destroyed.
        QObject::connect(m_stream.get(), &ProviderStream::event, m_stream.get(), [d](const StreamEvent& e) {
            // Counts every event emitted after finished has come at least once.
            if (d->finishedCount > 0)
                ++d->eventsAfterFinish;
            d->events << e;
            d->eventTimesMs << d->clock.elapsed();
        });
        QObject::connect(m_stream.get(), &ProviderStream::finished, m_stream.get(), [d] {
            ++d->finishedCount;
            d->finishedAtMs = d->clock.elapsed();
        });
    }

    ProviderStream* stream() const { return m_stream.get(); }

    // Waits for `finished`; false when it did not come in time.
    bool waitFinished(int timeoutMs = kWaitMs) const {
        return waitFor([d = m_data.get()] { return d->finishedCount > 0; }, timeoutMs);
    }
    // True once at least count events are recorded, not exactly count.
    bool waitEvents(int count, int timeoutMs = kWaitMs) const {
        return waitFor([d = m_data.get(), count] { return d->events.size() >= count; }, timeoutMs);
    }

    // A value above 1 shows that finished was emitted more than once.
    int finishedCount() const { return m_data->finishedCount; }
    int eventsAfterFinish() const { return m_data->eventsAfterFinish; }
    const std::optional<StreamFailure>& result() const { return m_stream->result(); }
    const QList<StreamEvent>& events() const { return m_data->events; }
    const QList<qint64>& eventTimesMs() const { return m_data->eventTimesMs; }
    // Stays -1 until finished arrives. A later finished overwrites it.
    qint64 finishedAtMs() const { return m_data->finishedAtMs; }

    // Concatenates the delta texts in arrival order. The result is empty when there is no delta.
    QString text() const {
        QString all;
        for (const StreamEvent& e : events())
            if (e.kind == StreamEvent::Kind::delta)
                all += e.text;
        return all;
    }
    QStringList statuses() const {
        QStringList out;
        for (const StreamEvent& e : events())
            if (e.kind == StreamEvent::Kind::status)
                out << e.text;
        return out;
    }
    QList<StreamEvent> usages() const {
        QList<StreamEvent> out;
        for (const StreamEvent& e : events())
            if (e.kind == StreamEvent::Kind::usage)
                out << e;
        return out;
    }

private:
    struct Data {
        QElapsedTimer clock;
        QList<StreamEvent> events;
        QList<qint64> eventTimesMs;
        qint64 finishedAtMs = -1;
        int finishedCount = 0;
        int eventsAfterFinish = 0;
    };
    std::unique_ptr<ProviderStream> m_stream;
    std::shared_ptr<Data> m_data;
};

} // namespace tv::test

namespace tv {
// Readable test output.
inline void PrintTo(const StreamEvent& e, std::ostream* os) {
    // Prints the part of the event each kind carries. A stop prints its reason as an integer.
    switch (e.kind) {
    case StreamEvent::Kind::delta: *os << "delta(" << e.text.toStdString() << ")"; break;
    case StreamEvent::Kind::status: *os << "status(" << e.text.toStdString() << ")"; break;
    case StreamEvent::Kind::usage: *os << "usage(" << e.input << ", " << e.output << ")"; break;
    case StreamEvent::Kind::stop: *os << "stop(" << static_cast<int>(e.reason) << ")"; break;
    }
}
inline void PrintTo(const StreamFailure& f, std::ostream* os) {
    // A failure prints as a NetError when it has one, and otherwise as a ProviderError.
    if (const NetError* n = f.netError())
        *os << "NetError(" << toString(n->kind).toStdString() << ", " << n->text.toStdString() << ")";
    else
        *os << "ProviderError(" << static_cast<int>(f.providerError()->kind) << ", " << f.userText().toStdString()
            << ")";
}
} // namespace tv
