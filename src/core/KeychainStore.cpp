#include "KeychainStore.h"

#include "AppPaths.h"
#include "Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <qt6keychain/keychain.h>

namespace tv::KeychainStore {

namespace {

void logFailure(const char* evt, const QString& account, const QKeychain::Job* job) {
    // The error text only: it never holds the secret.
    Log::event(QString::fromLatin1(evt),
               {{QStringLiteral("account"), account}, {QStringLiteral("err"), job->errorString()}});
}

// Accepts only well-formed UTF-8 (textData() would substitute replacement characters).
QString decodeUtf8(const QByteArray& bytes, bool* ok) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

// QtKeychain runs every job through one process-wide queue that belongs to the thread that
// first used it and is not thread-safe, so all jobs start on the application's main thread.
void onMainThread(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        fn();
    else
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// Hands a result back to the caller: on the context's thread, and not at all once the context
// is gone; without a context, on the main thread.
struct Reply {
    QPointer<QObject> context;
    bool hasContext = false;

    explicit Reply(QObject* c) : context(c), hasContext(c != nullptr) {}

    void send(std::function<void()> fn) const {
        if (!hasContext) {
            fn();
            return;
        }
        if (!context)
            return;
        QPointer<QObject> guard = context;
        QMetaObject::invokeMethod(
            context.data(),
            [guard, fn = std::move(fn)] {
                if (guard)
                    fn();
            },
            Qt::AutoConnection);
    }
};

enum class ReadOutcome { found, missing, failed };

// The jobs themselves; main thread only, answers on the main thread.
void readItem(const QString& account, std::function<void(ReadOutcome, QString)> done) {
    auto* job = new QKeychain::ReadPasswordJob(service());
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job, [account, done = std::move(done)](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        if (read->error() == QKeychain::EntryNotFound) {
            done(ReadOutcome::missing, QString());
            return;
        }
        if (read->error() != QKeychain::NoError) {
            logFailure("keychain.get.error", account, read);
            done(ReadOutcome::failed, QString());
            return;
        }
        bool ok = false;
        QString text = decodeUtf8(read->binaryData(), &ok);
        done(ReadOutcome::found, ok ? text : QString());
    });
    job->start();
}

// Writes the trimmed key, or deletes the item when it is empty; `done` gets whether the item now
// holds the key (or is gone).
void writeItem(const QString& account, const QString& trimmed, std::function<void(bool)> done) {
    const bool deleting = trimmed.isEmpty();
    QKeychain::Job* job = nullptr;
    if (deleting) {
        job = new QKeychain::DeletePasswordJob(service());
    } else {
        auto* write = new QKeychain::WritePasswordJob(service());
        write->setTextData(trimmed);
        job = write;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [account, deleting, done = std::move(done)](QKeychain::Job* j) {
                         const bool stored =
                             j->error() == QKeychain::NoError || (deleting && j->error() == QKeychain::EntryNotFound);
                         if (!stored)
                             logFailure(deleting ? "keychain.delete.error" : "keychain.set.error", account, j);
                         done(stored);
                     });
    job->start();
}

// While lane items are carried over, other calls wait here (main thread only).
int g_carrying = 0;
std::vector<std::function<void()>> g_waiting;

void whenNotCarrying(std::function<void()> fn) {
    if (g_carrying > 0)
        g_waiting.push_back(std::move(fn));
    else
        fn();
}

void runWhenCarried();

void carryingDone() {
    if (--g_carrying > 0)
        return;
    auto waiting = std::move(g_waiting);
    g_waiting.clear();
    for (auto& fn : waiting)
        fn();
    runWhenCarried();
}

// What the data folder remembers of lane items that could not be placed: the provider each was
// meant for (a later switch of the pane must not send it elsewhere) and what the user was told.
struct Kept {
    Backend to = Backend::claude;
    bool byForm = false;
    bool unclear = false; // its form names no provider: it stays, whatever the pane uses
};

QString keptFile() { return AppPaths::root() + QStringLiteral("/keychain-carry.json"); }

PerLane<std::optional<Kept>> readKept() {
    PerLane<std::optional<Kept>> out;
    QFile file(keptFile());
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QJsonObject root = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    for (Lane lane : allCases<Lane>()) {
        const QJsonObject item = root.value(toString(lane)).toObject();
        if (const auto to = enumFromString<Backend>(item.value(QStringLiteral("provider")).toString()))
            out[lane] = Kept{*to, item.value(QStringLiteral("byForm")).toBool(),
                             item.value(QStringLiteral("unclear")).toBool()};
    }
    return out;
}

void writeKept(const PerLane<std::optional<Kept>>& kept) {
    QJsonObject root;
    for (Lane lane : allCases<Lane>())
        if (kept[lane]) {
            QJsonObject item{{QStringLiteral("provider"), toString(kept[lane]->to)},
                             {QStringLiteral("byForm"), kept[lane]->byForm}};
            if (kept[lane]->unclear)
                item.insert(QStringLiteral("unclear"), true);
            root.insert(toString(lane), item);
        }
    if (root.isEmpty()) {
        QFile::remove(keptFile());
        return;
    }
    QSaveFile file(keptFile());
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(AppPaths::kPrivateFile) ||
        file.write(bytes) != bytes.size() || !file.commit())
        Log::event(QStringLiteral("keychain.carry.record.error"), {{QStringLiteral("err"), file.errorString()}});
}

QList<CarryNote> g_notes;
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> g_whenCarried;

struct Carry {
    PerLane<Backend> providers;
    PerBackend<std::optional<QString>> carried; // what a lane item put there in this pass
    PerLane<std::optional<Kept>> kept = readKept();
    std::function<void()> finished;

    void lane(Lane l) {
        readItem(laneAccount(l), [this, l](ReadOutcome outcome, QString text) {
            const QString key = text.trimmed();
            if (outcome == ReadOutcome::failed)
                return next(l); // kept for the next start
            if (outcome == ReadOutcome::missing)
                return forget(l);
            if (key.isEmpty())
                return remove(l);
            // A key goes only to the provider whose documented form it has; a key of no such form
            // may belong to any of them (the pane may have used another provider when it was
            // typed), so it is sent to none and stays where it is.
            const std::optional<Backend> named = providerOfKey(key);
            if (!named)
                return keep(l, Kept{providers[l], false, true}, "unclear");
            const Kept target{*named, *named != providers[l]};
            const Backend to = target.to;
            if (carried[to]) {
                if (*carried[to] == key)
                    return remove(l);
                return keep(l, target, "taken");
            }
            readItem(account(to), [this, l, target, to, key](ReadOutcome existing, QString held) {
                if (existing == ReadOutcome::failed)
                    return next(l);
                if (existing == ReadOutcome::found && !held.trimmed().isEmpty()) {
                    carried[to] = held.trimmed();
                    // The same key there already: nothing is lost by removing the lane's item.
                    if (held.trimmed() == key)
                        return remove(l);
                    return keep(l, target, "taken");
                }
                writeItem(account(to), key, [this, l, target, to, key](bool stored) {
                    if (!stored)
                        return keep(l, target, "store failed");
                    carried[to] = key;
                    Log::event(QStringLiteral("keychain.carry"),
                               {{QStringLiteral("lane"), toString(l)}, {QStringLiteral("provider"), toString(to)}});
                    g_notes.append(CarryNote{l, to, true, target.byForm, false});
                    forget(l, false);
                    remove(l);
                });
            });
        });
    }
    // A key that could not be placed stays under its lane item; it is told once.
    void keep(Lane l, const Kept& target, const char* reason) {
        Log::event(QStringLiteral("keychain.carry.kept"), {{QStringLiteral("lane"), toString(l)},
                                                           {QStringLiteral("provider"), toString(target.to)},
                                                           {QStringLiteral("reason"), QString::fromLatin1(reason)}});
        // Told once: again only when what keeps it changed.
        const bool told = kept[l] && kept[l]->unclear == target.unclear && (target.unclear || kept[l]->to == target.to);
        if (!told) {
            g_notes.append(
                CarryNote{l, target.to, false, target.byForm, std::strcmp(reason, "taken") == 0, target.unclear});
            kept[l] = target;
            writeKept(kept);
        }
        next(l);
    }
    // Nothing is kept for the lane any more.
    void forget(Lane l, bool andNext = true) {
        if (kept[l]) {
            kept[l].reset();
            writeKept(kept);
        }
        if (andNext)
            next(l);
    }
    void remove(Lane l) {
        writeItem(laneAccount(l), QString(), [this, l](bool gone) {
            if (gone)
                forget(l, false);
            next(l);
        });
    }
    void next(Lane l) {
        if (l == Lane::master)
            return lane(Lane::slave);
        auto done = std::move(finished);
        delete this;
        done();
    }
};

void runWhenCarried() {
    auto waiting = std::move(g_whenCarried);
    g_whenCarried.clear();
    for (auto& [context, fn] : waiting)
        if (context)
            fn();
}

} // namespace

namespace {
QString g_testService;
} // namespace

QString service() { return g_testService.isEmpty() ? QStringLiteral("com.pemdax.tessarvelon") : g_testService; }

void setServiceForTesting(const QString& name) { g_testService = name; }

QString account(Backend backend) { return QStringLiteral("apiKey.provider.") + toString(backend); }

QString laneAccount(Lane lane) { return QStringLiteral("apiKey.lane.") + toString(lane); }

void get(Backend backend, QObject* context, std::function<void(QString)> done) {
    Reply reply(context);
    onMainThread([backend, reply, done = std::move(done)] {
        whenNotCarrying([backend, reply, done] {
            readItem(account(backend), [reply, done](ReadOutcome, QString text) {
                if (done)
                    reply.send([done, text] { done(text); });
            });
        });
    });
}

void set(const QString& key, Backend backend, QObject* context, std::function<void(bool stored)> done) {
    const QString trimmed = key.trimmed();
    Reply reply(context);
    onMainThread([trimmed, backend, reply, done = std::move(done)] {
        whenNotCarrying([trimmed, backend, reply, done] {
            writeItem(account(backend), trimmed, [reply, done](bool stored) {
                if (done)
                    reply.send([done, stored] { done(stored); });
            });
        });
    });
}

namespace {

// Letters, digits, "-" and "_": what the body of a key is made of.
bool keyBody(QStringView s, bool dashes = true) {
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!alnum && !(dashes && (u == '-' || u == '_')))
            return false;
    }
    return true;
}

bool lowerHex(QStringView s) {
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
    });
}

} // namespace

std::optional<Backend> providerOfKey(const QString& key) {
    const QString trimmed = key.trimmed();
    const QStringView k(trimmed);
    // Anthropic: "sk-ant-", then the key's kind and body ("sk-ant-api03-…", "sk-ant-admin01-…").
    if (k.startsWith(u"sk-ant-") && keyBody(k.mid(7)))
        return Backend::claude;
    // OpenAI: project, service-account and admin keys, and the older user keys: "sk-", then 48
    // letters and digits with "T3BlbkFJ" in their middle.
    for (const char16_t* openai : {u"sk-proj-", u"sk-svcacct-", u"sk-admin-"})
        if (k.startsWith(openai) && keyBody(k.mid(std::char_traits<char16_t>::length(openai))))
            return Backend::codex;
    if (k.size() == 51 && k.startsWith(u"sk-") && keyBody(k.mid(3), false) && k.mid(23, 8) == u"T3BlbkFJ")
        return Backend::codex;
    // DeepSeek: "sk-", then 32 hexadecimal digits.
    if (k.size() == 35 && k.startsWith(u"sk-") && lowerHex(k.mid(3)))
        return Backend::deepseek;
    return std::nullopt;
}

QList<CarryNote> carryNotes() { return g_notes; }

void whenCarried(QObject* context, std::function<void()> fn) {
    QPointer<QObject> guard(context);
    onMainThread([guard, fn = std::move(fn)] {
        g_whenCarried.emplace_back(guard, fn);
        if (g_carrying == 0)
            runWhenCarried();
    });
}

void carryOverLaneKeys(PerLane<Backend> providers, QObject* context, std::function<void()> done) {
    Reply reply(context);
    onMainThread([providers, reply, done = std::move(done)] {
        ++g_carrying;
        auto* carry = new Carry{providers, {}, readKept(), [reply, done] {
                                    carryingDone();
                                    if (done)
                                        reply.send(done);
                                }};
        carry->lane(Lane::master);
    });
}

} // namespace tv::KeychainStore
