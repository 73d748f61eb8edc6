#include "HistorySearch.h"

#include "HistoryBytes.h"
#include "HistoryScan.h"
#include "HistoryStore.h"
#include "SafeFs.h"
#include "Text.h"

#include <QJsonDocument>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tv {

namespace {

constexpr int kMaxHits = 200;

using Stamp = HistorySearch::Stamp;
using Known = HistorySearch::Known;
using Reader = HistoryScan::ConversationReader;

Stamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The lower-cased query, with what the scans need of it.
struct Query {
    QString text;
    bool raw = false; // found in the raw bytes as its own UTF-8 (HistoryBytes::isRawQuery)
    QByteArray utf8;
};

// A matching message of a conversation: its time, its index and, when the file was read by the
// reader, where its JSON object lies in the file.
struct Match {
    qint64 ts = 0;
    qsizetype message = 0;
    qint64 objectBegin = 0, objectEnd = 0;
};

// One stored conversation after the first pass of a search.
struct Found {
    QList<Match> matches;
    Stamp stamp;
    bool placed = false;   // the matches carry the places of their messages in the version `stamp`
    bool streamed = false; // too large to be read whole
    QString title, projectName;
    std::optional<Known> learned; // new knowledge of the file, kept by the store's thread
};

// The hits of one conversation, made from its matching messages.
struct Picked {
    QHash<qsizetype, SearchHit> hits; // by message index; a message missing here has no hit
};

// The matching messages of a conversation in memory or decoded whole.
QList<Match> scan(const Session& s, const QString& query) {
    QList<Match> found;
    for (qsizetype i = 0; i < s.messages.size(); ++i) {
        const ChatMessage& m = s.messages[i];
        if (m.role != Role::system && !m.text.isEmpty() && m.text.toLower().contains(query))
            found.append({m.ts, i});
    }
    return found;
}

// Reads an open conversation file of `size` bytes (as its stat said) into `buffer`; the bytes
// read, or -1.
qsizetype readWhole(int fd, off_t statSize, std::vector<char>& buffer) {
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

// The reader's outcome as the first pass keeps it.
void take(const Reader& reader, Found& f) {
    for (const Reader::Match& m : reader.matches())
        f.matches.append({m.ts, static_cast<qsizetype>(m.index), m.objectBegin, m.objectEnd});
    f.placed = true;
    f.title = reader.header().title;
    f.projectName = reader.header().projectName;
}

// The first pass over a stored conversation too large to be read whole: the file goes through
// a small buffer once, and only the places of its newest matches are kept.
Found streamStored(int fd, const QString& dir, const QString& id, const Query& q, size_t bufferBytes, Found& f) {
    Reader reader;
    reader.setQuery(q.text, kMaxHits);
    switch (reader.read(fd, id, bufferBytes)) {
    case Reader::Outcome::unreadable:
        f.learned = Known{f.stamp, true, std::nullopt};
        return f;
    case Reader::Outcome::undecided:
        // Only a number written with thousands of digits leads here.
        if (const std::optional<Session> s = HistoryScan::readStored(dir, id))
            f.matches = scan(*s, q.text);
        return f;
    case Reader::Outcome::readable: break;
    }
    take(reader, f);
    f.streamed = true;
    return f;
}

// The first pass over one stored conversation. `known` is what an earlier search learned of it.
Found scanStored(const HistorySearch::Settings& settings, int folder, const QString& id, const Query& q,
                 const Known* known) {
    struct stat st;
    const SafeFs::Fd fd = HistoryScan::openStored(folder, id, st);
    Found f;
    if (!fd)
        return f;
    f.stamp = stampOf(st);
    if (known && known->stamp != f.stamp)
        known = nullptr;
    if (known && known->unreadable)
        return f;
    if (st.st_size > settings.wholeReadBytes)
        return streamStored(fd.get(), settings.dir, id, q, settings.readBufferBytes, f);
    thread_local std::vector<char> buffer;
    const qsizetype read = readWhole(fd.get(), st.st_size, buffer);
    if (read < 0)
        return {};
    const char* data = buffer.data();
    const size_t size = static_cast<size_t>(read);

    // A query that shows in the raw bytes: a file whose bytes do not hold it, nor any place only
    // the decoded text settles, has no match and is not read further.
    thread_local std::vector<uint32_t> hits;
    std::optional<bool> specials = known ? known->specials : std::nullopt;
    if (q.raw) {
        if (!specials)
            specials = HistoryBytes::holdsSpecials(data, size);
        hits.clear();
        HistoryBytes::findAll(data, size, q.utf8, hits);
        if (hits.empty() && !*specials) {
            f.learned = Known{f.stamp, false, specials};
            return f;
        }
    }
    Reader reader;
    reader.setQuery(q.text, kMaxHits);
    switch (reader.read(data, size, id, q.raw ? &hits : nullptr)) {
    case Reader::Outcome::unreadable:
        f.learned = Known{f.stamp, true, specials};
        return f;
    case Reader::Outcome::undecided:
        if (const std::optional<Session> s = HistoryScan::readStored(settings.dir, id))
            f.matches = scan(*s, q.text);
        return f;
    case Reader::Outcome::readable: break;
    }
    take(reader, f);
    f.learned = Known{f.stamp, false, specials};
    return f;
}

} // namespace

HistorySearch::HistorySearch(Settings settings) : m_settings(std::move(settings)) {}

QList<SearchHit> HistorySearch::search(const QString& rawQuery, const QStringList& listed, const QStringList& liveIds,
                                       const Live& live) {
    const QString query = rawQuery.trimmed().toLower();
    if (query.isEmpty())
        return {};
    const Query q{query, HistoryBytes::isRawQuery(query), query.toUtf8()};

    // The conversations to scan, in order: the folder's, then those in memory without a file.
    QStringList ids;
    QSet<QString> scanned;
    for (const QString& id : listed)
        if (!scanned.contains(id)) {
            scanned.insert(id);
            ids << id;
        }
    for (const QString& id : liveIds)
        if (!scanned.contains(id))
            ids << id;

    // First only the times and places of the matches, so that no message text is held. Stored
    // conversations are read on the pool's threads; what was learned of the files and the
    // conversations in memory are only read meanwhile, while this thread waits, and the ones in
    // memory are scanned here.
    const SafeFs::Fd folder = SafeFs::openRoot(m_settings.dir);
    QList<Found> found = QtConcurrent::blockingMapped(ids, [&](const QString& id) -> Found {
        if (live(id) || !folder)
            return {};
        const auto known = m_known.constFind(id);
        return scanStored(m_settings, folder.get(), id, q, known == m_known.constEnd() ? nullptr : &*known);
    });

    // Keeps what the first pass learned of files left alone for a while (file times are coarse),
    // and forgets files that are no longer listed.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 settled = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - qint64(m_settings.settleMs) * 1'000'000;
    for (qsizetype i = 0; i < found.size(); ++i)
        if (found[i].learned && found[i].learned->stamp.ctimeNs < settled)
            m_known.insert(ids[i], *found[i].learned);
    if (m_known.size() > listed.size()) {
        const QSet<QString> present(listed.cbegin(), listed.cend());
        m_known.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
    }

    QList<std::pair<qsizetype, Match>> all;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (const Session* s = live(ids[i]))
            found[i].matches = scan(*s, query);
        for (const Match& m : std::as_const(found[i].matches))
            all.append({i, m});
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.ts > b.second.ts; });
    if (all.size() > kMaxHits)
        all.resize(kMaxHits);

    // Then the hits themselves, from the conversations that hold the newest matches: only their
    // matching messages are decoded, unless the file changed meanwhile.
    QList<qsizetype> needed;
    QHash<qsizetype, QList<Match>> wanted;
    for (const auto& [slot, m] : std::as_const(all)) {
        if (!wanted.contains(slot))
            needed << slot;
        wanted[slot] << m;
    }
    const qsizetype queryLength = graphemeCount(query);
    const QList<Picked> picked = QtConcurrent::blockingMapped(needed, [&](qsizetype slot) {
        const QString& id = ids[slot];
        const Found& f = found[slot];
        const QList<Match> matches = wanted.value(slot);
        Picked p;
        const auto add = [&](qsizetype index, const ChatMessage& msg, const QString& title, const QString& projectName) {
            const QString lower = msg.text.toLower();
            const qsizetype at = lower.indexOf(query);
            if (at < 0)
                return;
            SearchHit hit;
            hit.sessionId = id;
            hit.sessionTitle = title.isEmpty() ? HistoryStore::untitledText() : title;
            hit.projectName = projectName;
            hit.messageId = msg.id;
            hit.n = msg.n;
            hit.role = msg.role;
            hit.lane = msg.lane;
            hit.ts = msg.ts;
            hit.snippet = HistoryStore::snippet(msg.text, graphemeCount(lower.left(at)), queryLength);
            p.hits.insert(index, std::move(hit));
        };
        if (f.placed && folder) {
            struct stat st;
            const SafeFs::Fd fd = HistoryScan::openStored(folder.get(), id, st);
            bool complete = fd && stampOf(st) == f.stamp;
            QByteArray object;
            for (qsizetype k = 0; complete && k < matches.size(); ++k) {
                const Match& m = matches[k];
                object.resize(static_cast<qsizetype>(m.objectEnd - m.objectBegin));
                complete = HistoryBytes::readAt(fd.get(), object.data(), static_cast<size_t>(object.size()), m.objectBegin);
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
        const Session* held = live(id);
        const std::optional<Session> s = held ? std::optional<Session>(*held) : HistoryScan::readStored(m_settings.dir, id);
        if (!s)
            return p;
        for (const Match& m : matches)
            if (m.message < s->messages.size())
                add(m.message, s->messages[m.message], s->title, s->projectName);
        return p;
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

} // namespace tv
