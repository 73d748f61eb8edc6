/*
 * Tests ProjectFiles: which files a walk of a project folder records, the signature text built
 * from modification time and size, which files are collected as text, and the length-limited
 * context built from their contents. It also covers the change summary between two signature maps
 * and the order of previewable files. Each test gets fresh "project" and "outside" folders. Links
 * point into "outside", so a test can see that nothing past a link is read. Helpers make files of
 * an exact size without writing them, set nanosecond modification times, and build strings whose
 * user-perceived length is half their UTF-16 length.
 */
#include "ProjectFiles.h"
#include "QtPrinters.h"
#include "TempEnv.h"
#include "TreeMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

using namespace tv;

namespace {

// The tests compare sets of paths, so both sides are sorted and the walk's own order does not
// matter.
QStringList sorted(QStringList l) {
    std::sort(l.begin(), l.end());
    return l;
}

void sparse(const QString& path, qint64 size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Extends the empty file to the exact size without writing data; for example, 2,000,001 bytes
    // tests the limit cheaply.
    std::filesystem::resize_file(path.toStdString(), static_cast<std::uintmax_t>(size));
}

void setMtime(const QString& path, time_t sec, long nsec) {
    // Access and modification times are set to the same value. Flags 0 follows links, and the
    // tests only pass regular files.
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);
}

// `n` user-perceived characters of two code points each ("e" and a combining acute accent).
QString accented(qsizetype n) {
    // For example, n = 3 gives 6 UTF-16 units that show as 3 characters, so a limit on characters
    // and a limit on units give different cuts.
    QString s;
    s.reserve(n * 2);
    for (qsizetype i = 0; i < n; ++i)
        s += QStringLiteral("e\u0301");
    return s;
}

} // namespace

// Sets up the project folder being scanned and an outside folder that links may point into.
class ProjectScan : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        outside = makeDir("outside");
        project = makeDir("project");
    }
    // Defaults to the one-byte content "x" when only the file's presence matters.
    void put(const QString& rel, const QByteArray& bytes = "x") {
        ASSERT_TRUE(test::writeFile(project + "/" + rel, bytes));
    }
    QString outside, project;
};

TEST_F(ProjectScan, WalkRecordsRegularFilesUnderTheRules) {
    // Hidden files are kept, and so are names that only begin like a skipped folder name or differ
    // from one in case. The path at depth 8 is the deepest that is recorded.
    const QStringList recorded = {"top.txt", ".env", "src/app.js", "src/.hidden-file", "a/b/c/d/e/f/g/h/at-depth-8.txt",
                                  "exact.bin",
                                  // names that start as a skipped one does, or differ in case
                                  "output/o.txt", "Dist/d.js", "__init__.py", "releases.md", "node/n.js"};
    for (const QString& p : recorded)
        put(p);
    // Passed over: the skipped names as folders and as files, at several levels; hidden folders;
    // a folder at depth 9; a file over 2,000,000 bytes; links, a FIFO.
    for (const char* p : {"node_modules/x.js", "src/node_modules/y.js", "out/o.txt", "release/r", "dist/d.js",
                          "src/dist/d.js", ".next/n", ".cache/c", ".git/HEAD", "deep/.cache/z",
                          ".tessarvelon/memory.md", ".vscode/settings.json", "a/b/c/d/e/f/g/h/i/too-deep.txt",
                          "src/out", "lib/dist", "lib/release", "__pycache__/m.pyc", "src/__pycache__",
                          // our own temporary files, left by a write that was cut off
                          ".tvtmp-1f2e3d", "src/.tvtmp-0a9b"})
        put(p);
    // Exactly 2,000,000 bytes is recorded, and one byte more is passed over.
    sparse(project + "/exact.bin", 2'000'000);
    sparse(project + "/big.bin", 2'000'001);
    ASSERT_TRUE(test::writeFile(outside + "/secret.txt", "secret"));
    // A link to a folder, a link to a file outside the project, and a dangling link are all left
    // out of the walk.
    ASSERT_TRUE(test::makeLink(outside, project + "/linked-folder"));
    ASSERT_TRUE(test::makeLink(outside + "/secret.txt", project + "/notes.txt"));
    ASSERT_TRUE(test::makeLink(project + "/missing", project + "/dangling.txt"));
    ASSERT_EQ(::mkfifo((project + "/pipe.txt").toUtf8().constData(), 0600), 0);

    QStringList paths;
    // The last argument is the depth of the start folder; 0 means the project root.
    ProjectFiles::walkPaths(project, project, paths, 0);
    EXPECT_EQ(sorted(paths), sorted(recorded));
    const auto signatures = ProjectFiles::fileSignatures(project);
    EXPECT_EQ(sorted(signatures.keys()), sorted(recorded));
    // A signature ends in ":" and the file size in bytes.
    EXPECT_TRUE(signatures.value("exact.bin").endsWith(":2000000"));

    // Keys are relative to `base`, whatever folder the walk starts at.
    QStringList fromSrc;
    // Starting in "src" at depth 1 still gives keys relative to the project, such as "src/app.js".
    ProjectFiles::walkPaths(project + "/src", project, fromSrc, 1);
    EXPECT_EQ(sorted(fromSrc), (QStringList{"src/.hidden-file", "src/app.js"}));
    QStringList tooDeep;
    // Starting at depth 9 records nothing, in line with the folder at depth 9 being skipped above.
    ProjectFiles::walkPaths(project + "/src", project, tooDeep, 9);
    EXPECT_TRUE(tooDeep.isEmpty());
}

TEST_F(ProjectScan, SignatureText) {
    put("whole.txt", "12345");
    put("quarter.txt", "1234567");
    setMtime(project + "/whole.txt", 1700000000, 0);
    setMtime(project + "/quarter.txt", 1700000000, 250'000'000);
    const auto sig = ProjectFiles::fileSignatures(project);
    // Whole seconds still show ".0", and 250,000,000 ns shows as ".25".
    EXPECT_EQ(sig.value("whole.txt"), "1700000000.0:5");
    EXPECT_EQ(sig.value("quarter.txt"), "1700000000.25:7");
    EXPECT_EQ(ProjectFiles::signatureText(0, 0), "0.0:0");
    // Only seven decimals of 1700000000.123456789 appear in the expected text.
    EXPECT_EQ(ProjectFiles::signatureText(1700000000.123456789, 3), "1700000000.1234567:3");
}

TEST_F(ProjectScan, CollectTextRules) {
    put("a.md", "# doc");
    put("deep/1/2/3/4/5/ok.JSON", "{}");
    put("deep/1/2/3/4/5/6/no.json", "{}");
    put(".env", "KEY=1");
    put("src/.eslintrc.json", "{}");
    put("img.png", "\x89PNG");
    put("bad.txt", "\xff\xfe not utf-8");
    put("noext", "text");
    put("big.txt", QByteArray(200'001, 'a'));
    put("limit.txt", QByteArray(200'000, 'b'));
    ASSERT_TRUE(test::writeFile(outside + "/secret.txt", "secret"));
    ASSERT_TRUE(test::makeLink(outside + "/secret.txt", project + "/link.txt"));
    ASSERT_EQ(::mkfifo((project + "/fifo.txt").toUtf8().constData(), 0600), 0);

    QList<ProjectFiles::TextFile> out;
    ProjectFiles::collectText(project, project, out, 0);
    QStringList got;
    for (const auto& f : out)
        got << f.path;
    // Kept: a Markdown file, an upper-case ".JSON" at folder depth 6, and a file of exactly
    // 200,000 bytes. Left out: depth 7, hidden files, an image, invalid UTF-8, a name without an
    // extension, 200,001 bytes, a link and a FIFO.
    EXPECT_EQ(sorted(got), (QStringList{"a.md", "deep/1/2/3/4/5/ok.JSON", "limit.txt"}));
}

TEST_F(ProjectScan, CollectTextStopsEnteringFoldersAfterSixtyFiles) {
    for (int i = 0; i < 61; ++i)
        put(QStringLiteral("f%1.txt").arg(i));
    put("sub/late.txt");
    QList<ProjectFiles::TextFile> out;
    ProjectFiles::collectText(project, project, out, 0);
    // The top folder is collected whole; "sub" is entered only if it is listed before the 61st file.
    EXPECT_GE(out.size(), 61);
    // Allows either listing order of "sub" against the 61 top-level files.
    EXPECT_LE(out.size(), 62);
}

TEST_F(ProjectScan, ProjectContextBudget) {
    put("a.txt", "hello");
    const QString block = "\n### a.txt\n```\nhello\n```\n";
    const qsizetype exact = block.size();
    // A budget equal to the block's length keeps it; the result is trimmed of its surrounding
    // newlines.
    EXPECT_EQ(ProjectFiles::projectContext(project, exact), block.trimmed());
    // One character short of the budget, only the note about left-out files remains.
    EXPECT_EQ(ProjectFiles::projectContext(project, exact - 1), "…(其余文件略)");
    EXPECT_EQ(ProjectFiles::projectContext(makeDir("empty")), "");

    // The cut counts user-perceived characters.
    const QString whole = accented(30'000);
    put("a.txt", whole.toUtf8());
    // 30,000 accented characters, which are 60,000 UTF-16 units, still fit whole under the default
    // budget.
    EXPECT_EQ(ProjectFiles::projectContext(project), "### a.txt\n```\n" + whole + "\n```");
    put("a.txt", (whole + "x").toUtf8());
    // With the budget at 100,000, a 30,001-character file is cut at 30,000 characters with a
    // marker inside the code fence.
    EXPECT_EQ(ProjectFiles::projectContext(project, 100'000), "### a.txt\n```\n" + whole + "\n…(已截断)\n```");
}

TEST_F(ProjectScan, ProjectContextNeverReadsThroughLinksOrFifos) {
    ASSERT_TRUE(test::writeFile(outside + "/credentials.txt", "aws_secret"));
    ASSERT_TRUE(test::makeLink(outside + "/credentials.txt", project + "/notes.txt"));
    ASSERT_TRUE(test::makeLink(outside, project + "/shared"));
    ASSERT_EQ(::mkfifo((project + "/wait.txt").toUtf8().constData(), 0600), 0);
    put("index.html", "<p>hi</p>");
    const QString context = ProjectFiles::projectContext(project);
    // The file link, the folder link and the FIFO are all left out; only the regular file appears.
    EXPECT_EQ(context, "### index.html\n```\n<p>hi</p>\n```");
}

TEST_F(ProjectScan, ChangeSummaryTexts) {
    // Unchanged signatures give the fixed text for no changes.
    EXPECT_EQ(ProjectFiles::changesSince(ProjectFiles::fileSignatures(project), project), "（未检测到文件改动）");

    put("gone-b.txt");
    put("gone-a.txt");
    put("kept.txt", "same");
    auto before = ProjectFiles::fileSignatures(project);
    QFile::remove(project + "/gone-a.txt");
    QFile::remove(project + "/gone-b.txt");
    // Deleted names are listed sorted, so gone-a comes before gone-b although gone-b was written
    // first.
    EXPECT_EQ(ProjectFiles::changesSince(before, project),
              "改动概览：新增 0，修改 0，删除 2\n删除：gone-a.txt, gone-b.txt");

    before = ProjectFiles::fileSignatures(project);
    put("pic.png", "\x89PNG\xff");
    // Identical content with a new modification time still counts as a change. The unreadable
    // image gets a note instead of a body, and additions are listed before changes.
    setMtime(project + "/kept.txt", 1600000000, 0); // same content, new time: modified
    EXPECT_EQ(
        ProjectFiles::changesSince(before, project),
        "改动概览：新增 1，修改 1，删除 0\n\n### 新增: pic.png\n（无法读取内容）\n\n### 修改: kept.txt\n```\nsame\n```");
}

TEST_F(ProjectScan, ChangeSummaryBudgetCountsCharacters) {
    const auto before = ProjectFiles::fileSignatures(project);
    const QString body = accented(50'000);
    for (int i = 1; i <= 5; ++i)
        put(QStringLiteral("a%1.txt").arg(i), body.toUtf8());
    put("huge.txt", accented(60'001).toUtf8());
    const QString summary = ProjectFiles::changesSince(before, project);
    const QStringList lines = summary.split("\n### ");
    // Splitting on "\n### " gives the header plus four shown files; the other two are left out.
    ASSERT_EQ(lines.size(), 5) << summary.left(200).toStdString();
    EXPECT_TRUE(lines[0].startsWith("改动概览：新增 6，修改 0，删除 0"));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(lines[i], QStringLiteral("新增: a%1.txt\n```\n").arg(i) + body + "\n```\n");
    // The fourth is tested at 150,000 and shown; then the budget is spent.
    EXPECT_EQ(lines[4], "新增: a4.txt\n```\n" + body + "\n```\n…还有 2 个文件未展示（已超出预览预算）");

    // A single body over 60,000 characters is cut with its marker.
    QDir(project).removeRecursively();
    // The folder is rebuilt empty, so the next summary holds only huge.txt against an empty map.
    QDir().mkpath(project);
    const auto empty = ProjectFiles::fileSignatures(project);
    put("huge.txt", accented(60'001).toUtf8());
    EXPECT_EQ(ProjectFiles::changesSince(empty, project),
              "改动概览：新增 1，修改 0，删除 0\n\n### 新增: huge.txt\n```\n" + accented(60'000) +
                  "\n…(文件超大，已截断)\n```");
}

TEST_F(ProjectScan, PreviewableFilesOrder) {
    for (const char* p : {"b.png", "index.html", "a.htm", "img10.png", "img9.png", "B.JPG", "notes.txt", ".hidden.png",
                          "node_modules/x.png", "dist/index.html"})
        put(p);
    // Pages come first, then images. Within each group, names are compared without regard to case
    // and with numbers in natural order, so B.JPG comes before b.png and img9 before img10. Hidden
    // files, node_modules and the text file are left out, but dist/index.html is kept.
    EXPECT_EQ(ProjectFiles::previewableFiles(project),
              (QStringList{"a.htm", "dist/index.html", "index.html", "B.JPG", "b.png", "img9.png", "img10.png"}));
}
