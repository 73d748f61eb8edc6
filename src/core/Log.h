#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

Q_DECLARE_LOGGING_CATEGORY(lcApp)

namespace tv {

// The JSON-lines event log. Lines are built on the caller's thread and appended by a writer
// thread of the log's own, so callers never wait for the disk. Every line is mirrored to the
// "tessarvelon.app" logging category at debug level.
class Log {
public:
    // The process-wide log, writing to AppPaths::logFile().
    static Log& shared();
    // Shorthand for Log::shared().record(...).
    static void event(const QString& evt, const QVariantMap& fields = {});

    // A log writing to the given file (tests use their own instance).
    explicit Log(const QString& path);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void record(const QString& evt, const QVariantMap& fields = {});
    // Blocks until every line queued so far has been handed to the file (used at quit and in tests).
    void drain();

    // The line that would be written for an event at the given time (no trailing line feed).
    static QString formatLine(const QString& evt, const QVariantMap& fields, const QString& isoTime);

private:
    void run(std::stop_token stop);

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::condition_variable m_idle;
    std::deque<QByteArray> m_queue;
    bool m_busy = false;
    std::jthread m_thread;
};

} // namespace tv
