// Capture: the project's walked files copied into a new checkpoint, each with its SHA-256 in the
// signed list. A file that is as it was when the previous checkpoint stored it shares that
// checkpoint's copy (a copy-on-write clone where the file system offers one, else a hard link)
// instead of taking a new one. Stored files are never written after they are made (a restore and
// a prune only read or remove them), so sharing one changes nothing for either checkpoint; and a
// restore checks every file against the list it is restored for, so a shared copy that was
// changed behind our back is refused there like any other.

#include "SnapshotStore+Parts.h"

#include "ProjectWalk.h"

#include <QFile>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tv::SnapshotStore::Parts {

namespace {

// Stored copies never get group or other write bits, whatever the umask: a second user of a
// shared folder must not be able to change what a checkpoint holds.
mode_t storedMode(mode_t mode) { return mode & 0755; }

bool sameStat(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
           (a.st_mode & 07777) == (b.st_mode & 07777);
}

// How long before a capture began a file must have last changed for its identity to prove it
// unchanged later.
constexpr time_t kSettleSeconds = 1;

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Reads an open regular file from its start; absent when it cannot be read.
std::optional<QByteArray> readAll(int fd, qint64 sizeHint) {
    QByteArray out;
    out.resize(static_cast<qsizetype>(std::max<qint64>(sizeHint, 0)));
    qsizetype got = 0;
    while (true) {
        if (got == out.size())
            out.resize(out.size() + 65536);
        const ssize_t r = ::pread(fd, out.data() + got, static_cast<size_t>(out.size() - got), got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return std::nullopt;
        if (r == 0)
            break;
        got += r;
    }
    out.truncate(got);
    return out;
}

// What a capture read of one file.
struct Read {
    QByteArray bytes;
    struct stat st;      // as the open file was after the read
    bool steady = false; // the same before and after the read (size, times, inode, mode)
};

// Reads a regular file with what it was while read: its identity is taken from the open file
// before and after the read, and a file that changed in between is read again, a few times. One
// that keeps changing gives what was last read, not steady: its bytes are listed under their own
// hash and under no identity, since what it says never held for them.
std::optional<Read> readFile(int dir, const char* name) {
    Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat was;
    if (!fd || ::fstat(fd.get(), &was) != 0 || !S_ISREG(was.st_mode))
        return std::nullopt;
    Read r;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto bytes = readAll(fd.get(), was.st_size);
        if (!bytes || ::fstat(fd.get(), &r.st) != 0)
            return std::nullopt;
        r.bytes = *std::move(bytes);
        r.steady = sameStat(was, r.st) && r.bytes.size() == static_cast<qsizetype>(r.st.st_size);
        if (r.steady)
            break;
        was = r.st;
    }
    return r;
}

// 0 once the copy is stored, else why not (errno). `stored` gets the copy's identity.
int writeNew(int dir, const char* name, const QByteArray& bytes, const Entry& e, Identity& stored) {
    // Made with its bits, which the umask can only take from: changed afterwards only then.
    const mode_t mode = storedMode(e.mode);
    Fd fd(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd)
        return errno;
    int err = 0;
    qsizetype done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t w = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (!ok)
            err = w < 0 ? errno : ENOSPC;
        done += ok ? w : 0;
    }
    const struct timespec times[2] = {e.mtime, e.mtime};
    struct stat st;
    if (ok && (::futimens(fd.get(), times) != 0 || ::fstat(fd.get(), &st) != 0 ||
               ((st.st_mode & 07777) != mode && (::fchmod(fd.get(), mode) != 0 || ::fstat(fd.get(), &st) != 0)))) {
        ok = false;
        err = errno;
    }
    // A full disk may tell only now, when delayed blocks are given out.
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dir, name, 0);
        return err != 0 ? err : EIO;
    }
    stored = identityOf(st);
    return 0;
}

} // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

namespace {

// File systems that cannot clone, by device, as the first attempt on each told: every later
// capture links there at once. (A device number that comes back for another file system only
// makes it link where it could have cloned; the checkpoint is the same either way.)
std::mutex g_noClonesMutex;
std::vector<dev_t> g_noClones;

bool mayClone(dev_t dev) {
    std::lock_guard lock(g_noClonesMutex);
    return std::find(g_noClones.begin(), g_noClones.end(), dev) == g_noClones.end();
}

void cannotClone(dev_t dev) {
    std::lock_guard lock(g_noClonesMutex);
    if (std::find(g_noClones.begin(), g_noClones.end(), dev) == g_noClones.end())
        g_noClones.push_back(dev);
}

// One file of the walk, in the order the walk found it (the order of the list).
struct Slot {
    QString key;
    Entry entry;
    // The previous checkpoint's entry, when its copy was shared as it lists it: the entry is
    // that one with the new copy's identity (`entry.stored`), made only when the list is.
    const Entry* unchanged = nullptr;
    bool listed = false; // stored, and so listed
};

QString joined(QStringView prefix, QStringView name) {
    QString out;
    out.reserve(prefix.size() + name.size());
    out.append(prefix);
    out.append(name);
    return out;
}

// What the previous checkpoint lists at each path the walk finds. A list this process wrote is
// in the order of the walk that made it, and a walk of the same folders finds the same order as
// long as they keep their entries: the next path is looked for at the next entry, and only a
// path elsewhere in the list is looked up by its name.
class Previous {
public:
    Previous(const FileList* byPath, const ListInOrder* inOrder) : m_byPath(byPath), m_inOrder(inOrder) {}

    // The entry of the path `prefix` + `name`, if listed; `key` gets the path (the list's own
    // string when it has one).
    const Entry* find(QStringView prefix, QStringView name, QString& key) {
        if (m_inOrder) {
            const auto& entries = m_inOrder->entries();
            // A file removed since is a listed entry the walk passes over.
            for (size_t i = m_next; i < entries.size() && i < m_next + 4; ++i) {
                const QString& listed = entries[i].first;
                if (listed.size() == prefix.size() + name.size() &&
                    QStringView(listed).first(prefix.size()) == prefix &&
                    QStringView(listed).sliced(prefix.size()) == name) {
                    m_next = i + 1;
                    key = listed;
                    return &entries[i].second;
                }
            }
            if (!m_byPath)
                m_byPath = &m_inOrder->byPath();
        }
        key = joined(prefix, name);
        if (!m_byPath)
            return nullptr;
        const auto it = m_byPath->constFind(key);
        return it == m_byPath->constEnd() ? nullptr : &*it;
    }

private:
    const FileList* m_byPath;
    const ListInOrder* m_inOrder;
    size_t m_next = 0;
};

// Consecutive files of one folder, stored together: the project folder they are read from, the
// folder they go to in the new checkpoint and the matching one of the previous checkpoint.
struct Batch {
    struct File {
        size_t nameAt; // in `names`
        Slot* slot;
        std::optional<struct stat> walked; // as the walk found it, when the walk looked
        const Entry* previous;             // what the previous checkpoint lists at its path, if anything
    };
    // The folders; stored on other threads, the batch holds its own descriptors of them (`held`),
    // else those of the walk, open while it is stored.
    int project = -1, dest = -1, previous = -1;
    Fd held[3];
    std::vector<File> files;
    std::string names; // the files' names, each ended by a zero byte
};

// A checkpoint whose stored copies a capture may share besides the previous one's: the one a
// restore is about to write back, which holds what the project is about to hold.
struct Also {
    const FileList* list = nullptr;
    int files = -1;
};

// The stored copies the newest checkpoint other than the head lists, by inode, read at the first
// copy whose listed identity is not what it is now. Sharing a copy changes its change time, so
// after a rollback to an older checkpoint its list no longer tells what its copies are now, while
// the checkpoint that shared them last does.
class Latest {
public:
    Latest(const Store& s, const std::optional<QString>& head) : m_store(s), m_head(head) {}

    const Entry* find(ino_t ino) {
        std::call_once(m_once, [this] { load(); });
        const auto it = m_byInode.constFind(static_cast<quint64>(ino));
        return it == m_byInode.constEnd() ? nullptr : *it;
    }

private:
    void load() {
        if (!m_head)
            return;
        for (const Meta& m : listAt(m_store)) {
            if (m.id == *m_head)
                continue;
            if (const auto own = readOwn(m_store, m.id))
                m_list = fileListAt(m_store, *own);
            break;
        }
        if (!m_list)
            return;
        m_byInode.reserve(m_list->size());
        for (const Entry& e : std::as_const(*m_list))
            if (e.stored.known)
                m_byInode.insert(static_cast<quint64>(e.stored.ino), &e);
    }

    const Store& m_store;
    std::optional<QString> m_head;
    std::once_flag m_once;
    std::optional<FileList> m_list;
    QHash<quint64, const Entry*> m_byInode;
};

std::atomic<qint64> g_storedBytesHashed{0};

// Stores batches: on the walking thread when the process may use one core, else on as many
// threads as it may use, so that links and copies into different folders go on side by side.
//
// A project file's identity proves it unchanged only when it was steady while read and had
// stopped changing before this capture began (`m_began`, a time of the checkpoint's own file
// system, on the same device): a change made after that moment gets a later change time, so it
// is always seen. Anything else is read and hashed. A
// stored copy is shared only while its bytes are proven: its identity is the one listed for it
// when it was known to hold them, or its bytes are read and hashed now.
class Storer {
public:
    Storer(dev_t dev, const struct timespec& began, Also also, Latest* latest, const CopyProofs* pruned, int threads)
        : m_dev(dev), m_began(began), m_also(also), m_latest(latest), m_pruned(pruned), m_clones(mayClone(dev)) {
        for (int i = 0; threads > 1 && i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // no more threads to be had: those there are do the work, or this one
            }
        }
    }
    ~Storer() { finish(); }

    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    // Whether batches are stored on other threads, after add() returns.
    bool threaded() const { return !m_threads.empty(); }
    // The first failure's errno, when it had one.
    int error() const { return m_error.load(std::memory_order_relaxed); }
    void fail(int err = 0) {
        int none = 0;
        if (err != 0)
            m_error.compare_exchange_strong(none, err, std::memory_order_relaxed);
        m_failed.store(true, std::memory_order_relaxed);
    }

    void add(Batch&& batch) {
        if (m_threads.empty()) {
            store(batch);
            return;
        }
        std::unique_lock lock(m_mutex);
        // A bounded queue keeps the descriptors the batches hold few.
        m_room.wait(lock, [&] { return m_queue.size() < m_threads.size(); });
        m_queue.push_back(std::move(batch));
        m_ready.notify_one();
    }

    // Waits for every batch to be stored.
    void finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        for (std::thread& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work() {
        while (true) {
            Batch batch;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_room.notify_one();
            store(batch);
        }
    }

    void store(Batch& batch) {
        for (const Batch::File& f : batch.files) {
            if (failed())
                return;
            storeFile(batch, f, batch.names.data() + f.nameAt);
        }
    }

    // Whether the identity read from a steady file may prove it unchanged later: its last change
    // was a while before this capture began. A change in the same tick of the clock as the time
    // listed would leave the identity as it was, and so would the end of a write that was under
    // way (a write sets the times as it starts) or of one a writer was descheduled in; the margin
    // leaves both to a stall of a second inside one write. A file changed as recently is read and
    // hashed again next time.
    bool settled(const struct stat& st) const {
        struct timespec changed = st.st_ctim;
        changed.tv_sec += kSettleSeconds;
        return st.st_dev == m_dev && before(changed, m_began) && before(st.st_mtim, m_began);
    }

    void storeFile(const Batch& b, const Batch::File& f, const char* name) {
        struct stat walked;
        if (f.walked)
            walked = *f.walked;
        else if (!SafeFs::statAt(b.project, name, walked) || !S_ISREG(walked.st_mode) ||
                 !ProjectWalk::ProjectRules().wantFile(QString(), walked))
            return; // not a file a capture stores, or gone since it was listed
        const Entry* prev = f.previous;
        const int dest = b.dest;
        bool prevUnsound = false; // the previous copy does not hold what its list gives
        // Unchanged since the previous checkpoint, as what no one can set back tells.
        if (prev && sameSource(*prev, walked)) {
            Identity stored;
            if (share(b.previous, name, *prev, dest, stored)) {
                f.slot->unchanged = prev;
                f.slot->entry.stored = stored;
                f.slot->listed = true;
                return;
            }
            prevUnsound = true;
        }
        const std::optional<Read> read = readFile(b.project, name);
        if (!read)
            return; // gone since the walk saw it: not listed
        const QByteArray& bytes = read->bytes;
        Entry e{bytes.size(),
                sha256Hex(bytes.constData(), bytes.size()),
                read->st.st_mode & 07777,
                read->st.st_mtim,
                {},
                {}};
        if (read->steady && settled(read->st))
            e.source = identityOf(read->st);
        // The same bytes under another time or mode: still shared, listed with what they are now
        // (a restore takes the time and mode from the list, never from the stored copy).
        bool shared = !prevUnsound && prev && prev->sha256 == e.sha256 && prev->size == e.size &&
                      share(b.previous, name, *prev, dest, e.stored);
        if (!shared)
            shared = shareAlso(f.slot->key, name, e, dest);
        if (const int err = shared ? 0 : writeNew(dest, name, bytes, e, e.stored); err != 0) {
            fail(err);
            return;
        }
        f.slot->entry = std::move(e);
        f.slot->listed = true;
    }

    // The same bytes at the same path in the checkpoint a restore is about to write back.
    bool shareAlso(const QString& key, const char* name, Entry& e, int dest) {
        if (!m_also.list || m_also.files < 0)
            return false;
        const auto it = m_also.list->constFind(key);
        if (it == m_also.list->constEnd() || it->sha256 != e.sha256 || it->size != e.size)
            return false;
        const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
        Fd from;
        if (slash >= 0 && !SafeFs::openDirs(m_also.files, SafeFs::segmentsOf(key.left(slash)), false, from).ok())
            return false;
        return share(slash >= 0 ? from.get() : m_also.files, name, *it, dest, e.stored);
    }

    // Whether the stored copy `name` in `from` holds the bytes `e` lists: its identity is the one
    // listed for it, or its bytes hash to them. `st` is what the copy is now.
    bool proven(int from, const char* name, const Entry& e, struct stat& st) const {
        if (!SafeFs::statAt(from, name, st) || !S_ISREG(st.st_mode) || static_cast<qint64>(st.st_size) != e.size)
            return false;
        if (sameIdentity(e.stored, st))
            return true;
        if (m_latest) {
            const Entry* latest = m_latest->find(st.st_ino);
            if (latest && sameIdentity(latest->stored, st) && latest->sha256 == e.sha256 && latest->size == e.size)
                return true;
        }
        // A prune since proved it and recorded what removing a link to it made of its identity.
        if (m_pruned) {
            const auto it = m_pruned->constFind(static_cast<quint64>(st.st_ino));
            if (it != m_pruned->constEnd() && sameIdentity(it->stored, st) && it->sha256 == e.sha256 &&
                it->size == e.size)
                return true;
        }
        Fd fd(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened;
        if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
            return false;
        const auto bytes = readAll(fd.get(), e.size);
        if (bytes)
            g_storedBytesHashed.fetch_add(bytes->size(), std::memory_order_relaxed);
        return bytes && bytes->size() == e.size && sha256Hex(bytes->constData(), bytes->size()) == e.sha256;
    }

    // Makes `name` in `dir` a checkpoint's proven copy of the same bytes, which its list gives as
    // `e`; `stored` gets the new copy's identity.
    bool share(int from, const char* name, const Entry& e, int dir, Identity& stored) {
        struct stat st;
        if (from < 0 || !proven(from, name, e, st))
            return false;
        if (m_clones.load(std::memory_order_relaxed)) {
            Fd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            Fd out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            struct stat inSt, outSt;
            if (in && out && ::fstat(in.get(), &inSt) == 0 && inSt.st_ino == st.st_ino &&
                ::ioctl(out.get(), FICLONE, in.get()) == 0) {
                const struct timespec times[2] = {e.mtime, e.mtime};
                if (::fchmod(out.get(), storedMode(e.mode)) == 0 && ::futimens(out.get(), times) == 0 &&
                    ::fstat(out.get(), &outSt) == 0) {
                    stored = identityOf(outSt);
                    return true;
                }
            } else if (in && out &&
                       (errno == EOPNOTSUPP || errno == EXDEV || errno == EINVAL || errno == ENOTTY ||
                        errno == ENOSYS)) {
                // Not on this file system: links from here on, in this capture and every later one.
                m_clones.store(false, std::memory_order_relaxed);
                cannotClone(m_dev);
            }
            if (out)
                ::unlinkat(dir, name, 0);
        }
        if (::linkat(from, name, dir, name, 0) != 0)
            return false;
        // A link changes the copy's change time: what is listed for it is what it is after.
        struct stat linked;
        if (!SafeFs::statAt(dir, name, linked) || linked.st_ino != st.st_ino || linked.st_dev != st.st_dev) {
            ::unlinkat(dir, name, 0);
            return false;
        }
        stored = identityOf(linked);
        return true;
    }

    dev_t m_dev;
    struct timespec m_began;
    Also m_also;
    Latest* m_latest;
    const CopyProofs* m_pruned;
    std::atomic<bool> m_clones;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<Batch> m_queue;
    bool m_done = false;
};

// A folder of the new checkpoint, made for its first file with exactly the bits of the data
// folder's own (0755), whatever the umask or a set-group-ID folder gives. Anything there already
// under that name is opened the careful way, which never follows a link.
bool makeFolder(int parent, const QString& name, Fd& out) {
    const QByteArray n = name.toUtf8();
    if (n.isEmpty() || n.contains('/') || ::mkdirat(parent, n.constData(), 0755) != 0)
        return SafeFs::openPrivateDir(parent, name, true, out).ok();
    out = Fd(::openat(parent, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    return out && ::fstat(out.get(), &st) == 0 && ((st.st_mode & 07777) == 0755 || ::fchmod(out.get(), 0755) == 0);
}

// Walks the project into batches of a new checkpoint's "files" folder, creating folders only for
// files.
struct CaptureWalk : ProjectWalk::ProjectRules {
    // The folders being walked, below the project folder: in the new checkpoint (made at its
    // first file) and in the previous one (opened once, at its first file).
    struct Level {
        QString name;
        Fd dest, previous;
        bool previousTried = false;
    };
    int filesRoot;
    int previousRoot; // the previous checkpoint's "files" folder; -1 without one
    Previous& previous;
    Storer& storer;
    std::vector<Level> levels; // below the project folder
    std::deque<Slot> seen;
    Batch batch;
    int batchDir = -1; // the project folder the batch reads from

    CaptureWalk(int root, int prevFiles, Previous& prev, Storer& st)
        : filesRoot(root), previousRoot(prevFiles), previous(prev), storer(st) {}

    // A file that was read but could not be stored (a full disk, say): the checkpoint would lack
    // it, and a rollback to it would delete the file from the project.
    bool failed() const { return storer.failed(); }
    bool skipName(const QString& name) const { return failed() || ProjectRules::skipName(name); }
    void enter(const QString& name) {
        flush();
        levels.push_back(Level{name, {}, {}, false});
    }
    void leave() {
        flush();
        levels.pop_back();
    }
    void flush() {
        if (!batch.files.empty())
            storer.add(std::move(batch));
        batch = Batch{};
        batchDir = -1;
    }

    // The folder `depth` levels below the files root in the new checkpoint, made when missing.
    int destAt(size_t depth) {
        if (depth == 0)
            return filesRoot;
        Level& l = levels[depth - 1];
        if (!l.dest) {
            const int parent = destAt(depth - 1);
            if (parent < 0 || !makeFolder(parent, l.name, l.dest))
                return -1;
        }
        return l.dest.get();
    }
    int previousAt(size_t depth) {
        if (depth == 0)
            return previousRoot;
        Level& l = levels[depth - 1];
        if (!l.previousTried) {
            l.previousTried = true;
            const int parent = previousAt(depth - 1);
            if (parent >= 0)
                SafeFs::openDir(parent, l.name, false, l.previous);
        }
        return l.previous.get();
    }

    void file(int dir, const QString& name, const QString& key, const struct stat& walked) {
        add(dir, QFile::encodeName(name).constData(), QStringView(key).chopped(name.size()), name, walked);
    }
    // Listed as a regular file: looked at where it is stored.
    void listedFileIn(int dir, const char* raw, const QString& name, const QString& prefix) {
        add(dir, raw, prefix, name, std::nullopt);
    }

    void add(int dir, const char* raw, QStringView prefix, QStringView name, const std::optional<struct stat>& walked) {
        if (batchDir != dir || batch.files.size() >= 256) {
            flush();
            const int dest = destAt(levels.size());
            if (dest < 0) {
                storer.fail(errno); // as the folder could not be made
                return;
            }
            batch.dest = dest;
            batch.project = dir;
            batch.previous = previousAt(levels.size());
            if (storer.threaded()) {
                int* const fds[3] = {&batch.dest, &batch.project, &batch.previous};
                for (int i = 0; i < 3; ++i) {
                    if (*fds[i] < 0)
                        continue;
                    batch.held[i] = Fd(::fcntl(*fds[i], F_DUPFD_CLOEXEC, 0));
                    if (!batch.held[i]) {
                        storer.fail(errno);
                        return;
                    }
                    *fds[i] = batch.held[i].get();
                }
            }
            batch.files.reserve(64);
            batch.names.reserve(64 * 24);
            batchDir = dir;
        }
        Slot& slot = seen.emplace_back();
        const Entry* listed = nullptr;
        if (previousRoot >= 0)
            listed = previous.find(prefix, name, slot.key);
        else
            slot.key = joined(prefix, name);
        const size_t at = batch.names.size();
        batch.names.append(raw);
        batch.names.push_back('\0');
        batch.files.push_back({at, &slot, walked, listed});
    }
};

// Moves a finished checkpoint folder to its name; fails rather than replace what is there.
int renameNoReplace(int dir, const QByteArray& from, const QString& to) {
    return ::renameat2(dir, from.constData(), dir, QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0 ? 0
                                                                                                             : errno;
}

// Why the latest capture of each project folder could not store a file, for lastStoreError.
std::mutex g_storeErrorsMutex;
QHash<QString, int> g_storeErrors;

} // namespace

void noteStoreError(const QString& cwd, int err) {
    std::lock_guard lock(g_storeErrorsMutex);
    if (err == 0)
        g_storeErrors.remove(cwd);
    else
        g_storeErrors.insert(cwd, err);
}

qint64 storedBytesHashedForTesting() { return g_storedBytesHashed.load(std::memory_order_relaxed); }

double now() {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(t).count();
}

std::optional<Meta> captureLocked(const Store& s, const QString& cwd, const QString& label, double ts,
                                  const std::optional<QString>& alsoFrom) {
    // A capture of a half-restored project would record the mix as a checkpoint.
    finishUnfinished(s, cwd);
    SafeFs::removeStaleTemps(s.snaps);
    if (s.folder.isEmpty())
        return std::nullopt;
    const std::optional<QString> parent = headAt(s);
    std::shared_ptr<const ListInOrder> previousInOrder; // as this process wrote it
    std::optional<FileList> previous;                   // else as read
    Fd previousFiles;
    if (parent) {
        if (const auto own = readOwn(s, *parent)) {
            previousInOrder = knownListAt(s, *own);
            if (!previousInOrder)
                previous = fileListAt(s, *own);
            previousFiles = openCheckpointFiles(s, *parent);
        }
    }
    Latest latest(s, parent);
    const CopyProofs pruned = parent ? copyProofsAt(s, *parent) : CopyProofs{};
    std::optional<FileList> alsoList;
    Fd alsoFiles;
    if (alsoFrom && alsoFrom != parent) {
        if (const auto own = readOwn(s, *alsoFrom)) {
            alsoList = fileListAt(s, *own);
            alsoFiles = openCheckpointFiles(s, *alsoFrom);
        }
    }
    // The checkpoint is built under a temporary name and gets its own only once its manifest is
    // in it: a capture that is cut off leaves no folder that looks like a checkpoint but can
    // never be listed or pruned.
    QByteArray building;
    Fd dir, files;
    if (!SafeFs::createTempDir(s.snaps, building).ok())
        return std::nullopt;
    auto abandon = [&] {
        SafeFs::removeTreeAt(s.snaps, QString::fromLatin1(building));
        return std::nullopt;
    };
    if (!SafeFs::openDir(s.snaps, QString::fromLatin1(building), false, dir).ok() ||
        !SafeFs::openPrivateDir(dir.get(), kFiles, true, files).ok())
        return abandon();

    // The checkpoint's folder was made just now: its change time is the moment this capture
    // began, as the file system tells time.
    struct stat filesSt {
    }, began{};
    if (::fstat(files.get(), &filesSt) != 0 || ::fstat(dir.get(), &began) != 0)
        return abandon();
    std::vector<std::pair<QString, Entry>> entries;
    {
        const bool before = (previous || previousInOrder) && previousFiles;
        Previous lookup(previous ? &*previous : nullptr, previousInOrder.get());
        const Also also{alsoList && alsoFiles ? &*alsoList : nullptr, alsoFiles ? alsoFiles.get() : -1};
        Storer storer(filesSt.st_dev, began.st_ctim, also, &latest, pruned.isEmpty() ? nullptr : &pruned,
                      usableCores());
        CaptureWalk walk(files.get(), before ? previousFiles.get() : -1, lookup, storer);
        ProjectWalk::walk(s.root, QString(), 0, walk);
        walk.flush();
        storer.finish();
        if (storer.failed()) {
            noteStoreError(cwd, storer.error());
            return abandon();
        }
        noteStoreError(cwd, 0);
        entries.reserve(walk.seen.size());
        for (Slot& slot : walk.seen) {
            if (!slot.listed)
                continue;
            if (slot.unchanged) {
                const Identity stored = slot.entry.stored;
                entries.emplace_back(std::move(slot.key), *slot.unchanged).second.stored = stored;
            } else {
                entries.emplace_back(std::move(slot.key), std::move(slot.entry));
            }
        }
    }

    // The proof covers this list, so a restore writes back nothing that was put into the
    // checkpoint, or changed in it, afterwards.
    const QByteArray list = encodeList(entries);
    const QByteArray listHash = sha256Hex(list.constData(), list.size());
    struct stat written {};
    if (!SafeFs::writePrivateFileAt(dir.get(), kFileList, list).ok())
        return abandon();
    // What the list's file is once in place, before anything else could have written it.
    const bool listed = listFileAt(dir.get(), written);

    // Two captures within one millisecond would share a name: the later one moves on to the
    // next free id.
    for (int attempt = 0; attempt < 1000; ++attempt, ts += 0.001) {
        Meta meta{idFor(ts), label, ts, static_cast<qint64>(entries.size()), parent};
        struct stat taken {};
        if (::fstatat(s.snaps, QFile::encodeName(meta.id).constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const std::optional<QByteArray> manifest = signedManifestOfHash(s, meta, listHash);
        if (!manifest || !SafeFs::writePrivateFileAt(dir.get(), kManifest, *manifest).ok())
            return abandon();
        const int err = renameNoReplace(s.snaps, building, meta.id);
        if (err == EEXIST || err == ENOTEMPTY)
            continue;
        if (err != 0)
            return abandon();
        SafeFs::writePrivateFileAt(s.snaps, kHead, meta.id.toUtf8());
        if (listed)
            rememberList(s, meta.id, written, listHash, std::move(entries));
        return meta;
    }
    return abandon();
}

bool projectMatches(int root, const FileList& list) {
    struct Compare : ProjectWalk::ProjectRules {
        const FileList* list;
        qsizetype seen = 0;
        bool differs = false;
        bool skipName(const QString& name) const { return differs || ProjectRules::skipName(name); }
        void file(int dir, const QString& name, const QString& key, const struct stat& st) {
            const auto it = list->constFind(key);
            if (it == list->constEnd() || it->size != static_cast<qint64>(st.st_size) ||
                it->mode != (st.st_mode & 07777)) {
                differs = true;
                return;
            }
            ++seen;
            if (sameSource(*it, st))
                return;
            const auto read = readFile(dir, QFile::encodeName(name).constData());
            if (!read || sha256Hex(read->bytes.constData(), read->bytes.size()) != it->sha256)
                differs = true;
        }
    } compare;
    compare.list = &list;
    ProjectWalk::walk(root, QString(), 0, compare);
    return !compare.differs && compare.seen == list.size();
}

} // namespace tv::SnapshotStore::Parts

namespace tv::SnapshotStore {

int lastStoreError(const QString& cwd) {
    std::lock_guard lock(Parts::g_storeErrorsMutex);
    return Parts::g_storeErrors.value(cwd, 0);
}

} // namespace tv::SnapshotStore
