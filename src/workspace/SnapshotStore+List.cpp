// Listing and pruning own checkpoints, and what differs between two of them. A diff shows only
// content its checkpoint's signed list vouches for: a stored file changed since it was stored is
// shown as not readable, never as what the checkpoint holds.

#include "SnapshotStore+Parts.h"

#include "TextOrder.h"

#include <algorithm>
#include <map>

namespace tv::SnapshotStore::Parts {

namespace {

// The files of checkpoint `id` that a diff shows: none unless it is our own.
std::optional<Held> shownAt(const Store& s, const QString& id) {
    const auto own = readOwn(s, id);
    return own ? heldAt(s, *own) : std::nullopt;
}

// The text of a stored file when its bytes are those its list gives and are UTF-8.
std::optional<QString> verifiedText(const Held& held, const QString& rel) {
    const auto e = held.listed.constFind(rel);
    if (e == held.listed.constEnd())
        return std::nullopt;
    ParentCache cache(held.files.get(), false);
    QString name;
    const int dir = cache.open(rel, name);
    if (dir < 0)
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir, name, e->size);
    if (!bytes || sha256Hex(bytes->constData(), bytes->size()) != e->sha256)
        return std::nullopt;
    return SafeFs::decodeUtf8(*bytes);
}

} // namespace

QList<Meta> listAt(const Store& s) {
    QList<Meta> out;
    SafeFs::DirList entries(s.snaps);
    const char* raw = nullptr;
    QString name;
    while (entries.next(raw, name)) {
        if (auto own = readOwn(s, name))
            out << std::move(own->meta);
    }
    std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return a.ts > b.ts; });
    return out;
}

void pruneLocked(const Store& s, int keep) {
    const QList<Meta> all = listAt(s);
    for (qsizetype i = std::max(keep, 0); i < all.size(); ++i)
        SafeFs::removeTreeAt(s.snaps, all[i].id);
}

QList<FileChange> diffAt(const Store& s, const std::optional<QString>& from, const std::optional<QString>& to) {
    const Held none;
    const std::optional<Held> heldA = from ? shownAt(s, *from) : std::nullopt;
    const std::optional<Held> heldB = to ? shownAt(s, *to) : std::nullopt;
    const Held& a = heldA ? *heldA : none;
    const Held& b = heldB ? *heldB : none;
    std::map<QString, std::pair<const Entry*, const Entry*>> both;
    for (const Stored& st : a.stored)
        both[st.path].first = &*a.listed.constFind(st.path);
    for (const Stored& st : b.stored)
        both[st.path].second = &*b.listed.constFind(st.path);
    std::vector<QString> paths;
    paths.reserve(both.size());
    for (const auto& kv : both)
        paths.push_back(kv.first);
    std::sort(paths.begin(), paths.end(), codePointLess);

    QList<FileChange> out;
    for (const QString& path : paths) {
        const auto [inA, inB] = both[path];
        if (inA && inB) {
            // Equal bytes, as both lists tell, decode alike: no need to read them.
            if (inA->size == inB->size && inA->sha256 == inB->sha256)
                continue;
            const auto before = verifiedText(a, path);
            const auto after = verifiedText(b, path);
            if ((before && after && *before == *after) || (!before && !after))
                continue;
            out << FileChange{path, ChangeKind::modified, before, after};
        } else if (inA) {
            out << FileChange{path, ChangeKind::deleted, verifiedText(a, path), std::nullopt};
        } else {
            out << FileChange{path, ChangeKind::added, std::nullopt, verifiedText(b, path)};
        }
    }
    return out;
}

} // namespace tv::SnapshotStore::Parts
