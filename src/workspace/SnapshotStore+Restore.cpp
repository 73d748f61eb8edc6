// Restore: the project made equal to an own checkpoint, every file it writes checked against the
// checkpoint's signed list before anything in the project changes; what the project holds that no
// own checkpoint holds is captured first. The record of a restore under way, and finishing one
// that was cut off.

#include "SnapshotStore+Parts.h"

#include "AppPaths.h"
#include "Json.h"
#include "Log.h"
#include "ProjectWalk.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMultiHash>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>

namespace tv::SnapshotStore::Parts {

namespace {

// A restore records the checkpoint it is making the project equal to, from before its first
// change in the project until after HEAD names it, so one cut off in between is finished from
// the record. The record lives in the application's data folder, never in the project: a project
// folder may come from a clone or a download with anything in it, and only what this user's
// application wrote may make a restore run again. It is named by a random token that the restore
// also writes into the project's data folder, so it follows the folder when that is moved and
// applies to no other folder later put at its path (a backup copy has no token, or another one).
// It keeps the path it was written for: a copy of the folder carries the same token, and the
// folder at that path, when it still holds the token, is the one the restore was for.
struct Journal {
    Fd dir;          // the data folder's folder of records
    QString token;   // the record's name, and what the project's token file holds
    QString project; // the project's real path when the restore began
};

bool isToken(const QString& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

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

// The record first, then the token in the project: a restore cut off between the two left the
// project unchanged, and a record whose folder holds no token is dropped when that is opened.
bool writeJournal(const Journal& j, int data, const QString& id) {
    const QJsonObject o{
        {QStringLiteral("token"), j.token}, {QStringLiteral("project"), j.project}, {QStringLiteral("checkpoint"), id}};
    return SafeFs::writeFileAt(j.dir.get(), j.token, QJsonDocument(o).toJson(QJsonDocument::Compact), 0600).ok() &&
           SafeFs::writePrivateFileAt(data, kToken, j.token.toLatin1()).ok();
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
                   {{QStringLiteral("project"), real},
                    {QStringLiteral("reason"), QStringLiteral("folder without its token")}});
        SafeFs::removeFileAt(records, name);
    }
}

// Whether the folder at `path` holds the restore token `token`.
bool holdsToken(const QString& path, const QString& token) {
    const Fd root = SafeFs::openRoot(path);
    Fd data;
    return root && SafeFs::openDir(root.get(), kDataDir, false, data).ok() && tokenAt(data.get()) == token;
}

// The permission bits a restore gives a file: never set-user-ID or set-group-ID.
mode_t restoredMode(mode_t mode) { return mode & 07777 & ~mode_t(S_ISUID | S_ISGID); }

bool sameAttributes(const struct stat& now, const Entry& e) {
    return (now.st_mode & 07777) == restoredMode(e.mode) && now.st_mtim.tv_sec == e.mtime.tv_sec &&
           now.st_mtim.tv_nsec == e.mtime.tv_nsec;
}

// Gives an existing regular file the listed permission bits and modification time.
bool copyAttributes(int dir, const QString& name, const Entry& e) {
    Fd fd(::openat(dir, name.toUtf8().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    const struct timespec times[2] = {e.mtime, e.mtime};
    return ::fchmod(fd.get(), restoredMode(e.mode)) == 0 && ::futimens(fd.get(), times) == 0;
}

void logRefused(const QString& id, const char* reason) {
    Log::event(QStringLiteral("snapshots.restore.refused"),
               {{QStringLiteral("id"), id}, {QStringLiteral("reason"), QString::fromLatin1(reason)}});
}

// A checkpoint that a restore may make the project equal to, with what it stores.
struct Target {
    QString id;
    Held held;
};

std::optional<Target> restorable(const Store& s, const QString& id) {
    const auto own = readOwn(s, id);
    if (!own) {
        struct stat st;
        if (isValidId(id) && SafeFs::statAt(s.snaps, id, st))
            logRefused(id, "not own");
        return std::nullopt;
    }
    auto held = heldAt(s, *own);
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
    if (held->stored.empty() && !headAt(s)) {
        logRefused(id, "nothing to restore");
        return std::nullopt;
    }
    return Target{id, *std::move(held)};
}

// Whether a capture of the project would store a file at `path`: the tests of the capture walk
// (ProjectWalk::walk with ProjectRules), applied to each segment in the order the walk meets
// them. A restore writes only what a capture could have stored: never into ".git", a skipped
// dependency folder or a hidden folder, whatever a list made under other rules holds.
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

// The project's walked files; with `sweep`, also our temporary files in the walked folders. The
// files a restore writes (`wanted`, by path) keep the status the walk found them with, in `seen`
// at the same index; `paths` gets every other walked file.
struct CurrentWalk : ProjectWalk::ProjectRules {
    bool sweep = false;
    const QHash<QString, qsizetype>* wanted = nullptr;
    std::vector<std::optional<struct stat>> seen;
    QStringList paths, temps;

    bool skipName(const QString& name) const {
        return ProjectWalk::isSkippedName(name) || (!sweep && SafeFs::isTempName(name));
    }
    bool wantFile(const QString& name, const struct stat& st) const {
        return SafeFs::isTempName(name) || ProjectRules::wantFile(name, st);
    }
    void file(int, const QString& name, const QString& key, const struct stat& st) {
        if (SafeFs::isTempName(name)) {
            temps << key;
            return;
        }
        const auto it = wanted->constFind(key);
        if (it == wanted->constEnd())
            paths << key;
        else
            seen[static_cast<size_t>(*it)] = st;
    }
};

// A stored file's bytes when they are those its list gives; absent otherwise.
std::optional<QByteArray> verifiedCopy(ParentCache& store, const QString& path, const Entry& e) {
    QString name;
    const int dir = store.open(path, name);
    if (dir < 0)
        return std::nullopt;
    auto bytes = SafeFs::readFileAt(dir, name, e.size);
    if (!bytes || bytes->size() != e.size || sha256Hex(bytes->constData(), bytes->size()) != e.sha256)
        return std::nullopt;
    return bytes;
}

// Whether the project already holds the listed bytes at `path` (then only attributes are brought
// back). `now` gets the file's status: `known` when given (what a walk found a moment ago), else
// taken here.
bool holdsListed(ParentCache& project, const QString& path, const Entry& e, struct stat& now,
                 const struct stat* known = nullptr) {
    QString name;
    int dir = -1;
    if (known) {
        now = *known;
    } else {
        dir = project.open(path, name);
        if (dir < 0 || !SafeFs::statAt(dir, name, now))
            return false;
    }
    if (!S_ISREG(now.st_mode) || static_cast<qint64>(now.st_size) != e.size)
        return false;
    if (sameSource(e, now))
        return true;
    if (known)
        dir = project.open(path, name);
    const auto bytes = dir >= 0 ? SafeFs::readFileAt(dir, name, e.size) : std::nullopt;
    return bytes && sha256Hex(bytes->constData(), bytes->size()) == e.sha256;
}

// Where a file a restore writes comes from: a stored copy whose bytes hash to what the target's
// list gives, the target's own or, when that one was changed, another checkpoint's.
struct Source {
    int files = -1; // the "files" folder of the checkpoint holding it
    QString path;   // its path there
};

// What a restore writes, checked before anything in the project changes.
struct Plan {
    std::vector<const Stored*> wanted;
    std::vector<const Entry*> entries;       // per wanted file, its line in the target's list
    std::vector<std::optional<Source>> from; // per wanted file; absent: the project holds it already
    // Per wanted file, the bytes its source was checked with, kept up to kKeptBytes in all: what
    // was checked is written as it is. Absent: read and checked again when it is written.
    std::vector<std::optional<QByteArray>> checked;
    QStringList unsound;    // wanted files with no sound copy anywhere
    std::vector<Fd> opened; // the other checkpoints' folders the sources are in
};

// How many checked bytes a plan keeps for the writes.
constexpr qint64 kKeptBytes = qint64(32) << 20;

bool isFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Threads for work that keeps a core busy (reading, hashing, writing into the page cache), and
// for work that mostly waits (a rename or a removal frees the blocks of the file it replaces, and
// may wait for the device to discard them): those waits overlap even on one core.
int busyThreads() { return std::min(usableCores(), 8); }
int waitingThreads() { return std::clamp(usableCores() * 2, 8, 16); }

// Runs `work(context, i)` for every i below `count` on up to `threads` threads, the caller's
// among them, each with a context of its own made by `make()`. Indices are handed out in runs of
// neighbours, so that the files of one folder mostly stay on one thread and its open folder.
template <typename Make, typename Work>
void forEachOnThreads(size_t count, int threads, const Make& make, const Work& work) {
    constexpr size_t kRun = 8;
    std::atomic<size_t> next{0};
    auto loop = [&] {
        auto context = make();
        for (size_t from; (from = next.fetch_add(kRun, std::memory_order_relaxed)) < count;)
            for (size_t i = from, end = std::min(count, from + kRun); i < end; ++i)
                work(context, i);
    };
    std::vector<std::thread> extra;
    const size_t runs = (count + kRun - 1) / kRun;
    for (size_t t = 1; t < std::min(static_cast<size_t>(std::max(threads, 1)), runs); ++t) {
        try {
            extra.emplace_back(loop);
        } catch (const std::system_error&) {
            break; // no more threads to be had: those there are do the work
        }
    }
    loop();
    for (std::thread& t : extra)
        t.join();
}

// Other own checkpoints' copies of the same bytes, by SHA-256, found when the target's own copy
// is not what its list gives.
class Alternates {
public:
    Alternates(const Store& s, const QString& target) : m_store(s), m_target(target) {}

    // `bytes` gets the copy's checked bytes.
    std::optional<Source> find(const Entry& e, Plan& plan, std::optional<QByteArray>& bytes) {
        load();
        for (const auto& [index, path] : m_bySha.values(e.sha256)) {
            const Entry& there = *m_lists[index].constFind(path);
            if (there.size != e.size)
                continue;
            ParentCache cache(m_files[index].get(), false);
            bytes = verifiedCopy(cache, path, there);
            if (bytes) {
                plan.opened.push_back(Fd(::fcntl(m_files[index].get(), F_DUPFD_CLOEXEC, 0)));
                if (!plan.opened.back())
                    return std::nullopt;
                return Source{plan.opened.back().get(), path};
            }
        }
        return std::nullopt;
    }

private:
    void load() {
        if (m_loaded)
            return;
        m_loaded = true;
        for (const Meta& m : listAt(m_store)) {
            if (m.id == m_target)
                continue;
            const auto own = readOwn(m_store, m.id);
            auto list = own ? fileListAt(m_store, *own) : std::nullopt;
            Fd files = own ? openCheckpointFiles(m_store, m.id) : Fd();
            if (!list || !files)
                continue;
            const int index = static_cast<int>(m_lists.size());
            for (auto it = list->cbegin(); it != list->cend(); ++it)
                m_bySha.insert(it->sha256, {index, it.key()});
            m_lists.push_back(*std::move(list));
            m_files.push_back(std::move(files));
        }
    }

    const Store& m_store;
    QString m_target;
    bool m_loaded = false;
    std::vector<FileList> m_lists;
    std::vector<Fd> m_files;
    QMultiHash<QByteArray, std::pair<int, QString>> m_bySha;
};

// Where each file the restore writes comes from. A stored copy that is not what the list gives
// costs only itself: the same bytes are taken from the project or from another checkpoint.
Plan planFor(const Store& s, const Target& target) {
    Plan plan;
    for (const Stored& st : target.held.stored)
        if (captureWouldStore(st.path, st.st))
            plan.wanted.push_back(&st);
    const size_t count = plan.wanted.size();
    plan.entries.reserve(count);
    for (const Stored* one : plan.wanted)
        plan.entries.push_back(&*target.held.listed.constFind(one->path));
    plan.from.resize(count);
    plan.checked.resize(count);
    // Side by side: whether the project holds each file, else whether the target's stored copy
    // is sound. Each index is written by one thread only.
    const int files = target.held.files.get();
    std::vector<char> damaged(count, 0);
    std::atomic<qint64> kept{0};
    auto keep = [&](size_t i, std::optional<QByteArray>& bytes) {
        const qint64 size = bytes->size();
        if (kept.fetch_add(size, std::memory_order_relaxed) + size <= kKeptBytes)
            plan.checked[i] = std::move(bytes);
        else
            kept.fetch_sub(size, std::memory_order_relaxed);
    };
    struct Folders {
        ParentCache project, store;
    };
    forEachOnThreads(
        count, busyThreads(),
        [&] {
            return Folders{{s.root, false}, {files, false}};
        },
        [&](Folders& open, size_t i) {
            const Stored* one = plan.wanted[i];
            const Entry& e = *plan.entries[i];
            struct stat now;
            if (holdsListed(open.project, one->path, e, now))
                return;
            std::optional<QByteArray> bytes = verifiedCopy(open.store, one->path, e);
            if (!bytes) {
                damaged[i] = 1;
                return;
            }
            keep(i, bytes);
            plan.from[i] = Source{files, one->path};
        });
    Alternates others(s, target.id);
    for (size_t i = 0; i < count; ++i) {
        if (!damaged[i])
            continue;
        const QString& path = plan.wanted[i]->path;
        std::optional<QByteArray> bytes;
        std::optional<Source> other = others.find(*plan.entries[i], plan, bytes);
        if (other)
            keep(i, bytes);
        Log::event(QStringLiteral("snapshots.restore.damaged"), {{QStringLiteral("id"), target.id},
                                                                 {QStringLiteral("path"), path},
                                                                 {QStringLiteral("sound copy"), other.has_value()}});
        if (!other)
            plan.unsound << path;
        plan.from[i] = std::move(other);
    }
    return plan;
}

// Makes the project equal to the checkpoint: the journal first, then every file to write staged
// beside its place, then the removals and the renames, HEAD and the journal's removal last, so
// that a restore cut off at any point is finished by the next one who opens the project. A
// staged write that fails (a full disk) takes every staged file back: the project stays as it
// was and HEAD where it was. Files that cannot be put in place are named in the result, and HEAD
// then stays too. `sweep` also removes our temporary files from the project, which a cut-off
// copy leaves beside its target. Nothing is written that the checkpoint's list does not vouch for.
RestoreResult apply(const Store& s, int data, const Journal& journal, const Target& target, const Plan& plan,
                    bool sweep) {
    RestoreResult result;
    if (!writeJournal(journal, data, target.id)) {
        logRefused(target.id, "cannot record the restore");
        return result;
    }
    const size_t count = plan.wanted.size();
    QHash<QString, qsizetype> wanted;
    wanted.reserve(static_cast<qsizetype>(count));
    for (size_t i = 0; i < count; ++i)
        wanted.insert(plan.wanted[i]->path, static_cast<qsizetype>(i));

    // Only walked files are candidates for removal: the walk follows the capture rules, so
    // nothing a capture leaves out (".git", dependency and hidden folders) is ever removed. The
    // files to write are found by the same walk, which tells what the project holds now.
    CurrentWalk current;
    current.sweep = sweep;
    current.wanted = &wanted;
    current.seen.resize(count);
    ProjectWalk::walk(s.root, QString(), 0, current);
    if (sweep) {
        ParentCache parents(s.root, false);
        for (const QString& rel : current.temps) {
            QString name;
            const int dir = parents.open(rel, name);
            if (dir >= 0)
                SafeFs::removeFileAt(dir, name);
        }
    }

    // Every file to write staged beside its place, side by side. What each index came to is
    // written by its own thread only; a full disk stops the others early.
    struct Outcome {
        enum Kind { untried, held, staged, failed, full } kind = untried;
        QByteArray temp; // staged: the file beside its place
        struct stat now; // held: the status the file was found with
        int err = 0;     // full: the write's errno
    };
    std::vector<Outcome> outcomes(count);
    std::atomic<bool> stop{false};
    struct Folders {
        ParentCache project;
        std::map<int, ParentCache> sources;
    };
    forEachOnThreads(
        count, busyThreads(),
        [&] {
            return Folders{{s.root, true}, {}};
        },
        [&](Folders& open, size_t i) {
            if (stop.load(std::memory_order_relaxed))
                return;
            Outcome& out = outcomes[i];
            const Stored* one = plan.wanted[i];
            const Entry& e = *plan.entries[i];
            // A file the walk did not find as one of the project's files is looked at by its path.
            const std::optional<struct stat>& seen = current.seen[i];
            if (holdsListed(open.project, one->path, e, out.now, seen ? &*seen : nullptr)) {
                out.kind = Outcome::held;
                return;
            }
            const std::optional<Source>& from = plan.from[i];
            std::optional<QByteArray> read;
            const QByteArray* bytes = plan.checked[i] ? &*plan.checked[i] : nullptr;
            if (!bytes) {
                const int files = from ? from->files : target.held.files.get();
                ParentCache& store = open.sources.try_emplace(files, files, false).first->second;
                // Read and checked again as it is written: what was checked is what is written.
                read = verifiedCopy(store, from ? from->path : one->path, e);
                bytes = read ? &*read : nullptr;
            }
            QString name;
            const int dst = open.project.open(one->path, name);
            out.kind = Outcome::failed;
            if (!bytes || dst < 0)
                return;
            if (SafeFs::stageCopyAt(dst, *bytes, restoredMode(e.mode), e.mtime, out.temp, out.err).ok()) {
                out.kind = Outcome::staged;
            } else if (isFull(out.err) || out.err == EIO) {
                out.kind = Outcome::full;
                stop.store(true, std::memory_order_relaxed);
            }
        });

    QStringList unfinished = plan.unsound;
    const auto full =
        std::find_if(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.kind == Outcome::full; });
    if (full != outcomes.end()) {
        ParentCache parents(s.root, false);
        for (size_t i = 0; i < count; ++i) {
            QString name;
            const int dir = outcomes[i].kind == Outcome::staged ? parents.open(plan.wanted[i]->path, name) : -1;
            if (dir >= 0)
                ::unlinkat(dir, outcomes[i].temp.constData(), 0);
        }
        // A restore that was cut off stays recorded, to be finished once there is room; a new
        // one was never begun.
        if (!sweep)
            endJournal(journal, data);
        logRefused(target.id, "no room to write the files");
        result.error = full->err;
        return result;
    }
    for (size_t i = 0; i < count; ++i)
        if (outcomes[i].kind == Outcome::failed && !plan.unsound.contains(plan.wanted[i]->path))
            unfinished << plan.wanted[i]->path;

    // Then what the checkpoint does not hold is removed, and the staged files are put in place.
    result.restored = true;
    std::vector<char> notRemoved(static_cast<size_t>(current.paths.size()), 0);
    forEachOnThreads(
        notRemoved.size(), waitingThreads(), [&] { return ParentCache(s.root, false); },
        [&](ParentCache& parents, size_t i) {
            QString name;
            const int dir = parents.open(current.paths.at(static_cast<qsizetype>(i)), name);
            notRemoved[i] = dir < 0 || !SafeFs::removeFileAt(dir, name).ok();
        });
    for (size_t i = 0; i < notRemoved.size(); ++i)
        if (notRemoved[i])
            unfinished << current.paths.at(static_cast<qsizetype>(i));
    std::vector<char> notInPlace(count, 0);
    forEachOnThreads(
        count, waitingThreads(), [&] { return ParentCache(s.root, true); },
        [&](ParentCache& project, size_t i) {
            const Outcome& out = outcomes[i];
            const Entry& e = *plan.entries[i];
            if (out.kind == Outcome::held && sameAttributes(out.now, e))
                return;
            if (out.kind != Outcome::held && out.kind != Outcome::staged)
                return;
            QString name;
            const int dst = project.open(plan.wanted[i]->path, name);
            if (out.kind == Outcome::held) {
                notInPlace[i] = dst < 0 || !copyAttributes(dst, name, e);
            } else if (dst < 0 || !SafeFs::commitStagedAt(dst, out.temp, name).ok()) {
                if (dst >= 0)
                    ::unlinkat(dst, out.temp.constData(), 0);
                notInPlace[i] = 1;
            }
        });
    for (size_t i = 0; i < count; ++i)
        if (notInPlace[i])
            unfinished << plan.wanted[i]->path;
    SafeFs::removeStaleTemps(s.snaps);
    // HEAD names the checkpoint only once the project holds it.
    if (unfinished.isEmpty())
        SafeFs::writePrivateFileAt(s.snaps, kHead, target.id.toUtf8());
    endJournal(journal, data);
    result.failed = static_cast<int>(unfinished.size());
    result.unfinished = unfinished;
    if (result.failed > 0)
        Log::event(QStringLiteral("snapshots.restore.partial"),
                   {{QStringLiteral("id"), target.id}, {QStringLiteral("failed"), result.failed}});
    return result;
}

} // namespace

Fd openRecords() { return SafeFs::openRoot(AppPaths::restoringDir()); }

std::optional<QString> tokenAt(int data) {
    const auto bytes = SafeFs::readFileAt(data, kToken, 256);
    if (!bytes)
        return std::nullopt;
    const QString token = QString::fromLatin1(bytes->trimmed());
    if (!isToken(token))
        return std::nullopt;
    return token;
}

RestoreResult restoreLocked(const Store& s, const QString& cwd, const QString& id, const QString& beforeLabel) {
    auto target = restorable(s, id);
    if (!target)
        return {};
    const Plan plan = planFor(s, *target);
    if (!plan.unsound.isEmpty()) {
        logRefused(id, "changed outside");
        RestoreResult r;
        r.changedOutside = true;
        r.damaged = plan.unsound;
        return r;
    }
    // What the project holds now is kept as a checkpoint first unless the head holds it, so the
    // rollback can be undone and deletes or overwrites nothing that no own checkpoint holds. It
    // shares what the target holds too: on a disk short of room, a rollback that was refused
    // takes no more of it when it is tried again.
    const std::optional<QString> head = headAt(s);
    std::optional<FileList> headList;
    if (head && *head == id)
        headList = target->held.listed; // proven already, and shared, not copied
    else if (head)
        if (const auto own = readOwn(s, *head))
            headList = fileListAt(s, *own);
    if (!headList || !projectMatches(s.root, *headList)) {
        if (!captureLocked(s, cwd, beforeLabel, now(), id)) {
            logRefused(id, "cannot keep the project's files first");
            RestoreResult r;
            r.error = lastStoreError(cwd);
            return r;
        }
    }
    Fd data;
    const std::optional<Journal> journal = newJournal(cwd);
    if (!SafeFs::openDir(s.root, kDataDir, false, data).ok() || !journal) {
        logRefused(id, "cannot record the restore");
        return {};
    }
    const RestoreResult r = apply(s, data.get(), *journal, *target, plan, false);
    if (!r.restored && r.error != 0)
        noteStoreError(cwd, r.error);
    return r;
}

// Finishes a restore of this project that a process of ours started and was killed before it was
// done; nothing when there is none. It runs only when the token in the project's data folder
// names a record in the application's data folder, and not in a copy of the folder the record
// was written for while that folder still holds the token. Records made for a folder at this
// path that the folder does not hold the token of are dropped untouched.
Recovery finishUnfinished(const Store& s, const QString& cwd) {
    Fd data;
    if (!SafeFs::openDir(s.root, kDataDir, false, data).ok())
        return {};
    const Fd records = openRecords();
    if (!records)
        return {};
    const QString here = QFileInfo(cwd).canonicalFilePath();
    const std::optional<QString> token = tokenAt(data.get());
    dropForeignRecords(records.get(), here, token);
    if (!token)
        return {};
    QString id, project;
    const Recorded recorded = readJournal(records.get(), *token, id, project);
    // A token without its record: a restore that ended, or one that never wrote its record.
    if (recorded == Recorded::none)
        return {};
    if (!project.isEmpty() && project != here && holdsToken(project, *token)) {
        Log::event(QStringLiteral("snapshots.restore.copy"),
                   {{QStringLiteral("project"), here}, {QStringLiteral("original"), project}});
        return Recovery{true, project};
    }
    Journal journal{Fd(::fcntl(records.get(), F_DUPFD_CLOEXEC, 0)), *token, project};
    const auto target = recorded == Recorded::ours ? restorable(s, id) : std::nullopt;
    if (!target) {
        // Nothing can finish it (the checkpoint is gone or the record is unreadable): trying
        // again at every opening would not change that.
        Log::event(QStringLiteral("snapshots.restore.abandoned"), {{QStringLiteral("id"), id}});
        endJournal(journal, data.get());
        return {};
    }
    // A folder moved since keeps the record, now for its new path.
    journal.project = here;
    const RestoreResult r = apply(s, data.get(), journal, *target, planFor(s, *target), true);
    Log::event(QStringLiteral("snapshots.restore.finished"),
               {{QStringLiteral("id"), id}, {QStringLiteral("failed"), r.failed}});
    return {};
}

bool writeRecordForTesting(const QString& cwd, int data, const QString& id) {
    const std::optional<Journal> journal = newJournal(cwd);
    return journal && writeJournal(*journal, data, id);
}

} // namespace tv::SnapshotStore::Parts
