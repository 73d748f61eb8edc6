// The checkpoint store's public calls: each opens the project's checkpoint folder without
// following links, takes the project's locks where it changes anything, and works through the
// parts in SnapshotStore+*.cpp.

#include "SnapshotStore.h"
#include "SnapshotStore+Parts.h"

#include "AppPaths.h"
#include "FolderId.h"
#include "Json.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace tv::SnapshotStore {

using namespace Parts;

namespace {

// One lock per project folder, so that a prune never removes the checkpoint a restore is reading
// and two captures never interleave.
std::mutex& projectLock(const QString& cwd) {
    static std::mutex registryMutex;
    static std::map<QString, std::unique_ptr<std::mutex>> locks;
    QString key = QDir(cwd).canonicalPath();
    if (key.isEmpty())
        key = QDir::cleanPath(cwd);
    std::lock_guard guard(registryMutex);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

// The same between processes (a second copy of the application, another session): an advisory
// lock on the checkpoint folder itself, held while it lives. The folder is opened without
// following links, so nothing planted in it can stand in for the lock. Taken on a worker thread;
// waiting for another process to finish is fine there.
class FolderLock {
public:
    explicit FolderLock(int dir) : m_dir(dir) {
        while (::flock(m_dir, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { ::flock(m_dir, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_dir;
};

// The project's checkpoint folder, opened without following links, with the folder's proven id;
// with `create`, the folders are made when missing and the folder gets an id when it has none.
struct Opened {
    Fd root, snaps;
    Store store;
    explicit operator bool() const { return snaps.valid(); }
};

Opened openStore(const QString& cwd, bool create) {
    Opened o;
    o.root = SafeFs::openRoot(cwd);
    if (!o.root)
        return {};
    Fd data;
    if (!SafeFs::openPrivateDir(o.root.get(), kDataDir, create, data).ok() ||
        !SafeFs::openPrivateDir(data.get(), kSnapshots, create, o.snaps).ok())
        return {};
    const std::optional<QString> folder = create ? FolderId::ensureOpen(o.root.get()) : FolderId::ofOpen(o.root.get());
    o.store = Store{o.snaps.get(), o.root.get(), folder.value_or(QString())};
    return o;
}

// Whether the project's files are those its head checkpoint holds.
bool headHolds(const Store& s) {
    const std::optional<QString> head = headAt(s);
    if (!head)
        return false;
    const auto own = readOwn(s, *head);
    const auto list = own ? fileListAt(s, *own) : std::nullopt;
    return list && projectMatches(s.root, *list);
}

} // namespace

QJsonValue toJson(const Meta& m) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), m.id);
    o.insert(QStringLiteral("label"), m.label);
    o.insert(QStringLiteral("ts"), m.ts);
    o.insert(QStringLiteral("fileCount"), m.fileCount);
    writeOptionalKey(o, QStringLiteral("parent"), m.parent);
    return o;
}

bool readJson(const QJsonValue& v, Meta& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    Meta m;
    if (!readKey(o, QStringLiteral("id"), m.id) || !readKey(o, QStringLiteral("label"), m.label) ||
        !readKey(o, QStringLiteral("ts"), m.ts) || !readKey(o, QStringLiteral("fileCount"), m.fileCount) ||
        !readOptionalKey(o, QStringLiteral("parent"), m.parent))
        return false;
    if (!isValidId(m.id) || (m.parent && !isValidId(*m.parent)) || m.fileCount < 0)
        return false;
    out = std::move(m);
    return true;
}

size_t qHash(const Meta& m, size_t seed) {
    return qHashMulti(seed, m.id, m.label, m.ts, m.fileCount, m.parent.value_or(QString()), m.parent.has_value());
}

size_t qHash(const FileChange& c, size_t seed) {
    return qHashMulti(seed, c.path, static_cast<int>(c.kind), c.before.value_or(QString()), c.before.has_value(),
                      c.after.value_or(QString()), c.after.has_value());
}

QString idFor(double ts) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%015.0f", ts * 1000.0);
    return QString::fromLatin1(buf);
}

bool isValidId(const QString& id) {
    if (id.isEmpty() || id.size() > 32)
        return false;
    return std::all_of(id.begin(), id.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool canKeep(const QString& cwd) {
    const Fd root = SafeFs::openRoot(cwd);
    if (!root)
        return true;
    auto plainOrMissing = [](int dir, const QString& name) {
        const QByteArray n = QFile::encodeName(name);
        struct stat st;
        if (::fstatat(dir, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        return S_ISDIR(st.st_mode);
    };
    if (!plainOrMissing(root.get(), kDataDir))
        return false;
    Fd data;
    if (!SafeFs::openDir(root.get(), kDataDir, false, data).ok())
        return true; // it went meanwhile
    return plainOrMissing(data.get(), kSnapshots);
}

std::optional<QString> head(const QString& cwd) {
    const Opened o = openStore(cwd, false);
    if (!o)
        return std::nullopt;
    return headAt(o.store);
}

std::optional<Meta> snapshot(const QString& cwd, const QString& label) { return snapshot(cwd, label, now()); }

std::optional<Meta> snapshot(const QString& cwd, const QString& label, double ts) {
    std::lock_guard lock(projectLock(cwd));
    const Opened o = openStore(cwd, true);
    if (!o)
        return std::nullopt;
    FolderLock held(o.snaps.get());
    return captureLocked(o.store, cwd, label, ts);
}

bool captureUnlessHeld(const QString& cwd, const QString& firstLabel, const QString& changedLabel) {
    std::lock_guard lock(projectLock(cwd));
    const Opened o = openStore(cwd, true);
    if (!o)
        return false;
    FolderLock held(o.snaps.get());
    finishUnfinished(o.store, cwd);
    if (headHolds(o.store))
        return true;
    const QString label = headAt(o.store) ? changedLabel : firstLabel;
    return captureLocked(o.store, cwd, label, now()).has_value();
}

QList<Meta> list(const QString& cwd) {
    const Opened o = openStore(cwd, false);
    if (!o)
        return {};
    return listAt(o.store);
}

void prune(const QString& cwd, int keep) {
    std::lock_guard lock(projectLock(cwd));
    const Opened o = openStore(cwd, false);
    if (!o)
        return;
    FolderLock held(o.snaps.get());
    // The checkpoint an unfinished restore needs must not be pruned before it is finished.
    finishUnfinished(o.store, cwd);
    pruneLocked(o.store, keep);
}

QList<FileChange> diff(const QString& cwd, const std::optional<QString>& from, const std::optional<QString>& to) {
    const Opened o = openStore(cwd, false);
    if (!o)
        return {};
    return diffAt(o.store, from, to);
}

QList<FileChange> changes(const QString& cwd, const QString& id) {
    const Opened o = openStore(cwd, false);
    if (!o)
        return {};
    const auto own = readOwn(o.store, id);
    if (!own)
        return {};
    return diffAt(o.store, own->meta.parent, id);
}

RestoreResult restore(const QString& cwd, const QString& id) {
    return restore(cwd, id, QStringLiteral("Before rollback"));
}

RestoreResult restore(const QString& cwd, const QString& id, const QString& beforeLabel) {
    std::lock_guard lock(projectLock(cwd));
    const Opened o = openStore(cwd, false);
    if (!o)
        return {};
    FolderLock held(o.snaps.get());
    finishUnfinished(o.store, cwd);
    return restoreLocked(o.store, cwd, id, beforeLabel);
}

Recovery recover(const QString& cwd) {
    std::lock_guard lock(projectLock(cwd));
    const Opened o = openStore(cwd, false);
    if (!o)
        return {};
    FolderLock held(o.snaps.get());
    // Every write of ours to the checkpoint folder, in any process, holds the lock, so what is
    // there now was left by a process that was killed.
    SafeFs::removeStaleTemps(o.snaps.get(), -1);
    Recovery r = finishUnfinished(o.store, cwd);
    r.standIn = FolderId::takeStandIn(o.root.get());
    // A record cut off half way leaves a temporary file beside the records of every project;
    // younger ones may be another project's write under way.
    if (const Fd records = openRecords())
        SafeFs::removeStaleTemps(records.get());
    return r;
}

QString journalPath(const QString& cwd) {
    const Fd root = SafeFs::openRoot(cwd);
    Fd data;
    if (!root || !SafeFs::openDir(root.get(), kDataDir, false, data).ok())
        return {};
    const std::optional<QString> token = tokenAt(data.get());
    return token ? AppPaths::restoringDir() + QLatin1Char('/') + *token : QString();
}

bool recordRestoreForTesting(const QString& cwd, const QString& id) {
    const Fd root = SafeFs::openRoot(cwd);
    Fd data;
    return root && SafeFs::openDir(root.get(), kDataDir, false, data).ok() &&
           writeRecordForTesting(cwd, data.get(), id);
}

} // namespace tv::SnapshotStore
