#pragma once

// A private folder in the temporary folder that lasts as long as the process that made it: it
// holds a lock on a file inside for its whole life, so a sweep can tell a live process's folder
// from one a killed process left behind (the kernel drops the lock with the process).

#include <QString>

namespace tv {

class LiveTempDir {
public:
    // Makes "<temporary folder>/<prefix>XXXXXX", for this user alone. Removed when destroyed.
    explicit LiveTempDir(const QString& prefix);
    ~LiveTempDir();
    LiveTempDir(const LiveTempDir&) = delete;
    LiveTempDir& operator=(const LiveTempDir&) = delete;

    bool isValid() const { return m_lock >= 0; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Removes this user's folders "<prefix>*" in the temporary folder whose process has ended;
    // those without a lock (made before folders had one) once they are an hour old. Returns how
    // many were removed. Reads the temporary folder: run it off the main thread.
    static int removeStale(const QString& prefix);

private:
    QString m_path;
    int m_lock = -1;
};

} // namespace tv
