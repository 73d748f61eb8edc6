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
    case Reader::Outcome::unreadable: f.learned = Known{f.stamp, true, std::nullopt}; return f;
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
    case Reader::Outcome::unreadable: f.learned = Known{f.stamp, true, specials}; return f;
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

// What the passes of one search read, on whichever thread: taken on the search's own thread when
// it begins and left as it is until the search ends.
struct Snapshot {
    HistorySearch::Settings settings;
    int folder = -1; // the history folder, open; -1 when it cannot be opened
    Query query;
    QStringList ids;              // the conversations to scan: the folder's, then those in memory without a file
    QHash<QString, Session> live; // copies of the conversations in memory, which stand for their files
    QHash<QString, Known> known;  // what earlier searches learned of the files, by id
};

// A match among all of a search's: the conversation's place in Snapshot::ids, and the match.
using Ranked = std::pair<qsizetype, Match>;

// The first pass: only the times and places of the matches, so that no message text is held.
// Stored conversations are read on the pool's threads, those in memory are scanned in their copies.
QList<Found> firstPass(const Snapshot& snap) {
    return QtConcurrent::blockingMapped(snap.ids, [&snap](const QString& id) -> Found {
        if (const auto held = snap.live.constFind(id); held != snap.live.constEnd()) {
            Found f;
            f.matches = scan(*held, snap.query.text);
            return f;
        }
        if (snap.folder < 0)
            return {};
        const auto known = snap.known.constFind(id);
        return scanStored(snap.settings, snap.folder, id, snap.query,
                          known == snap.known.constEnd() ? nullptr : &*known);
    });
}

// The newest matches of all conversations, at most kMaxHits, newest first (in the order of the
// conversations, then of their messages, where times are equal).
QList<Ranked> rank(const QList<Found>& found) {
    QList<Ranked> all;
    for (qsizetype i = 0; i < found.size(); ++i)
        for (const Match& m : found[i].matches)
            all.append({i, m});
    std::stable_sort(all.begin(), all.end(),
                     [](const Ranked& a, const Ranked& b) { return a.second.ts > b.second.ts; });
    if (all.size() > kMaxHits)
        all.resize(kMaxHits);
    return all;
}

// The hits of one conversation's ranked matches: only their messages are decoded, from the places
// the first pass found them at, unless the file changed meanwhile.
Picked pickOne(const Snapshot& snap, const QString& id, const Found& f, const QList<Match>& matches) {
    const qsizetype queryLength = graphemeCount(snap.query.text);
    Picked p;
    const auto add = [&](qsizetype index, const ChatMessage& msg, const QString& title, const QString& projectName) {
        const QString lower = msg.text.toLower();
        const qsizetype at = lower.indexOf(snap.query.text);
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
    if (f.placed && snap.folder >= 0) {
        struct stat st;
        const SafeFs::Fd fd = HistoryScan::openStored(snap.folder, id, st);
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
    const auto held = snap.live.constFind(id);
    const std::optional<Session> s =
        held != snap.live.constEnd() ? std::optional<Session>(*held) : HistoryScan::readStored(snap.settings.dir, id);
    if (!s)
        return p;
    for (const Match& m : matches)
        if (m.message < s->messages.size())
            add(m.message, s->messages[m.message], s->title, s->projectName);
    return p;
}

// The hits of the ranked matches, in their order, picked on the pool's threads one conversation
// each. A match whose message is gone or no longer matches (its file changed meanwhile) has none.
QList<SearchHit> pick(const Snapshot& snap, const QList<Found>& found, const QList<Ranked>& ranked) {
    QList<qsizetype> needed;
    QHash<qsizetype, QList<Match>> wanted;
    for (const auto& [slot, m] : ranked) {
        if (!wanted.contains(slot))
            needed << slot;
        wanted[slot] << m;
    }
    const QList<Picked> picked = QtConcurrent::blockingMapped(
        needed, [&](qsizetype slot) { return pickOne(snap, snap.ids[slot], found[slot], wanted.value(slot)); });
    QHash<qsizetype, qsizetype> pickedAt;
    for (qsizetype k = 0; k < needed.size(); ++k)
        pickedAt.insert(needed[k], k);
    QList<SearchHit> hits;
    hits.reserve(ranked.size());
    for (const auto& [slot, m] : ranked) {
        const Picked& p = picked[pickedAt.value(slot)];
        auto it = p.hits.constFind(m.message);
        if (it != p.hits.constEnd())
            hits << *it;
    }
    return hits;
}

} // namespace

HistorySearch::HistorySearch(Settings settings) : m_settings(std::move(settings)) {}

QList<SearchHit> HistorySearch::search(const QString& rawQuery, const QStringList& listed, const QList<Session>& live) {
    const QString query = rawQuery.trimmed().toLower();
    if (query.isEmpty())
        return {};

    const SafeFs::Fd folder = SafeFs::openRoot(m_settings.dir);
    Snapshot snap{m_settings, folder.get(), {query, HistoryBytes::isRawQuery(query), query.toUtf8()}, {}, {}, m_known};
    // The conversations to scan, in order: the folder's, then those in memory without a file.
    QSet<QString> scanned;
    for (const QString& id : listed)
        if (!scanned.contains(id)) {
            scanned.insert(id);
            snap.ids << id;
        }
    for (const Session& s : live) {
        snap.live.insert(s.id, s);
        if (!scanned.contains(s.id))
            snap.ids << s.id;
    }

    const QList<Found> found = firstPass(snap);

    // Keeps what the first pass learned of files left alone for a while (file times are coarse),
    // and forgets files that are no longer listed.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 settled = qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec - qint64(m_settings.settleMs) * 1'000'000;
    for (qsizetype i = 0; i < found.size(); ++i)
        if (found[i].learned && found[i].learned->stamp.ctimeNs < settled)
            m_known.insert(snap.ids[i], *found[i].learned);
    if (m_known.size() > listed.size()) {
        const QSet<QString> present(listed.cbegin(), listed.cend());
        m_known.removeIf([&](const auto& entry) { return !present.contains(entry.key()); });
    }

    return pick(snap, found, rank(found));
}

} // namespace tv
