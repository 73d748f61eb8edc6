#include "SnapshotStore.h"

#include "AppPaths.h"
#include "Json.h"
#include "Log.h"
#include "ProjectWalk.h"
#include "SafeFs.h"
#include "TextOrder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tv::SnapshotStore {

using SafeFs::Fd;

namespace {

const QString kDataDir = QStringLiteral(".tessarvelon");
const QString kSnapshots = QStringLiteral("snapshots");
const QString kHead = QStringLiteral("HEAD");
const QString kManifest = QStringLiteral("manifest.json");
const QString kFiles = QStringLiteral("files");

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

// A restore records the checkpoint it is making the project equal to, from before its first
// change in the project until after HEAD names it, so one cut off in between is finished from
// the record. The record lives in the application's data folder, never in the project: a project
// folder may come from a clone or a download with anything in it, and only what this user's
// application wrote may make a restore run again. It names the project by its real path, device
// and inode, so it applies neither to a copy nor to another folder later put at the same path.
struct Journal {
    Fd dir;              // the data folder's folder of records
    QString name;        // this project's record in it
    QJsonObject project; // what the record must name: real path, device, inode
};

// The record of the project open at `root`; absent when the project cannot be named for sure.
std::optional<Journal> journalFor(int root, const QString& cwd) {
    const QString real = QFileInfo(cwd).canonicalFilePath();
    struct stat opened, named;
    if (real.isEmpty() || ::fstat(root, &opened) != 0 || ::stat(QFile::encodeName(real).constData(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return std::nullopt;
    Journal j;
    j.project = {{QStringLiteral("project"), real},
                 {QStringLiteral("device"), QString::number(static_cast<qulonglong>(opened.st_dev))},
                 {QStringLiteral("inode"), QString::number(static_cast<qulonglong>(opened.st_ino))}};
    const QByteArray key = QJsonDocument(j.project).toJson(QJsonDocument::Compact);
    j.name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex());
    j.dir = SafeFs::openRoot(AppPaths::restoringDir());
    if (!j.dir)
        return std::nullopt;
    return j;
}

bool writeJournal(const Journal& j, const QString& id) {
    QJsonObject o = j.project;
    o.insert(QStringLiteral("checkpoint"), id);
    return SafeFs::writeFileAt(j.dir.get(), j.name, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600).ok();
}

enum class Recorded { none, ours, unusable };

// What the project's record says; `id` is set for Recorded::ours.
Recorded readJournal(const Journal& j, QString& id) {
    struct stat st;
    if (!SafeFs::statAt(j.dir.get(), j.name, st))
        return Recorded::none;
    const auto bytes = SafeFs::readFileAt(j.dir.get(), j.name, 64 * 1024);
    if (!bytes)
        return Recorded::unusable;
    std::optional<QJsonObject> recorded = jsonObject(*bytes);
    if (!recorded)
        return Recorded::unusable;
    QJsonObject o = *std::move(recorded);
    const QJsonValue checkpoint = o.take(QStringLiteral("checkpoint"));
    if (o != j.project || !checkpoint.isString() || !isValidId(checkpoint.toString()))
        return Recorded::unusable;
    id = checkpoint.toString();
    return Recorded::ours;
}

// The "snapshots" folder, opened without following links; with `create`, made when missing.
Fd openSnapshots(const QString& cwd, bool create) {
    Fd root = SafeFs::openRoot(cwd);
    if (!root)
        return {};
    Fd data, snaps;
    if (!SafeFs::openDir(root.get(), kDataDir, create, data).ok())
        return {};
    if (!SafeFs::openDir(data.get(), kSnapshots, create, snaps).ok())
        return {};
    return snaps;
}

void finishUnfinished(int snaps, const QString& cwd);

std::optional<QString> headAt(int snaps) {
    const auto bytes = SafeFs::readFileAt(snaps, kHead, 4096);
    if (!bytes)
        return std::nullopt;
    const auto text = SafeFs::decodeUtf8(*bytes);
    if (!text)
        return std::nullopt;
    const QString id = text->trimmed();
    if (!isValidId(id))
        return std::nullopt;
    return id;
}

std::optional<Meta> readManifest(int snaps, const QString& id) {
    if (!isValidId(id))
        return std::nullopt;
    Fd dir;
    if (!SafeFs::openDir(snaps, id, false, dir).ok())
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir.get(), kManifest, 1 << 20);
    if (!bytes)
        return std::nullopt;
    const std::optional<QJsonObject> manifest = jsonObject(*bytes);
    if (!manifest)
        return std::nullopt;
    auto meta = fromJson<Meta>(*manifest);
    // The folder counts only under the name its manifest gives.
    if (!meta || meta->id != id)
        return std::nullopt;
    return meta;
}

QList<Meta> listAt(int snaps) {
    QList<Meta> out;
    SafeFs::DirList entries(snaps);
    const char* raw = nullptr;
    QString name;
    while (entries.next(raw, name)) {
        if (auto meta = readManifest(snaps, name))
            out << *meta;
    }
    std::stable_sort(out.begin(), out.end(), [](const Meta& a, const Meta& b) { return a.ts > b.ts; });
    return out;
}

struct Stored {
    QString path;
    struct stat st;
};

// The regular files stored in checkpoint `id`, at any depth, hidden ones included. Nothing when
// its "files" folder cannot be opened (missing, a link, not a folder); `opened` tells that apart
// from a checkpoint that stores no files.
std::vector<Stored> storedFilesAt(int snaps, const QString& id, Fd* filesOut = nullptr, bool* opened = nullptr) {
    struct Collect : ProjectWalk::AllFiles {
        std::vector<Stored> out;
        void file(int, const QString&, const QString& key, const struct stat& st) { out.push_back({key, st}); }
    } collect;
    if (opened)
        *opened = false;
    Fd dir, files;
    if (!isValidId(id) || !SafeFs::openDir(snaps, id, false, dir).ok() || !SafeFs::openDir(dir.get(), kFiles, false, files).ok())
        return {};
    if (opened)
        *opened = true;
    ProjectWalk::walk(files.get(), QString(), 0, collect);
    if (filesOut)
        *filesOut = std::move(files);
    return std::move(collect.out);
}

// Opens the folder holding `rel` below `root`, reusing the last one when it is the same.
class ParentCache {
public:
    ParentCache(int root, bool create) : m_root(root), m_create(create) {}

    // The open parent folder and the file's own name; -1 when the folder cannot be opened.
    int open(const QString& rel, QString& name) {
        const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : rel.left(slash);
        name = rel.mid(slash + 1);
        if (parent.isEmpty())
            return m_root;
        if (m_valid && parent == m_parent)
            return m_fd.get();
        m_parent = parent;
        m_valid = SafeFs::openDirs(m_root, SafeFs::segmentsOf(parent), m_create, m_fd).ok();
        return m_valid ? m_fd.get() : -1;
    }

private:
    int m_root;
    bool m_create;
    QString m_parent;
    Fd m_fd;
    bool m_valid = false;
};

std::optional<QString> readText(int root, const QString& rel) {
    ParentCache cache(root, false);
    QString name;
    const int dir = cache.open(rel, name);
    if (dir < 0)
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir, name);
    if (!bytes)
        return std::nullopt;
    return SafeFs::decodeUtf8(*bytes);
}

// Copies a project walk into a checkpoint's "files" folder, creating folders only for files.
struct CaptureWalk : ProjectWalk::ProjectRules {
    int filesRoot;
    std::vector<QString> path;  // the folder being walked, by segment
    std::vector<Fd> dest;       // the matching folders made so far in the checkpoint
    qint64 copied = 0;

    explicit CaptureWalk(int root) : filesRoot(root) {}

    void enter(const QString& name) { path.push_back(name); }
    void leave() {
        path.pop_back();
        if (dest.size() > path.size())
            dest.pop_back();
    }
    void file(int dir, const QString& name, const QString&, const struct stat& st) {
        while (dest.size() < path.size()) {
            Fd next;
            const int parent = dest.empty() ? filesRoot : dest.back().get();
            if (!SafeFs::openDir(parent, path[dest.size()], true, next).ok())
                return;
            dest.push_back(std::move(next));
        }
        const int target = dest.empty() ? filesRoot : dest.back().get();
        if (SafeFs::copyFileAt(dir, name, st, target, name, false).ok())
            ++copied;
    }
};

// Moves a finished checkpoint folder to its name; fails rather than replace what is there.
int renameNoReplace(int dir, const QByteArray& from, const QString& to) {
    return ::renameat2(dir, from.constData(), dir, QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

std::optional<Meta> captureLocked(int snaps, const QString& cwd, const QString& label, double ts) {
    // A capture of a half-restored project would record the mix as a checkpoint.
    finishUnfinished(snaps, cwd);
    SafeFs::removeStaleTemps(snaps);
    const std::optional<QString> parent = headAt(snaps);
    Fd root = SafeFs::openRoot(cwd);
    if (!root)
        return std::nullopt;
    // The checkpoint is built under a temporary name and gets its own only once its manifest is
    // in it: a capture that is cut off leaves no folder that looks like a checkpoint but can
    // never be listed or pruned.
    QByteArray building;
    Fd dir, files;
    if (!SafeFs::createTempDir(snaps, building).ok())
        return std::nullopt;
    auto abandon = [&] {
        SafeFs::removeTreeAt(snaps, QString::fromLatin1(building));
        return std::nullopt;
    };
    if (!SafeFs::openDir(snaps, QString::fromLatin1(building), false, dir).ok() ||
        !SafeFs::openDir(dir.get(), kFiles, true, files).ok())
        return abandon();

    CaptureWalk walk(files.get());
    ProjectWalk::walk(root.get(), QString(), 0, walk);

    // Two captures within one millisecond would share a name: the later one moves on to the
    // next free id.
    for (int attempt = 0; attempt < 1000; ++attempt, ts += 0.001) {
        Meta meta{idFor(ts), label, ts, walk.copied, parent};
        struct stat taken{};
        if (::fstatat(snaps, QFile::encodeName(meta.id).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const QByteArray json = QJsonDocument(toJson(meta).toObject()).toJson(QJsonDocument::Indented);
        if (!SafeFs::writeFileAt(dir.get(), kManifest, json).ok())
            return abandon();
        const int err = renameNoReplace(snaps, building, meta.id);
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        if (err != 0)
            return abandon();
        SafeFs::writeFileAt(snaps, kHead, meta.id.toUtf8());
        return meta;
    }
    return abandon();
}

bool sameAttributes(const struct stat& a, const struct stat& b) {
    return (a.st_mode & 07777) == (b.st_mode & 07777) && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Gives an existing regular file the stored file's permission bits and modification time.
bool copyAttributes(int dir, const QString& name, const struct stat& stored) {
    Fd fd(::openat(dir, name.toUtf8().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    const struct timespec times[2] = {stored.st_atim, stored.st_mtim};
    return ::fchmod(fd.get(), stored.st_mode & 07777) == 0 && ::futimens(fd.get(), times) == 0;
}

void logRefused(const QString& id, const char* reason) {
    Log::event(QStringLiteral("snapshots.restore.refused"), {{QStringLiteral("id"), id}, {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

// A checkpoint that a restore may make the project equal to, with what it stores.
struct Target {
    QString id;
    std::vector<Stored> stored;
    Fd files;
};

std::optional<Target> restorable(int snaps, const QString& id) {
    const auto meta = readManifest(snaps, id);
    if (!meta)
        return std::nullopt;
    Target t{id, {}, {}};
    bool opened = false;
    t.stored = storedFilesAt(snaps, id, &t.files, &opened);
    // A "files" folder that cannot be opened says nothing about what the checkpoint holds; taken
    // for an empty one it would delete every file of the project.
    if (!opened) {
        logRefused(id, "unreadable files");
        return std::nullopt;
    }
    // A checkpoint that lost files (half pruned, unreadable) would otherwise delete every
    // project file it no longer holds.
    if (static_cast<qint64>(t.stored.size()) < meta->fileCount) {
        logRefused(id, "missing files");
        return std::nullopt;
    }
    if (t.stored.empty() && !headAt(snaps)) {
        logRefused(id, "nothing to restore");
        return std::nullopt;
    }
    return t;
}

// Whether a capture of the project would store a file at `path` with these attributes: the tests
// of the capture walk (ProjectWalk::walk with ProjectRules), applied to each segment in the order
// the walk meets them. A checkpoint's files may hold anything (it is inside the project folder),
// but a restore writes only what a capture could have stored: never into ".git", a skipped
// dependency folder or a hidden folder.
bool captureWouldStore(const QString& path, const struct stat& st) {
    const ProjectWalk::ProjectRules rules;
    const QStringList segments = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        const QString& folder = segments[i];
        if (folder.isEmpty() || rules.skipName(folder) || !rules.wantDir(folder, static_cast<int>(i) + 1))
            return false;
    }
    const QString& name = segments.last();
    return !name.isEmpty() && !rules.skipName(name) && S_ISREG(st.st_mode) && rules.wantFile(name, st);
}

// The project's walked files; with `sweep`, also our temporary files in the walked folders.
struct CurrentWalk : ProjectWalk::ProjectRules {
    bool sweep = false;
    QStringList paths, temps;

    bool skipName(const QString& name) const {
        return ProjectWalk::isSkippedName(name) || (!sweep && SafeFs::isTempName(name));
    }
    bool wantFile(const QString& name, const struct stat& st) const {
        return SafeFs::isTempName(name) || ProjectRules::wantFile(name, st);
    }
    void file(int, const QString& name, const QString& key, const struct stat&) {
        (SafeFs::isTempName(name) ? temps : paths) << key;
    }
};

// Makes the project open at `root` equal to the checkpoint: the journal first, then the files,
// HEAD, and the journal's removal last, so that a restore cut off at any point is finished by the
// next one who opens the project. `sweep` also removes our temporary files from the project,
// which a cut-off copy leaves beside its target. Stored files that no capture would store are
// left out and counted as failed.
RestoreResult restoreLocked(int snaps, int root, const Journal& journal, const Target& target, bool sweep) {
    if (!writeJournal(journal, target.id)) {
        logRefused(target.id, "cannot record the restore");
        return {};
    }

    RestoreResult result{true, 0};
    std::vector<const Stored*> wanted;
    wanted.reserve(target.stored.size());
    QSet<QString> keep;
    keep.reserve(static_cast<qsizetype>(target.stored.size()));
    int outside = 0;
    for (const Stored& s : target.stored) {
        if (!captureWouldStore(s.path, s.st)) {
            ++outside;
            continue;
        }
        wanted.push_back(&s);
        keep.insert(s.path);
    }
    result.failed += outside;

    // Only walked files are candidates for removal: the walk follows the capture rules, so
    // nothing a capture leaves out (".git", dependency and hidden folders) is ever removed.
    CurrentWalk current;
    current.sweep = sweep;
    ProjectWalk::walk(root, QString(), 0, current);
    {
        ParentCache parents(root, false);
        for (const QString& rel : current.temps) {
            QString name;
            const int dir = parents.open(rel, name);
            if (dir >= 0)
                SafeFs::removeFileAt(dir, name);
        }
        for (const QString& rel : current.paths) {
            if (keep.contains(rel))
                continue;
            QString name;
            const int dir = parents.open(rel, name);
            if (dir < 0 || !SafeFs::removeFileAt(dir, name).ok())
                ++result.failed;
        }
    }

    ParentCache project(root, true);
    ParentCache store(target.files.get(), false);
    for (const Stored* stored : wanted) {
        const Stored& s = *stored;
        QString name, storedName;
        const int dst = project.open(s.path, name);
        const int src = store.open(s.path, storedName);
        if (dst < 0 || src < 0) {
            ++result.failed;
            continue;
        }
        // A file that already holds the stored bytes is left in place; only its attributes
        // are brought back. The result is the same as copying it.
        struct stat now;
        if (SafeFs::statAt(dst, name, now) && S_ISREG(now.st_mode) && now.st_size == s.st.st_size &&
            SafeFs::sameContent(src, storedName, dst, name)) {
            if (!sameAttributes(now, s.st) && !copyAttributes(dst, name, s.st))
                ++result.failed;
            continue;
        }
        if (!SafeFs::copyFileAt(src, storedName, s.st, dst, name, true).ok())
            ++result.failed;
    }
    SafeFs::removeStaleTemps(snaps);
    SafeFs::writeFileAt(snaps, kHead, target.id.toUtf8());
    SafeFs::removeFileAt(journal.dir.get(), journal.name);
    if (result.failed > 0)
        Log::event(QStringLiteral("snapshots.restore.partial"), {{QStringLiteral("id"), target.id},
                                                                 {QStringLiteral("failed"), result.failed},
                                                                 {QStringLiteral("outside"), outside}});
    return result;
}

// Finishes a restore of this project that a process of ours started and was killed before it was
// done; nothing when there is none. What the project folder itself holds plays no part in
// deciding that.
void finishUnfinished(int snaps, const QString& cwd) {
    Fd root = SafeFs::openRoot(cwd);
    if (!root)
        return;
    const std::optional<Journal> journal = journalFor(root.get(), cwd);
    if (!journal)
        return;
    QString id;
    const Recorded recorded = readJournal(*journal, id);
    if (recorded == Recorded::none)
        return;
    const auto target = recorded == Recorded::ours ? restorable(snaps, id) : std::nullopt;
    if (!target) {
        // Nothing can finish it (the checkpoint is gone or the record is unreadable): trying
        // again at every opening would not change that.
        Log::event(QStringLiteral("snapshots.restore.abandoned"), {{QStringLiteral("id"), id}});
        SafeFs::removeFileAt(journal->dir.get(), journal->name);
        return;
    }
    const RestoreResult r = restoreLocked(snaps, root.get(), *journal, *target, true);
    Log::event(QStringLiteral("snapshots.restore.finished"),
               {{QStringLiteral("id"), id}, {QStringLiteral("failed"), r.failed}});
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

std::optional<QString> head(const QString& cwd) {
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return std::nullopt;
    return headAt(snaps.get());
}

std::optional<Meta> snapshot(const QString& cwd, const QString& label) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double ts = std::chrono::duration<double>(now).count();
    return snapshot(cwd, label, ts);
}

std::optional<Meta> snapshot(const QString& cwd, const QString& label, double ts) {
    std::lock_guard lock(projectLock(cwd));
    Fd snaps = openSnapshots(cwd, true);
    if (!snaps)
        return std::nullopt;
    FolderLock held(snaps.get());
    return captureLocked(snaps.get(), cwd, label, ts);
}

QList<Meta> list(const QString& cwd) {
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return {};
    return listAt(snaps.get());
}

void prune(const QString& cwd, int keep) {
    std::lock_guard lock(projectLock(cwd));
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return;
    FolderLock held(snaps.get());
    // The checkpoint an unfinished restore needs must not be pruned before it is finished.
    finishUnfinished(snaps.get(), cwd);
    const QList<Meta> all = listAt(snaps.get());
    for (qsizetype i = std::max(keep, 0); i < all.size(); ++i)
        SafeFs::removeTreeAt(snaps.get(), all[i].id);
}

QList<FileChange> diff(const QString& cwd, const std::optional<QString>& from, const std::optional<QString>& to) {
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return {};
    Fd filesA, filesB;
    const auto a = from ? storedFilesAt(snaps.get(), *from, &filesA) : std::vector<Stored>{};
    const auto b = to ? storedFilesAt(snaps.get(), *to, &filesB) : std::vector<Stored>{};
    std::map<QString, std::pair<const Stored*, const Stored*>> both;
    for (const Stored& s : a)
        both[s.path].first = &s;
    for (const Stored& s : b)
        both[s.path].second = &s;
    std::vector<QString> paths;
    paths.reserve(both.size());
    for (const auto& kv : both)
        paths.push_back(kv.first);
    std::sort(paths.begin(), paths.end(), codePointLess);

    QList<FileChange> out;
    for (const QString& path : paths) {
        const auto [inA, inB] = both[path];
        if (inA && inB) {
            // Equal bytes decode alike: no need to read them as text.
            if (inA->st.st_size == inB->st.st_size) {
                ParentCache ca(filesA.get(), false), cb(filesB.get(), false);
                QString na, nb;
                const int da = ca.open(path, na), db = cb.open(path, nb);
                if (da >= 0 && db >= 0 && SafeFs::sameContent(da, na, db, nb))
                    continue;
            }
            const auto before = readText(filesA.get(), path);
            const auto after = readText(filesB.get(), path);
            if ((before && after && *before == *after) || (!before && !after))
                continue;
            out << FileChange{path, ChangeKind::modified, before, after};
        } else if (inA) {
            out << FileChange{path, ChangeKind::deleted, readText(filesA.get(), path), std::nullopt};
        } else {
            out << FileChange{path, ChangeKind::added, std::nullopt, readText(filesB.get(), path)};
        }
    }
    return out;
}

QList<FileChange> changes(const QString& cwd, const QString& id) {
    for (const Meta& m : list(cwd))
        if (m.id == id)
            return diff(cwd, m.parent, id);
    return {};
}

RestoreResult restore(const QString& cwd, const QString& id) {
    std::lock_guard lock(projectLock(cwd));
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return {};
    FolderLock held(snaps.get());
    finishUnfinished(snaps.get(), cwd);
    auto target = restorable(snaps.get(), id);
    if (!target)
        return {};
    Fd root = SafeFs::openRoot(cwd);
    const std::optional<Journal> journal = root ? journalFor(root.get(), cwd) : std::nullopt;
    if (!journal) {
        logRefused(id, "cannot record the restore");
        return {};
    }
    return restoreLocked(snaps.get(), root.get(), *journal, *target, false);
}

void recover(const QString& cwd) {
    std::lock_guard lock(projectLock(cwd));
    Fd snaps = openSnapshots(cwd, false);
    if (!snaps)
        return;
    FolderLock held(snaps.get());
    // Every write of ours to the checkpoint folder, in any process, holds the lock, so what is
    // there now was left by a process that was killed.
    SafeFs::removeStaleTemps(snaps.get(), -1);
    finishUnfinished(snaps.get(), cwd);
    // A record cut off half way leaves a temporary file beside the records of every project;
    // younger ones may be another project's write under way.
    if (const Fd records = SafeFs::openRoot(AppPaths::restoringDir()))
        SafeFs::removeStaleTemps(records.get());
}

QString journalPath(const QString& cwd) {
    const Fd root = SafeFs::openRoot(cwd);
    const std::optional<Journal> journal = root ? journalFor(root.get(), cwd) : std::nullopt;
    return journal ? AppPaths::restoringDir() + QLatin1Char('/') + journal->name : QString();
}

bool recordRestoreForTesting(const QString& cwd, const QString& id) {
    const Fd root = SafeFs::openRoot(cwd);
    const std::optional<Journal> journal = root ? journalFor(root.get(), cwd) : std::nullopt;
    return journal && writeJournal(*journal, id);
}

} // namespace tv::SnapshotStore
