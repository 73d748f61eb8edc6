#include "CostStore.h"

#include "AppPaths.h"
#include "Json.h"
#include "Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>

namespace tv::CostStore {

namespace {
QThreadPool& saveWorker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // One thread: jobs of equal priority then run strictly first in, first out.
        p->setMaxThreadCount(1);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

void moveAside(const QString& path, const QString& why) {
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    const bool moved = QFile::rename(path, bad);
    // Kept for the user, as private as everything of the data folder: the file an older version
    // left may have been readable by others, and the start's sweep may have passed it by already.
    if (moved)
        QFile::setPermissions(bad, AppPaths::kPrivateFile);
    Log::event(QStringLiteral("usage.load.error"),
               {{QStringLiteral("err"), why}, {QStringLiteral("movedTo"), moved ? bad : QString()}});
}
} // namespace

QString dayKey(const QDateTime& when, const QTimeZone& zone) {
    return when.toTimeZone(zone).date().toString(u"yyyy-MM-dd");
}

QString monthKey(const QDateTime& when, const QTimeZone& zone) {
    return when.toTimeZone(zone).date().toString(u"yyyy-MM");
}

UsageLedger load() {
    const QString path = AppPaths::usageFile();
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(path, file.errorString());
        return {};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        moveAside(path, error.errorString());
        return {};
    }
    auto ledger = fromJson<UsageLedger>(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
    if (!ledger) {
        moveAside(path, QStringLiteral("not a usage ledger"));
        return {};
    }
    return *ledger;
}

namespace {
void saveTo(const QString& path, const UsageLedger& ledger) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(AppPaths::kPrivateFile))
        return;
    file.write(QJsonDocument(toJson(ledger).toObject()).toJson(QJsonDocument::Compact));
    file.commit();
}
} // namespace

void save(const UsageLedger& ledger) { saveTo(AppPaths::usageFile(), ledger); }

void saveInBackground(const UsageLedger& ledger) {
    // The file is chosen now, where the change happened, not when the worker gets to it.
    saveWorker().start([path = AppPaths::usageFile(), ledger] { saveTo(path, ledger); });
}

void waitForSaves() { saveWorker().waitForDone(); }

} // namespace tv::CostStore
