#include "EventCapture.h"
#include "QtPrinters.h"
#include "SafeFs.h"
#include "SnapshotStore.h"
#include "TempEnv.h"
#include "TreeMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tv;
namespace SS = tv::SnapshotStore;

namespace {

constexpr double kT0 = 1700000000.0;

// A restore running in a child process of its own (RestoreChild.cpp).
class RestoringChild {
public:
    RestoringChild(const QString& project, const QString& id) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const QByteArray p = QFile::encodeName(project), i = id.toUtf8();
        char* argv[] = {const_cast<char*>(TV_RESTORE_CHILD), const_cast<char*>(p.constData()),
                        const_cast<char*>(i.constData()), nullptr};
        if (::posix_spawn(&m_pid, TV_RESTORE_CHILD, &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~RestoringChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    RestoringChild(const RestoringChild&) = delete;
    RestoringChild& operator=(const RestoringChild&) = delete;

    // Blocks until the child says it is about to restore.
    bool waitUntilRestoring() {
        if (m_pid <= 0)
            return false;
        QByteArray got;
        while (!got.endsWith('\n')) {
            pollfd pfd{m_out, POLLIN, 0};
            if (::poll(&pfd, 1, 60000) <= 0)
                return false;
            char c;
            if (::read(m_out, &c, 1) != 1)
                return false;
            got += c;
        }
        return got == "go\n";
    }
    // The child stays a zombie until it is waited for, so its pid is never someone else's.
    void kill() { ::kill(m_pid, SIGKILL); }
    pid_t pid() const { return m_pid; }
    // True once it has ended (it is not reaped, so wait() still reports how).
    bool ended() const {
        siginfo_t info{};
        return m_pid <= 0 ||
               (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0);
    }
    // True when it ended by itself with success.
    bool wait() {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

using Tree = std::map<QString, QByteArray>;

// "older" or "newer" when `now` equals that state exactly; otherwise how it mixes them.
std::string whichState(const Tree& now, const Tree& older, const Tree& newer) {
    if (now == older)
        return "older";
    if (now == newer)
        return "newer";
    int fromOlder = 0, fromNewer = 0, neither = 0;
    QString example;
    for (const auto& [path, bytes] : now) {
        const auto o = older.find(path), n = newer.find(path);
        if (n != newer.end() && n->second == bytes)
            ++fromNewer;
        else if (o != older.end() && o->second == bytes)
            ++fromOlder;
        else if (++neither == 1)
            example = path;
    }
    return QStringLiteral(
               "a mix of %1 files: %2 as in the older state (of %3), %4 as in the newer (of %5), %6 in neither %7")
        .arg(now.size())
        .arg(fromOlder)
        .arg(older.size())
        .arg(fromNewer)
        .arg(newer.size())
        .arg(neither)
        .arg(example)
        .toStdString();
}

// Whether /proc/locks shows process `pid` waiting for an flock on the file with inode `ino`.
bool waitsForFlock(pid_t pid, ino_t ino) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    QTextStream in(&locks);
    for (QString line; in.readLineInto(&line);) {
        // "3: -> FLOCK  ADVISORY  WRITE 1234 fd:01:56789 0 EOF" for a waiter.
        QStringList f = line.simplified().split(QLatin1Char(' '));
        if (f.size() < 6 || f[1] != QLatin1String("->"))
            continue;
        f.removeAt(1);
        if (f[1] == QLatin1String("FLOCK") && f[4].toLongLong() == pid &&
            f[5].section(QLatin1Char(':'), -1).toULongLong() == static_cast<qulonglong>(ino))
            return true;
    }
    return false;
}

// Waits until the child is blocked on the flock of `ino`; false when it ends first (it went
// ahead without the lock). The bound is far above any machine's delay in reaching the lock.
bool blockedOnLock(const RestoringChild& child, ino_t ino) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300'000) {
        if (waitsForFlock(child.pid(), ino))
            return true;
        if (child.ended())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

class RestoreKill : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        project = makeDir("project");
        snaps = project + "/.tessarvelon/snapshots";
    }
    void put(const QString& rel, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(project + "/" + rel, bytes)); }
    // Every regular file of the project outside its data folder, our temporary files included.
    Tree projectFiles() const {
        auto all = test::fileMap(project);
        std::erase_if(all, [](const auto& kv) { return kv.first.startsWith(".tessarvelon/"); });
        return all;
    }
    QStringList snapshotEntries() const {
        QStringList names =
            QDir(snaps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        names.sort();
        return names;
    }
    // A folder copied whole: a folder with the same content under another inode.
    static void copyTree(const QString& from, const QString& to) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::copy(fs::path(from.toStdString()), fs::path(to.toStdString()),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    bool journalPresent() const { return QFileInfo::exists(SS::journalPath(project)); }

    QString project, snaps;
};

// A rollback killed at any moment: once the project is opened again it equals the checkpoint it
// was leaving or the one it was going to, HEAD names that one, and nothing of ours is left over.
TEST_F(RestoreKill, KilledAtAnyMomentTheProjectIsOneStateOrTheOtherOnceOpened) {
    // Mostly files that only one state has, and some that both have with other bytes (replacing a
    // file by a rename costs this file system a flush, so they are kept few).
    auto body = [](char tag, int i) { return QByteArray(700 + (i * 37) % 900, tag) + QByteArray::number(i); };
    for (int i = 0; i < 600; ++i)
        put(QStringLiteral("old%1/f%2.txt").arg(i % 12).arg(i), body('o', i));
    for (int i = 0; i < 40; ++i)
        put(QStringLiteral("both/f%1.txt").arg(i), body('a', i));
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    const auto atOlder = projectFiles();
    for (int i = 0; i < 600; ++i)
        QFile::remove(project + QStringLiteral("/old%1/f%2.txt").arg(i % 12).arg(i));
    for (int i = 0; i < 40; ++i)
        if (i % 4 != 0)
            put(QStringLiteral("both/f%1.txt").arg(i), body('b', i));
    for (int i = 0; i < 600; ++i)
        put(QStringLiteral("new%1/n%2.txt").arg(i % 12).arg(i), body('n', i));
    const auto newer = SS::snapshot(project, "newer", kT0 + 1);
    ASSERT_TRUE(newer);
    const auto atNewer = projectFiles();
    const QStringList entries = snapshotEntries();

    // One restore run to its end gives the length of the window that the kills are spread over.
    QElapsedTimer clock;
    {
        RestoringChild child(project, older->id);
        ASSERT_TRUE(child.waitUntilRestoring());
        clock.start();
        ASSERT_TRUE(child.wait());
    }
    const qint64 span = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);
    ASSERT_EQ(whichState(projectFiles(), atOlder, atNewer), "older");
    ASSERT_EQ(SS::restore(project, newer->id).failed, 0);
    ASSERT_EQ(whichState(projectFiles(), atOlder, atNewer), "newer");

    constexpr int kRounds = 12;
    int cutOff = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Spread over the whole restore and a little past its end, at a random point of each slice.
        const double at = (round + QRandomGenerator::global()->generateDouble()) / kRounds * 1.1;
        const auto delay = std::chrono::microseconds(static_cast<qint64>(at * static_cast<double>(span)));
        SCOPED_TRACE(testing::Message() << "round " << round << ", killed after " << delay.count() << " us of "
                                        << span);
        RestoringChild child(project, older->id);
        ASSERT_TRUE(child.waitUntilRestoring());
        std::this_thread::sleep_for(delay);
        child.kill();
        child.wait();
        if (journalPresent())
            ++cutOff;

        SS::recover(project); // what opening the project does first
        const std::optional<QString> head = SS::head(project);
        const std::string headNames = head == older->id ? "older" : head == newer->id ? "newer" : "neither";
        EXPECT_EQ(whichState(projectFiles(), atOlder, atNewer), headNames);
        EXPECT_EQ(snapshotEntries(), entries);
        if (HasFailure())
            break;
        if (head == older->id) {
            ASSERT_EQ(SS::restore(project, newer->id).failed, 0);
            ASSERT_EQ(whichState(projectFiles(), atOlder, atNewer), "newer");
        }
    }
    RecordProperty("cut_off_rounds", cutOff);
}

// The next writer of the checkpoint store finishes a restore that was cut off before it does
// its own work, so no capture records the mix and no prune takes the checkpoint it needs.
TEST_F(RestoreKill, AnUnfinishedRestoreIsFinishedBeforeAnythingElse) {
    enum class Next { open, capture, prune };
    const std::pair<const char*, Next> rows[] = {
        {"opening the project", Next::open}, {"a capture", Next::capture}, {"a prune", Next::prune}};
    for (const auto& [what, next] : rows) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(QDir(project).removeRecursively());
        QDir().mkpath(project);
        put("a.txt", "a1");
        put("dir/b.txt", "b1");
        const auto older = SS::snapshot(project, "older", kT0);
        ASSERT_TRUE(older);
        const auto atOlder = projectFiles();
        put("a.txt", "a2");
        put("c.txt", "c2");
        QFile::remove(project + "/dir/b.txt");
        ASSERT_TRUE(SS::snapshot(project, "newer", kT0 + 1));

        // What a restore towards "older" killed half way leaves: its journal, a file it already
        // removed, and the temporary files of copies it had begun.
        ASSERT_TRUE(SS::recordRestoreForTesting(project, older->id));
        QFile::remove(project + "/c.txt");
        put(".tvtmp-1f2e3d", "a");
        put("dir/.tvtmp-4c5b6a", "b");
        ASSERT_TRUE(test::writeFile(snaps + "/.tvtmp-9a8b7c", older->id.toUtf8()));

        switch (next) {
        case Next::open:
            SS::recover(project);
            // Nothing of this process writes there while the store's lock is held.
            EXPECT_FALSE(QFileInfo::exists(snaps + "/.tvtmp-9a8b7c"));
            break;
        case Next::capture: ASSERT_TRUE(SS::snapshot(project, "after", kT0 + 2)); break;
        case Next::prune: SS::prune(project, 40); break;
        }
        EXPECT_EQ(projectFiles(), atOlder);
        EXPECT_FALSE(journalPresent());
        const QList<SS::Meta> listed = SS::list(project);
        if (next == Next::capture) {
            ASSERT_EQ(listed.size(), 3);
            EXPECT_EQ(listed[0].parent, older->id);
            EXPECT_EQ(SS::diff(project, older->id, listed[0].id), QList<SS::FileChange>{});
            EXPECT_EQ(SS::head(project), listed[0].id);
        } else {
            EXPECT_EQ(listed.size(), 2);
            EXPECT_EQ(SS::head(project), older->id);
        }
    }
}

// A record that nothing can finish (its checkpoint is gone or not ours, it is unreadable, or it
// is another project's) is dropped without touching the project.
TEST_F(RestoreKill, AJournalThatCannotBeFinishedIsDropped) {
    const QString other = makeDir("other");
    ASSERT_TRUE(QDir().mkpath(other + "/.tessarvelon"));
    put("a.txt", "a1");
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    put("a.txt", "a2");
    const auto newer = SS::snapshot(project, "newer", kT0 + 1);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(SS::recordRestoreForTesting(other, older->id));
    const QByteArray othersRecord = test::readFile(SS::journalPath(other));
    ASSERT_FALSE(othersRecord.isEmpty());
    // A checkpoint of the right form that this application did not make.
    const QString forged = "001700000000500";
    ASSERT_TRUE(test::writeFile(snaps + "/" + forged + "/files/a.txt", "forged"));
    ASSERT_TRUE(test::writeFile(snaps + "/" + forged + "/manifest.json",
                                R"({"id":"001700000000500","label":"x","ts":1700000000.5,"fileCount":1})"));

    // Each row records a restore of this project, then gives its record other content.
    auto recordThen = [&](const std::optional<QByteArray>& content, const QString& id) {
        if (!SS::recordRestoreForTesting(project, id))
            return false;
        return !content || test::writeFile(SS::journalPath(project), *content);
    };
    const std::pair<const char*, std::function<bool()>> rows[] = {
        {"its checkpoint is gone", [&] { return recordThen(std::nullopt, "001799999999999"); }},
        {"its checkpoint is not ours", [&] { return recordThen(std::nullopt, forged); }},
        {"another project's record", [&] { return recordThen(othersRecord, older->id); }},
        {"a bare id", [&] { return recordThen(older->id.toUtf8(), older->id); }},
        {"empty", [&] { return recordThen(QByteArray(), older->id); }},
        {"not UTF-8", [&] { return recordThen(QByteArray("\xff\xfe", 2), older->id); }},
    };
    for (const auto& [what, plant] : rows) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(plant());
        const QString record = SS::journalPath(project);
        ASSERT_TRUE(QFileInfo::exists(record));
        const auto before = projectFiles();
        SS::recover(project);
        EXPECT_EQ(projectFiles(), before);
        EXPECT_EQ(SS::head(project), newer->id);
        EXPECT_FALSE(journalPresent());
        EXPECT_FALSE(QFileInfo::exists(record));
    }
    EXPECT_TRUE(QFileInfo::exists(SS::journalPath(other)));
}

// A record is named by a token that the restore also wrote into the project's data folder: the
// folder renamed after a rollback was cut off is finished when it is opened at its new path.
TEST_F(RestoreKill, ARenamedFolderIsRecoveredAtItsNewPath) {
    put("a.txt", "a1");
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    const auto atOlder = projectFiles();
    put("a.txt", "a2");
    put("b.txt", "b2");
    ASSERT_TRUE(SS::snapshot(project, "newer", kT0 + 1));
    // The rollback to "older" had recorded itself, removed one file and begun one copy.
    ASSERT_TRUE(SS::recordRestoreForTesting(project, older->id));
    ASSERT_TRUE(QFile::remove(project + "/b.txt"));
    put(".tvtmp-1f2e3d", "a");
    const QString record = SS::journalPath(project);
    ASSERT_TRUE(QFileInfo::exists(record));

    const QString moved = home() + "/moved";
    ASSERT_EQ(::rename(QFile::encodeName(project).constData(), QFile::encodeName(moved).constData()), 0);
    SS::recover(moved);
    auto files = test::fileMap(moved);
    std::erase_if(files, [](const auto& kv) { return kv.first.startsWith(".tessarvelon/"); });
    EXPECT_EQ(files, atOlder);
    EXPECT_EQ(SS::head(moved), older->id);
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_TRUE(SS::journalPath(moved).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(moved + "/.tessarvelon/restore.token"));
}

// A backup copy put back at the folder's path after a rollback was cut off there holds no token:
// it is not touched (its new work stays), and the record that named the path is dropped.
TEST_F(RestoreKill, ACopyPutBackAtThePathIsNotTouched) {
    put("a.txt", "a1");
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    put("a.txt", "a2");
    put("b.txt", "b2");
    const auto newer = SS::snapshot(project, "newer", kT0 + 1);
    ASSERT_TRUE(newer);
    const QString backup = home() + "/backup";
    copyTree(project, backup);
    ASSERT_TRUE(test::writeFile(backup + "/NEW-WORK.txt", "written in the backup\n"));
    Tree atBackup = test::fileMap(backup);
    std::erase_if(atBackup, [](const auto& kv) { return kv.first.startsWith(".tessarvelon/"); });

    ASSERT_TRUE(SS::recordRestoreForTesting(project, older->id));
    ASSERT_TRUE(QFile::remove(project + "/b.txt"));
    const QString record = SS::journalPath(project);
    ASSERT_TRUE(QFileInfo::exists(record));
    // The folder goes, and the backup is put back in its place (the file system may hand the
    // freed inode to it).
    ASSERT_TRUE(QDir(project).removeRecursively());
    copyTree(backup, project);

    test::EventCapture events;
    SS::recover(project);
    EXPECT_EQ(projectFiles(), atBackup);
    EXPECT_EQ(test::readFile(project + "/NEW-WORK.txt"), "written in the backup\n");
    EXPECT_EQ(SS::head(project), newer->id);
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(events.events("snapshots.restore.dropped").size(), 1);
    // Nothing is left over to act on at a later opening.
    SS::recover(project);
    EXPECT_EQ(projectFiles(), atBackup);
}

// A rollback cut off, then the folder copied and the copy opened first: the rollback belongs to
// the folder at the path it was written for, which still carries its token. The copy is told it
// holds a copy of an unfinished rollback and is left as it is; the original is finished when it
// is opened.
TEST_F(RestoreKill, ACopyOfAnUnfinishedRollbackIsToldSoAndTheOriginalIsFinished) {
    put("a.txt", "a1");
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    const auto atOlder = projectFiles();
    put("a.txt", "a2");
    put("b.txt", "b2");
    ASSERT_TRUE(SS::snapshot(project, "newer", kT0 + 1));
    ASSERT_TRUE(SS::recordRestoreForTesting(project, older->id));
    ASSERT_TRUE(QFile::remove(project + "/b.txt"));
    const auto halfWay = projectFiles();
    const QString copy = home() + "/copy";
    copyTree(project, copy);
    auto copyFiles = [&] {
        auto files = test::fileMap(copy);
        std::erase_if(files, [](const auto& kv) { return kv.first.startsWith(".tessarvelon/"); });
        return files;
    };

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const SS::Recovery found = SS::recover(copy);
        EXPECT_TRUE(found.copyOfUnfinished);
        EXPECT_EQ(found.original, QFileInfo(project).canonicalFilePath());
        EXPECT_EQ(copyFiles(), halfWay);
    }
    EXPECT_EQ(projectFiles(), halfWay);

    const SS::Recovery original = SS::recover(project);
    EXPECT_FALSE(original.copyOfUnfinished);
    EXPECT_EQ(projectFiles(), atOlder);
    EXPECT_EQ(SS::head(project), older->id);
    EXPECT_FALSE(journalPresent());
    // Once the original is finished, the copy is a folder of its own: nothing is done there.
    EXPECT_FALSE(SS::recover(copy).copyOfUnfinished);
    EXPECT_EQ(copyFiles(), halfWay);
}

// Capture, prune, restore and recovery take the checkpoint folder's lock, which another process
// (a second copy of the application) may hold: while it does they wait and change nothing, and
// then they work on what they find once it is released.
TEST_F(RestoreKill, AnotherProcessHoldingTheCheckpointLockIsWaitedFor) {
    put("a.txt", "a1");
    const auto older = SS::snapshot(project, "older", kT0);
    ASSERT_TRUE(older);
    const auto atOlder = projectFiles();
    put("a.txt", "a2");
    put("b.txt", "b2");
    const auto newer = SS::snapshot(project, "newer", kT0 + 1);
    ASSERT_TRUE(newer);
    const auto atNewer = projectFiles();

    struct Row {
        const char* what;
        QString arg;
        // What the other process does while it holds the lock.
        std::function<void()> meanwhile;
        bool succeeds;
        Tree files;
        qsizetype checkpoints;
    };
    const QString olderDir = snaps + "/" + older->id;
    const Row rows[] = {
        {"a restore, whose checkpoint is pruned meanwhile", older->id,
         [&] { ASSERT_TRUE(QDir(olderDir).removeRecursively()); }, false, atNewer, 1},
        {"a capture", "capture", [] {}, true, atNewer, 3},
        {"a prune", "prune", [] {}, true, atNewer, 1},
        {"a recovery", "recover", [&] { ASSERT_TRUE(SS::recordRestoreForTesting(project, older->id)); }, true, atOlder,
         2},
    };
    const QString keep = home() + "/kept";
    copyTree(project, keep);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(QDir(project).removeRecursively());
        copyTree(keep, project);
        const QStringList entries = snapshotEntries();

        const SafeFs::Fd held(::open(QFile::encodeName(snaps).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        struct stat st;
        ASSERT_EQ(::fstat(held.get(), &st), 0);
        RestoringChild child(project, row.arg);
        ASSERT_TRUE(child.waitUntilRestoring());
        ASSERT_TRUE(blockedOnLock(child, st.st_ino)) << "it went ahead while another process held the lock";
        EXPECT_EQ(projectFiles(), atNewer);
        EXPECT_EQ(snapshotEntries(), entries);
        row.meanwhile();
        ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);

        EXPECT_EQ(child.wait(), row.succeeds);
        EXPECT_EQ(projectFiles(), row.files);
        EXPECT_EQ(SS::list(project).size(), row.checkpoints);
        EXPECT_FALSE(journalPresent());
    }
}
