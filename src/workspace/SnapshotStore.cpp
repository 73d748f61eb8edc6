#include "SnapshotStore.h"

#include "AppPaths.h"
#include "Json.h"
#include "Log.h"
#include "OwnProof.h"
#include "ProjectWalk.h"
#include "SafeFs.h"
#include "TextOrder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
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
const QString kFileList = QStringLiteral("files.json");
const QString kToken = QStringLiteral("restore.token");
// What a checkpoint's proof is signed for: a MAC made for another kind of record never stands for one.
constexpr QByteArrayView kProofPurpose = "checkpoint";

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
// application wrote may make a restore run again. It is named by a random token that the restore
// also writes into the project's data folder, so it follows the folder when that is moved and
// applies to no other folder later put at its path (a backup copy has no token, or another one).
struct Journal {
    Fd dir;          // the data folder's folder of records
    QString token;   // the record's name, and what the project's token file holds
    QString project; // the project's real path when the restore began, for a log line
};

bool isToken(const QString& text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

Fd openRecords() { return SafeFs::openRoot(AppPaths::restoringDir()); }

// A fresh record for a restore of the project at `cwd`; absent when the records cannot be opened.
std::optional<Journal> newJournal(const QString& cwd) {
    Journal j;
    QByteArray raw(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    j.token = QString::fromLatin1(raw.toHex());
    j.project = QFileInfo(cwd).canonicalFilePath();
    j.dir = openRecords();
    if (!j.dir)
        return std::nullopt;
    return j;
}

// The token the project's data folder holds; absent when there is none of our form.
std::optional<QString> tokenAt(int data) {
    const auto bytes = SafeFs::readFileAt(data, kToken, 256);
    if (!bytes)
        return std::nullopt;
    const QString token = QString::fromLatin1(bytes->trimmed());
    if (!isToken(token))
        return std::nullopt;
    return token;
}

// The record first, then the token in the project: a restore cut off between the two left the
// project unchanged, and a record whose folder holds no token is dropped when that is opened.
bool writeJournal(const Journal& j, int data, const QString& id) {
    const QJsonObject o{{QStringLiteral("token"), j.token},
                        {QStringLiteral("project"), j.project},
                        {QStringLiteral("checkpoint"), id}};
    return SafeFs::writeFileAt(j.dir.get(), j.token, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600).ok() &&
           SafeFs::writeFileAt(data, kToken, j.token.toLatin1()).ok();
}

// Removes the record, then the project's token.
void endJournal(const Journal& j, int data) {
    SafeFs::removeFileAt(j.dir.get(), j.token);
    if (tokenAt(data) == j.token)
        SafeFs::removeFileAt(data, kToken);
}

enum class Recorded { none, ours, unusable };

// What the record named `token` says; `id` is set for Recorded::ours, `project` when readable.
Recorded readJournal(int records, const QString& token, QString& id, QString& project) {
    struct stat st;
    if (!SafeFs::statAt(records, token, st))
        return Recorded::none;
    const auto bytes = SafeFs::readFileAt(records, token, 64 * 1024);
    if (!bytes)
        return Recorded::unusable;
    const std::optional<QJsonObject> o = jsonObject(*bytes);
    if (!o)
        return Recorded::unusable;
    project = o->value(QStringLiteral("project")).toString();
    const QJsonValue checkpoint = o->value(QStringLiteral("checkpoint"));
    if (o->value(QStringLiteral("token")).toString() != token || !checkpoint.isString() ||
        !isValidId(checkpoint.toString()))
        return Recorded::unusable;
    id = checkpoint.toString();
    return Recorded::ours;
}

// Drops the records made for a folder at the real path `real` whose token the folder there does
// not hold: it is another folder now (a copy put back, a new clone), which no record may touch.
void dropForeignRecords(int records, const QString& real, const std::optional<QString>& token) {
    if (real.isEmpty())
        return;
    SafeFs::DirList entries(records);
    const char* raw = nullptr;
    QString name;
    QStringList drop;
    while (entries.next(raw, name)) {
        if (!isToken(name) || name == token)
            continue;
        QString id, project;
        readJournal(records, name, id, project);
        if (project == real)
            drop << name;
    }
    for (const QString& name : drop) {
        Log::event(QStringLiteral("snapshots.restore.dropped"),
                   {{QStringLiteral("project"), real}, {QStringLiteral("reason"), QStringLiteral("folder without its token")}});
        SafeFs::removeFileAt(records, name);
    }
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

// What a checkpoint's proof covers: its manifest without the proof itself.
QByteArray proofContent(const QJsonObject& manifest) { return QJsonDocument(manifest).toJson(QJsonDocument::Compact); }

// A checkpoint this user's application made, as its proven manifest tells.
struct Own {
    Meta meta;
    QByteArray filesHash; // SHA-256 (hex) of its list of stored files
};

// The checkpoint `id` when it is our own: its folder carries that name, its manifest is whole and
// its proof was made with this user's secret. Anything else in the folder is not ours, whatever
// it claims: it is never listed, taken as the head, restored or pruned.
std::optional<Own> readOwn(int snaps, const QString& id) {
    if (!isValidId(id))
        return std::nullopt;
    Fd dir;
    if (!SafeFs::openDir(snaps, id, false, dir).ok())
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir.get(), kManifest, 1 << 20);
    if (!bytes)
        return std::nullopt;
    std::optional<QJsonObject> manifest = jsonObject(*bytes);
    if (!manifest)
        return std::nullopt;
    const QJsonValue proof = manifest->take(QStringLiteral("proof"));
    const QJsonValue files = manifest->value(QStringLiteral("files"));
    if (!proof.isString() || !files.isString() ||
        !OwnProof::verify(kProofPurpose, proofContent(*manifest), proof.toString().toLatin1()))
        return std::nullopt;
    auto meta = fromJson<Meta>(*manifest);
    // The folder counts only under the name its manifest gives.
    if (!meta || meta->id != id)
        return std::nullopt;
    return Own{*std::move(meta), files.toString().toLatin1()};
}

std::optional<Meta> readManifest(int snaps, const QString& id) {
    auto own = readOwn(snaps, id);
    if (!own)
        return std::nullopt;
    return std::move(own->meta);
}

// The head: what HEAD names, when that is one of our own checkpoints.
std::optional<QString> headAt(int snaps) {
    const auto bytes = SafeFs::readFileAt(snaps, kHead, 4096);
    if (!bytes)
        return std::nullopt;
    const auto text = SafeFs::decodeUtf8(*bytes);
    if (!text)
        return std::nullopt;
    const QString id = text->trimmed();
    if (!isValidId(id) || !readOwn(snaps, id))
        return std::nullopt;
    return id;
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

// The list of stored files with their sizes that an own checkpoint's proof covers.
std::optional<QHash<QString, qint64>> fileListAt(int snaps, const Own& own) {
    Fd dir;
    if (!SafeFs::openDir(snaps, own.meta.id, false, dir).ok())
        return std::nullopt;
    const auto bytes = SafeFs::readFileAt(dir.get(), kFileList, qint64(1) << 28);
    if (!bytes || QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex() != own.filesHash)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray entries = doc.array();
    QHash<QString, qint64> out;
    out.reserve(entries.size());
    for (const QJsonValue& v : entries) {
        const QJsonArray e = v.toArray();
        if (e.size() != 2 || !e[0].isString() || !e[1].isDouble())
            return std::nullopt;
        out.insert(e[0].toString(), e[1].toInteger());
    }
    return out;
}

// What an own checkpoint holds, as far as its proof vouches for it.
struct Held {
    std::vector<Stored> stored; // listed files, present with their listed size
    int unlisted = 0;           // stored entries the list does not hold, or holds with another size
    bool complete = false;      // every listed file is there
    Fd files;
};

// Absent when `own`'s list or its "files" folder cannot be read (missing, a link, not a folder).
std::optional<Held> heldAt(int snaps, const Own& own) {
    const auto listed = fileListAt(snaps, own);
    if (!listed)
        return std::nullopt;
    Held h;
    bool opened = false;
    std::vector<Stored> all = storedFilesAt(snaps, own.meta.id, &h.files, &opened);
    if (!opened)
        return std::nullopt;
    h.stored.reserve(all.size());
    for (Stored& s : all) {
        const auto it = listed->constFind(s.path);
        if (it != listed->constEnd() && *it == static_cast<qint64>(s.st.st_size))
            h.stored.push_back(std::move(s));
        else
            ++h.unlisted;
    }
    h.complete = static_cast<qsizetype>(h.stored.size()) == listed->size();
    return h;
}

// The files of checkpoint `id` that a diff shows: none unless it is our own.
std::vector<Stored> shownFilesAt(int snaps, const QString& id, Fd& files) {
    const auto own = readOwn(snaps, id);
    auto held = own ? heldAt(snaps, *own) : std::nullopt;
    if (!held)
        return {};
    files = std::move(held->files);
    return std::move(held->stored);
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
        SafeFs::copyFileAt(dir, name, st, target, name, false);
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

    // What was stored, with sizes as they are in the checkpoint: the proof covers this list, so
    // a restore writes back nothing that was put into the checkpoint afterwards.
    struct Listed : ProjectWalk::AllFiles {
        QJsonArray entries;
        void file(int, const QString&, const QString& key, const struct stat& st) {
            entries.append(QJsonArray{key, static_cast<qint64>(st.st_size)});
        }
    } listed;
    ProjectWalk::walk(files.get(), QString(), 0, listed);
    const QByteArray list = QJsonDocument(listed.entries).toJson(QJsonDocument::Compact);
    if (!SafeFs::writeFileAt(dir.get(), kFileList, list).ok())
        return abandon();
    const QString listHash = QString::fromLatin1(QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex());

    // Two captures within one millisecond would share a name: the later one moves on to the
    // next free id.
    for (int attempt = 0; attempt < 1000; ++attempt, ts += 0.001) {
        Meta meta{idFor(ts), label, ts, static_cast<qint64>(listed.entries.size()), parent};
        struct stat taken{};
        if (::fstatat(snaps, QFile::encodeName(meta.id).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        QJsonObject manifest = toJson(meta).toObject();
        manifest.insert(QStringLiteral("files"), listHash);
        const QByteArray proof = OwnProof::sign(kProofPurpose, proofContent(manifest));
        // Without this user's secret the checkpoint could never be told for ours.
        if (proof.isEmpty())
            return abandon();
        manifest.insert(QStringLiteral("proof"), QString::fromLatin1(proof));
        const QByteArray json = QJsonDocument(manifest).toJson(QJsonDocument::Indented);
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

// The permission bits a restore gives a file: never set-user-ID or set-group-ID, whatever the
// checkpoint's copy carries.
mode_t restoredMode(mode_t mode) { return mode & 07777 & ~mode_t(S_ISUID | S_ISGID); }

bool sameAttributes(const struct stat& now, const struct stat& stored) {
    return (now.st_mode & 07777) == restoredMode(stored.st_mode) && now.st_mtim.tv_sec == stored.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == stored.st_mtim.tv_nsec;
}

// Gives an existing regular file the stored file's permission bits and modification time.
bool copyAttributes(int dir, const QString& name, const struct stat& stored) {
    Fd fd(::openat(dir, name.toUtf8().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    const struct timespec times[2] = {stored.st_atim, stored.st_mtim};
    return ::fchmod(fd.get(), restoredMode(stored.st_mode)) == 0 && ::futimens(fd.get(), times) == 0;
}

void logRefused(const QString& id, const char* reason) {
    Log::event(QStringLiteral("snapshots.restore.refused"), {{QStringLiteral("id"), id}, {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

// A checkpoint that a restore may make the project equal to, with what it stores.
struct Target {
    QString id;
    Held held;
};

std::optional<Target> restorable(int snaps, const QString& id) {
    const auto own = readOwn(snaps, id);
    if (!own) {
        struct stat st;
        if (isValidId(id) && SafeFs::statAt(snaps, id, st))
            logRefused(id, "not own");
        return std::nullopt;
    }
    auto held = heldAt(snaps, *own);
    // A "files" folder that cannot be opened says nothing about what the checkpoint holds; taken
    // for an empty one it would delete every file of the project.
    if (!held) {
        logRefused(id, "unreadable files");
        return std::nullopt;
    }
    // A checkpoint that lost files (half pruned, unreadable) would otherwise delete every
    // project file it no longer holds.
    if (!held->complete || static_cast<qint64>(held->stored.size()) < own->meta.fileCount) {
        logRefused(id, "missing files");
        return std::nullopt;
    }
    if (held->stored.empty() && !headAt(snaps)) {
        logRefused(id, "nothing to restore");
        return std::nullopt;
    }
    return Target{id, *std::move(held)};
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
RestoreResult restoreLocked(int snaps, int root, int data, const Journal& journal, const Target& target, bool sweep) {
    if (!writeJournal(journal, data, target.id)) {
        logRefused(target.id, "cannot record the restore");
        return {};
    }

    RestoreResult result{true, 0};
    const std::vector<Stored>& stored = target.held.stored;
    std::vector<const Stored*> wanted;
    wanted.reserve(stored.size());
    QSet<QString> keep;
    keep.reserve(static_cast<qsizetype>(stored.size()));
    // What the checkpoint holds beyond its proven list is never written back.
    int outside = target.held.unlisted;
    for (const Stored& s : stored) {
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
    ParentCache store(target.held.files.get(), false);
    for (const Stored* one : wanted) {
        Stored s = *one;
        s.st.st_mode = (s.st.st_mode & ~mode_t(07777)) | restoredMode(s.st.st_mode);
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
    endJournal(journal, data);
    if (result.failed > 0)
        Log::event(QStringLiteral("snapshots.restore.partial"), {{QStringLiteral("id"), target.id},
                                                                 {QStringLiteral("failed"), result.failed},
                                                                 {QStringLiteral("outside"), outside}});
    return result;
}

// Finishes a restore of this project that a process of ours started and was killed before it was
// done; nothing when there is none. It runs only when the token in the project's data folder
// names a record in the application's data folder, wherever the folder lives now. Records made
// for a folder at this path that the folder does not hold the token of are dropped untouched.
void finishUnfinished(int snaps, const QString& cwd) {
    Fd root = SafeFs::openRoot(cwd);
    Fd data;
    if (!root || !SafeFs::openDir(root.get(), kDataDir, false, data).ok())
        return;
    const Fd records = openRecords();
    if (!records)
        return;
    const std::optional<QString> token = tokenAt(data.get());
    dropForeignRecords(records.get(), QFileInfo(cwd).canonicalFilePath(), token);
    if (!token)
        return;
    QString id, project;
    const Recorded recorded = readJournal(records.get(), *token, id, project);
    // A token without its record: a restore that ended, or one that never wrote its record.
    if (recorded == Recorded::none)
        return;
    Journal journal{Fd(::fcntl(records.get(), F_DUPFD_CLOEXEC, 0)), *token, project};
    const auto target = recorded == Recorded::ours ? restorable(snaps, id) : std::nullopt;
    if (!target) {
        // Nothing can finish it (the checkpoint is gone or the record is unreadable): trying
        // again at every opening would not change that.
        Log::event(QStringLiteral("snapshots.restore.abandoned"), {{QStringLiteral("id"), id}});
        endJournal(journal, data.get());
        return;
    }
    const RestoreResult r = restoreLocked(snaps, root.get(), data.get(), journal, *target, true);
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
    const auto a = from ? shownFilesAt(snaps.get(), *from, filesA) : std::vector<Stored>{};
    const auto b = to ? shownFilesAt(snaps.get(), *to, filesB) : std::vector<Stored>{};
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
    Fd data;
    const std::optional<Journal> journal = newJournal(cwd);
    if (!root || !SafeFs::openDir(root.get(), kDataDir, false, data).ok() || !journal) {
        logRefused(id, "cannot record the restore");
        return {};
    }
    return restoreLocked(snaps.get(), root.get(), data.get(), *journal, *target, false);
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
    if (const Fd records = openRecords())
        SafeFs::removeStaleTemps(records.get());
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
    const std::optional<Journal> journal = newJournal(cwd);
    return root && SafeFs::openDir(root.get(), kDataDir, false, data).ok() && journal &&
           writeJournal(*journal, data.get(), id);
}

} // namespace tv::SnapshotStore
