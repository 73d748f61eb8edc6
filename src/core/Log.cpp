#include "Log.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

Q_LOGGING_CATEGORY(lcApp, "tessarvelon.app", QtDebugMsg)

namespace tv {

Log& Log::shared() {
    static Log instance(AppPaths::logFile());
    return instance;
}

void Log::event(const QString& evt, const QVariantMap& fields) { shared().record(evt, fields); }

Log::Log(const QString& path) : m_path(path) {
    m_thread = std::jthread([this](std::stop_token st) { run(st); });
}

Log::~Log() {
    drain();
    m_thread.request_stop();
    m_cv.notify_all();
}

QString Log::formatLine(const QString& evt, const QVariantMap& fields, const QString& isoTime) {
    QVariantMap all = fields;
    all.insert(QStringLiteral("t"), isoTime);
    all.insert(QStringLiteral("evt"), evt);
    const QJsonObject obj = QJsonObject::fromVariantMap(all);
    if (obj.size() != all.size())
        return QStringLiteral("{\"evt\":\"") + evt + QStringLiteral("\"}");
    // QJsonObject keeps its keys sorted, so the compact form has them in ascending order.
    return QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

void Log::record(const QString& evt, const QVariantMap& fields) {
    const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString line = formatLine(evt, fields, time);
    qCDebug(lcApp).noquote() << line;
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(bytes));
    }
    m_cv.notify_one();
}

void Log::drain() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void Log::run(std::stop_token stop) {
    QFile file(m_path);
    // Opened once: a log that cannot be opened leaves lines in the system log only.
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Append);
    std::unique_lock lock(m_mutex);
    while (true) {
        m_cv.wait(lock, stop, [this] { return !m_queue.empty(); });
        if (m_queue.empty()) {
            if (stop.stop_requested())
                break;
            continue;
        }
        std::deque<QByteArray> batch;
        batch.swap(m_queue);
        m_busy = true;
        lock.unlock();
        if (open) {
            for (const QByteArray& line : batch)
                file.write(line);
            file.flush();
        }
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

} // namespace tv
