#include "HistoryStore.h"

#include "AppPaths.h"
#include "HistoryScan.h"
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

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tv {

namespace {

constexpr int kMaxHits = 200;
constexpr qsizetype kTitleLength = 48;

const QRegularExpression& whiteRuns() {
    static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString collapsed(QString text) { return text.replace(whiteRuns(), QStringLiteral(" ")); }

// Decides from a file's raw bytes that none of its messages can hold the query, so the file
// need not be parsed. It answers "maybe" whenever it cannot be sure: for queries with letters
// that have other cased forms than ASCII, with characters JSON escapes, and for files with
// \u escapes or with the only two characters whose lower case is ASCII (U+0130, U+212A).
class RawFilter {
public:
    explicit RawFilter(const QString& lowerQuery) {
        if (!HistoryScan::isRawQuery(lowerQuery))
            return; // an empty needle: every file may hold the query
        m_needle = lowerQuery.toUtf8();
        const qsizetype m = m_needle.size();
        std::fill(std::begin(m_skip), std::end(m_skip), m);
        for (qsizetype i = 0; i + 1 < m; ++i) {
            const unsigned char c = static_cast<unsigned char>(m_needle[i]);
            m_skip[c] = m - 1 - i;
            if (c >= 'a' && c <= 'z')
                m_skip[c - 32] = m - 1 - i;
        }
    }

    bool mayHold(const QByteArray& raw) const {
        if (m_needle.isEmpty() || holds(raw, "\\u") || holds(raw, "\xC4\xB0") || holds(raw, "\xE2\x84\xAA"))
            return true;
        // Horspool, with ASCII letters compared without case and other bytes exactly.
        const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        const auto* hay = reinterpret_cast<const unsigned char*>(raw.constData());
        const auto* needle = reinterpret_cast<const unsigned char*>(m_needle.constData());
        const qsizetype n = raw.size(), m = m_needle.size();
        for (qsizetype pos = 0; pos + m <= n; pos += m_skip[hay[pos + m - 1]]) {
            qsizetype j = m - 1;
            while (fold(hay[pos + j]) == needle[j]) {
                if (j == 0)
                    return true;
                --j;
            }
        }
        return false;
    }

private:
    // A short byte sequence anywhere in `raw` (memchr runs far faster than a general search here).
    static bool holds(const QByteArray& raw, const char* seq) {
        const size_t len = std::strlen(seq);
        const char* p = raw.constData();
        const char* end = p + raw.size();
        while (p < end) {
            p = static_cast<const char*>(std::memchr(p, seq[0], size_t(end - p)));
            if (!p)
                return false;
            if (size_t(end - p) >= len && std::memcmp(p, seq, len) == 0)
                return true;
            ++p;
        }
        return false;
    }

    QByteArray m_needle; // empty: no decision possible
    qsizetype m_skip[256] = {};
};

SessionMeta metaOf(const Session& s) {
    SessionMeta m = s.meta();
    if (m.title.isEmpty())
        m.title = HistoryStore::untitledText();
    m.messageCount = s.messages.size();
    return m;
}

} // namespace

class HistoryStore::Worker : public QObject {
public:
    Worker(HistoryStore* owner, Options options) : m_owner(owner), m_options(std::move(options)) {
        if (m_options.dir.isEmpty())
            m_options.dir = AppPaths::historyDir();
        else
            QDir().mkpath(m_options.dir);
        if (!m_options.now)
            m_options.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    }

    void startSession(const QString& window, const QString& cwd, const QString& name, Mode mode) {
        release(window);
        const qint64 now = m_options.now();
        Session s;
        do {
            s.id = genId(now, QRandomGenerator::global()->bounded(1000000));
        } while (m_live.contains(s.id));
        s.projectCwd = cwd;
        s.projectName = name;
        s.mode = mode;
        s.createdAt = now;
        s.updatedAt = now;
        m_live.insert(s.id, Live{s, nullptr});
        m_order << s.id;
        m_current.insert(window, s.id);
    }

    void adoptSession(const QString& window, const Session& session) {
        release(window);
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
        auto it = std::find_if(s.messages.begin(), s.messages.end(),
                               [&](const ChatMessage& m) { return m.id == message.id; });
        if (it != s.messages.end())
            *it = message;
        else
            s.messages << message;
        if (s.title.isEmpty() && message.role == Role::user) {
            const QString text = message.text.trimmed();
            if (!text.isEmpty())
                s.title = graphemePrefix(collapsed(text), kTitleLength);
        }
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
        flushAll();
        for (Live& live : m_live) {
            delete live.timer;
            live.timer = nullptr;
        }
    }

    QStringList sessionIds() const {
        QStringList ids;
        QDirIterator it(m_options.dir, {QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            // The name filter ignores case; "x.JSON" beside "x.json" would list x twice.
            if (!name.endsWith(QLatin1String(".json")))
                continue;
            const QString id = name.left(name.size() - 5);
            if (isValidId(id))
                ids << id;
        }
        return ids;
    }

    QList<SessionMeta> list() const {
        const QStringList ids = sessionIds();
        // Stored conversations are read in parallel; the ones in memory are taken here, on the
        // store's own thread.
        const SafeFs::Fd folder = SafeFs::openRoot(m_options.dir);
        const QList<std::optional<SessionMeta>> stored = QtConcurrent::blockingMapped(
            ids, [&](const QString& id) -> std::optional<SessionMeta> {
                if (m_live.contains(id) || !folder)
                    return std::nullopt;
                return storedMeta(folder.get(), id);
            });
        QList<SessionMeta> metas;
        QSet<QString> taken;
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
        for (const QString& id : m_order) {
            const Session& s = m_live.constFind(id)->session;
            if (!s.messages.isEmpty() && !taken.contains(id))
                metas << metaOf(s);
        }
        std::stable_sort(metas.begin(), metas.end(),
                         [](const SessionMeta& a, const SessionMeta& b) { return a.updatedAt > b.updatedAt; });
        return metas;
    }

    std::optional<Session> get(const QString& id) const { return sessionFor(id); }

    void remove(const QString& id) {
        if (isValidId(id))
            QFile::remove(pathOf(id));
        m_known.remove(id);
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

    QList<SearchHit> search(const QString& rawQuery) const {
        const QString query = rawQuery.trimmed().toLower();
        if (query.isEmpty())
            return {};
        const Query q{query, std::all_of(query.cbegin(), query.cend(), [](QChar c) { return c.unicode() < 0x80; }),
                      HistoryScan::isRawQuery(query), query.toUtf8(), RawFilter(query)};

        // The conversations to scan, in order: the folder's, then those in memory without a file.
        const QStringList listed = sessionIds();
        QStringList ids;
        QSet<QString> scanned;
        for (const QString& id : listed)
            if (!scanned.contains(id)) {
                scanned.insert(id);
                ids << id;
            }
        for (const QString& id : m_order)
            if (!scanned.contains(id))
                ids << id;

        // First only the times and places of the matches, so that no message text is held.
        // Stored conversations are read on the pool's threads; the store's own state (the
        // conversations in memory, the shapes of the files) is only read meanwhile, while this
        // thread waits, and the ones in memory are scanned here.
        const SafeFs::Fd folder = SafeFs::openRoot(m_options.dir);
        QList<Found> found = QtConcurrent::blockingMapped(ids, [&](const QString& id) -> Found {
            if (m_live.contains(id) || !folder)
                return {};
            return scanStored(folder.get(), id, q);
        });
        learn(found, ids, listed);
        QList<std::pair<qsizetype, Match>> all;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            auto live = m_live.constFind(ids[i]);
            if (live != m_live.constEnd())
                found[i].matches = scan(live->session, query, q.ascii);
            for (const Match& m : std::as_const(found[i].matches))
                all.append({i, m});
        }
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.ts > b.second.ts; });
        if (all.size() > kMaxHits)
            all.resize(kMaxHits);

        // Then the hits themselves, from the conversations that hold the newest matches: only
        // their matching messages are decoded, unless the file changed meanwhile.
        QList<qsizetype> needed;
        QHash<qsizetype, QList<Match>> wanted;
        for (const auto& [slot, m] : std::as_const(all)) {
            if (!wanted.contains(slot))
                needed << slot;
            wanted[slot] << m;
        }
        const QList<Picked> picked = QtConcurrent::blockingMapped(needed, [&](qsizetype slot) {
            return pick(folder.get(), ids[slot], found[slot], wanted.value(slot), query);
        });
        QHash<qsizetype, qsizetype> pickedAt;
        for (qsizetype k = 0; k < needed.size(); ++k)
            pickedAt.insert(needed[k], k);
        QList<SearchHit> hits;
        hits.reserve(all.size());
        for (const auto& [slot, m] : std::as_const(all)) {
            const Picked& p = picked[pickedAt.value(slot)];
            // A file changed by someone else in the meantime drops its hit.
            auto it = p.hits.constFind(m.message);
            if (it != p.hits.constEnd())
                hits << *it;
        }
        return hits;
    }

private:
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
        const QString id = m_current.take(window);
        if (id.isEmpty() || !m_live.contains(id))
            return;
        flushNow(id);
        for (const QString& other : std::as_const(m_current))
            if (other == id)
                return;
        delete m_live[id].timer;
        m_live.remove(id);
        m_order.removeAll(id);
    }

    void scheduleSave(const QString& id, Live& live) {
        if (!live.timer) {
            live.timer = new QTimer(this);
            live.timer->setSingleShot(true);
            live.timer->setTimerType(Qt::PreciseTimer);
            live.timer->setInterval(m_options.saveDelayMs);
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
        if (it->session.messages.isEmpty())
            return;
        Session copy = it->session;
        copy.messageCount = copy.messages.size();
        if (!isValidId(id)) {
            Log::event(QStringLiteral("history.save.error"),
                       {{QStringLiteral("err"), QStringLiteral("invalid conversation id")}});
            return;
        }
        const QByteArray bytes = QJsonDocument(toJson(copy).toObject()).toJson(QJsonDocument::Compact);
        QSaveFile file(pathOf(id));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            Log::event(QStringLiteral("history.save.error"), {{QStringLiteral("err"), file.errorString()}});
            return;
        }
        m_known.remove(id);
        Q_EMIT m_owner->saved(id);
    }

    // The conversation in memory when one window records into it, otherwise its file.
    std::optional<Session> sessionFor(const QString& id) const {
        auto live = m_live.constFind(id);
        if (live != m_live.constEnd())
            return live->session;
        return readStored(m_options.dir, id);
    }

    static std::optional<QByteArray> readBytes(const QString& dir, const QString& id) {
        if (!isValidId(id))
            return std::nullopt;
        return SafeFs::readBeneath(dir, {id + QStringLiteral(".json")});
    }

    static std::optional<Session> decode(const QByteArray& bytes, const QString& id) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return std::nullopt;
        std::optional<Session> s = fromJson<Session>(doc.object());
        // A copied or renamed file must not stand for another conversation.
        if (!s || s->id != id)
            return std::nullopt;
        return s;
    }

    static std::optional<Session> readStored(const QString& dir, const QString& id) {
        const std::optional<QByteArray> bytes = readBytes(dir, id);
        return bytes ? decode(*bytes, id) : std::nullopt;
    }

    // Opens a conversation file of the open history folder for reading (a regular file only).
    static SafeFs::Fd openStored(int folder, const QString& id, struct stat& st) {
        if (!isValidId(id))
            return {};
        const QByteArray name = (id + QStringLiteral(".json")).toUtf8();
        SafeFs::Fd fd(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return {};
        return fd;
    }

    // The list row of a stored conversation, read through a small buffer whatever the file's size.
    std::optional<SessionMeta> storedMeta(int folder, const QString& id) const {
        struct stat st;
        const SafeFs::Fd fd = openStored(folder, id, st);
        if (!fd)
            return std::nullopt;
        HistoryScan::ConversationReader reader;
        switch (reader.read(fd.get(), id, m_options.readBufferBytes)) {
        case HistoryScan::ConversationReader::Outcome::unreadable:
            return std::nullopt;
        case HistoryScan::ConversationReader::Outcome::undecided: {
            // Only a number written with thousands of digits leads here.
            const std::optional<Session> s = readStored(m_options.dir, id);
            if (!s || s->messages.isEmpty())
                return std::nullopt;
            return metaOf(*s);
        }
        case HistoryScan::ConversationReader::Outcome::readable: break;
        }
        const HistoryScan::ConversationReader::Header& h = reader.header();
        if (h.messages == 0)
            return std::nullopt;
        return SessionMeta{h.id,
                           h.projectCwd,
                           h.projectName,
                           h.mode,
                           h.title.isEmpty() ? untitledText() : h.title,
                           h.createdAt,
                           h.updatedAt,
                           h.messages};
    }

    // A matching message of a conversation: its time, its index and, when the file was walked,
    // where its JSON object lies in the file.
    struct Match {
        qint64 ts = 0;
        qsizetype message = 0;
        qint64 objectBegin = 0, objectEnd = 0;
    };

    // The lower-cased query, with what the scans need of it.
    struct Query {
        QString text;
        bool ascii = false; // only ASCII characters
        bool raw = false;   // found in the raw bytes as its own UTF-8 (HistoryScan::isRawQuery)
        QByteArray utf8;
        RawFilter filter;
    };

    // What identifies one version of a file: a file replaced by a rename is another inode, one
    // written in place has another change time.
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        qint64 mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
        static Stamp of(const struct stat& st) {
            return {st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                    qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
        }
    };

    // What a search learned of a stored file, for as long as the file stays the same version.
    struct Known {
        enum class Shape : quint8 {
            unreadable, // not a conversation: passed over
            walkable,   // its messages can be found by walking its bytes
            whole,      // decoded whole on every search
        };
        Stamp stamp;
        Shape shape = Shape::unreadable;
        QString title, projectName;
        bool specials = true; // holds a place only the decoded text can settle (HistoryScan::findSpecials)
    };

    // One stored conversation after the first pass of a search.
    struct Found {
        QList<Match> matches;
        Stamp stamp;
        bool walked = false; // the matches carry the spans of their messages in the version `stamp`
        bool streamed = false; // too large to be read whole
        QString title, projectName;
        std::optional<Known> learned; // new knowledge of the file, kept by the store's thread
    };

    // The hits of one conversation, made from its matching messages.
    struct Picked {
        QHash<qsizetype, SearchHit> hits; // by message index; a message missing here has no hit
    };

    // Reads an open conversation file of `size` bytes (as its stat said) into `buffer`; the bytes
    // read, or -1.
    static qsizetype readWhole(int fd, off_t statSize, std::vector<char>& buffer) {
        size_t size = 0;
        buffer.resize(static_cast<size_t>(statSize) + 1);
        while (true) {
            if (size == buffer.size())
                buffer.resize(buffer.size() * 2);
            const ssize_t r = ::read(fd, buffer.data() + size, buffer.size() - size);
            if (r == 0)
                break;
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            size += static_cast<size_t>(r);
        }
        return static_cast<qsizetype>(size);
    }

    // Whether the walk found exactly the messages the decoder read, so that later walks of the
    // same version of the file can stand for decoding it.
    static bool agrees(const std::vector<HistoryScan::MessageSpan>& spans, const char* data, const Session& s) {
        if (spans.size() != static_cast<size_t>(s.messages.size()))
            return false;
        for (size_t i = 0; i < spans.size(); ++i) {
            const HistoryScan::MessageSpan& span = spans[i];
            const ChatMessage& m = s.messages[static_cast<qsizetype>(i)];
            if (span.ts != m.ts || span.system != (m.role == Role::system))
                return false;
            const std::optional<QString> text = HistoryScan::unescape(data + span.textBegin, span.textEnd - span.textBegin);
            if (!text || *text != m.text)
                return false;
        }
        return true;
    }

    // The matches of a file whose shape is known to be walkable, without decoding it: the query
    // is looked for in the raw bytes and only messages that need it are decoded. False when the
    // walk fails after all.
    static bool walkScan(const char* data, size_t size, const Query& q, bool mayHaveSpecials, QList<Match>& out) {
        thread_local std::vector<uint32_t> hits, specials;
        thread_local std::vector<HistoryScan::MessageSpan> spans;
        if (!rawPlaces(data, size, q, mayHaveSpecials, hits, specials))
            return true;
        if (!HistoryScan::walkMessages(data, size, spans))
            return false;
        matchSpans(data, spans, q, hits, specials, out);
        return true;
    }

    // The raw matches of a query that can be found in raw bytes, and the places where only the
    // decoded text tells; false when there is neither.
    static bool rawPlaces(const char* data, size_t size, const Query& q, bool mayHaveSpecials,
                          std::vector<uint32_t>& hits, std::vector<uint32_t>& specials) {
        hits.clear();
        specials.clear();
        if (!q.raw)
            return true;
        HistoryScan::findAll(data, size, q.utf8, hits);
        if (mayHaveSpecials)
            HistoryScan::findSpecials(data, size, specials);
        return !hits.empty() || !specials.empty();
    }

    // The matching messages among the walked ones.
    static void matchSpans(const char* data, const std::vector<HistoryScan::MessageSpan>& spans, const Query& q,
                           const std::vector<uint32_t>& hits, const std::vector<uint32_t>& specials,
                           QList<Match>& out) {
        const auto decodedHolds = [&](const HistoryScan::MessageSpan& span) {
            const std::optional<QString> text = HistoryScan::unescape(data + span.textBegin, span.textEnd - span.textBegin);
            return text && holdsLower(*text, q.text, q.ascii);
        };
        const uint32_t m = static_cast<uint32_t>(q.utf8.size());
        size_t h = 0, sp = 0;
        for (size_t i = 0; i < spans.size(); ++i) {
            const HistoryScan::MessageSpan& span = spans[i];
            if (span.system || span.textBegin == span.textEnd)
                continue;
            bool holds = false;
            if (!q.raw) {
                holds = decodedHolds(span);
            } else {
                while (sp < specials.size() && specials[sp] < span.textBegin)
                    ++sp;
                if (sp < specials.size() && specials[sp] < span.textEnd) {
                    holds = decodedHolds(span);
                } else {
                    while (h < hits.size() && hits[h] < span.textBegin)
                        ++h;
                    // The query has no quote or backslash, so a match inside the text is one of
                    // its characters, unless it starts on an escaped letter ("\n" before "needle").
                    for (size_t k = h; k < hits.size() && hits[k] + m <= span.textEnd; ++k)
                        if (!HistoryScan::escapedAt(data, hits[k])) {
                            holds = true;
                            break;
                        }
                }
            }
            if (holds)
                out.append({span.ts, static_cast<qsizetype>(i), span.objectBegin, span.objectEnd});
        }
    }

    // The first pass over one stored conversation.
    Found scanStored(int folder, const QString& id, const Query& q) const {
        struct stat st;
        const SafeFs::Fd fd = openStored(folder, id, st);
        Found f;
        if (!fd)
            return f;
        f.stamp = Stamp::of(st);
        auto known = m_known.constFind(id);
        const bool knownVersion = known != m_known.constEnd() && known->stamp == f.stamp;
        if (knownVersion && known->shape == Known::Shape::unreadable)
            return f;
        if (st.st_size > m_options.wholeReadBytes)
            return streamStored(fd.get(), id, q, f);
        thread_local std::vector<char> buffer;
        const qsizetype size = readWhole(fd.get(), st.st_size, buffer);
        if (size < 0)
            return {};
        const char* data = buffer.data();
        const QByteArray bytes = QByteArray::fromRawData(data, size);
        if (knownVersion) {
            if (known->shape == Known::Shape::walkable &&
                walkScan(data, static_cast<size_t>(size), q, known->specials, f.matches)) {
                f.walked = true;
                f.title = known->title;
                f.projectName = known->projectName;
                return f;
            }
            f.matches.clear();
            if (!q.filter.mayHold(bytes))
                return f;
            if (const std::optional<Session> s = decode(bytes, id))
                f.matches = scan(*s, q.text, q.ascii);
            return f;
        }
        // A file not seen in this version: read without a decoder when its form allows it.
        {
            thread_local std::vector<HistoryScan::MessageSpan> spans;
            thread_local std::vector<uint32_t> hits, specials;
            QString title, projectName;
            if (HistoryScan::readConversation(data, static_cast<size_t>(size), id, spans, title, projectName)) {
                specials.clear();
                HistoryScan::findSpecials(data, static_cast<size_t>(size), specials);
                const bool anySpecial = !specials.empty();
                if (rawPlaces(data, static_cast<size_t>(size), q, anySpecial, hits, specials))
                    matchSpans(data, spans, q, hits, specials, f.matches);
                f.learned = Known{f.stamp, Known::Shape::walkable, title, projectName, anySpecial};
                f.walked = true;
                f.title = title;
                f.projectName = projectName;
                return f;
            }
        }
        // Otherwise decoded; one whose bytes cannot match is not decoded at all.
        if (!q.filter.mayHold(bytes))
            return f;
        const std::optional<Session> s = decode(bytes, id);
        if (!s) {
            f.learned = Known{f.stamp, Known::Shape::unreadable, {}, {}};
            return f;
        }
        f.matches = scan(*s, q.text, q.ascii);
        thread_local std::vector<HistoryScan::MessageSpan> spans;
        const bool walkable = HistoryScan::walkMessages(data, static_cast<size_t>(size), spans) && agrees(spans, data, *s);
        f.learned = Known{f.stamp, walkable ? Known::Shape::walkable : Known::Shape::whole, s->title, s->projectName};
        if (walkable) {
            for (Match& m : f.matches) {
                m.objectBegin = spans[static_cast<size_t>(m.message)].objectBegin;
                m.objectEnd = spans[static_cast<size_t>(m.message)].objectEnd;
            }
            f.walked = true;
            f.title = s->title;
            f.projectName = s->projectName;
        }
        return f;
    }

    // The first pass over a stored conversation too large to be read whole: the file goes through
    // a small buffer once, and only the places of its newest matches are kept.
    Found streamStored(int fd, const QString& id, const Query& q, Found& f) const {
        HistoryScan::ConversationReader reader;
        reader.setQuery(q.text, kMaxHits);
        switch (reader.read(fd, id, m_options.readBufferBytes)) {
        case HistoryScan::ConversationReader::Outcome::unreadable:
            f.learned = Known{f.stamp, Known::Shape::unreadable, {}, {}};
            return f;
        case HistoryScan::ConversationReader::Outcome::undecided:
            // Only a number written with thousands of digits leads here.
            if (const std::optional<Session> s = readStored(m_options.dir, id))
                f.matches = scan(*s, q.text, q.ascii);
            return f;
        case HistoryScan::ConversationReader::Outcome::readable: break;
        }
        for (const HistoryScan::ConversationReader::Match& m : reader.matches())
            f.matches.append({m.ts, static_cast<qsizetype>(m.index), m.objectBegin, m.objectEnd});
        f.walked = true;
        f.streamed = true;
        f.title = reader.header().title;
        f.projectName = reader.header().projectName;
        return f;
    }

    // Keeps what the first pass learned, and forgets files that are no longer listed.
    void learn(const QList<Found>& found, const QStringList& ids, const QStringList& listed) const {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 settled = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - qint64(m_options.settleMs) * 1'000'000;
        for (qsizetype i = 0; i < found.size(); ++i)
            if (found[i].learned && found[i].learned->stamp.ctimeNs < settled)
                m_known.insert(ids[i], *found[i].learned);
        if (m_known.size() > listed.size()) {
            const QSet<QString> present(listed.cbegin(), listed.cend());
            m_known.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
        }
    }

    // The hits of the newest matches of one conversation: only their messages are decoded.
    Picked pick(int folder, const QString& id, const Found& f, const QList<Match>& matches, const QString& query) const {
        Picked p;
        const qsizetype queryLength = graphemeCount(query);
        const auto add = [&](qsizetype index, const ChatMessage& msg, const QString& title, const QString& projectName) {
            const QString lower = msg.text.toLower();
            const qsizetype at = lower.indexOf(query);
            if (at < 0)
                return;
            SearchHit hit;
            hit.sessionId = id;
            hit.sessionTitle = title.isEmpty() ? untitledText() : title;
            hit.projectName = projectName;
            hit.messageId = msg.id;
            hit.n = msg.n;
            hit.role = msg.role;
            hit.lane = msg.lane;
            hit.ts = msg.ts;
            hit.snippet = snippet(msg.text, graphemeCount(lower.left(at)), queryLength);
            p.hits.insert(index, std::move(hit));
        };
        if (f.walked && folder >= 0) {
            struct stat st;
            const SafeFs::Fd fd = openStored(folder, id, st);
            bool complete = fd && Stamp::of(st) == f.stamp;
            QByteArray object;
            for (qsizetype k = 0; complete && k < matches.size(); ++k) {
                const Match& m = matches[k];
                object.resize(static_cast<qsizetype>(m.objectEnd - m.objectBegin));
                complete = HistoryScan::readAt(fd.get(), object.data(), static_cast<size_t>(object.size()), m.objectBegin);
                const QJsonDocument doc = complete ? QJsonDocument::fromJson(object) : QJsonDocument();
                const std::optional<ChatMessage> msg = fromJson<ChatMessage>(doc.object());
                complete = complete && doc.isObject() && msg;
                if (complete)
                    add(m.message, *msg, f.title, f.projectName);
            }
            if (complete)
                return p;
            p.hits.clear();
            // A large file that changed meanwhile is not decoded whole: the next search reads it anew.
            if (f.streamed)
                return p;
        }
        const std::optional<Session> s = sessionFor(id);
        if (!s)
            return p;
        for (const Match& m : matches)
            if (m.message < s->messages.size())
                add(m.message, s->messages[m.message], s->title, s->projectName);
        return p;
    }

    // Whether the lower-cased text holds the lower-cased query.
    static bool holdsLower(const QString& text, const QString& query, bool asciiQuery) {
        const qsizetype n = text.size(), m = query.size();
        const char16_t* t = reinterpret_cast<const char16_t*>(text.constData());
        if (!asciiQuery || !std::all_of(t, t + n, [](char16_t c) { return c < 0x80; }))
            return text.toLower().contains(query);
        // ASCII on both sides: lower-casing is ASCII folding, so no lowered copy is needed.
        if (m > n)
            return false;
        const char16_t* q = reinterpret_cast<const char16_t*>(query.constData());
        qsizetype skip[128];
        std::fill(std::begin(skip), std::end(skip), m);
        for (qsizetype i = 0; i + 1 < m; ++i) {
            skip[q[i]] = m - 1 - i;
            if (q[i] >= 'a' && q[i] <= 'z')
                skip[q[i] - 32] = m - 1 - i;
        }
        const auto fold = [](char16_t c) { return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c; };
        for (qsizetype pos = 0; pos + m <= n; pos += skip[t[pos + m - 1]]) {
            qsizetype j = m - 1;
            while (fold(t[pos + j]) == q[j]) {
                if (j == 0)
                    return true;
                --j;
            }
        }
        return false;
    }

    static QList<Match> scan(const Session& s, const QString& query, bool asciiQuery) {
        QList<Match> found;
        for (qsizetype i = 0; i < s.messages.size(); ++i) {
            const ChatMessage& m = s.messages[i];
            if (m.role != Role::system && !m.text.isEmpty() && holdsLower(m.text, query, asciiQuery))
                found.append({m.ts, i});
        }
        return found;
    }

    HistoryStore* m_owner;
    Options m_options;
    QHash<QString, Live> m_live;     // conversations some window records into, by id
    QStringList m_order;             // their ids, oldest first
    QHash<QString, QString> m_current; // window key → id
    // What searches learned of the stored files, by id. Read by the pool's threads only while
    // this thread waits for them; changed only here.
    mutable QHash<QString, Known> m_known;
};

template <typename T, typename F>
QFuture<T> HistoryStore::call(F&& fn) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    if (m_stopped) {
        promise->addResult(T{});
        promise->finish();
        return future;
    }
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
    static HistoryStore* instance = [] {
        auto* store = new HistoryStore();
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, store, [store] { store->shutdown(); },
                             Qt::DirectConnection);
        return store;
    }();
    return *instance;
}

HistoryStore::HistoryStore(QObject* parent) : HistoryStore(Options{}, parent) {}

HistoryStore::HistoryStore(Options options, QObject* parent) : QObject(parent) {
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("history"));
    m_worker = new Worker(this, std::move(options));
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

HistoryStore::~HistoryStore() {
    shutdown();
}

void HistoryStore::shutdown() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (QThread::currentThread() == m_thread)
        m_worker->stop();
    else
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_worker;
    m_worker = nullptr;
    delete m_thread;
    m_thread = nullptr;
}

QFuture<void> HistoryStore::startSession(const QString& window, const QString& projectCwd,
                                         const QString& projectName, Mode mode) {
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

QString HistoryStore::genId(qint64 nowMs, quint32 random) {
    return QStringLiteral("s_") + QString::number(nowMs, 36) + QLatin1Char('_') + QString::number(random, 36);
}

bool HistoryStore::isValidId(const QString& id) {
    // Base 36 of a 64-bit time has at most 13 digits, of a number below 1,000,000 at most 4.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("s_[0-9a-z]{1,13}_[0-9a-z]{1,4}")));
    return re.match(id).hasMatch();
}

QString HistoryStore::snippet(const QString& text, qsizetype position, qsizetype length) {
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype b = finder.toNextBoundary(); b != -1; b = finder.toNextBoundary())
        if (b > 0)
            bounds << b;
    const qsizetype count = bounds.size() - 1;
    const qsizetype reach = position + length + 60;
    const qsizetype end = std::clamp<qsizetype>(reach, 0, count);
    const qsizetype start = std::clamp<qsizetype>(position - 30, 0, end);
    QString excerpt = text.mid(bounds[start], bounds[end] - bounds[start]);
    if (start > 0)
        excerpt.prepend(QStringLiteral("…"));
    if (reach < count)
        excerpt.append(QStringLiteral("…"));
    return collapsed(excerpt).trimmed();
}

QString HistoryStore::untitledText() { return QStringLiteral("（未命名对话）"); }

} // namespace tv
