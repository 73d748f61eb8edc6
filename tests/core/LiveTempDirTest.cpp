// Folders a process keeps in the shared temporary folder: a sweep removes what killed processes
// of this user left and keeps what a live process still uses, whatever its age, and never
// touches other users' folders, links or other names.

#include "LiveTempDir.h"
#include "TempEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace tv;
using namespace tv::test;

namespace {

const QString kPrefix = QStringLiteral("tessarvelon-style-");

class LiveTempDirTest : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        tmp = makeDir(QStringLiteral("tmp"));
        setEnv("TMPDIR", tmp.toUtf8());
    }
    // A folder as a start leaves it, with a file and a nested folder in it.
    QString leftBehind(const QString& name, bool withLock) {
        const QString dir = tmp + QLatin1Char('/') + name;
        EXPECT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
        EXPECT_TRUE(writeFile(dir + QStringLiteral("/check@2x.png"), "png"));
        EXPECT_TRUE(writeFile(dir + QStringLiteral("/nested/more.png"), "png"));
        if (withLock) {
            EXPECT_TRUE(writeFile(dir + QStringLiteral("/.lock"), {}));
        }
        return dir;
    }
    static void age(const QString& path, int seconds) {
        const timeval then[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ::utimes(QFile::encodeName(path).constData(), then);
    }
    static bool exists(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

    QString tmp;
};

} // namespace

TEST_F(LiveTempDirTest, TheFoldersOfEndedProcessesGoAndLiveOnesStay) {
    // Ours, live: found by the sweep like any other, and kept.
    auto live = std::make_unique<LiveTempDir>(kPrefix);
    ASSERT_TRUE(live->isValid());
    const QString livePath = live->path();
    EXPECT_TRUE(livePath.startsWith(tmp + QLatin1Char('/') + kPrefix));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(livePath).constData(), &st), 0);
    EXPECT_EQ(st.st_mode, S_IFDIR | 0700u) << "the user's alone";
    ASSERT_TRUE(writeFile(live->filePath(QStringLiteral("tick@2x.png")), "png"));
    age(livePath, 7200); // a long session: age says nothing about a lock's owner

    // Another live process's, old too: its lock is held.
    const QString busy = leftBehind(kPrefix + QStringLiteral("busy01"), true);
    age(busy, 7200);
    const int held = ::open(QFile::encodeName(busy + QStringLiteral("/.lock")).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // A killed start's, just made: nobody holds its lock.
    const QString dead = leftBehind(kPrefix + QStringLiteral("dead01"), false);
    ASSERT_TRUE(writeFile(dead + QStringLiteral("/.lock"), {}));
    // Made before folders had a lock: gone once an hour old, kept while it may be starting.
    const QString oldNoLock = leftBehind(kPrefix + QStringLiteral("old001"), false);
    age(oldNoLock, 7200);
    const QString newNoLock = leftBehind(kPrefix + QStringLiteral("new001"), false);
    // Not ours to remove: another name, a link to a dead folder (neither it nor its target).
    const QString otherName = leftBehind(QStringLiteral("TessarvelonExport-dead01"), true);
    const QString target = leftBehind(QStringLiteral("target"), true);
    const QString link = tmp + QLatin1Char('/') + kPrefix + QStringLiteral("link01");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // Another user's dead folder.
    QString foreign;
    if (::geteuid() == 0) {
        foreign = leftBehind(kPrefix + QStringLiteral("user01"), true);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    EXPECT_EQ(LiveTempDir::removeStale(kPrefix), 2);
    EXPECT_FALSE(exists(dead));
    EXPECT_FALSE(exists(oldNoLock));
    for (const QString& kept : {livePath, busy, newNoLock, otherName, target, link, foreign}) {
        if (kept.isEmpty())
            continue;
        SCOPED_TRACE(kept.toStdString());
        EXPECT_TRUE(exists(kept));
    }
    EXPECT_TRUE(exists(live->filePath(QStringLiteral("tick@2x.png"))));
    EXPECT_TRUE(exists(target + QStringLiteral("/nested/more.png")));

    // Once its process lets go, the other one goes at the next sweep; ours goes with it.
    ::close(held);
    EXPECT_EQ(LiveTempDir::removeStale(kPrefix), 1);
    EXPECT_FALSE(exists(busy));
    live.reset();
    EXPECT_FALSE(exists(livePath));
    EXPECT_EQ(LiveTempDir::removeStale(kPrefix), 0);
}
