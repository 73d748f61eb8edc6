#include "FileCardData.h"

namespace tv {

QList<FileCardData> FileCardData::build(const QList<SnapshotStore::FileChange>& changes, Lang lang) {
    QList<FileCardData> cards;
    cards.reserve(changes.size());
    for (const SnapshotStore::FileChange& c : changes)
        cards.append({c.path, c.kind, DiffLine::compute(c.before, c.after, lang, kContext, kCap)});
    return cards;
}

} // namespace tv
