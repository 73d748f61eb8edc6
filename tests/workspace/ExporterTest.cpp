/*
 * Tests Exporter on a real temporary tree. It covers name sanitizing, the recursive walk that
 * picks the files to export, the zip built in a staging folder under TMPDIR, the removal of stale
 * staging folders, moving the archive to its destination, and the choice of entry page. SetUp
 * points TMPDIR at a folder of the fixture's own, so staging lands where the tests can list it.
 * The archive is checked from outside with python3's zipfile module and unzip, run through
 * QProcess. Its files are compared to the project by SHA-256.
 */
#include "Exporter.h"
#include "EventCapture.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

using namespace tv;

namespace {

struct ProcResult {
    // code stays -1 when the tool times out or does not exit normally, so a failed run never reads
    // as exit code 0.
    int code = -1;
    QByteArray out;
};

ProcResult runTool(const QString& program, const QStringList& args) {
    QProcess p;
    // Merging stderr into stdout lets a failed assertion print the tool's own diagnostics.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(test::kWaitMs))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// Lists an archive with Python's zipfile: name → {mode, utf8 flag, sha256 of the content}.
const char* kListScript = R"(
import hashlib, json, sys, zipfile
out = {}
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        out[i.filename] = {"mode": (i.external_attr >> 16) & 0o7777, "utf8": bool(i.flag_bits & 0x800),
                           "dir": i.is_dir(), "sha": "" if i.is_dir() else hashlib.sha256(z.read(i)).hexdigest()}
print(json.dumps(out))
)";

} // namespace

class ExporterTest : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        project = makeDir("project");
        tmp = makeDir("tmp");
        // makeZip stages under TMPDIR, so pointing it at tmp keeps staging inside this test and
        // visible to stagingFolders().
        setEnv("TMPDIR", tmp.toUtf8());
    }
    void put(const QString& rel, const QByteArray& bytes = "x") {
        // rel may climb out of the project, as makeProject does to put a target outside it for the
        // links.
        ASSERT_TRUE(test::writeFile(project + "/" + rel, bytes)) << rel.toStdString();
    }
    // A project holding every kind of entry the walk must take or pass over.
    void makeProject() {
        put("index.html", "<h1>hi</h1>");
        put(".gitignore", "node_modules\n");
        put("src/.gitignore", "*.log\n");
        put("src/app.js", "console.log(1)\n");
        put(".env", "SECRET=1");
        put(".tessarvelon/memory.md", "- note");
        put(".hidden/inside.txt");
        put(".vscode/settings.json");
        put("node_modules/lib/index.js");
        put("src/node_modules", "a file named like a skipped folder");
        put("src/.git", "gitdir: elsewhere");
        put(".git/config");
        put(".cache/x");
        put("sub/.next/x");
        put("dist/bundle.js", "dist");
        put("build/out.css", "build");
        put("run.sh", "#!/bin/sh\necho hi\n");
        ::chmod(QFile::encodeName(project + "/run.sh").constData(), 0755);
        put(QStringLiteral("文档/说明.txt"), QStringLiteral("中文内容").toUtf8());
        put("img/logo.png", QByteArray(3000, '\x89'));
        put("empty.txt", "");
        // Larger than one read of the compressor, and not too regular.
        QByteArray big;
        // The unsigned product wraps modulo 2^32, so the tokens vary instead of counting up. Every
        // seventh token ends a line.
        for (int i = 0; big.size() < 1'500'000; ++i)
            big += QByteArray::number(i * 2654435761u) + (i % 7 ? " " : "\n");
        put("data/big.txt", big);
        QString deep;
        // at10 sits under ten folders and at11 under eleven. Only at10 is exported, which pins the
        // walk's depth limit.
        for (int d = 1; d <= 11; ++d) {
            deep += QString("d%1/").arg(d);
            if (d >= 10)
                put(deep + QString("at%1.txt").arg(d));
        }
        put("../outside/secret.txt", "private key");
        EXPECT_EQ(::symlink("../outside/secret.txt", QFile::encodeName(project + "/key.txt").constData()), 0);
        EXPECT_EQ(::symlink("../outside", QFile::encodeName(project + "/linked").constData()), 0);
        ::mkfifo(QFile::encodeName(project + "/pipe").constData(), 0644);
    }
    // The files of makeProject that are exported.
    QStringList exported() const {
        // Of the dot-entries, only the two .gitignore files stay. .env, the dot folders,
        // node_modules, the src files named like skipped folders, both links, the fifo and at11
        // are left out. dist, build, the empty file and the Chinese path stay in.
        return sorted({".gitignore", "index.html", "src/.gitignore", "src/app.js", "dist/bundle.js", "build/out.css",
                       "run.sh", QStringLiteral("文档/说明.txt"), "img/logo.png", "empty.txt", "data/big.txt",
                       "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/at10.txt"});
    }
    QStringList stagingFolders() const { return QDir(tmp).entryList({"TessarvelonExport-*"}, QDir::Dirs); }

    QString project, tmp;
};

TEST_F(ExporterTest, SanitizedNames) {
    const std::pair<QString, QString> cases[] = {
        {"My/App: Beta", "My-App- Beta"},
        {"   ", "project"},
        {" / ", "-"},
        {"", "project"},
        {"..", "project"},
        {".", "project"},
        {"\tA*B?%|\"<>\\ ", "A-B-------"},
        {" a\n ", "a\n"},
        {"我的项目", "我的项目"},
        {QString("a") + QChar(0) + "b", "a-b"},
        {"...", "..."},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Exporter::sanitize(name), expected) << name.toStdString();
}

TEST_F(ExporterTest, WalkTakesRegularFilesWithinTheLimits) {
    makeProject();
    // Sparse files at the size limit and one byte over it.
    for (auto [name, size] : {std::pair{"at-limit.bin", 25'000'000}, std::pair{"over-limit.bin", 25'000'001}}) {
        QFile f(project + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    QStringList acc;
    Exporter::walk(project, project, acc, 0);
    EXPECT_EQ(sorted(acc), sorted(exported() << "at-limit.bin"));

    // A base with a trailing slash gives the same relative paths; a foreign base keeps absolute ones.
    QStringList withSlash, foreign;
    Exporter::walk(project + "/src", project + "/", withSlash, 1);
    Exporter::walk(project + "/src", "/elsewhere", foreign, 1);
    EXPECT_EQ(sorted(withSlash), sorted({"src/.gitignore", "src/app.js"}));
    EXPECT_EQ(sorted(foreign), sorted({project + "/src/.gitignore", project + "/src/app.js"}));
}

TEST_F(ExporterTest, ArchiveHoldsTheWalkedFilesUnderOneFolderAndPassesZipChecks) {
    const QString python = QStandardPaths::findExecutable("python3");
    const QString unzip = QStandardPaths::findExecutable("unzip");
    ASSERT_FALSE(python.isEmpty()) << "python3 is installed by scripts/setup";
    ASSERT_FALSE(unzip.isEmpty()) << "unzip is installed by scripts/setup";
    makeProject();

    // The display name goes through sanitize, so both the zip and its single top folder are
    // "My-App- Beta".
    const std::optional<QString> archive = Exporter::makeZip(project, "My/App: Beta");
    ASSERT_TRUE(archive);
    // The staging folder carries an upper-case UUID in its name and must hold nothing but the zip.
    const QRegularExpression place("^" + QRegularExpression::escape(tmp) +
                                   "/TessarvelonExport-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"
                                   "/My-App- Beta\\.zip$");
    EXPECT_TRUE(place.match(*archive).hasMatch()) << archive->toStdString();
    EXPECT_EQ(QDir(QFileInfo(*archive).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"My-App- Beta.zip"});

    // Both python's zipfile test mode and unzip -t must accept the archive.
    const ProcResult pyTest = runTool(python, {"-m", "zipfile", "-t", *archive});
    EXPECT_EQ(pyTest.code, 0) << pyTest.out.constData();
    const ProcResult unzipTest = runTool(unzip, {"-t", *archive});
    EXPECT_EQ(unzipTest.code, 0) << unzipTest.out.constData();

    const ProcResult listing = runTool(python, {"-c", kListScript, *archive});
    ASSERT_EQ(listing.code, 0) << listing.out.constData();
    const QJsonObject entries = QJsonDocument::fromJson(listing.out).object();
    QStringList files, folders;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject e = it.value().toObject();
        // Folder entries only need to lie under the top folder. File entries must match their
        // project file byte for byte.
        if (e["dir"].toBool()) {
            folders << it.key();
            continue;
        }
        ASSERT_TRUE(it.key().startsWith("My-App- Beta/")) << it.key().toStdString();
        const QString rel = it.key().mid(QString("My-App- Beta/").size());
        files << rel;
        EXPECT_EQ(e["sha"].toString(), sha(test::readFile(project + "/" + rel))) << rel.toStdString();
    }
    EXPECT_EQ(sorted(files), exported());
    EXPECT_TRUE(folders.contains("My-App- Beta/"));
    for (const QString& f : folders)
        EXPECT_TRUE(f.startsWith("My-App- Beta/")) << f.toStdString();
    // The executable bits of run.sh must come back from the upper half of external_attr. The
    // Chinese path must set the UTF-8 name flag.
    EXPECT_EQ(entries["My-App- Beta/run.sh"].toObject()["mode"].toInt(), 0755);
    EXPECT_TRUE(entries[QStringLiteral("My-App- Beta/文档/说明.txt")].toObject()["utf8"].toBool());
}

TEST_F(ExporterTest, DotNamesNeverTurnTheTemporaryFolderIntoTheContentFolder) {
    put("index.html");
    ASSERT_TRUE(test::writeFile(tmp + "/someone-elses.txt", "keep"));
    // ".." sanitizes to "project". If ".." were used as the content folder it would resolve to the
    // staging folder's parent, tmp itself; the untouched neighbour file shows that did not happen.
    const std::optional<QString> archive = Exporter::makeZip(project, "..");
    ASSERT_TRUE(archive);
    EXPECT_EQ(QFileInfo(*archive).fileName(), "project.zip");
    EXPECT_EQ(test::readFile(tmp + "/someone-elses.txt"), "keep");
}

TEST_F(ExporterTest, StagingThatCannotBeMadeGivesNoArchive) {
    put("index.html");
    const QString blocked = home() + "/blocked";
    ASSERT_TRUE(test::writeFile(blocked, "a file where the temporary folder should be"));
    // TMPDIR names a plain file, so no staging folder can be made. makeZip must return nullopt and
    // log exactly one export.zip.error event.
    setEnv("TMPDIR", blocked.toUtf8());
    test::EventCapture events;
    EXPECT_FALSE(Exporter::makeZip(project, "p"));
    EXPECT_EQ(events.events("export.zip.error").size(), 1);
}

// The temporary folder is shared by every user; the copies of the project are not.
TEST_F(ExporterTest, StagingIsOnlyTheUsersAndLeftoversOfAnHourAgoGo) {
    put("index.html");
    auto age = [](const QString& path, int seconds) {
        // Sets both access and modification time to the given number of seconds ago.
        // AT_SYMLINK_NOFOLLOW ages a link itself, not its target.
        const struct timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, AT_SYMLINK_NOFOLLOW), 0);
    };
    const QString stale = tmp + "/TessarvelonExport-0C7E2B1A-0000-4000-8000-000000000001";
    const QString fresh = tmp + "/TessarvelonExport-0C7E2B1A-0000-4000-8000-000000000002";
    const QString outside = makeDir("outside");
    ASSERT_TRUE(test::writeFile(outside + "/keep.txt", "mine"));
    ASSERT_TRUE(test::writeFile(stale + "/p/index.html", "x"));
    ASSERT_TRUE(test::writeFile(stale + "/p.zip", "zip"));
    // 3700 s is over an hour and 1800 s under it, so only stale is removed during the export.
    age(stale, 3700);
    ASSERT_TRUE(test::writeFile(fresh + "/p.zip", "zip"));
    age(fresh, 1800);
    // Not ours, however old: another program's folder, a plain file, a link to a folder.
    ASSERT_TRUE(test::writeFile(tmp + "/Other-export/x", "x"));
    age(tmp + "/Other-export", 7200);
    ASSERT_TRUE(test::writeFile(tmp + "/TessarvelonExport-file", "x"));
    age(tmp + "/TessarvelonExport-file", 7200);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(tmp + "/TessarvelonExport-link").constData()),
              0);
    age(tmp + "/TessarvelonExport-link", 7200);

    const std::optional<QString> archive = Exporter::makeZip(project, "p");
    ASSERT_TRUE(archive);
    struct stat st {};
    // lstat keeps a link at the staging path from passing as a folder. Mode 0700 keeps other users
    // of the shared temporary folder out.
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(*archive).path()).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh + "/p.zip"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/Other-export/x"));
    EXPECT_TRUE(QFileInfo::exists(tmp + "/TessarvelonExport-file"));
    EXPECT_TRUE(QFileInfo(tmp + "/TessarvelonExport-link").isSymLink());
    EXPECT_EQ(test::readFile(outside + "/keep.txt"), "mine");

    // The same clean-up without an export.
    age(fresh, 3700);
    Exporter::removeStaleStaging();
    EXPECT_FALSE(QFileInfo::exists(fresh));
    // The archive just made sits in a fresh staging folder, so this cleanup keeps it.
    EXPECT_TRUE(QFileInfo::exists(*archive));
}

TEST_F(ExporterTest, MoveReplacesTheDestinationOrLeavesEverythingAsItWas) {
    put("index.html", "<p>exported</p>");
    const QString outside = home() + "/outside.txt";
    struct Case {
        const char* name;
        // Each prepare runs after that case's archive is made. ok says whether move must succeed.
        std::function<QString()> prepare; // gives the destination
        bool ok;
    } cases[] = {
        {"new file",
         [&] {
             QDir().mkpath(home() + "/out");
             return home() + "/out/new.zip";
         },
         true},
        {"replaces an existing file",
         [&] {
             // Relies on the out folder made by the previous case, since cases run in array order.
             test::writeFile(home() + "/out/old.zip", "old");
             return home() + "/out/old.zip";
         },
         true},
        {"replaces a link, not what it points to",
         [&] {
             test::writeFile(outside, "outside");
             QDir().mkpath(home() + "/out");
             EXPECT_EQ(::symlink(QFile::encodeName(outside).constData(),
                                 QFile::encodeName(home() + "/out/link.zip").constData()),
                       0);
             return home() + "/out/link.zip";
         },
         true},
        {"parent is a file",
         [&] {
             test::writeFile(home() + "/plain", "file");
             return home() + "/plain/x.zip";
         },
         false},
        {"a folder stands there",
         [&] {
             test::writeFile(home() + "/out/folder.zip/inside.txt", "kept");
             return home() + "/out/folder.zip";
         },
         false},
    };
    for (const Case& c : cases) {
        // Each case makes a fresh archive, because a successful move removes its staging folder.
        const QString archive = *Exporter::makeZip(project, "p");
        const QByteArray bytes = test::readFile(archive);
        const QString dest = c.prepare();
        EXPECT_EQ(Exporter::move(archive, dest), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(test::readFile(dest), bytes) << c.name;
            EXPECT_FALSE(QFileInfo(dest).isSymLink()) << c.name;
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(archive).path())) << c.name;
        } else {
            // A failed move leaves the staged archive intact, and discard removes its staging
            // folder.
            EXPECT_EQ(test::readFile(archive), bytes) << c.name;
            Exporter::discard(archive);
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(archive).path())) << c.name;
        }
        // No temporary copy is left beside the destination.
        EXPECT_TRUE(QDir(home() + "/out").entryList({".*tmp*"}, QDir::Files | QDir::Hidden).isEmpty()) << c.name;
    }
    // Replacing the link left its target untouched, and the folder standing at the destination
    // kept its content.
    EXPECT_EQ(test::readFile(outside), "outside");
    EXPECT_EQ(test::readFile(home() + "/out/folder.zip/inside.txt"), "kept");
    EXPECT_TRUE(stagingFolders().isEmpty());
}

TEST_F(ExporterTest, EntryPageIsTheFirstCandidateThatExists) {
    struct Case {
        QStringList present;
        QString expected;
    } cases[] = {
        {{"dist/index.html", "public/index.html"}, "dist/index.html"},
        {{"index.html", "dist/index.html"}, "index.html"},
        {{"public/index.html", "build/index.html"}, "build/index.html"},
        {{"src/index.html/"}, "src/index.html"}, // a folder of that name counts
        {{"other.html"}, ""},
    };
    for (const Case& c : cases) {
        // &c - cases is the row index, so each case gets its own root.
        const QString root = makeDir(QString("entry-%1").arg(&c - cases));
        for (const QString& rel : c.present) {
            if (rel.endsWith('/'))
                QDir().mkpath(root + "/" + rel);
            else
                test::writeFile(root + "/" + rel, "x");
        }
        const std::optional<QString> page = Exporter::indexHTML(root);
        // The rows fix index.html before dist/index.html, dist before public, and build before
        // public. With no page found, value_or yields root + "/", which equals root + "/" + an
        // empty expected.
        EXPECT_EQ(page.value_or(root + "/"), root + "/" + c.expected) << c.present.join(",").toStdString();
    }
}
