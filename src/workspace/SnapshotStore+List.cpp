// Listing and pruning own checkpoints, and what differs between two of them. A diff shows only
// content its checkpoint's signed list vouches for: a stored file changed since it was stored is
// shown as not readable, never as what the checkpoint holds.

#include "SnapshotStore+Parts.h"

#include "TextOrder.h"

#include <QSet>

#include <algorithm>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// What proves the stored copies a capture would share, by inode: what the head's list, the newest
// other checkpoint's list and an earlier prune recorded for the head give for them. Read at the
// first copy that is shared with another checkpoint.
class Provable {
public:
    Provable(const Store& s, const QList<Meta>& all, const QString& head) : m_store(s), m_all(all), m_head(head) {}

    CopyProof* find(ino_t ino) {
        if (!m_loaded)
            load();
        const auto it = m_proofs.find(static_cast<quint64>(ino));
        return it == m_proofs.end() ? nullptr : &*it;
    }
    void changed(ino_t ino) { m_record.insert(static_cast<quint64>(ino)); }

    // Records for the head what the copies whose identity a prune changed are now.
    void write() {
        if (m_record.isEmpty())
            return;
        CopyProofs out;
        for (const quint64 ino : std::as_const(m_record))
            if (const auto it = m_proofs.constFind(ino); it != m_proofs.constEnd())
                out.insert(ino, *it);
        writeCopyProofs(m_store, m_head, out);
    }

private:
    void add(quint64 ino, const CopyProof& proof) {
        // Of two identities of one copy, the later one is what it may still be.
        auto it = m_proofs.find(ino);
        if (it == m_proofs.end())
            m_proofs.insert(ino, proof);
        else if (before(it->stored.ctime, proof.stored.ctime))
            *it = proof;
    }
    void addList(const QString& id) {
        const auto own = readOwn(m_store, id);
        const auto list = own ? fileListAt(m_store, *own) : std::nullopt;
        if (!list)
            return;
        for (const Entry& e : *list)
            if (e.stored.known)
                add(static_cast<quint64>(e.stored.ino), CopyProof{e.stored, e.sha256, e.size});
    }
    static bool before(const struct timespec& a, const struct timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    }
    void load() {
        m_loaded = true;
        addList(m_head);
        for (const Meta& m : m_all) {
            if (m.id != m_head) {
                addList(m.id);
                break;
            }
        }
        const CopyProofs recorded = copyProofsAt(m_store, m_head);
        for (auto it = recorded.constBegin(); it != recorded.constEnd(); ++it) {
            add(it.key(), it.value());
            m_record.insert(it.key()); // still the head's record after this prune
        }
    }

    const Store& m_store;
    const QList<Meta>& m_all;
    QString m_head;
    bool m_loaded = false;
    CopyProofs m_proofs;
    QSet<quint64> m_record;
};

// Removes the stored copies below `dir` that another checkpoint shares and `provable` proves,
// recording what each is after: removing a link changes a copy's change time, and without the
// record the next capture would read and hash each of them again. A copy counts as proven only
// when its identity is the one proven for it both before the link goes and, for the same open
// file, its size, time and mode after. Anything else is left for the removal of the tree.
void unlinkProven(int dir, Provable& provable, int depth) {
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub && depth < 256)
                unlinkProven(sub.get(), provable, depth + 1);
            continue;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink < 2)
            continue;
        CopyProof* proof = provable.find(st.st_ino);
        if (!proof || !sameIdentity(proof->stored, st) || proof->size != static_cast<qint64>(st.st_size))
            continue;
        Fd file(::openat(dir, n, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat was, now;
        if (!file || ::fstat(file.get(), &was) != 0 || !sameIdentity(proof->stored, was) ||
            ::unlinkat(dir, n, 0) != 0 || ::fstat(file.get(), &now) != 0)
            continue;
        if (now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_nlink + 1 == was.st_nlink &&
            now.st_size == was.st_size && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
            now.st_mtim.tv_nsec == was.st_mtim.tv_nsec && now.st_mode == was.st_mode) {
            proof->stored = identityOf(now);
            provable.changed(now.st_ino);
        }
    }
    ::closedir(d);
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
    const qsizetype kept = std::min<qsizetype>(std::max(keep, 0), all.size());
    if (kept == all.size())
        return;
    // The head stays when it is among those kept; what its copies are after the prune is then
    // recorded for the next capture.
    const std::optional<QString> head = headAt(s);
    const bool headKept =
        head && std::any_of(all.begin(), all.begin() + kept, [&](const Meta& m) { return m.id == *head; });
    std::optional<Provable> provable;
    if (headKept)
        provable.emplace(s, all, *head);
    for (qsizetype i = kept; i < all.size(); ++i) {
        if (provable) {
            if (const Fd files = openCheckpointFiles(s, all[i].id))
                unlinkProven(files.get(), *provable, 0);
        }
        SafeFs::removeTreeAt(s.snaps, all[i].id);
    }
    if (provable)
        provable->write();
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
