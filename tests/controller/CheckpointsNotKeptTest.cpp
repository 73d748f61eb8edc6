// A project whose checkpoints cannot be kept for a reason the user can act on (the key cannot be
// read, a disk is full) is told so once in the left pane and on the Changes page's empty state,
// and keeps checkpoints again once the cause is gone.

#include "AppPaths.h"
#include "ControllerFixture.h"
#include "LogCapture.h"
#include "OwnProof.h"
#include "SnapshotStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tv;
using namespace tv::test;

namespace {

// Fills what is left of the file system below `dir` with one file; false when nothing was written.
bool fill(const QString& dir) {
    const QByteArray path = QFile::encodeName(dir + "/filler");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// A real file system that is full: a small tmpfs mounted at `dir` where the test may mount (it
// runs as root with the right to), else every file of this process is kept from growing
// (RLIMIT_FSIZE), which stands for a full disk everywhere at once. Undone when it ends.
class FullDisk {
public:
    enum class Kind { tmpfs, fileSizeLimit };

    explicit FullDisk(const QString& dir) : m_dir(QFile::encodeName(dir)) {
        if (::mount("tvtest", m_dir.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=512k,mode=0700") == 0) {
            m_kind = Kind::tmpfs;
            return;
        }
        std::cout << "[ NOTE     ] no tmpfs mount here (" << std::strerror(errno)
                  << "): a full disk is stood for by RLIMIT_FSIZE\n";
        m_kind = Kind::fileSizeLimit;
    }
    ~FullDisk() {
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_old);
            std::signal(SIGXFSZ, m_oldHandler);
        }
        if (m_kind == Kind::tmpfs)
            ::umount2(m_dir.constData(), MNT_DETACH);
    }
    Kind kind() const { return m_kind; }
    // Takes the last free byte.
    bool makeFull() {
        if (m_kind == Kind::tmpfs)
            return fill(QFile::decodeName(m_dir));
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_old;
        none.rlim_cur = 0;
        m_limited = ::setrlimit(RLIMIT_FSIZE, &none) == 0;
        return m_limited;
    }
    // Gives the room back.
    void makeRoom() {
        if (m_kind == Kind::tmpfs) {
            ::unlink(QFile::encodeName(QFile::decodeName(m_dir) + "/filler").constData());
        } else if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_old);
            std::signal(SIGXFSZ, m_oldHandler);
            m_limited = false;
        }
    }

private:
    QByteArray m_dir;
    Kind m_kind = Kind::fileSizeLimit;
    bool m_limited = false;
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

class CheckpointsNotKept : public ControllerFixture {
protected:
    void TearDown() override {
        AppPaths::overrideRootForTesting(appData());
        OwnProof::forgetForTesting();
        ControllerFixture::TearDown();
    }
    void open(const QString& path) {
        app().setProject(QUrl::fromLocalFile(path));
        probe().settle();
    }
    void setLang(Lang lang) {
        editSettings([lang](AppSettings& s) { s.language = lang; });
    }
    // The left pane's system lines.
    QStringList said() const {
        QStringList out;
        for (const auto& m : controller->messages())
            if (m.role == Role::system && m.lane == AgentKind::claude)
                out << m.text;
        return out;
    }
    void edit(const QString& dir, const QByteArray& text) {
        ASSERT_TRUE(writeFile(dir + "/index.html", text));
        QCoro::waitFor(app().captureCheckpoint(QStringLiteral("edit"), dir));
        probe().settle();
    }
};

const QString kKeyZh = QStringLiteral(
    "⚠️ 无法读取本机的校验密钥，之前的检查点和项目记忆暂时无法确认，本次不会保存检查点。");
const QString kKeyEn =
    QStringLiteral("⚠️ This computer's verification key can't be read, so earlier checkpoints and "
                   "project notes can't be confirmed and no checkpoints are kept this time.");

// A key file cut short: what it proved stays on disk (moved aside), the timeline does not start
// again with a new "初始状态", and the user is told once, in either language.
TEST_F(CheckpointsNotKept, AnUnreadableKeyIsToldOnceAndNoCheckpointIsMadeWithoutIt) {
    for (const Lang lang : {Lang::zh, Lang::en}) {
        SCOPED_TRACE(toString(lang).toStdString());
        setLang(lang);
        const QString data = makeDir(QStringLiteral("data-") + toString(lang));
        AppPaths::overrideRootForTesting(data);
        OwnProof::forgetForTesting();
        const QString dir = makeDir(QStringLiteral("project-") + toString(lang));
        ASSERT_TRUE(writeFile(dir + "/index.html", "<p>one</p>\n"));
        open(dir);
        ASSERT_EQ(app().checkpoints().size(), 1);
        const QString initial = app().checkpoints()[0].id;
        EXPECT_FALSE(app().checkpointsUnavailable());

        // The key is cut short while the application is closed.
        const QByteArray secret = readFile(OwnProof::keyFile());
        ASSERT_TRUE(writeFile(OwnProof::keyFile(), secret.left(10)));
        OwnProof::forgetForTesting();
        LogCapture log;
        probe().clearMessages();
        open(dir);
        const QString notice = lang == Lang::zh ? kKeyZh : kKeyEn;
        EXPECT_EQ(said(), QStringList{notice});
        EXPECT_EQ(app().checkpointProblem(), CheckpointProblem::noSecret);
        EXPECT_EQ(checkpointProblemText(app().checkpointProblem(), lang), notice);
        EXPECT_TRUE(app().checkpoints().isEmpty());
        const auto events = log.events(QStringLiteral("own.key.unreadable"));
        ASSERT_EQ(events.size(), 1);
        EXPECT_FALSE(events[0].value(QStringLiteral("reason")).toString().isEmpty());

        // Edits keep nothing and say nothing more.
        edit(dir, "<p>two</p>\n");
        edit(dir, "<p>three</p>\n");
        EXPECT_EQ(said(), QStringList{notice});
        EXPECT_TRUE(app().checkpoints().isEmpty());
        // No checkpoint folder was made without a key, and the earlier one is still there.
        QStringList stored = QDir(dir + "/.tessarvelon/snapshots").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(stored, QStringList{initial});
        const QStringList aside = QDir(data).entryList({QStringLiteral("own.key.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(data + "/" + aside[0]), secret.left(10));
    }
}

// A full disk where the data folder lives (no key can be made there) or where the project lives:
// said once with its cause, on the Changes page too, and checkpoints are kept again once there is
// room.
TEST_F(CheckpointsNotKept, AFullDiskIsToldOnceWithItsCauseUntilThereIsRoom) {
    struct Row {
        const char* name;
        bool dataFolderFull; // else the project's disk
        Lang lang;
        CheckpointProblem problem;
        const char* text;
    };
    const Row rows[] = {
        {"data folder, zh", true, Lang::zh, CheckpointProblem::dataFolderFull,
         "⚠️ 本机数据文件夹所在的磁盘已满，检查点没有保存。腾出空间后会继续保存。"},
        {"data folder, en", true, Lang::en, CheckpointProblem::dataFolderFull,
         "⚠️ The disk that holds this computer's data folder is full, so checkpoints are not being kept. They are "
         "kept again once there is room."},
        {"project disk, zh", false, Lang::zh, CheckpointProblem::projectDiskFull,
         "⚠️ 项目所在的磁盘已满，检查点没有保存。腾出空间后会继续保存。"},
        {"project disk, en", false, Lang::en, CheckpointProblem::projectDiskFull,
         "⚠️ The project's disk is full, so checkpoints are not being kept. They are kept again once there is room."},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setLang(row.lang);
        const QString mount = makeDir(QStringLiteral("mount-%1").arg(++n));
        FullDisk disk(mount);
        if (!row.dataFolderFull && disk.kind() != FullDisk::Kind::tmpfs) {
            // A limit on file sizes stops the data folder's writes first, so it cannot stand for
            // the project's disk alone.
            std::cout << "[ NOTE     ] row \"" << row.name << "\" left out: needs a tmpfs mount\n";
            continue;
        }
        QString dir;
        if (row.dataFolderFull) {
            // A data folder that never had a key: it cannot be made on the full disk.
            AppPaths::overrideRootForTesting(mount + "/Tessarvelon");
            dir = makeDir(QStringLiteral("project-%1").arg(n));
        } else {
            AppPaths::overrideRootForTesting(makeDir(QStringLiteral("data-%1").arg(n)));
            dir = mount + "/project";
            ASSERT_TRUE(QDir().mkpath(dir));
        }
        OwnProof::forgetForTesting();
        if (!row.dataFolderFull) {
            // The key exists already; only the project's disk is short of room.
            ASSERT_FALSE(OwnProof::unusable());
        }
        ASSERT_TRUE(writeFile(dir + "/index.html", "<p>one</p>\n"));
        ASSERT_TRUE(writeFile(dir + "/app.js", QByteArray(8192, 'a')));
        ASSERT_TRUE(disk.makeFull());
        probe().clearMessages();
        open(dir);
        disk.makeRoom(); // the test's own checks write files
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(said(), QStringList{text});
        EXPECT_EQ(app().checkpointProblem(), row.problem);
        EXPECT_EQ(checkpointProblemText(app().checkpointProblem(), row.lang), text);
        EXPECT_TRUE(app().checkpoints().isEmpty());

        // An AI edit while the disk is still full: nothing kept, nothing said again.
        ASSERT_TRUE(disk.makeFull());
        edit(dir, "<p>two</p>\n");
        disk.makeRoom();
        EXPECT_EQ(said(), QStringList{text});
        EXPECT_TRUE(app().checkpoints().isEmpty());

        // With room again the next edit is kept and nothing is wrong any more.
        edit(dir, "<p>three</p>\n");
        ASSERT_EQ(app().checkpoints().size(), 1);
        EXPECT_EQ(app().checkpointProblem(), CheckpointProblem::none);
        EXPECT_EQ(said(), QStringList{text});
        open(makeDir(QStringLiteral("elsewhere-%1").arg(n))); // nothing stays open on the mount
        AppPaths::overrideRootForTesting(appData());
    }
}

// A disk with room for the small files but not for a large one: the checkpoint is not made at
// all, rather than made without the large file (a rollback to it would delete that file).
TEST_F(CheckpointsNotKept, ACheckpointWithoutRoomForEveryFileIsNotMade) {
    const QString mount = makeDir(QStringLiteral("mount-partial"));
    FullDisk disk(mount);
    if (disk.kind() != FullDisk::Kind::tmpfs)
        GTEST_SKIP() << "needs a tmpfs mount";
    const QString dir = mount + "/project";
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(writeFile(dir + "/index.html", "<p>one</p>\n"));
    // More than half of the 512 KiB: its copy cannot fit beside it.
    const QByteArray big(300 * 1024, 'b');
    ASSERT_TRUE(writeFile(dir + "/big.bin", big));
    setLang(Lang::en);
    probe().clearMessages();
    open(dir);
    EXPECT_TRUE(app().checkpoints().isEmpty());
    EXPECT_EQ(readFile(dir + "/big.bin"), big);
    // The small probe of the cause finder fits; the capture's own failure tells the cause.
    EXPECT_EQ(app().checkpointProblem(), CheckpointProblem::projectDiskFull);
    EXPECT_EQ(said(), QStringList{checkpointProblemText(CheckpointProblem::projectDiskFull, Lang::en)});
    open(makeDir(QStringLiteral("elsewhere-partial"))); // nothing stays open on the mount
}

} // namespace
