#pragma once

#include "Conversation.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <optional>

namespace tv {

// The history store's search over the conversation files of its folder, read in parallel on the
// pool's threads, and over the conversations it holds in memory, which stand for their files.
// What it learns of each file (unreadable, free of escapes) is kept for as long as the file stays
// the same version, so that a repeated search skips what cannot match at the cost of one pass
// over the bytes.
//
// A search runs in three steps: a first pass over every conversation that keeps only the times
// and places of its matches, the ranking that keeps the newest of them, and the picking that
// decodes those messages alone into hits. The passes on the pool's threads read a snapshot taken
// when the search begins (the conversations in memory as copies, what was learned of the files),
// never the store's state.
class HistorySearch {
public:
    struct Settings {
        QString dir;               // the history folder
        int settleMs = 1000;       // see HistoryStore::Options
        qint64 wholeReadBytes = 0; // a larger file goes through a buffer of readBufferBytes
        size_t readBufferBytes = 0;
    };

    explicit HistorySearch(Settings settings);

    // At most 200 hits, newest first. `listed` are the ids of the folder's files in the listing's
    // order, `live` the conversations in memory, oldest first.
    QList<SearchHit> search(const QString& query, const QStringList& listed, const QList<Session>& live);
    // Forgets what was learned of a file that was just written or removed.
    void forget(const QString& id) { m_known.remove(id); }

    // What identifies one version of a file: a file replaced by a rename is another inode, one
    // written in place has another change time.
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        qint64 mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // What a search learned of one version of a stored file.
    struct Known {
        Stamp stamp;
        bool unreadable = false;      // not a conversation: passed over
        std::optional<bool> specials; // whether it holds a place only decoded text settles
    };

private:
    const Settings m_settings;
    QHash<QString, Known> m_known; // by id; changed only by the search's own thread
};

} // namespace tv
