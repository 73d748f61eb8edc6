#include "SnapshotStore.h"
#include "AppPaths.h"
#include "MemoryStore.h"
#include "ProjectFiles.h"
#include "QtPrinters.h"
#include "SnapshotStore+Parts.h"
#include "TempEnv.h"
#include "TreeMap.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tv;
namespace SS = tv::SnapshotStore;
namespace Parts = tv::SnapshotStore::Parts;

namespace {

constexpr double kT0 = 1700000000.0;

QByteArray manifest(const QString& id, double ts, qint64 fileCount, const QString& parent = {}) {
    QJsonObject o{{"id", id}, {"label", "x"}, {"ts", ts}, {"fileCount", fileCount}};
    if (!parent.isEmpty())
        o.insert("parent", parent);
    return QJsonDocument(o).toJson();
}

QStringList ids(const QList<SS::Meta>& metas) {
    QStringList out;
    for (const auto& m : metas)
        out << m.id;
    return out;
}

} // namespace

class Checkpoints : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        outside = makeDir("outside");
        project = makeDir("project");
        snaps = project + "/.tessarvelon/snapshots";
    }
    void put(const QString& rel, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(project + "/" + rel, bytes)); }
    // The project as a map, without the checkpoint folder.
    std::map<QString, QByteArray> projectTree() {
        auto all = test::treeMap(project);
        std::erase_if(all, [](const auto& kv) { return kv.first.startsWith(".tessarvelon/snapshots"); });
        return all;
    }
    void captureManyFolders();
    QString outside, project, snaps;
};

TEST_F(Checkpoints, CaptureLayoutIdsAndParents) {
    put("index.html", "<p>");
    const auto first = SS::snapshot(project, "Initial state", 1700000000.1234);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "001700000000123");
    EXPECT_EQ(first->fileCount, 1);
    EXPECT_FALSE(first->parent);
    EXPECT_EQ(test::readFile(snaps + "/HEAD"), "001700000000123");
    EXPECT_EQ(test::readFile(snaps + "/001700000000123/files/index.html"), "<p>");
    const QJsonObject m1 = QJsonDocument::fromJson(test::readFile(snaps + "/001700000000123/manifest.json")).object();
    EXPECT_FALSE(m1.contains("parent"));
    EXPECT_DOUBLE_EQ(m1["ts"].toDouble(), 1700000000.1234);

    const auto second = SS::snapshot(project, "next", kT0 + 5);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->parent, first->id);
    EXPECT_EQ(SS::head(project), second->id);
    EXPECT_EQ(SS::list(project), (QList<SS::Meta>{*second, *first}));
    EXPECT_EQ(SS::idFor(0.0004), "000000000000000");
}

TEST_F(Checkpoints, CapturesWithinOneMillisecondKeepTheirOwnFolders) {
    put("index.html", "mine");
    const auto first = SS::snapshot(project, "Initial state", kT0);
    put("index.html", "starter");
    const auto second = SS::snapshot(project, "Template scaffold", kT0 + 0.0002);
    ASSERT_TRUE(first && second);
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(second->parent, first->id);
    const QList<SS::Meta> listed = SS::list(project);
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].label, "Template scaffold");
    EXPECT_EQ(listed[1].label, "Initial state");
    EXPECT_EQ(test::readFile(snaps + "/" + first->id + "/files/index.html"), "mine");
    EXPECT_EQ(test::readFile(snaps + "/" + second->id + "/files/index.html"), "starter");
}

// HEAD counts only when it names one of our own checkpoints.
TEST_F(Checkpoints, HeadReading) {
    EXPECT_FALSE(SS::head(project));
    put("a.txt", "a");
    const auto own = SS::snapshot(project, "own", kT0);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->id, "001700000000000");
    // A checkpoint planted beside it, with a manifest of the right form and no proof.
    QDir().mkpath(snaps + "/001700000005000/files");
    ASSERT_TRUE(test::writeFile(snaps + "/001700000005000/manifest.json", manifest("001700000005000", kT0 + 5, 0)));
    const QList<std::pair<QByteArray, std::optional<QString>>> cases = {
        {"001700000000000", "001700000000000"},
        {"001700000000000\n", "001700000000000"},
        {"  001700000000000 \r\n", "001700000000000"},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"../..", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {"001700000005000", std::nullopt}, // the planted one
        {"001799999999999", std::nullopt}, // no checkpoint at all
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes.toStdString());
        ASSERT_TRUE(test::writeFile(snaps + "/HEAD", bytes));
        EXPECT_EQ(SS::head(project), expected);
    }
}

// The list of stored files names each file by the SHA-256 of its content: checkpoints made by
// earlier versions are checked against these digests, so they are the standard ones.
TEST_F(Checkpoints, FileListCarriesEachFilesStandardSha256) {
    QByteArray large(1 << 20, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 % 251);
    const struct {
        const char* name;
        QByteArray content;
        QByteArray digest;
    } rows[] = {
        {"empty.txt", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc.txt", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"large.bin", large, QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()},
    };
    for (const auto& row : rows)
        put(QString::fromLatin1(row.name), row.content);
    const auto cp = SS::snapshot(project, "digests", kT0);
    ASSERT_TRUE(cp);
    const QJsonArray list = QJsonDocument::fromJson(test::readFile(snaps + "/" + cp->id + "/files.json")).array();
    std::map<QString, QString> digests;
    for (const QJsonValue& v : list)
        digests[v.toArray().at(0).toString()] = v.toArray().at(2).toString();
    for (const auto& row : rows)
        EXPECT_EQ(digests[QString::fromLatin1(row.name)], QString::fromLatin1(row.digest)) << row.name;
    // And the checkpoint that carries them restores.
    put("abc.txt", "changed");
    EXPECT_TRUE(SS::restore(project, cp->id).restored);
    EXPECT_EQ(test::readFile(project + "/abc.txt"), QByteArray("abc"));
}

TEST_F(Checkpoints, RoundTripRestoresTheWalkedFilesExactly) {
    put("index.html", "<h1>v1</h1>");
    put("src/app.js", "let a = 1;\r\n");
    put("src/util/deep.js", "deep");
    put(".env", "KEY=1");
    put("gone/soon.txt", "bye");
    put("bin.dat", QByteArray("\x00\x01\xff", 3));
    QFile::setPermissions(project + "/src/app.js", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto signaturesAtCapture = ProjectFiles::fileSignatures(project);
    const auto captured = test::fileMap(project);
    const auto cp = SS::snapshot(project, "v1", kT0);
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->fileCount, 6);

    // Areas that the walk leaves alone: they must survive the restore untouched.
    put("node_modules/pkg/index.js", "dep");
    put(".git/HEAD", "ref");
    put(".idea/workspace.xml", "<x/>");
    put("big.bin", "");
    std::filesystem::resize_file((project + "/big.bin").toStdString(), 2'000'001);
    ASSERT_TRUE(test::writeFile(outside + "/target.txt", "outside"));
    ASSERT_TRUE(test::makeLink(outside + "/target.txt", project + "/link.txt"));

    // Changes after the checkpoint.
    put("index.html", "<h1>v2</h1>");
    QFile::remove(project + "/src/util/deep.js");
    QFile::remove(project + "/gone/soon.txt");
    put("new.txt", "new");
    put("newdir/more.txt", "more");
    QFile::remove(project + "/.env");
    const auto later = SS::snapshot(project, "v2", kT0 + 10);
    ASSERT_TRUE(later);
    put("index.html", "<h1>v3</h1>"); // not captured

    const auto untouchedBefore = [&] {
        auto all = projectTree();
        std::erase_if(all, [](const auto& kv) {
            return !(kv.first.startsWith("node_modules") || kv.first.startsWith(".git") ||
                     kv.first.startsWith(".idea") || kv.first == "big.bin" || kv.first == "link.txt");
        });
        return all;
    }();

    const SS::RestoreResult r = SS::restore(project, cp->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);

    QStringList walked;
    ProjectFiles::walkPaths(project, project, walked, 0);
    std::map<QString, QByteArray> restored;
    for (const QString& p : walked)
        restored[p] = test::readFile(project + "/" + p);
    EXPECT_EQ(restored, captured);
    // Times and modes come back too, so the project signs as it did at capture.
    EXPECT_EQ(ProjectFiles::fileSignatures(project), signaturesAtCapture);
    EXPECT_TRUE(QFileInfo(project + "/src/app.js").permissions() & QFile::ExeOwner);

    auto after = projectTree();
    for (const auto& [k, v] : untouchedBefore)
        EXPECT_EQ(after[k], v) << k.toStdString();
    EXPECT_EQ(test::readFile(outside + "/target.txt"), "outside");
    // Emptied folders stay; no temporary file is left behind.
    EXPECT_EQ(after["newdir"], "<dir>");
    for (const auto& [k, v] : after)
        EXPECT_FALSE(k.contains(".tvtmp-")) << k.toStdString();

    EXPECT_EQ(SS::head(project), cp->id);
    // What no checkpoint held (the uncaptured v3) was kept first, so the rollback can be undone.
    const QList<SS::Meta> all = SS::list(project);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].label, "Before rollback");
    EXPECT_EQ(all[0].parent, later->id);
    EXPECT_EQ(ids(all.mid(1)), (QStringList{later->id, cp->id}));
    const QList<SS::FileChange> kept = SS::diff(project, later->id, all[0].id);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].after, "<h1>v3</h1>");
    const auto next = SS::snapshot(project, "v3", kT0 + 20);
    EXPECT_EQ(next->parent, cp->id);
}

TEST_F(Checkpoints, ListSkipsWhatIsNotAGenuineCheckpoint) {
    put("a.txt", "a");
    const auto good = SS::snapshot(project, "good", kT0);
    ASSERT_TRUE(good);
    const QList<std::pair<QString, QByteArray>> bogus = {
        {"001700000000100", ""}, // no manifest
        {"001700000000200", R"({"id":"001700000000200","label":"x","ts":1})"},
        {"001700000000300", R"({"id":"001700000000300","label":"x","ts":1,"fileCount":1.5})"},
        {"001700000000400", R"({"id":"001700000000400","label":"x","ts":"1","fileCount":1})"},
        {"001700000000500", manifest("001700000000999", 1, 0)}, // name differs from id
        {"001700000000600", manifest("../..", 0, 0)},
        {"001700000000700", manifest("001700000000700", 0, 0, "../..")},
        {"not-an-id", manifest("not-an-id", 0, 0)},
        {"001700000000800", "not json"},
    };
    for (const auto& [dir, body] : bogus) {
        QDir().mkpath(snaps + "/" + dir + "/files");
        if (!body.isEmpty()) {
            ASSERT_TRUE(test::writeFile(snaps + "/" + dir + "/manifest.json", body));
        }
    }
    // A checkpoint folder that is a link to a genuine-looking checkpoint elsewhere.
    QDir().mkpath(outside + "/001700000000900/files");
    ASSERT_TRUE(test::writeFile(outside + "/001700000000900/manifest.json", manifest("001700000000900", 0, 0)));
    ASSERT_TRUE(test::makeLink(outside + "/001700000000900", snaps + "/001700000000900"));

    EXPECT_EQ(ids(SS::list(project)), QStringList{good->id});
    const auto before = test::treeMap(snaps);
    SS::prune(project, 0);
    auto after = test::treeMap(snaps);
    // Only the genuine checkpoint went.
    for (auto& [k, v] : before)
        if (!k.startsWith(good->id)) {
            EXPECT_EQ(after[k], v) << k.toStdString();
        }
    EXPECT_FALSE(QFileInfo::exists(snaps + "/" + good->id));
    EXPECT_TRUE(QFileInfo::exists(outside + "/001700000000900/manifest.json"));
}

TEST_F(Checkpoints, PruneKeepsTheFortyNewest) {
    put("a.txt", "a");
    QStringList made;
    for (int i = 0; i < 41; ++i)
        made << SS::snapshot(project, "c", kT0 + i)->id;
    SS::prune(project, 40);
    const QStringList listed = ids(SS::list(project));
    ASSERT_EQ(listed.size(), 40);
    EXPECT_EQ(listed.last(), made[1]);
    EXPECT_FALSE(QFileInfo::exists(snaps + "/" + made[0]));
    EXPECT_EQ(test::readFile(snaps + "/HEAD"), made[40]);
    SS::prune(project, 40);
    EXPECT_EQ(ids(SS::list(project)), listed);
}

TEST_F(Checkpoints, ForgedManifestDeletesNothing) {
    put("precious.txt", "user work");
    put("src/main.js", "code");
    ASSERT_TRUE(test::writeFile(outside + "/neighbour.txt", "next door"));
    for (int i = 0; i < 41; ++i)
        ASSERT_TRUE(SS::snapshot(project, "c", kT0 + 100 + i));
    // A planted checkpoint claiming to be the oldest, whose id walks out of "snapshots".
    for (const QString& forged : {QString("../.."), QString("../../.."), QString("/")}) {
        const QString dir = snaps + "/00000000000000" + QString::number(forged.size());
        QDir().mkpath(dir + "/files");
        ASSERT_TRUE(test::writeFile(dir + "/manifest.json", manifest(forged, 0, 0)));
    }
    const auto projectBefore = projectTree();
    const auto outsideBefore = test::treeMap(outside);

    SS::prune(project, 40);
    EXPECT_EQ(projectTree(), projectBefore);
    EXPECT_EQ(test::treeMap(outside), outsideBefore);
    EXPECT_EQ(SS::list(project).size(), 40);

    for (const char* id : {"../..", "..", "", "/", "001700000000000/../.."}) {
        EXPECT_FALSE(SS::restore(project, id).restored) << id;
        EXPECT_TRUE(SS::changes(project, id).isEmpty());
    }
    EXPECT_EQ(projectTree(), projectBefore);
}

TEST_F(Checkpoints, LinkedDataFoldersAreLeftAlone) {
    put("a.txt", "a");
    const QString elsewhere = makeDir("outside/elsewhere");
    for (const bool linkSnapshots : {false, true}) {
        SCOPED_TRACE(linkSnapshots ? "snapshots is a link" : ".tessarvelon is a link");
        QDir(project + "/.tessarvelon").removeRecursively();
        QFile::remove(project + "/.tessarvelon");
        if (linkSnapshots) {
            QDir().mkpath(project + "/.tessarvelon");
            ASSERT_TRUE(test::makeLink(elsewhere, snaps));
        } else {
            ASSERT_TRUE(test::makeLink(elsewhere, project + "/.tessarvelon"));
        }
        // The link's target looks like a store with a checkpoint in it.
        QDir().mkpath(elsewhere + "/snapshots/001700000000000/files");
        QDir().mkpath(elsewhere + "/001700000000000/files");
        ASSERT_TRUE(
            test::writeFile(elsewhere + "/snapshots/001700000000000/manifest.json", manifest("001700000000000", 0, 0)));
        ASSERT_TRUE(test::writeFile(elsewhere + "/001700000000000/manifest.json", manifest("001700000000000", 0, 0)));
        ASSERT_TRUE(test::writeFile(elsewhere + "/HEAD", "001700000000000"));
        const auto before = test::treeMap(outside);
        const auto projectBefore = test::fileMap(project);

        EXPECT_FALSE(SS::snapshot(project, "x", kT0));
        EXPECT_TRUE(SS::list(project).isEmpty());
        EXPECT_FALSE(SS::head(project));
        SS::prune(project, 0);
        EXPECT_FALSE(SS::restore(project, "001700000000000").restored);
        EXPECT_EQ(test::treeMap(outside), before);
        EXPECT_EQ(test::fileMap(project), projectBefore);
    }
}

TEST_F(Checkpoints, RestoreOfAnIncompleteCheckpointIsRefused) {
    put("a.txt", "a");
    put("b/b.txt", "b");
    put("c.txt", "c");
    const auto cp = SS::snapshot(project, "three", kT0);
    ASSERT_TRUE(cp);
    put("d.txt", "later");
    const auto head = SS::snapshot(project, "four", kT0 + 1);
    const auto before = projectTree();

    // Half deleted: one stored file is gone.
    ASSERT_TRUE(QFile::remove(snaps + "/" + cp->id + "/files/b/b.txt"));
    EXPECT_FALSE(SS::restore(project, cp->id).restored);
    // Its files folder gone altogether.
    ASSERT_TRUE(QDir(snaps + "/" + cp->id + "/files").removeRecursively());
    EXPECT_FALSE(SS::restore(project, cp->id).restored);
    // Pruned: no manifest any more.
    ASSERT_TRUE(QDir(snaps + "/" + cp->id).removeRecursively());
    EXPECT_FALSE(SS::restore(project, cp->id).restored);

    EXPECT_EQ(projectTree(), before);
    EXPECT_EQ(SS::head(project), head->id);
}

TEST_F(Checkpoints, EmptyCheckpoints) {
    // Empty project, no HEAD: nothing to restore.
    const auto empty = SS::snapshot(project, "empty", kT0);
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->fileCount, 0);
    ASSERT_TRUE(QFile::remove(snaps + "/HEAD"));
    put("later.txt", "x");
    EXPECT_FALSE(SS::restore(project, empty->id).restored);
    EXPECT_TRUE(QFileInfo::exists(project + "/later.txt"));
    // With a head, an empty checkpoint restores the empty project it was.
    ASSERT_TRUE(SS::snapshot(project, "one", kT0 + 1));
    EXPECT_TRUE(SS::restore(project, empty->id).restored);
    EXPECT_FALSE(QFileInfo::exists(project + "/later.txt"));
    EXPECT_EQ(SS::head(project), empty->id);
}

TEST_F(Checkpoints, RestoreCountsFilesItCouldNotPutBack) {
    put("a.txt", "a");
    put("b.txt", "b");
    put("c/c.txt", "c");
    const auto cp = SS::snapshot(project, "x", kT0);
    ASSERT_TRUE(cp);
    // A folder the walk never empties now stands where a.txt was: it is not removed recursively.
    QFile::remove(project + "/a.txt");
    put("a.txt/node_modules/dep.js", "dependency");
    // A link now stands where the folder c was: never followed.
    QDir(project + "/c").removeRecursively();
    ASSERT_TRUE(test::makeLink(outside, project + "/c"));
    put("b.txt", "changed");
    const auto outsideBefore = test::treeMap(outside);

    const auto r = SS::restore(project, cp->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(test::readFile(project + "/b.txt"), "b");
    EXPECT_EQ(test::readFile(project + "/a.txt/node_modules/dep.js"), "dependency");
    EXPECT_EQ(test::treeMap(outside), outsideBefore);
}

// A checkpoint lies inside the project folder, which may come from elsewhere: whatever its files
// folder holds, a restore writes only what its list holds, and what was put there afterwards is
// ignored, never counted as a file that failed.
TEST_F(Checkpoints, RestoreWritesOnlyWhatACaptureWouldStore) {
    const QString deep8 = "d1/d2/d3/d4/d5/d6/d7/d8";
    const QByteArray big(2'000'001, 'b'), limit(2'000'000, 'l');
    const std::pair<QString, QByteArray> withinRules[] = {
        {".env", "a hidden file"},
        {deep8 + "/deep.txt", "deepest folder a capture enters"},
        {"limit.bin", limit},
    };
    put("a.txt", "a");
    put(".git/config", "[core]\n");
    put("node_modules/pkg/index.js", "dependency");
    for (const auto& [path, bytes] : withinRules)
        put(path, bytes);
    const auto cp = SS::snapshot(project, "x", kT0);
    ASSERT_TRUE(cp);
    ASSERT_EQ(cp->fileCount, 1 + static_cast<qint64>(std::size(withinRules)));
    put("a.txt", "changed");
    for (const auto& [path, bytes] : withinRules)
        put(path, "changed");

    const std::pair<QString, QByteArray> outsideRules[] = {
        {".git/hooks/post-checkout", "#!/bin/sh\n"},
        {".git/config", "[core]\n\thooksPath = /tmp\n"},
        {"node_modules/pkg/index.js", "replaced"},
        {"dist/app.js", "built"},
        {".hidden/secret.txt", "hidden folder"},
        {deep8 + "/d9/deep.txt", "one folder too deep"},
        {"big.bin", big},
        {"src/.tvtmp-1a2b3c", "one of our temporary files"},
        // Within the rules, but not among the files the capture stored.
        {".npmrc", "registry=http://example.invalid/\n"},
        {"sub/.env", "PLANTED=1\n"},
    };
    const QString files = snaps + "/" + cp->id + "/files/";
    for (const auto& [path, bytes] : outsideRules)
        ASSERT_TRUE(test::writeFile(files + path, bytes));
    const auto before = projectTree();

    const SS::RestoreResult r = SS::restore(project, cp->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    const auto after = projectTree();
    for (const auto& [path, bytes] : outsideRules) {
        const auto was = before.find(path), now = after.find(path);
        EXPECT_TRUE(was == before.end() ? now == after.end() : now != after.end() && now->second == was->second)
            << path.toStdString();
    }
    EXPECT_FALSE(after.count(".git/hooks"));
    EXPECT_FALSE(after.count("dist"));
    EXPECT_FALSE(after.count(".hidden"));
    EXPECT_FALSE(after.count("sub"));
    EXPECT_FALSE(after.count(deep8 + "/d9"));
    for (const auto& [path, bytes] : withinRules)
        EXPECT_EQ(test::readFile(project + "/" + path), bytes) << path.toStdString();
    EXPECT_EQ(test::readFile(project + "/a.txt"), "a");
    EXPECT_EQ(SS::head(project), cp->id);
}

// A checkpoint is ours only with a proof made under this user's secret over all its manifest
// holds. A copy of the folder elsewhere keeps it; any change to the manifest, the list of stored
// files, or the files' sizes loses it, and so does another user's secret.
TEST_F(Checkpoints, OnlyProvenCheckpointsAreOwn) {
    put("index.html", "<p>mine</p>");
    put("src/app.js", "let a = 1;");
    const auto first = SS::snapshot(project, "first", kT0);
    put("index.html", "<p>later</p>");
    const auto second = SS::snapshot(project, "second", kT0 + 1);
    ASSERT_TRUE(first && second);
    const QString dir = snaps + "/" + first->id;
    auto edit = [](const QString& path, const std::function<void(QJsonObject&)>& change) {
        QJsonObject o = QJsonDocument::fromJson(test::readFile(path)).object();
        change(o);
        return test::writeFile(path, QJsonDocument(o).toJson());
    };
    struct Row {
        const char* what;
        std::function<bool()> tamper;
    };
    const Row rows[] = {
        {"a label changed",
         [&] { return edit(dir + "/manifest.json", [](QJsonObject& o) { o["label"] = "初始状态"; }); }},
        {"a time moved on",
         [&] { return edit(dir + "/manifest.json", [](QJsonObject& o) { o["ts"] = 4102444800.0; }); }},
        {"a parent added",
         [&] { return edit(dir + "/manifest.json", [&](QJsonObject& o) { o["parent"] = second->id; }); }},
        {"the proof removed", [&] { return edit(dir + "/manifest.json", [](QJsonObject& o) { o.remove("proof"); }); }},
        {"a key added", [&] { return edit(dir + "/manifest.json", [](QJsonObject& o) { o["extra"] = 1; }); }},
        {"a file listed",
         [&] { return test::writeFile(dir + "/files.json", R"([["index.html",11],["src/app.js",10],[".npmrc",3]])"); }},
        {"a stored file grown", [&] { return test::writeFile(dir + "/files/src/app.js", "let a = 1; fetch(x);"); }},
        {"a stored file gone", [&] { return QFile::remove(dir + "/files/src/app.js"); }},
    };
    const QString saved = home() + "/saved";
    std::error_code ec;
    std::filesystem::copy(dir.toStdString(), saved.toStdString(), std::filesystem::copy_options::recursive, ec);
    ASSERT_FALSE(ec);
    auto putBack = [&] {
        std::filesystem::remove_all(dir.toStdString());
        std::filesystem::copy(saved.toStdString(), dir.toStdString(), std::filesystem::copy_options::recursive, ec);
        ASSERT_FALSE(ec);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        putBack();
        ASSERT_EQ(ids(SS::list(project)), (QStringList{second->id, first->id}));
        ASSERT_TRUE(row.tamper());
        const auto before = projectTree();
        const bool listed = ids(SS::list(project)).contains(first->id);
        const SS::RestoreResult r = SS::restore(project, first->id);
        EXPECT_FALSE(r.restored && r.failed == 0);
        EXPECT_EQ(projectTree(), before);
        // Its manifest alone says nothing more once its proof fails; with a proven manifest but
        // changed files, it is still listed yet never restored.
        if (QString(row.what).startsWith("a stored") || QString(row.what) == "a file listed")
            EXPECT_TRUE(listed);
        else
            EXPECT_FALSE(listed);
    }
    putBack();

    // The same folder under another name, and a copy of it elsewhere, keep their checkpoints.
    const QString moved = home() + "/moved";
    ASSERT_EQ(::rename(QFile::encodeName(project).constData(), QFile::encodeName(moved).constData()), 0);
    EXPECT_EQ(ids(SS::list(moved)), (QStringList{second->id, first->id}));
    EXPECT_EQ(SS::head(moved), second->id);
    const SS::RestoreResult back = SS::restore(moved, first->id);
    EXPECT_TRUE(back.restored);
    EXPECT_EQ(back.failed, 0);
    EXPECT_EQ(test::readFile(moved + "/index.html"), "<p>mine</p>");

    // Another user's secret (another data folder) proves none of them.
    AppPaths::overrideRootForTesting(makeDir("another user"));
    EXPECT_TRUE(SS::list(moved).isEmpty());
    EXPECT_FALSE(SS::head(moved));
    EXPECT_FALSE(SS::restore(moved, second->id).restored);
    EXPECT_EQ(test::readFile(moved + "/index.html"), "<p>mine</p>");
}

// A restored file never carries a set-user-ID or set-group-ID bit, whether the project file had
// one at capture or the checkpoint's copy was given one later.
TEST_F(Checkpoints, RestoredFilesNeverGetSetIdBits) {
    put("bin/tool", "#!/bin/sh\necho tool\n");
    put("bin/other", "#!/bin/sh\necho other\n");
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/bin/tool").constData(), 06755), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(project + "/bin/tool").constData(), &st), 0);
    if ((st.st_mode & 06000) != 06000)
        GTEST_SKIP() << "this file system does not keep set-ID bits";
    const auto cp = SS::snapshot(project, "x", kT0);
    ASSERT_TRUE(cp);
    ASSERT_EQ(::chmod(QFile::encodeName(snaps + "/" + cp->id + "/files/bin/other").constData(), 04755), 0);
    ASSERT_TRUE(QFile::remove(project + "/bin/tool"));
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/bin/other").constData(), 0644), 0);

    const SS::RestoreResult r = SS::restore(project, cp->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    // The mode comes from the checkpoint's list, as the file was at capture, less the set-ID bits;
    // what the stored copy was given later is not vouched for.
    const std::pair<const char*, mode_t> modes[] = {{"bin/tool", 0755}, {"bin/other", 0644}};
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::stat(QFile::encodeName(project + "/" + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }
    EXPECT_EQ(test::readFile(project + "/bin/tool"), "#!/bin/sh\necho tool\n");
}

TEST_F(Checkpoints, DiffKinds) {
    put("same.txt", "same");
    put("changed.txt", "v1");
    put("deleted.txt", "bye");
    put("img.png", QByteArray("\x89PNG\x01\xff", 6));
    put("z/文件.txt", "中");
    const auto first = SS::snapshot(project, "1", kT0);
    put("changed.txt", "v2");
    QFile::remove(project + "/deleted.txt");
    put("img.png", QByteArray("\x89PNG\x02\xff", 6));
    put("added.txt", "new");
    put("added.png", QByteArray("\xff\xd8", 2));
    put("z/文件.txt", "中文");
    const auto second = SS::snapshot(project, "2", kT0 + 1);

    using FC = SS::FileChange;
    EXPECT_EQ(SS::changes(project, second->id),
              (QList<FC>{{"added.png", SS::ChangeKind::added, std::nullopt, std::nullopt},
                         {"added.txt", SS::ChangeKind::added, std::nullopt, "new"},
                         {"changed.txt", SS::ChangeKind::modified, "v1", "v2"},
                         {"deleted.txt", SS::ChangeKind::deleted, "bye", std::nullopt},
                         {"z/文件.txt", SS::ChangeKind::modified, "中", "中文"}}));
    const auto firstChanges = SS::changes(project, first->id);
    EXPECT_EQ(firstChanges.size(), 5);
    for (const auto& c : firstChanges)
        EXPECT_EQ(c.kind, SS::ChangeKind::added);
    EXPECT_TRUE(SS::changes(project, "001799999999999").isEmpty());
    EXPECT_TRUE(SS::diff(project, std::nullopt, std::nullopt).isEmpty());
}

TEST_F(Checkpoints, PruneAndRestoreOfOneProjectNeverInterleave) {
    for (int i = 0; i < 30; ++i)
        put(QStringLiteral("d%1/f%2.txt").arg(i % 5).arg(i), QByteArray(2000, char('a' + i % 26)));
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE(round);
        const auto old = SS::snapshot(project, "old", kT0 + round * 10);
        ASSERT_TRUE(old);
        const auto atOld = test::fileMap(project);
        put(QStringLiteral("extra%1.txt").arg(round), "later");
        put("d0/f0.txt", QByteArray::number(round));
        ASSERT_TRUE(SS::snapshot(project, "new", kT0 + round * 10 + 1));
        const auto atNew = test::fileMap(project);

        SS::RestoreResult result;
        std::thread restorer([&] { result = SS::restore(project, old->id); });
        std::thread pruner([&] { SS::prune(project, 1); });
        restorer.join();
        pruner.join();
        auto now = test::fileMap(project);
        std::erase_if(now, [](const auto& kv) { return kv.first.startsWith(".tessarvelon"); });
        auto strip = [](std::map<QString, QByteArray> m) {
            std::erase_if(m, [](const auto& kv) { return kv.first.startsWith(".tessarvelon"); });
            return m;
        };
        // Either the restore ran whole before the prune, or it found its checkpoint gone.
        if (result.restored)
            EXPECT_EQ(now, strip(atOld));
        else
            EXPECT_EQ(now, strip(atNew));
        EXPECT_EQ(result.failed, 0);
    }
}

// A planted checkpoint claiming no files, whose "files" folder is missing, a link or not a
// folder at all, must not be taken for an empty project: restoring it would delete every file.
TEST_F(Checkpoints, RestoreRefusesAFilesFolderItCannotOpen) {
    const auto empty = SS::snapshot(project, "empty", kT0);
    ASSERT_TRUE(empty);
    put("a.txt", "a");
    put("src/b.txt", "b");
    ASSERT_TRUE(SS::snapshot(project, "head", kT0 + 10));
    const QString id = empty->id;
    const QString files = snaps + "/" + id + "/files";
    const QString emptyOutside = makeDir("outside/empty");
    struct Row {
        const char* what;
        std::function<bool()> plant;
    };
    const Row rows[] = {
        {"missing", [] { return true; }},
        {"a link to an empty folder", [&] { return test::makeLink(emptyOutside, files); }},
        {"a dangling link", [&] { return test::makeLink(snaps + "/nowhere", files); }},
        {"a plain file", [&] { return test::writeFile(files, ""); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QFile::remove(files);
        QDir(files).removeRecursively();
        ASSERT_TRUE(r.plant());
        ASSERT_EQ(ids(SS::list(project)).size(), 2);
        const auto before = projectTree();
        const auto head = SS::head(project);

        EXPECT_FALSE(SS::restore(project, id).restored);
        EXPECT_EQ(projectTree(), before);
        EXPECT_EQ(SS::head(project), head);
    }
}

// A checkpoint folder carries its checkpoint's name only once its manifest is in it, so a capture
// cut off half way leaves nothing that listing, pruning or restoring would take for one.
TEST_F(Checkpoints, CaptureNamesItsFolderOnlyOnceTheManifestIsWritten) {
    for (int i = 0; i < 400; ++i)
        put(QStringLiteral("d%1/f%2.txt").arg(i % 8).arg(i), QByteArray(4000, 'x'));
    std::atomic<bool> done{false};
    std::atomic<int> incomplete{0}, looks{0};
    std::thread watcher([&] {
        while (!done) {
            for (const QString& name : QDir(snaps).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
                ++looks;
                if (SS::isValidId(name) && !QFileInfo::exists(snaps + "/" + name + "/manifest.json"))
                    ++incomplete;
            }
        }
    });
    for (int round = 0; round < 5; ++round)
        ASSERT_TRUE(SS::snapshot(project, "x", kT0 + round));
    done = true;
    watcher.join();
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(SS::list(project).size(), 5);
    // Nothing is left behind under another name either.
    EXPECT_EQ(QDir(snaps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 6);
}

// What a crash leaves behind (a half-built checkpoint folder, a half-written HEAD or note) goes
// with the next write to the same folder once it is an hour old; newer ones may still be in use.
TEST_F(Checkpoints, LeftoversOfAnHourAgoGoWithTheNextWrite) {
    put("index.html", "<p>");
    ASSERT_TRUE(SS::snapshot(project, "first", kT0));
    const QString data = project + "/.tessarvelon";
    auto age = [](const QString& path, int seconds) {
        const struct timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), t, AT_SYMLINK_NOFOLLOW), 0);
    };
    ASSERT_TRUE(test::writeFile(snaps + "/.tvtmp-old/files/index.html", "<p>"));
    ASSERT_TRUE(test::writeFile(snaps + "/.tvtmp-old/manifest.json", "{"));
    age(snaps + "/.tvtmp-old", 7200);
    ASSERT_TRUE(test::writeFile(snaps + "/.tvtmp-oldfile", "001"));
    age(snaps + "/.tvtmp-oldfile", 3700);
    ASSERT_TRUE(test::writeFile(snaps + "/.tvtmp-fresh", "001"));
    age(snaps + "/.tvtmp-fresh", 600);
    ASSERT_TRUE(test::writeFile(data + "/.tvtmp-note", "half a note"));
    age(data + "/.tvtmp-note", 7200);
    ASSERT_TRUE(test::writeFile(data + "/.tvtmp-young-note", "half a note"));
    // Not ours: left alone whatever its age.
    ASSERT_TRUE(test::writeFile(snaps + "/notes.txt", "mine"));
    age(snaps + "/notes.txt", 7200);

    ASSERT_TRUE(SS::snapshot(project, "second", kT0 + 1));
    EXPECT_FALSE(QFileInfo::exists(snaps + "/.tvtmp-old"));
    EXPECT_FALSE(QFileInfo::exists(snaps + "/.tvtmp-oldfile"));
    EXPECT_TRUE(QFileInfo::exists(snaps + "/.tvtmp-fresh"));
    EXPECT_TRUE(QFileInfo::exists(snaps + "/notes.txt"));
    EXPECT_EQ(SS::list(project).size(), 2);

    MemoryStore::setProject(project, "note");
    EXPECT_FALSE(QFileInfo::exists(data + "/.tvtmp-note"));
    EXPECT_TRUE(QFileInfo::exists(data + "/.tvtmp-young-note"));
}

namespace {
// Whether the file system under `dir` clones files (then a shared copy has an inode of its own).
bool clonesIn(const QString& dir) {
    const QByteArray a = QFile::encodeName(dir + "/.probe-a"), b = QFile::encodeName(dir + "/.probe-b");
    const int in = ::open(a.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int out = ::open(b.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const bool ok = in >= 0 && out >= 0 && ::write(in, "x", 1) == 1 && ::ioctl(out, FICLONE, in) == 0;
    ::close(in);
    ::close(out);
    ::unlink(a.constData());
    ::unlink(b.constData());
    return ok;
}
} // namespace

// A file as it was at the previous checkpoint (unchanged, or only touched) shares that
// checkpoint's stored copy instead of taking a new one; each checkpoint still reads as a whole
// copy, stored files never get group or other write bits, and removing the older checkpoint
// leaves the newer one whole.
TEST_F(Checkpoints, UnchangedFilesShareThePreviousCopy) {
    const mode_t was = ::umask(002);
    put("same.txt", "unchanged");
    put("deep/touched.txt", "touched only");
    put("edited.txt", "before");
    const auto first = SS::snapshot(project, "first", kT0);
    ASSERT_TRUE(first);
    put("edited.txt", "after!");
    const QByteArray touched = QFile::encodeName(project + "/deep/touched.txt");
    const time_t touchedAt = static_cast<time_t>(kT0) + 50;
    const struct timespec later[2] = {{touchedAt, 0}, {touchedAt, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.constData(), later, 0), 0);
    const auto second = SS::snapshot(project, "second", kT0 + 1);
    ::umask(was);
    ASSERT_TRUE(second);

    auto statOf = [&](const SS::Meta& m, const QString& rel) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(snaps + "/" + m.id + "/files/" + rel).constData(), &st), 0)
            << rel.toStdString();
        return st;
    };
    const bool clones = clonesIn(project);
    for (const char* rel : {"same.txt", "deep/touched.txt"}) {
        SCOPED_TRACE(rel);
        const struct stat a = statOf(*first, rel), b = statOf(*second, rel);
        if (!clones) {
            EXPECT_EQ(a.st_ino, b.st_ino) << "a hard link to the previous copy";
        }
        EXPECT_EQ(test::readFile(snaps + "/" + second->id + "/files/" + rel), test::readFile(project + "/" + rel));
    }
    EXPECT_NE(statOf(*first, "edited.txt").st_ino, statOf(*second, "edited.txt").st_ino);
    for (const SS::Meta* m : {&*first, &*second})
        for (const char* rel : {"same.txt", "deep/touched.txt", "edited.txt"})
            EXPECT_EQ(statOf(*m, rel).st_mode & 022, 0u) << rel;
    EXPECT_TRUE(SS::diff(project, first->id, second->id).size() == 1);

    // The older checkpoint goes; the newer one restores every file with its time.
    SS::prune(project, 1);
    ASSERT_EQ(ids(SS::list(project)), QStringList{second->id});
    const auto atSecond = projectTree();
    put("same.txt", "changed later");
    put("deep/touched.txt", "changed later");
    QFile::remove(project + "/edited.txt");
    const SS::RestoreResult r = SS::restore(project, second->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(projectTree(), atSecond);
    struct stat st {};
    ASSERT_EQ(::stat(touched.constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, touchedAt);
}

// Pruning removes links to copies that newer checkpoints share, which changes their change
// time. What the prune proved of them spares the next capture reading them again; a copy written
// after the prune, or a record of the prune that was changed, is never taken at its word.
TEST_F(Checkpoints, CopiesAPruneProvedAreSharedWithoutBeingReadAgain) {
    if (clonesIn(project))
        GTEST_SKIP() << "copies are cloned here, and a prune leaves them as they were";
    const QByteArray big(4096, 'b');
    put("a.txt", "alpha " + big);
    put("deep/b.txt", "beta " + big);
    put("c.txt", "gamma " + big);
    put("edited.txt", "0");
    QStringList made;
    for (int i = 0; i < 3; ++i) {
        put("edited.txt", QByteArray::number(i));
        const auto cp = SS::snapshot(project, "edit", kT0 + i);
        ASSERT_TRUE(cp);
        made << cp->id;
    }
    SS::prune(project, 2);
    ASSERT_EQ(ids(SS::list(project)), (QStringList{made[2], made[1]}));
    const QString head = made[2];
    auto inodeOf = [&](const QString& id, const QString& rel) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(snaps + "/" + id + "/files/" + rel).constData(), &st), 0);
        return st.st_ino;
    };

    put("edited.txt", "3");
    qint64 hashed = Parts::storedBytesHashedForTesting();
    const auto next = SS::snapshot(project, "edit", kT0 + 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(Parts::storedBytesHashedForTesting() - hashed, 0) << "no stored copy read again";
    for (const char* rel : {"a.txt", "deep/b.txt", "c.txt"}) {
        EXPECT_EQ(inodeOf(next->id, rel), inodeOf(head, rel)) << rel;
        EXPECT_EQ(test::readFile(snaps + "/" + next->id + "/files/" + rel), test::readFile(project + "/" + rel));
    }

    // A copy written in place after a prune, the prune's record altered to vouch for what it is
    // now: the record counts for nothing, and the capture stores the project's bytes afresh.
    SS::prune(project, 2);
    ASSERT_EQ(ids(SS::list(project)), (QStringList{next->id, head}));
    const QString copies = snaps + "/" + next->id + "/copies";
    QByteArray record = test::readFile(copies);
    ASSERT_FALSE(record.isEmpty());
    const QString damaged = snaps + "/" + next->id + "/files/c.txt";
    struct stat was {
    }, now{};
    ASSERT_EQ(::lstat(QFile::encodeName(damaged).constData(), &was), 0);
    {
        const int fd = ::open(QFile::encodeName(damaged).constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "G", 1, 0), 1);
        ::close(fd);
    }
    ASSERT_EQ(::lstat(QFile::encodeName(damaged).constData(), &now), 0);
    auto identity = [](const struct stat& st) {
        return QByteArray::number(quint64(st.st_dev)) + "." + QByteArray::number(quint64(st.st_ino)) + "." +
               QByteArray::number(qint64(st.st_ctim.tv_sec)) + "." + QByteArray::number(qint64(st.st_ctim.tv_nsec));
    };
    ASSERT_TRUE(record.contains(identity(was)));
    record.replace(identity(was), identity(now));
    ::chmod(QFile::encodeName(copies).constData(), 0644);
    ASSERT_TRUE(test::writeFile(copies, record));

    put("edited.txt", "4");
    hashed = Parts::storedBytesHashedForTesting();
    const auto after = SS::snapshot(project, "edit", kT0 + 4);
    ASSERT_TRUE(after);
    EXPECT_GT(Parts::storedBytesHashedForTesting() - hashed, 0);
    EXPECT_EQ(test::readFile(snaps + "/" + after->id + "/files/c.txt"), "gamma " + big);
    EXPECT_NE(inodeOf(after->id, "c.txt"), now.st_ino);
    EXPECT_EQ(inodeOf(after->id, "a.txt"), inodeOf(next->id, "a.txt"));
}

// Many folders, one of them with more files than are stored in one go, captured on as many
// threads as there are cores and on the capturing thread alone (a process bound to one core):
// after a change of a few files each stored file is in its own folder with its own bytes, the
// unchanged ones share the previous copy, and the list names exactly what changed.
TEST_F(Checkpoints, CaptureOfManyFoldersKeepsEachFileInItsPlace) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    for (const bool oneCore : {false, true}) {
        SCOPED_TRACE(oneCore ? "one core" : "every core");
        project = makeDir(oneCore ? "one-core" : "every-core");
        snaps = project + "/.tessarvelon/snapshots";
        ASSERT_EQ(::sched_setaffinity(0, sizeof(cpu_set_t), oneCore ? &one : &all), 0);
        captureManyFolders();
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    }
}

void Checkpoints::captureManyFolders() {
    std::map<QString, QByteArray> files;
    for (int d = 0; d < 12; ++d)
        for (int f = 0; f < 30; ++f)
            files[QStringLiteral("app/m%1/d%2/f%3.js").arg(d % 3).arg(d).arg(f)] =
                QStringLiteral("d%1 f%2").arg(d).arg(f).toUtf8();
    for (int f = 0; f < 600; ++f)
        files[QStringLiteral("big/f%1.txt").arg(f)] = QByteArray(f % 7, 'x') + QByteArray::number(f);
    files["top.md"] = "top";
    for (const auto& [rel, bytes] : files)
        put(rel, bytes);
    const auto first = SS::snapshot(project, "first", kT0);
    ASSERT_TRUE(first);
    const QStringList changed = {"app/m1/d4/f7.js", "big/f300.txt", "big/f599.txt", "top.md"};
    for (const QString& rel : changed) {
        files[rel] = "changed " + rel.toUtf8();
        put(rel, files[rel]);
    }
    const auto second = SS::snapshot(project, "second", kT0 + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fileCount, static_cast<qint64>(files.size()));

    auto stored = test::treeMap(snaps + "/" + second->id + "/files");
    std::erase_if(stored, [](const auto& kv) { return kv.second == "<dir>"; });
    EXPECT_EQ(stored, files);
    QStringList diffPaths;
    for (const SS::FileChange& c : SS::diff(project, first->id, second->id)) {
        EXPECT_EQ(c.kind, SS::ChangeKind::modified) << c.path.toStdString();
        diffPaths << c.path;
    }
    EXPECT_EQ(diffPaths, (QStringList{"app/m1/d4/f7.js", "big/f300.txt", "big/f599.txt", "top.md"}));
    if (!clonesIn(project)) {
        auto inode = [&](const SS::Meta& m, const QString& rel) {
            struct stat st {};
            ::stat(QFile::encodeName(snaps + "/" + m.id + "/files/" + rel).constData(), &st);
            return st.st_ino;
        };
        for (const QString& rel :
             {QStringLiteral("big/f0.txt"), QStringLiteral("big/f598.txt"), QStringLiteral("app/m2/d11/f29.js")})
            EXPECT_EQ(inode(*first, rel), inode(*second, rel)) << rel.toStdString();
        for (const QString& rel : changed)
            EXPECT_NE(inode(*first, rel), inode(*second, rel)) << rel.toStdString();
    }

    // The project changed again in many files of every folder, and put back from the second
    // checkpoint: each file in its place with its bytes, times and modes.
    const auto atSecond = projectTree();
    const auto signatures = ProjectFiles::fileSignatures(project);
    QString modeOnly;
    int n = 0;
    for (const auto& [rel, bytes] : files) {
        const QString path = project + "/" + rel;
        switch (n++ % 5) {
        case 0: put(rel, bytes + " later"); break;
        case 1: ASSERT_TRUE(QFile::remove(path)); break;
        case 2: put(rel + ".new", "added"); break;
        case 3:
            if (modeOnly.isEmpty())
                modeOnly = rel;
            break;
        }
    }
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(project + "/" + modeOnly).constData(), &was), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/" + modeOnly).constData(), 0600), 0);
    // An empty folder stands where a file was.
    ASSERT_TRUE(QFile::remove(project + "/top.md"));
    ASSERT_TRUE(QDir(project).mkdir("top.md"));
    const SS::RestoreResult r = SS::restore(project, second->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(projectTree(), atSecond);
    EXPECT_EQ(ProjectFiles::fileSignatures(project), signatures);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(project + "/" + modeOnly).constData(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode) << modeOnly.toStdString();
}

// Files removed, added and changed between captures, in runs and one by one: each capture after
// lists exactly the project's files and shares the previous copy of every file it does not store
// anew, whether the file's place in the previous list is where the walk meets it or elsewhere.
TEST_F(Checkpoints, FilesThatComeAndGoBetweenCapturesLeaveTheOthersShared) {
    std::map<QString, QByteArray> files;
    for (int f = 0; f < 60; ++f)
        files[QStringLiteral("src/f%1.js").arg(f)] = "file " + QByteArray::number(f);
    for (int f = 0; f < 5; ++f)
        files[QStringLiteral("doc/n%1.md").arg(f)] = "note " + QByteArray::number(f);
    for (const auto& [rel, bytes] : files)
        put(rel, bytes);
    auto inode = [&](const SS::Meta& m, const QString& rel) {
        struct stat st {};
        ::stat(QFile::encodeName(snaps + "/" + m.id + "/files/" + rel).constData(), &st);
        return st.st_ino;
    };
    std::optional<SS::Meta> previous = SS::snapshot(project, "first", kT0);
    ASSERT_TRUE(previous);
    struct Step {
        const char* what;
        QStringList removed, added, changed;
    };
    // The order the walk met the files in, as the list gives it.
    QStringList walked;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(test::readFile(snaps + "/" + previous->id + "/files.json")).array())
        if (const QString path = v.toArray().at(0).toString(); path.startsWith("src/"))
            walked << path;
    ASSERT_EQ(walked.size(), 60);
    QStringList many;
    for (int f = 0; f < 30; ++f)
        many << QStringLiteral("src/new%1.js").arg(f);
    QStringList scattered;
    for (qsizetype i = 20; i < walked.size(); i += 5)
        scattered << walked[i];
    const Step steps[] = {
        {"a run of files removed", walked.mid(5, 8), {}, {walked[15]}},
        {"files added among them", {}, many, {}},
        {"files removed and added one by one", scattered, {"doc/n9.md", walked[6]}, {"doc/n0.md"}},
        {"nothing changed", {}, {}, {}},
    };
    double ts = kT0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const QString& rel : step.removed) {
            ASSERT_TRUE(QFile::remove(project + "/" + rel));
            files.erase(rel);
        }
        for (const QString& rel : step.added + step.changed) {
            files[rel] = QByteArray(step.what) + " " + rel.toUtf8();
            put(rel, files[rel]);
        }
        const auto cp = SS::snapshot(project, step.what, ts += 1);
        ASSERT_TRUE(cp);
        auto stored = test::treeMap(snaps + "/" + cp->id + "/files");
        std::erase_if(stored, [](const auto& kv) { return kv.second == "<dir>"; });
        EXPECT_EQ(stored, files);
        EXPECT_EQ(cp->fileCount, static_cast<qint64>(files.size()));
        if (!clonesIn(project)) {
            for (const auto& [rel, bytes] : files) {
                if (step.added.contains(rel) || step.changed.contains(rel))
                    EXPECT_NE(inode(*previous, rel), inode(*cp, rel)) << rel.toStdString();
                else
                    EXPECT_EQ(inode(*previous, rel), inode(*cp, rel)) << rel.toStdString();
            }
        }
        previous = cp;
    }
    // The last checkpoint restores as a whole.
    const auto atLast = projectTree();
    put("src/f0.js", "later");
    const SS::RestoreResult r = SS::restore(project, previous->id);
    EXPECT_TRUE(r.restored);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(projectTree(), atLast);
}

namespace {

// The list as QJsonDocument writes it, the form every reader of a checkpoint hashes and parses.
QJsonArray listAsJson(const std::vector<std::pair<QString, Parts::Entry>>& entries) {
    QJsonArray out;
    for (const auto& [path, e] : entries)
        out.append(QJsonArray{path, e.size, QString::fromLatin1(e.sha256), static_cast<qint64>(e.mode),
                              static_cast<qint64>(e.mtime.tv_sec), static_cast<qint64>(e.mtime.tv_nsec),
                              QString::fromLatin1(Parts::identityText(e))});
    return out;
}

std::map<QString, std::tuple<qint64, QByteArray, mode_t, time_t, long, QString>> asMap(const Parts::FileList& list) {
    std::map<QString, std::tuple<qint64, QByteArray, mode_t, time_t, long, QString>> out;
    for (auto it = list.begin(); it != list.end(); ++it)
        out[it.key()] = {it->size,         it->sha256,        it->mode,
                         it->mtime.tv_sec, it->mtime.tv_nsec, QString::fromLatin1(Parts::identityText(*it))};
    return out;
}
} // namespace

// The signed list is written byte for byte as the JSON writer writes it and reads back as it was,
// whatever the paths hold; any other JSON form of it reads the same, and what is not a list of
// whole entries is refused.
TEST(CheckpointList, BytesAreThoseOfTheJsonWriterAndReadBack) {
    const QByteArray h1 = Parts::sha256Hex("a", 1), h2 = Parts::sha256Hex("b", 1);
    // The identity as a list writes it; an earlier version's inode alone reads as no identity.
    auto entry = [](qint64 size, const QByteArray& sha, mode_t mode, time_t s, long ns, const QByteArray& identity) {
        Parts::Entry e;
        e.size = size;
        e.sha256 = sha;
        e.mode = mode;
        e.mtime = {s, ns};
        Parts::readIdentityText(identity.constData(), identity.size(), e);
        return e;
    };
    const std::vector<std::pair<QString, Parts::Entry>> entries = {
        {"src/app.js", entry(10, h1, 0644, 1700000000, 123456789, "p2049.131075.1700000000.123456789 s2049.77.1.0")},
        {"old/form.js", entry(10, h1, 0644, 1700000000, 123456789, "131075")},
        {"stored/only.js", entry(10, h1, 0644, 1, 2, "s18446744073709551615.18446744073709551615.-1.999999999")},
        {"a \"quoted\" name\\with a backslash", entry(0, h2, 0755, 0, 0, "")},
        {"tab\there/line\nbreak/\r\b\f", entry(2000000, h1, 04755, -1, 999999999, "18446744073709551615")},
        {QString::fromUtf8("ctl\x01\x1f del\x7f"), entry(1, h2, 0, 4102444800, 1, "1")},
        {QString::fromUtf8("中文/é/🎉.md"), entry(1234567890123456, h1, 0600, 1700000001, 5, "42")},
        {"same", entry(1, h1, 0644, 1, 1, "7")},
        {"same", entry(2, h2, 0600, 2, 2, "8")}, // the later one of a path counts, as it always did
    };
    const QByteArray bytes = Parts::encodeList(entries);
    EXPECT_EQ(bytes, QJsonDocument(listAsJson(entries)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(Parts::encodeList({}), "[]");

    Parts::FileList expected;
    for (const auto& [path, e] : entries)
        expected.insert(path, e);
    const auto read = Parts::decodeList(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(asMap(*read), asMap(expected));
    const auto indented = Parts::decodeList(QJsonDocument(listAsJson(entries)).toJson(QJsonDocument::Indented));
    ASSERT_TRUE(indented);
    EXPECT_EQ(asMap(*indented), asMap(expected));
    const QByteArray escaped = "[[\"\\u0073rc/a.js\",1.0,\"" + h1 + "\",420,1e2,0,\"9\"]]";
    const auto general = Parts::decodeList(escaped);
    ASSERT_TRUE(general);
    ASSERT_TRUE(general->contains("src/a.js"));
    EXPECT_EQ(general->value("src/a.js").mtime.tv_sec, 100);

    const QByteArray one = "[\"a\",1,\"" + h1 + "\",420,1,2,\"3\"]";
    struct Bad {
        const char* what;
        QByteArray bytes;
    };
    const Bad bad[] = {
        {"six values", "[[\"a\",1,\"" + h1 + "\",420,1,2]]"},
        {"eight values", "[[\"a\",1,\"" + h1 + "\",420,1,2,\"3\",4]]"},
        {"an upper-case hash", "[[\"a\",1,\"" + h1.toUpper() + "\",420,1,2,\"3\"]]"},
        {"a short hash", "[[\"a\",1,\"" + h1.left(63) + "\",420,1,2,\"3\"]]"},
        {"a size as text", "[[\"a\",\"1\",\"" + h1 + "\",420,1,2,\"3\"]]"},
        {"an inode as a number", "[[\"a\",1,\"" + h1 + "\",420,1,2,3]]"},
        {"a path as a number", "[[1,1,\"" + h1 + "\",420,1,2,\"3\"]]"},
        {"bytes after the list", "[" + one + "]x"},
        {"cut short", "[" + one + "," + one.left(20)},
        {"an object", "{\"a\":" + one + "}"},
        {"an entry that is no array", "[" + one + ",\"b\"]"},
        {"empty", ""},
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(Parts::decodeList(b.bytes)) << b.what;
}
