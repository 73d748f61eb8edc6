#include "KeychainStore.h"

#include "Log.h"

#include <QPointer>
#include <QStringDecoder>

#include <qt6keychain/keychain.h>

namespace tv::KeychainStore {

namespace {

void logFailure(const char* evt, Lane lane, const QKeychain::Job* job) {
    // The error text only: it never holds the secret.
    Log::event(QString::fromLatin1(evt), {{QStringLiteral("lane"), toString(lane)},
                                          {QStringLiteral("err"), job->errorString()}});
}

// Accepts only well-formed UTF-8 (textData() would substitute replacement characters).
QString decodeUtf8(const QByteArray& bytes, bool* ok) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

// Runs `fn` on the job's thread after it finished, unless a given context is gone by then.
template <typename Fn>
void whenFinished(QKeychain::Job* job, QObject* context, Fn fn) {
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QObject::connect(job, &QKeychain::Job::finished, job, [guard, hasContext, fn](QKeychain::Job* j) {
        if (hasContext && !guard)
            return;
        fn(j);
    });
}

} // namespace

QString service() { return QStringLiteral("com.pemdax.tessarvelon"); }

QString account(Lane lane) { return QStringLiteral("apiKey.lane.") + toString(lane); }

void get(Lane lane, QObject* context, std::function<void(QString)> done) {
    auto* job = new QKeychain::ReadPasswordJob(service());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account(lane));
    whenFinished(job, context, [lane, done = std::move(done)](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        QString text;
        if (read->error() == QKeychain::NoError) {
            bool ok = false;
            text = decodeUtf8(read->binaryData(), &ok);
            if (!ok)
                text.clear();
        } else if (read->error() != QKeychain::EntryNotFound) {
            logFailure("keychain.get.error", lane, read);
        }
        if (done)
            done(text);
    });
    job->start();
}

void set(const QString& key, Lane lane, QObject* context, std::function<void()> done) {
    const QString trimmed = key.trimmed();
    QKeychain::Job* job = nullptr;
    if (trimmed.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(service());
    } else {
        auto* write = new QKeychain::WritePasswordJob(service());
        write->setTextData(trimmed);
        job = write;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account(lane));
    const bool deleting = trimmed.isEmpty();
    whenFinished(job, context, [lane, deleting, done = std::move(done)](QKeychain::Job* j) {
        if (j->error() != QKeychain::NoError && !(deleting && j->error() == QKeychain::EntryNotFound))
            logFailure(deleting ? "keychain.delete.error" : "keychain.set.error", lane, j);
        if (done)
            done();
    });
    job->start();
}

} // namespace tv::KeychainStore
