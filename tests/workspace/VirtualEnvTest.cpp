// A Python virtual environment inside the project (the layout many tutorials use) is installed
// dependencies, like node_modules, whatever its folder is called: no walk of the project takes
// it, and neither do compiled-module caches.

#include "Exporter.h"
#include "ProjectFiles.h"
#include "QtPrinters.h"
#include "SnapshotStore.h"
#include "TempEnv.h"
#include "TreeMap.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>

using namespace tv;

namespace {

// A child process's result: code -1 means no usable exit, and out holds stdout and stderr merged.
struct Tool {
    int code = -1;
    QByteArray out;
};

Tool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // On timeout the default Tool is returned, with code -1 and empty output.
    if (!p.waitForFinished(test::kWaitMs))
        return {};
    // A crash maps to -1, so only a normal exit with code 0 passes the callers' ASSERT_EQ(code,
    // 0).
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

// Sorts a copy taken by value, so scan results in any order can be compared with own, which is
// already in sorted order.
QStringList sorted(QStringList list) {
    std::sort(list.begin(), list.end());
    return list;
}

class VirtualEnv : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        python = QStandardPaths::findExecutable("python3");
        // Assertions in SetUp end the test early, so a missing python3 fails before any path is
        // built from it.
        ASSERT_FALSE(python.isEmpty()) << "python3 is installed by scripts/setup";
        project = makeDir("flask-todo");
        put("app.py", "from flask import Flask\napp = Flask(__name__)\n");
        put("templates/index.html", "<ul id='todos'></ul>\n");
        // The explicit length of 10 (two control bytes plus "compiled") keeps the leading zero
        // byte, where a plain char* would end the data at it.
        put("__pycache__/app.cpython-311.pyc", QByteArray("\x00\x01compiled", 10));
        put("server/__pycache__/db.cpython-311.pyc", QByteArray("\x00\x02compiled", 10));
        put("server/db.py", "import sqlite3\n");
        // A real environment made by Python, with a package's sources in it as pip would leave
        // them; the second one has a name nobody would guess.
        for (const char* env : {"venv", "server/tools"}) {
            // --without-pip leaves only what venv lays down plus the files put below. The second
            // environment is nested inside a source folder.
            const Tool made = runTool(python, {"-m", "venv", "--without-pip", project + "/" + env});
            ASSERT_EQ(made.code, 0) << made.out.constData();
        }
        // The pythonX.Y folder name depends on the interpreter, so site-packages is found on disk
        // rather than spelled out.
        const QString site = sitePackages("venv");
        ASSERT_FALSE(site.isEmpty());
        put(site + "/setuptools/__init__.py", "def setup(**kwargs):\n    pass\n");
        put(sitePackages("server/tools") + "/helper.py", "VALUE = 1\n");
        // The environment's interpreter is a symbolic link, which treeMap records as "<link>
        // target" inside installed().
        ASSERT_TRUE(QFileInfo(project + "/venv/bin/python").isSymLink());
    }

    void put(const QString& rel, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(project + "/" + rel, bytes)); }
    // "<env>/lib/pythonX.Y/site-packages", relative to the project.
    QString sitePackages(const QString& env) const {
        // Matches folders named python3*; when there are several, the first in entryList order is
        // used.
        const QStringList versions = QDir(project + "/" + env + "/lib").entryList({"python3*"}, QDir::Dirs);
        return versions.isEmpty() ? QString() : env + "/lib/" + versions.first() + "/site-packages";
    }
    // The environments and caches, as they are on disk.
    std::map<QString, QByteArray> installed() const {
        // Keeps only entries under venv or server/tools or with __pycache__ anywhere in the path,
        // including folders and links.
        auto all = test::treeMap(project);
        std::erase_if(all, [](const auto& kv) {
            const QString& path = kv.first;
            return !path.startsWith("venv") && !path.startsWith("server/tools") && !path.contains("__pycache__");
        });
        return all;
    }

    QString python, project;
    // Kept in sorted order so it compares directly with the sorted() results.
    const QStringList own{"app.py", "server/db.py", "templates/index.html"};
};

} // namespace

TEST_F(VirtualEnv, ScansCompareAndContextLeaveItOut) {
    // File signatures, the path walk and the text collection must each yield exactly the three own
    // files.
    EXPECT_EQ(sorted(ProjectFiles::fileSignatures(project).keys()), own);
    QStringList paths;
    ProjectFiles::walkPaths(project, project, paths, 0);
    EXPECT_EQ(sorted(paths), own);
    QList<ProjectFiles::TextFile> texts;
    ProjectFiles::collectText(project, project, texts, 0);
    QStringList textPaths;
    for (const auto& t : texts)
        textPaths << t.path;
    EXPECT_EQ(sorted(textPaths), own);

    // The context must carry app.py's text but nothing from either environment's site-packages.
    const QString context = ProjectFiles::projectContext(project);
    EXPECT_TRUE(context.contains("app = Flask(__name__)")) << context.toStdString();
    EXPECT_FALSE(context.contains("site-packages")) << context.toStdString();
    EXPECT_FALSE(context.contains("def setup(")) << context.toStdString();
    EXPECT_FALSE(context.contains("VALUE = 1")) << context.toStdString();

    // A change inside the environment is no change of the project.
    const ProjectFiles::SignatureMap before = ProjectFiles::fileSignatures(project);
    put(sitePackages("venv") + "/flask.py", "class Flask: pass\n");
    put("__pycache__/db.cpython-311.pyc", "x");
    // Both writes land in excluded places, so the signature map must be unchanged and changesSince
    // must name neither file.
    EXPECT_EQ(ProjectFiles::fileSignatures(project), before);
    const QString changes = ProjectFiles::changesSince(before, project);
    EXPECT_FALSE(changes.contains("flask.py") || changes.contains("pyc")) << changes.toStdString();
}

TEST_F(VirtualEnv, CheckpointsNeitherStoreNorRestoreNorRemoveIt) {
    // The environments as they stood before the snapshot, for the contrast at the end.
    const auto envs = installed();
    const std::optional<SnapshotStore::Meta> meta = SnapshotStore::snapshot(project, "start");
    ASSERT_TRUE(meta);
    // Three files, one per entry of own.
    EXPECT_EQ(meta->fileCount, own.size());
    QStringList stored;
    // Stored copies sit under the snapshot's files folder; fileMap lists only regular files there.
    for (const auto& [path, bytes] : test::fileMap(project + "/.tessarvelon/snapshots/" + meta->id + "/files"))
        stored << path;
    EXPECT_EQ(sorted(stored), own);

    // The project changes; the environment gains a package. The rollback brings the project's
    // own files back and removes its new file, and leaves the environment as it now is.
    put("app.py", "broken\n");
    put("notes.py", "added later\n");
    put(sitePackages("venv") + "/flask.py", "class Flask: pass\n");
    const auto grown = installed();
    // The restore must succeed with no failures, bring back app.py's text and delete notes.py,
    // which the snapshot never held.
    const SnapshotStore::RestoreResult result = SnapshotStore::restore(project, meta->id);
    EXPECT_TRUE(result.restored);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(test::readFile(project + "/app.py"), "from flask import Flask\napp = Flask(__name__)\n");
    EXPECT_FALSE(QFileInfo::exists(project + "/notes.py"));
    // The environments must keep the package added after the snapshot.
    EXPECT_EQ(installed(), grown);
    // Shows that grown really differs from the earlier state, so the check above is not met merely
    // because nothing changed.
    EXPECT_NE(grown, envs);
}

TEST_F(VirtualEnv, ExportLeavesItOut) {
    QStringList walked;
    Exporter::walk(project, project, walked, 0);
    EXPECT_EQ(sorted(walked), own);

    const std::optional<QString> archive = Exporter::makeZip(project, "Flask Todo");
    ASSERT_TRUE(archive);
    // Python's zipfile prints one name per line and skips folder entries, which end in '/'.
    const Tool listing = runTool(python, {"-c",
                                          "import sys, zipfile\n"
                                          "for n in zipfile.ZipFile(sys.argv[1]).namelist():\n"
                                          "    if not n.endswith('/'): print(n)\n",
                                          *archive});
    ASSERT_EQ(listing.code, 0) << listing.out.constData();
    QStringList files = QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts);
    QStringList expected;
    for (const QString& f : own)
        expected << "Flask Todo/" + f;
    EXPECT_EQ(sorted(files), expected);
}
