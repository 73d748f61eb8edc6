// Project folders that come from elsewhere (a git clone, an unpacked download) with a
// ".tessarvelon" folder of their own: what it holds may be read and shown, but never makes the
// checkpoint store delete, overwrite or create a file the user did not ask for.

#include "GitClone.h"
#include "QtPrinters.h"
#include "SnapshotStore.h"
#include "TempEnv.h"
#include "TreeMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include <sys/stat.h>

using namespace tv;
using tv::test::git;
namespace SS = tv::SnapshotStore;

namespace {

using Tree = std::map<QString, QByteArray>;

const QString kPlanted = QStringLiteral("000000000000001");
const QString kPlantedDir = QStringLiteral(".tessarvelon/snapshots/000000000000001");
const QByteArray kPlantedReadme = "# overwritten by the checkpoint\n";
const QByteArray kHook = "#!/bin/sh\necho checked out\n";

// What changed from `before` to `now`: paths whose entry changed or went, and paths added
// outside the checkpoint folder (a capture adds its own checkpoint there and moves HEAD) and the
// folder's id (the first capture gives the folder one).
QStringList changesBetween(const Tree& before, const Tree& now) {
    QStringList out;
    for (const auto& [path, bytes] : before) {
        if (path == QLatin1String(".tessarvelon/snapshots/HEAD"))
            continue;
        const auto it = now.find(path);
        if (it == now.end())
            out << QStringLiteral("gone: ") + path;
        else if (it->second != bytes)
            out << QStringLiteral("changed: ") + path;
    }
    for (const auto& kv : now)
        if (!before.count(kv.first) && !kv.first.startsWith(QLatin1String(".tessarvelon/snapshots/")) &&
            kv.first != QLatin1String(".tessarvelon/folder-id"))
            out << QStringLiteral("added: ") + kv.first;
    return out;
}

} // namespace

class ArrivedProject : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        if (!test::hasGit())
            GTEST_SKIP() << "git is not installed";
        // No configuration of the machine's or the user's changes what git does here.
        setEnv("GIT_CONFIG_NOSYSTEM", "1");
        setEnv("GIT_CONFIG_GLOBAL", "/dev/null");
    }

    // A repository that carries a restore journal naming a checkpoint that holds README.md only,
    // cloned, with the user's own work added after cloning.
    QString clonedProject() {
        const QString upstream = makeDir("upstream");
        const QMap<QString, QByteArray> files = {
            {"README.md", "# A demo\n"},
            {"index.html", "<h1>demo</h1>\n"},
            {".tessarvelon/snapshots/RESTORING", kPlanted.toUtf8()},
            {kPlantedDir + "/manifest.json",
             QJsonDocument(QJsonObject{{"id", kPlanted}, {"label", "x"}, {"ts", 0.001}, {"fileCount", 1}}).toJson()},
            {kPlantedDir + "/files/README.md", kPlantedReadme},
        };
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            EXPECT_TRUE(test::writeFile(upstream + "/" + it.key(), it.value()));
        git(upstream, {"init", "-q"});
        git(upstream, {"add", "-A"});
        git(upstream, {"commit", "-q", "-m", "demo"});
        git(home(), {"clone", "-q", upstream, "clone"});
        const QString clone = home() + "/clone";
        addUserWork(clone);
        return clone;
    }

    // The same tree unpacked from an archive, which may also hold what git refuses to store: a
    // checkpoint entry under ".git".
    QString unpackedProject(const QString& clone) {
        const QString unpacked = home() + "/unpacked";
        std::error_code ec;
        std::filesystem::copy(clone.toStdString(), unpacked.toStdString(), std::filesystem::copy_options::recursive,
                              ec);
        EXPECT_FALSE(ec) << ec.message();
        const QString hook = unpacked + "/" + kPlantedDir + "/files/.git/hooks/post-checkout";
        EXPECT_TRUE(test::writeFile(hook, kHook));
        EXPECT_EQ(::chmod(QFile::encodeName(hook).constData(), 0755), 0);
        return unpacked;
    }

    static void addUserWork(const QString& dir) {
        EXPECT_TRUE(test::writeFile(dir + "/mywork.txt", "three weeks of notes\n"));
        EXPECT_TRUE(test::writeFile(dir + "/.env", "TOKEN=mine\n"));
        EXPECT_TRUE(test::writeFile(dir + "/src/app.js", "console.log('mine');\n"));
    }
};

// Opened, captured and pruned, the folder keeps every file as it came; the checkpoint that came
// with it is not ours, so it is neither listed nor restored, and rolling back to the first capture
// brings every file of the user back byte for byte. The journal that came with the folder stays
// as it was.
TEST_F(ArrivedProject, ItsOwnJournalAndCheckpointsChangeNothingTheUserDidNotAskFor) {
    const QString clone = clonedProject();
    const QString unpacked = unpackedProject(clone);
    struct Row {
        const char* what;
        QString dir;
    };
    const Row rows[] = {{"a git clone", clone}, {"an unpacked copy", unpacked}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Tree arrived = test::treeMap(row.dir);
        ASSERT_TRUE(arrived.count(".git/HEAD"));
        ASSERT_TRUE(arrived.count("mywork.txt") && arrived.count(".env") && arrived.count("src/app.js"));

        // What opening the folder does: recovery first, then the first capture (it has no head),
        // then a prune, as after every capture.
        SS::recover(row.dir);
        EXPECT_EQ(changesBetween(arrived, test::treeMap(row.dir)), QStringList{});
        ASSERT_FALSE(SS::head(row.dir));
        const auto initial = SS::snapshot(row.dir, "Initial state");
        ASSERT_TRUE(initial);
        SS::prune(row.dir, 40);
        EXPECT_EQ(changesBetween(arrived, test::treeMap(row.dir)), QStringList{});
        EXPECT_EQ(initial->fileCount, 5); // README.md, index.html, mywork.txt, .env, src/app.js
        EXPECT_EQ(SS::head(row.dir), initial->id);
        EXPECT_EQ(SS::list(row.dir), QList<SS::Meta>{*initial});

        // A rollback to the checkpoint that came with the folder is refused and changes nothing.
        const SS::RestoreResult back = SS::restore(row.dir, kPlanted);
        EXPECT_FALSE(back.restored);
        EXPECT_EQ(changesBetween(arrived, test::treeMap(row.dir)), QStringList{});
        EXPECT_EQ(SS::head(row.dir), initial->id);
        EXPECT_TRUE(SS::changes(row.dir, kPlanted).isEmpty());

        ASSERT_TRUE(test::writeFile(row.dir + "/mywork.txt", "changed\n"));
        const SS::RestoreResult forth = SS::restore(row.dir, initial->id);
        EXPECT_TRUE(forth.restored);
        EXPECT_EQ(forth.failed, 0);
        EXPECT_EQ(changesBetween(arrived, test::treeMap(row.dir)), QStringList{});
        EXPECT_EQ(SS::head(row.dir), initial->id);
    }
}

// A journal that arrives while the project is open (a "git pull") is not acted on by the next
// capture, prune or rollback either.
TEST_F(ArrivedProject, AJournalArrivingLaterIsIgnoredToo) {
    const QString dir = makeDir("open project");
    addUserWork(dir);
    ASSERT_TRUE(test::writeFile(dir + "/README.md", "# mine\n"));
    const auto initial = SS::snapshot(dir, "Initial state", 1700000000.0);
    ASSERT_TRUE(initial);
    ASSERT_TRUE(test::writeFile(
        dir + "/" + kPlantedDir + "/manifest.json",
        QJsonDocument(QJsonObject{{"id", kPlanted}, {"label", "x"}, {"ts", 0.001}, {"fileCount", 1}}).toJson()));
    ASSERT_TRUE(test::writeFile(dir + "/" + kPlantedDir + "/files/README.md", kPlantedReadme));
    ASSERT_TRUE(test::writeFile(dir + "/.tessarvelon/snapshots/RESTORING", kPlanted.toUtf8()));
    const Tree pulled = test::treeMap(dir);

    ASSERT_TRUE(SS::snapshot(dir, "after a turn", 1700000001.0));
    EXPECT_EQ(changesBetween(pulled, test::treeMap(dir)), QStringList{});
    SS::prune(dir, 40);
    EXPECT_EQ(changesBetween(pulled, test::treeMap(dir)), QStringList{});
    const SS::RestoreResult r = SS::restore(dir, initial->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(changesBetween(pulled, test::treeMap(dir)), QStringList{});
}
