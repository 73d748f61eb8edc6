/*
 * Keeps the conversations that windows record into in memory on a dedicated worker thread, and
 * saves each one to a JSON file in the history folder a short delay after its last message. Every
 * public HistoryStore method wraps its work in a lambda queued to the worker through call or post,
 * and returns a QFuture that finishes once the worker has run it; after shutdown these futures
 * finish at once with a default value. Listing and searching combine the stored files, read in
 * parallel on the pool's threads, with the copies in memory, which stand in for their files.
 * shutdown flushes pending saves and deletes the timers on the worker thread before stopping it.
 */
#include "HistoryStore.h"

#include "AppPaths.h"
#include "HistoryScan.h"
#include "HistorySearch.h"
#include "Log.h"
#include "SafeFs.h"
#include "Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QJsonDocument>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace tv {

namespace {

// The most graphemes a title may have; the title is taken from the first user message after its
// whitespace is collapsed.
constexpr qsizetype kTitleLength = 48;

// Compiled once and shared. The Unicode option makes \s also match non-ASCII whitespace.
const QRegularExpression& whiteRuns() {
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString collapsed(QString text) { return text.replace(whiteRuns(), QStringLiteral(" ")); }

// The row of a conversation in memory. The count comes from the messages actually held, and an
// empty title gets the placeholder text.
SessionMeta metaOf(const Session& s) {
    SessionMeta m = s.meta();
    if (m.title.isEmpty())
        m.title = HistoryStore::untitledText();
    m.messageCount = s.messages.size();
    return m;
}

// The list row of a stored conversation, read through a small buffer whatever the file's size.
std::optional<SessionMeta> storedMeta(int folder, const QString& dir, const QString& id, size_t bufferBytes) {
    struct stat st;
    const SafeFs::Fd fd = HistoryScan::openStored(folder, id, st);
    // A missing or non-regular file gives no row, so list leaves it out.
    if (!fd)
        return std::nullopt;
    HistoryScan::ConversationReader reader;
    // With no query set, the reader only takes the header and counts the messages.
    switch (reader.read(fd.get(), id, bufferBytes)) {
    case HistoryScan::ConversationReader::Outcome::unreadable: return std::nullopt;
    case HistoryScan::ConversationReader::Outcome::undecided: {
        // Only a number written with thousands of digits leads here.
        const std::optional<Session> s = HistoryScan::readStored(dir, id);
        // A conversation without messages has no row here either, the same as the readable case
        // below.
        if (!s || s->messages.isEmpty())
            return std::nullopt;
        return metaOf(*s);
    }
    case HistoryScan::ConversationReader::Outcome::readable: break;
    }
    const HistoryScan::ConversationReader::Header& h = reader.header();
    // An empty conversation is not listed, just as list skips empty ones held in memory.
    if (h.messages == 0)
        return std::nullopt;
    return SessionMeta{
        h.id,        h.projectCwd, h.projectName, h.mode, h.title.isEmpty() ? HistoryStore::untitledText() : h.title,
        h.createdAt, h.updatedAt,  h.messages};
}

} // namespace

// Lives on the history thread, and all of its members are touched only there; the owner is used
// only to emit saved.
class HistoryStore::Worker : public QObject {
public:
    Worker(HistoryStore* owner, Options options)
        : m_owner(owner), m_options(resolved(std::move(options))),
          m_search({m_options.dir, m_options.settleMs, m_options.wholeReadBytes, m_options.readBufferBytes}) {}

    void startSession(const QString& window, const QString& cwd, const QString& name, Mode mode) {
        release(window);
        const qint64 now = m_options.now();
        Session s;
        // The id is drawn again until no conversation in memory has it. Within one millisecond,
        // only the random part of genId differs.
        do {
            s.id = genId(now, QRandomGenerator::global()->bounded(1000000));
        } while (m_live.contains(s.id));
        s.projectCwd = cwd;
        s.projectName = name;
        s.mode = mode;
        s.createdAt = now;
        s.updatedAt = now;
        // A new conversation has no timer yet, and it gets no file until it has a message, because
        // flushNow skips empty ones.
        m_live.insert(s.id, Live{s, nullptr});
        m_order << s.id;
        m_current.insert(window, s.id);
    }

    void adoptSession(const QString& window, const Session& session) {
        release(window);
        // release has already taken the window's conversation, so after an invalid id the window
        // records into nothing.
        if (!isValidId(session.id)) {
            Log::event(QStringLiteral("history.save.error"),
                       {{QStringLiteral("err"), QStringLiteral("invalid conversation id")}});
            return;
        }
        // Another window may be recording into it already: its copy in memory is the newer one.
        if (!m_live.contains(session.id)) {
            m_live.insert(session.id, Live{session, nullptr});
            m_order << session.id;
        }
        m_current.insert(window, session.id);
    }

    void recordMessage(const QString& window, const ChatMessage& message) {
        Live* live = liveOf(window);
        if (!live)
            return;
        Session& s = live->session;
        // A message whose id was recorded before replaces the earlier one in place instead of
        // being appended again.
        auto it = std::find_if(s.messages.begin(), s.messages.end(),
                               [&](const ChatMessage& m) { return m.id == message.id; });
        if (it != s.messages.end())
            *it = message;
        else
            s.messages << message;
        // The title is set once, from the first user message with non-blank text. For example, "
        // hello\n\n world " becomes "hello world", cut to 48 graphemes.
        if (s.title.isEmpty() && message.role == Role::user) {
            const QString text = message.text.trimmed();
            if (!text.isEmpty())
                s.title = graphemePrefix(collapsed(text), kTitleLength);
        }
        // Each recorded message restarts the save timer, so a burst of messages within saveDelayMs
        // leads to a single write.
        s.updatedAt = m_options.now();
        scheduleSave(s.id, *live);
    }

    void setMode(const QString& window, Mode mode) {
        if (Live* live = liveOf(window))
            live->session.mode = mode;
    }

    std::optional<Session> current(const QString& window) {
        if (Live* live = liveOf(window))
            return live->session;
        return std::nullopt;
    }

    void flushAll() {
        for (const QString& id : std::as_const(m_order))
            flushNow(id);
    }

    // Last call on the worker thread: the timers belong to it.
    void stop() {
        // Pending saves are written before the timers are deleted. The timers are children of the
        // worker, so this has to run on its thread.
        flushAll();
        for (Live& live : m_live) {
            delete live.timer;
            live.timer = nullptr;
        }
    }

    QStringList sessionIds() const {
        QStringList ids;
        // Hidden files are included. The name filter matches case-insensitively, which is why the
        // suffix is checked again below.
        QDirIterator it(m_options.dir, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            // The name filter ignores case; "x.JSON" beside "x.json" would list x twice.
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            // Strips the five characters of ".json".
            const QString id = name.left(name.size() - 5);
            // Only names that match the id pattern are listed, so pathOf is only ever built from
            // valid ids.
            if (isValidId(id))
                ids << id;
        }
        return ids;
    }

    QList<SessionMeta> list() const {
        const QStringList ids = sessionIds();
        // Stored conversations are read in parallel on the pool's threads, which see only the ids
        // and which of them are held in memory; the ones in memory are taken here, on the store's
        // own thread.
        const QList<QString> inMemory = m_live.keys();
        const QSet<QString> held(inMemory.cbegin(), inMemory.cend());
        const SafeFs::Fd folder = SafeFs::openRoot(m_options.dir);
        const QString dir = m_options.dir;
        const size_t bufferBytes = m_options.readBufferBytes;
        const QList<std::optional<SessionMeta>> stored = QtConcurrent::blockingMapped(
            ids, [&held, fd = folder.get(), &dir, bufferBytes](const QString& id) -> std::optional<SessionMeta> {
                // Conversations held in memory take their row from memory below. When the folder
                // cannot be opened (fd < 0), no stored rows are read.
                if (held.contains(id) || fd < 0)
                    return std::nullopt;
                return storedMeta(fd, dir, id, bufferBytes);
            });
        QList<SessionMeta> metas;
        QSet<QString> taken;
        // Walks the listing's order. A conversation held in memory that has no messages is skipped
        // even if its file exists, and it is not marked as taken.
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const QString& id = ids[i];
            auto live = m_live.constFind(id);
            if (live != m_live.constEnd()) {
                if (live->session.messages.isEmpty())
                    continue;
                metas << metaOf(live->session);
            } else if (stored[i]) {
                metas << *stored[i];
            } else {
                continue;
            }
            taken.insert(id);
        }
        // Then adds the conversations in memory that have no file, oldest first. The taken set
        // keeps a conversation from appearing twice.
        for (const QString& id : m_order) {
            const Session& s = m_live.constFind(id)->session;
            if (!s.messages.isEmpty() && !taken.contains(id))
                metas << metaOf(s);
        }
        // Newest update first. The stable sort keeps listing order for equal times, with the
        // in-memory-only conversations after them.
        std::stable_sort(metas.begin(), metas.end(),
                         [](const SessionMeta& a, const SessionMeta& b) { return a.updatedAt > b.updatedAt; });
        return metas;
    }

    std::optional<Session> get(const QString& id) const { return sessionFor(id); }

    // Removes the file only for a valid id. A conversation in memory loses its timer without a
    // flush, so its pending save is dropped, and every window recording into it is left with no
    // current conversation.
    void remove(const QString& id) {
        if (isValidId(id))
            QFile::remove(pathOf(id));
        m_search.forget(id);
        auto it = m_live.find(id);
        if (it != m_live.end()) {
            delete it->timer;
            m_live.erase(it);
            m_order.removeAll(id);
            for (auto w = m_current.begin(); w != m_current.end();)
                w = (w.value() == id) ? m_current.erase(w) : std::next(w);
        }
        Log::event(QStringLiteral("history.delete"), {{QStringLiteral("id"), id}});
    }

    // Gives the search copies of the conversations in memory, oldest first, along with a fresh
    // listing of the folder.
    QList<SearchHit> search(const QString& query) {
        QList<Session> live;
        live.reserve(m_order.size());
        for (const QString& id : std::as_const(m_order))
            live << m_live.constFind(id)->session;
        return m_search.search(query, sessionIds(), live);
    }

private:
    // An empty dir means the application's history folder; a dir that is given is created. The
    // clock defaults to wall time in milliseconds.
    static Options resolved(Options options) {
        if (options.dir.isEmpty())
            options.dir = AppPaths::historyDir();
        else
            QDir().mkpath(options.dir);
        if (!options.now)
            options.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        return options;
    }

    struct Live {
        Session session;
        QTimer* timer = nullptr;
    };

    QString pathOf(const QString& id) const { return m_options.dir + QLatin1Char('/') + id + QStringLiteral(".json"); }

    Live* liveOf(const QString& window) {
        auto it = m_current.constFind(window);
        if (it == m_current.constEnd())
            return nullptr;
        auto live = m_live.find(*it);
        return live == m_live.end() ? nullptr : &*live;
    }

    // Saves the window's conversation and lets go of it, unless another window records into it too.
    void release(const QString& window) {
        // take removes this window's mapping first, so the loop below only sees other windows.
        const QString id = m_current.take(window);
        if (id.isEmpty() || !m_live.contains(id))
            return;
        // The conversation is saved even when another window keeps recording into it.
        flushNow(id);
        for (const QString& other : std::as_const(m_current))
            if (other == id)
                return;
        delete m_live[id].timer;
        m_live.remove(id);
        m_order.removeAll(id);
    }

    void scheduleSave(const QString& id, Live& live) {
        // The timer is made lazily and parented to the worker, so it runs on the history thread.
        // It is single-shot and restarted by each call.
        if (!live.timer) {
            live.timer = new QTimer(this);
            live.timer->setSingleShot(true);
            live.timer->setTimerType(Qt::PreciseTimer);
            live.timer->setInterval(m_options.saveDelayMs);
            // The lambda captures the id, not the Live entry, so flushNow looks the conversation
            // up again when the timer fires.
            connect(live.timer, &QTimer::timeout, this, [this, id] { flushNow(id); });
        }
        live.timer->start();
    }

    void flushNow(const QString& id) {
        auto it = m_live.find(id);
        if (it == m_live.end())
            return;
        if (it->timer)
            it->timer->stop();
        // An empty conversation is never written, although its timer is still stopped.
        if (it->session.messages.isEmpty())
            return;
        Session copy = it->session;
        // Only the copy that gets written receives the count of messages it holds.
        copy.messageCount = copy.messages.size();
        if (!isValidId(id)) {
            Log::event(QStringLiteral("history.save.error"),
                       {{QStringLiteral("err"), QStringLiteral("invalid conversation id")}});
            return;
        }
        const QByteArray bytes = QJsonDocument(toJson(copy).toObject()).toJson(QJsonDocument::Compact);
        // QSaveFile writes a temporary file and renames it on commit, so readers see either the
        // old file or the new one whole. The new inode also changes the search's Stamp.
        QSaveFile file(pathOf(id));
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(AppPaths::kPrivateFile) ||
            file.write(bytes) != bytes.size() || !file.commit()) {
            Log::event(QStringLiteral("history.save.error"), {{QStringLiteral("err"), file.errorString()}});
            return;
        }
        // Drops what the search learned of the old version, only after the commit has succeeded.
        m_search.forget(id);
        Q_EMIT m_owner->saved(id);
    }

    // The conversation in memory when one window records into it, otherwise its file.
    std::optional<Session> sessionFor(const QString& id) const {
        auto live = m_live.constFind(id);
        if (live != m_live.constEnd())
            return live->session;
        return HistoryScan::readStored(m_options.dir, id);
    }

    HistoryStore* m_owner;
    Options m_options;
    QHash<QString, Live> m_live;       // conversations some window records into, by id
    QStringList m_order;               // their ids, oldest first
    QHash<QString, QString> m_current; // window key → id
    HistorySearch m_search;
};

template <typename T, typename F>
QFuture<T> HistoryStore::call(F&& fn) {
    // The promise is shared by the returned future and the queued lambda. Starting it now marks
    // the future as running.
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    // After shutdown the future finishes at once with a default value, such as an empty list or
    // nullopt.
    if (m_stopped) {
        promise->addResult(T{});
        promise->finish();
        return future;
    }
    // Queued even when called from the worker's own thread, so it runs on a later turn of the
    // worker's event loop, after the work posted before it.
    QMetaObject::invokeMethod(
        m_worker,
        [promise, w = m_worker, fn = std::forward<F>(fn)]() mutable {
            promise->addResult(fn(*w));
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

template <typename F>
QFuture<void> HistoryStore::post(F&& fn) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    if (m_stopped) {
        promise->finish();
        return future;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [promise, w = m_worker, fn = std::forward<F>(fn)]() mutable {
            fn(*w);
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

HistoryStore& HistoryStore::shared() {
    // Made on first use and never deleted. Without an application instance, nothing calls shutdown
    // when the app quits.
    static HistoryStore* instance = [] {
        auto* store = new HistoryStore();
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, store, [store] { store->shutdown(); }, Qt::DirectConnection);
        return store;
    }();
    return *instance;
}

HistoryStore::HistoryStore(QObject* parent) : HistoryStore(Options{}, parent) {}

// The thread has no parent. The worker is moved to it before it starts, so the timers the worker
// creates belong to that thread.
HistoryStore::HistoryStore(Options options, QObject* parent) : QObject(parent) {
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("history"));
    m_worker = new Worker(this, std::move(options));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

HistoryStore::~HistoryStore() { shutdown(); }

// m_stopped is set first, so calls from now on finish without reaching the worker. On the worker's
// own thread stop runs directly, because a blocking queued call to the same thread would deadlock.
void HistoryStore::shutdown() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (QThread::currentThread() == m_thread)
        m_worker->stop();
    else
        QMetaObject::invokeMethod(
            m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    m_worker = nullptr;
    delete m_thread;
    m_thread = nullptr;
}

QFuture<void> HistoryStore::startSession(const QString& window, const QString& projectCwd, const QString& projectName,
                                         Mode mode) {
    return post([=](Worker& w) { w.startSession(window, projectCwd, projectName, mode); });
}

QFuture<void> HistoryStore::adoptSession(const QString& window, const Session& session) {
    return post([=](Worker& w) { w.adoptSession(window, session); });
}

QFuture<void> HistoryStore::recordMessage(const QString& window, const ChatMessage& message) {
    return post([=](Worker& w) { w.recordMessage(window, message); });
}

QFuture<void> HistoryStore::setMode(const QString& window, Mode mode) {
    return post([=](Worker& w) { w.setMode(window, mode); });
}

QFuture<std::optional<Session>> HistoryStore::current(const QString& window) {
    return call<std::optional<Session>>([=](Worker& w) { return w.current(window); });
}

QFuture<void> HistoryStore::flush() {
    return post([](Worker& w) { w.flushAll(); });
}

QFuture<QList<SessionMeta>> HistoryStore::list() {
    return call<QList<SessionMeta>>([](Worker& w) { return w.list(); });
}

QFuture<std::optional<Session>> HistoryStore::get(const QString& id) {
    return call<std::optional<Session>>([=](Worker& w) { return w.get(id); });
}

QFuture<void> HistoryStore::remove(const QString& id) {
    return post([=](Worker& w) { w.remove(id); });
}

QFuture<QList<SearchHit>> HistoryStore::search(const QString& query) {
    return call<QList<SearchHit>>([=](Worker& w) { return w.search(query); });
}

QFuture<QStringList> HistoryStore::sessionIds() {
    return call<QStringList>([](Worker& w) { return w.sessionIds(); });
}

QString HistoryStore::genId() {
    return genId(QDateTime::currentMSecsSinceEpoch(), QRandomGenerator::global()->bounded(1000000));
}

// The millisecond time and the random number, both in base 36. For example, nowMs 1000 and random
// 35 give "s_rs_z".
QString HistoryStore::genId(qint64 nowMs, quint32 random) {
    return QStringLiteral("s_") + QString::number(nowMs, 36) + QLatin1Char('_') + QString::number(random, 36);
}

bool HistoryStore::isValidId(const QString& id) {
    // Base 36 of a 64-bit time has at most 13 digits, of a number below 1,000,000 at most 4.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("s_[0-9a-z]{1,13}_[0-9a-z]{1,4}")));
    // The pattern is anchored, so the whole id must match, which keeps slashes and dots out of
    // pathOf.
    return re.match(id).hasMatch();
}

// position and length count graphemes. bounds[k] is the code-unit offset where grapheme k starts,
// and bounds[count] is the end of the text.
QString HistoryStore::snippet(const QString& text, qsizetype position, qsizetype length) {
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary())
        if (b > 0)
            bounds << b;
    const qsizetype count = bounds.size() - 1;
    // Keeps up to 30 graphemes before the match and 60 after its end. For a 200-grapheme text with
    // a match at 100 of length 5, the excerpt covers 70 to 165, with an ellipsis on both sides.
    const qsizetype reach = position + length + 60;
    const qsizetype end = std::clamp<qsizetype>(reach, 0, count);
    const qsizetype start = std::clamp<qsizetype>(position - 30, 0, end);
    QString excerpt = text.mid(bounds[start], bounds[end] - bounds[start]);
    if (start > 0)
        excerpt.prepend(QStringLiteral("…"));
    // The trailing ellipsis appears only when the text runs past the reach, not merely when the
    // excerpt ends before the text does.
    if (reach < count)
        excerpt.append(QStringLiteral("…"));
    // Whitespace runs are collapsed after the ellipses are added, then the excerpt is trimmed.
    return collapsed(excerpt).trimmed();
}

// The title shown for list rows and search hits whose conversation has no title.
QString HistoryStore::untitledText() { return QStringLiteral("（未命名对话）"); }

} // namespace tv
