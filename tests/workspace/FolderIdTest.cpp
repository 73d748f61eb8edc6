// A folder's id belongs to the folder it was made for: it follows a rename or a move within the
// disk, and a copy, a clone or a download that carries the id file gets none of its own until it
// is given a fresh one.

#include "FolderId.h"
#include "SnapshotStore.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

using namespace tv;

namespace {

void copyTree(const QString& from, const QString& to) {
    std::error_code ec;
    // copy_symlinks copies links as links, so links planted in a tree stay links in the copy.
    std::filesystem::copy(from.toStdString(), to.toStdString(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    ASSERT_FALSE(ec) << ec.message();
}

} // namespace

class FolderIdTest : public test::TempEnv {};

TEST_F(FolderIdTest, AFolderKeepsItsIdThroughARenameAndAMove) {
    const QString a = makeDir("a");
    EXPECT_FALSE(FolderId::of(a)) << "a folder that never had one has no id";
    // The first ensure writes an id. Later calls, and of(), return that stored id.
    const auto id = FolderId::ensure(a);
    ASSERT_TRUE(id);
    EXPECT_TRUE(FolderId::isValid(*id));
    EXPECT_EQ(FolderId::of(a), id);
    EXPECT_EQ(FolderId::ensure(a), id) << "asking again gives the same id";

    const QString renamed = home() + "/renamed";
    // A rename within one disk leaves the same folder, so the id must follow it.
    ASSERT_TRUE(QDir().rename(a, renamed));
    EXPECT_EQ(FolderId::of(renamed), id);
    ASSERT_TRUE(QDir().mkpath(home() + "/deeper/still"));
    const QString moved = home() + "/deeper/still/moved";
    ASSERT_TRUE(QDir().rename(renamed, moved));
    EXPECT_EQ(FolderId::ensure(moved), id);
}

TEST_F(FolderIdTest, ACopyOfAFolderHasNoIdUntilItIsGivenItsOwn) {
    const QString a = makeDir("a");
    const auto id = FolderId::ensure(a);
    ASSERT_TRUE(id);
    const QString copy = home() + "/copy";
    copyTree(a, copy);
    // The copy holds the id file with the same text, yet of() refuses it. So of() must check more
    // than the file's content.
    ASSERT_TRUE(QFile::exists(copy + "/.tessarvelon/folder-id"));
    EXPECT_FALSE(FolderId::of(copy));
    const auto own = FolderId::ensure(copy);
    ASSERT_TRUE(own);
    EXPECT_NE(own, id);
    EXPECT_EQ(FolderId::of(copy), own);
    EXPECT_EQ(FolderId::of(a), id) << "the original keeps its id";

    // A backup put back where the folder was is that folder again.
    const QString backup = home() + "/backup";
    copyTree(a, backup);
    // The original is gone before the backup is copied back, so only one folder stands at a's path
    // when it is read.
    ASSERT_TRUE(QDir(a).removeRecursively());
    copyTree(backup, a);
    EXPECT_EQ(FolderId::of(a), id);
    EXPECT_FALSE(FolderId::of(backup));
}

TEST_F(FolderIdTest, AnIdThatCameWithAGitCloneProvesNothing) {
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        GTEST_SKIP() << "git is not installed";
    // Shutting out system and user git config keeps the clone reproducible. The -c identity lets
    // commit run without a configured user.
    setEnv("GIT_CONFIG_NOSYSTEM", "1");
    setEnv("GIT_CONFIG_GLOBAL", "/dev/null");
    const QString a = makeDir("a");
    const auto id = FolderId::ensure(a);
    ASSERT_TRUE(id);
    ASSERT_TRUE(test::writeFile(a + "/index.html", "<h1>a</h1>\n"));
    auto git = [](const QString& dir, const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start("git", QStringList{"-c", "user.name=T", "-c", "user.email=t@example.invalid"} + args);
        return p.waitForFinished(-1) && p.exitCode() == 0;
    };
    ASSERT_TRUE(git(a, {"init", "-q"}));
    ASSERT_TRUE(git(a, {"add", "-A"}));
    ASSERT_TRUE(git(a, {"commit", "-q", "-m", "a"}));
    ASSERT_TRUE(git(home(), {"clone", "-q", a, "clone"}));
    const QString clone = home() + "/clone";
    // The clone carries the id file verbatim, which is exactly what of() must not accept.
    ASSERT_EQ(test::readFile(clone + "/.tessarvelon/folder-id").trimmed(), id->toLatin1());
    EXPECT_FALSE(FolderId::of(clone));
    EXPECT_NE(FolderId::ensure(clone), id);
}

TEST_F(FolderIdTest, NoIdThroughLinksOrForms) {
    struct Case {
        const char* what;
        std::function<void(const QString& dir)> plant;
    };
    const QString elsewhere = makeDir("elsewhere");
    const auto foreign = FolderId::ensure(elsewhere);
    ASSERT_TRUE(foreign);
    // Each case plants a way to reach the foreign folder's id: the data folder as a link, the id
    // file as a link, or an id text outside the accepted form.
    const Case cases[] = {
        {"the data folder is a link",
         [&](const QString& d) {
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + "/.tessarvelon").constData(),
                                 QFile::encodeName(d + "/.tessarvelon").constData()),
                       0);
         }},
        {"the id file is a link",
         [&](const QString& d) {
             ASSERT_TRUE(QDir().mkpath(d + "/.tessarvelon"));
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere + "/.tessarvelon/folder-id").constData(),
                                 QFile::encodeName(d + "/.tessarvelon/folder-id").constData()),
                       0);
         }},
        {"the id is not of the form",
         [](const QString& d) { ASSERT_TRUE(test::writeFile(d + "/.tessarvelon/folder-id", "../../x\n")); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString dir = makeDir(QStringLiteral("case%1").arg(n++));
        c.plant(dir);
        EXPECT_FALSE(FolderId::of(dir));
        const auto made = FolderId::ensure(dir);
        // ensure may make a new id for the case folder, but never one equal to the foreign id.
        EXPECT_NE(made, foreign);
    }
    EXPECT_EQ(FolderId::of(elsewhere), foreign) << "nothing was written through a link";
}

// A backup put back where the project was while the original is moved aside (`mv p p-broken;
// cp -a backup p`): whichever is opened first, both folders keep the id and with it every
// checkpoint made for them. The one standing in is told so once, and a rollback in either first
// keeps what no checkpoint holds.
TEST_F(FolderIdTest, ABackupPutBackWhileTheOriginalIsMovedAsideKeepsEveryCheckpoint) {
    namespace SS = tv::SnapshotStore;
    for (const bool originalFirst : {false, true}) {
        SCOPED_TRACE(originalFirst ? "the original opened first" : "the backup opened first");
        const QString p = makeDir(originalFirst ? "one" : "two");
        // Five checkpoints with rising times; the first has its own label.
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(test::writeFile(p + "/index.html", "<h1>" + QByteArray::number(i) + "</h1>\n"));
            ASSERT_TRUE(SS::snapshot(p, i == 0 ? "初始状态" : "AI edit", 1'700'000'000 + i));
        }
        const QString backup = p + "-backup", broken = p + "-broken";
        copyTree(p, backup);
        ASSERT_TRUE(QDir().rename(p, broken));
        // p now holds the backup copy and broken the original, and both carry the same id file.
        copyTree(backup, p);

        const QString first = originalFirst ? broken : p, second = originalFirst ? p : broken;
        EXPECT_EQ(SS::list(first).size(), 5);
        EXPECT_EQ(SS::list(second).size(), 5);
        EXPECT_EQ(SS::list(first).size(), 5) << "opening the second took nothing from the first";
        EXPECT_EQ(FolderId::of(p), FolderId::of(broken));
        // Only p, the copy standing in, reports standIn, and only on its first recover.
        EXPECT_TRUE(SS::recover(p).standIn);
        EXPECT_FALSE(SS::recover(p).standIn) << "told once";
        EXPECT_FALSE(SS::recover(broken).standIn);

        for (const QString& dir : {p, broken}) {
            SCOPED_TRACE(dir.toStdString());
            ASSERT_TRUE(test::writeFile(dir + "/index.html", "<h1>by hand</h1>\n"));
            const QList<SS::Meta> before = SS::list(dir);
            // list shows newest first, so before.last() is the oldest checkpoint and the content
            // returns to "<h1>0</h1>". The hand-made state is saved first under a new label, which
            // raises the count to six and becomes after[0].
            ASSERT_TRUE(SS::restore(dir, before.last().id, "回滚前的状态").restored);
            EXPECT_EQ(test::readFile(dir + "/index.html"), "<h1>0</h1>\n");
            const QList<SS::Meta> after = SS::list(dir);
            ASSERT_EQ(after.size(), 6);
            EXPECT_EQ(after[0].label, "回滚前的状态");
        }
    }
}
