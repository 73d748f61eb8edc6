#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>

namespace tv::test {

// Captures the event log's lines while it lives, from any thread, through the "tessarvelon.app"
// logging category that mirrors every event. One capture at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The captured events named `evt` (all events when empty), in order.
    QList<QJsonObject> events(const QString& evt = {}) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg);

    mutable std::mutex m_mutex;
    QList<QJsonObject> m_events;
    QtMessageHandler m_previous = nullptr;
};

} // namespace tv::test
