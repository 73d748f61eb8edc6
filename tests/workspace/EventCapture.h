/*
 * Test helper that, while an instance lives, replaces the process-wide Qt message handler. It
 * keeps each message of one logging category as a parsed JSON object and passes other messages to
 * the handler it replaced. A static mutex guards the static pointer to the live instance and its
 * event list, so logging from any thread and queries from the test run one at a time. The
 * destructor restores the previous handler under the same lock.
 */
#pragma once

// Collects the event-log lines written while it lives (from any thread), through the log's
// mirror on the "tessarvelon.app" logging category.

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <cstring>

namespace tv::test {

class EventCapture {
public:
    EventCapture() {
        QMutexLocker lock(&mutex());
        current() = this;
        // current() is set before the handler is installed, and both happen under the lock, so a
        // message arriving at once already finds this instance.
        m_previous = qInstallMessageHandler(&EventCapture::handler);
    }
    ~EventCapture() {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    // The events named `evt` (every event when empty), oldest first.
    QList<QJsonObject> events(const QString& evt = {}) const {
        QMutexLocker lock(&mutex());
        QList<QJsonObject> out;
        for (const QJsonObject& o : m_events)
            if (evt.isEmpty() || o.value(QStringLiteral("evt")).toString() == evt)
                out << o;
        return out;
    }
    // The event names in arrival order, for comparing a whole sequence at once.
    QStringList names() const {
        QStringList out;
        for (const QJsonObject& o : events())
            out << o.value(QStringLiteral("evt")).toString();
        return out;
    }

private:
    static QMutex& mutex() {
        static QMutex m;
        return m;
    }
    static EventCapture*& current() {
        static EventCapture* c = nullptr;
        return c;
    }
    // A message that is not a JSON object parses to an empty object but is still recorded. Other
    // categories go to the previous handler if there was one. With no live instance, the message
    // is dropped.
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
        QMutexLocker lock(&mutex());
        EventCapture* self = current();
        if (self && ctx.category && std::strcmp(ctx.category, "tessarvelon.app") == 0) {
            self->m_events << QJsonDocument::fromJson(msg.toUtf8()).object();
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, ctx, msg);
    }

    QtMessageHandler m_previous = nullptr;
    QList<QJsonObject> m_events;
};

} // namespace tv::test
