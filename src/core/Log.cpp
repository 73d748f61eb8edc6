#include "Log.h"

#include "AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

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

namespace {

// Texts, integers, Booleans and finite numbers; anything else (an empty value, a type JSON has no
// form for, text that is not valid UTF-16) would be written as a null or a guess.
bool writableAsJson(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::QString: {
        const QString s = v.toString();
        return QStringView(s).isValidUtf16();
    }
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return true;
    case QMetaType::ULongLong: return v.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    case QMetaType::Double:
    case QMetaType::Float: return std::isfinite(v.toDouble());
    default: return false;
    }
}

} // namespace

QString Log::formatLine(const QString& evt, const QVariantMap& fields, const QString& isoTime) {
    QVariantMap all = fields;
    all.insert(QStringLiteral("t"), isoTime);
    all.insert(QStringLiteral("evt"), evt);
    const bool writable = std::all_of(all.cbegin(), all.cend(), writableAsJson);
    const QJsonObject obj = writable ? QJsonObject::fromVariantMap(all) : QJsonObject();
    if (!writable || obj.size() != all.size())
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
    const bool open = file.open(QIODevice::WriteOnly | QIODevice::Append, AppPaths::kPrivateFile);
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
