/*
 * Installs a Qt message handler that collects the JSON lines logged under the "tessarvelon.app"
 * category while an instance lives. A global pointer lets the plain-function handler reach the
 * active instance; the mutex guards the list, since messages may come from any thread.
 */
#include "LogCapture.h"

#include <QJsonDocument>

#include <atomic>
#include <cstring>

namespace tv::test {

namespace {
// The handler gets no user data, so it finds the capture through this pointer.
std::atomic<LogCapture*> g_active{nullptr};
}

// The pointer is set before the handler is installed, so the first message already finds the
// capture.
LogCapture::LogCapture() {
    g_active.store(this);
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(m_previous);
    g_active.store(nullptr);
}

// Lines of the category that do not parse as a JSON object are dropped and not passed on; messages
// of other categories go to the handler that was installed before.
void LogCapture::handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    LogCapture* self = g_active.load();
    if (self && ctx.category && std::strcmp(ctx.category, "tessarvelon.app") == 0) {
        const QJsonObject o = QJsonDocument::fromJson(msg.toUtf8()).object();
        if (!o.isEmpty()) {
            std::lock_guard lock(self->m_mutex);
            self->m_events << o;
        }
        return;
    }
    if (self && self->m_previous)
        self->m_previous(type, ctx, msg);
}

// Filters by the "evt" field, keeping the order they arrived in.
QList<QJsonObject> LogCapture::events(const QString& evt) const {
    std::lock_guard lock(m_mutex);
    if (evt.isEmpty())
        return m_events;
    QList<QJsonObject> out;
    for (const QJsonObject& o : m_events)
        if (o.value(QStringLiteral("evt")).toString() == evt)
            out << o;
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

} // namespace tv::test
