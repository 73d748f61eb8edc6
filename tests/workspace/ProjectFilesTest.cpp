#include "ProjectFiles.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TempEnv.h"
#include "TreeMap.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace tv;
using ProjectFiles::ParsedFile;

namespace {

struct ParseCase {
    const char* name;
    QString answer;
    QList<std::pair<QString, QString>> files;
    QString prose;
};

QList<std::pair<QString, QString>> pairs(const QList<ParsedFile>& files) {
    QList<std::pair<QString, QString>> out;
    for (const ParsedFile& f : files)
        out.push_back({f.path, f.content});
    return out;
}

} // namespace

TEST(FileBlocks, ParseTable) {
    const QList<ParseCase> cases = {
        {"fenced block between prose",
         "Intro line\n<<<FILE: index.html>>>\n```html\n<h1>Hi</h1>\n```\n<<<END FILE>>>\nLast line",
         {{"index.html", "<h1>Hi</h1>"}},
         "Intro line\n\nLast line"},
        {"blanks around the path", "<<<FILE:   src/app.js   >>>\nx\n<<<END FILE>>>", {{"src/app.js", "x"}}, ""},
        {"path with white space inside",
         "<<<FILE:  My Docs/read me.md\t>>>\nhi\n<<<END FILE>>>",
         {{"My Docs/read me.md", "hi"}},
         ""},
        {"path on its own line", "<<<FILE:\n  src/x.js  \n>>>\nbody\n<<<END FILE>>>", {{"src/x.js", "body"}}, ""},
        {"path holding >>>", "<<<FILE: a>>>b>>>\nc\n<<<END FILE>>>", {{"a>>>b", "c"}}, ""},
        {"CRLF keeps inner CRLF", "<<<FILE: a.txt>>>\r\nl1\r\nl2\r\n<<<END FILE>>>", {{"a.txt", "l1\r\nl2"}}, ""},
        {"CRLF fences", "<<<FILE: a.html>>>\r\n```html\r\n<p>\r\n```\r\n<<<END FILE>>>", {{"a.html", "<p>"}}, ""},
        {"closing marker line inside content ends the block",
         "<<<FILE: a>>>\nx\n<<<END FILE>>>\ny\n<<<END FILE>>>",
         {{"a", "x"}},
         "y\n<<<END FILE>>>"},
        {"one empty line is an empty file", "<<<FILE: e.txt>>>\n\n<<<END FILE>>>", {{"e.txt", ""}}, ""},
        {"opener then closer is prose", "<<<FILE: a.txt>>>\n<<<END FILE>>>", {}, "<<<FILE: a.txt>>>\n<<<END FILE>>>"},
        {"opener then closer does not swallow the next block",
         "<<<FILE: a.txt>>>\n<<<END FILE>>>\nprose\n<<<FILE: b.txt>>>\nhello\n<<<END FILE>>>",
         {{"b.txt", "hello"}},
         "<<<FILE: a.txt>>>\n<<<END FILE>>>\nprose"},
        {"block without closing line before the next opener",
         "<<<FILE: a.txt>>>\nA\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>\ntail",
         {{"b.txt", "B"}},
         "<<<FILE: a.txt>>>\nA\n\ntail"},
        {"opener directly followed by another opener",
         "<<<FILE: a.txt>>>\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>",
         {{"b.txt", "B"}},
         "<<<FILE: a.txt>>>"},
        {"inline opener mention is content",
         "<<<FILE: doc.md>>>\nwrite <<<FILE: x>>> lines\n<<<END FILE>>>",
         {{"doc.md", "write <<<FILE: x>>> lines"}},
         ""},
        {"fence with c++ is taken off too",
         "<<<FILE: m.cpp>>>\n```c++\nint x;\n```\n<<<END FILE>>>",
         {{"m.cpp", "int x;"}},
         ""},
        {"README ending in a code block keeps its closing fence",
         "<<<FILE: README.md>>>\n# T\n```bash\nnpm i\n```\n<<<END FILE>>>",
         {{"README.md", "# T\n```bash\nnpm i\n```"}},
         ""},
        {"tsx fence, closing fence followed by blanks and line breaks",
         "<<<FILE: a.tsx>>>\n```tsx\nconst a = 1;\n```  \n\n<<<END FILE>>>",
         {{"a.tsx", "const a = 1;"}},
         ""},
        {"fences of the content's own examples stay",
         "<<<FILE: n.md>>>\n```md\na\n```\nmid\n```js\nb\n```\n<<<END FILE>>>",
         {{"n.md", "```md\na\n```\nmid\n```js\nb\n```"}},
         ""},
        {"trailing spaces inside content stay", "<<<FILE: t>>>\na  \n  b\t\n<<<END FILE>>>", {{"t", "a  \n  b\t"}}, ""},
        {"markers inside lines", "see <<<FILE: a>>>\nx\n<<<END FILE>>> done", {{"a", "x"}}, "see  done"},
        {"duplicate paths are both kept",
         "<<<FILE: a>>>\n1\n<<<END FILE>>>\nbetween\n<<<FILE: a>>>\n2\n<<<END FILE>>>",
         {{"a", "1"}, {"a", "2"}},
         "between"},
        {"no END at all is prose", "<<<FILE: a>>>\nx\n<<END FILE>>>", {}, "<<<FILE: a>>>\nx\n<<END FILE>>>"},
        {"no blocks", "  just prose \n\n", {}, "just prose"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto blocks = ProjectFiles::parseFileBlocks(c.answer);
        EXPECT_EQ(pairs(blocks.files), c.files);
        EXPECT_EQ(blocks.prose, c.prose);
    }
}

// A block opened and never closed (an answer cut off inside it) is named; a block closed later,
// even after another opener, is not.
TEST(FileBlocks, UnclosedBlockIsNamed) {
    const struct {
        const char* answer;
        std::optional<QString> unclosed;
    } cases[] = {
        {"<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n<<<FILE:  src/app.js >>>\nconst x = ", QStringLiteral("src/app.js")},
        {"<<<FILE: a>>>\nx\n<<END FILE>>>", QStringLiteral("a")},
        {"<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\ndone", std::nullopt},
        {"<<<FILE: a.txt>>>\n<<<END FILE>>>", std::nullopt},
        {"<<<FILE: a.txt>>>\nA\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>", std::nullopt},
        {"no blocks", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectFiles::parseFileBlocks(QString::fromUtf8(c.answer)).unclosed, c.unclosed) << c.answer;
}

TEST(FileBlocks, ManyOpenersWithoutEndStayFast) {
    // Every opener lacks a closing line; a backtracking matcher would rescan to the end each time.
    QString answer;
    for (int i = 0; i < 20000; ++i)
        answer += QStringLiteral("<<<FILE: f%1.txt>>>\nline\n").arg(i);
    answer += QStringLiteral("<<<FILE: last.txt>>>\nok\n<<<END FILE>>>");
    const auto blocks = ProjectFiles::parseFileBlocks(answer);
    ASSERT_EQ(blocks.files.size(), 1);
    EXPECT_EQ(blocks.files[0].path, "last.txt");
}

class ApplyFiles : public test::TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        outside = makeDir("outside");
        project = makeDir("outside/project");
        ASSERT_TRUE(test::writeFile(outside + "/secret.txt", "keep"));
    }
    // Everything outside the project folder.
    std::map<QString, QByteArray> outsideTree() {
        auto all = test::treeMap(outside);
        std::erase_if(all, [](const auto& kv) { return kv.first == "project" || kv.first.startsWith("project/"); });
        return all;
    }
    QString outside, project;
};

TEST_F(ApplyFiles, ConfinementTable) {
    struct Case {
        QString path;
        std::optional<QString> listed; // the path the result lists, when written
        QString writtenAt;             // where it lands in the project
        QString skipReason;            // when refused
        bool error = false;            // when the write fails
    };
    const QList<Case> cases = {
        {"/abs.txt", "abs.txt", "abs.txt", {}},
        {"/\\//lead.txt", "lead.txt", "lead.txt", {}},
        {"a/../b.txt", "a/../b.txt", "b.txt", {}},
        {"a\\b.txt", "a\\b.txt", "a\\b.txt", {}},
        {"deep/new/dir/f.txt", "deep/new/dir/f.txt", "deep/new/dir/f.txt", {}},
        {"../x.txt", {}, {}, "escapes root"},
        {"a/../../x.txt", {}, {}, "escapes root"},
        {"../project/../secret.txt", {}, {}, "escapes root"},
        {".tessarvelon/memory.md", {}, {}, "data folder"},
        {"sub/../.tessarvelon/snapshots/HEAD", {}, {}, "data folder"},
        {".git/hooks/pre-commit", {}, {}, "git folder"},
        {"vendor/lib/.git/config", {}, {}, "git folder"},
        {QStringLiteral("ok.txt") + QChar(0) + QStringLiteral("../../x"), {}, {}, "contains nul"},
        {"///", {}, {}, {}, true},
        {"css/", {}, {}, "not a plain path"},
        {"src/.", {}, {}, "not a plain path"},
        {"C:/Users/me/x.txt", {}, {}, "not a plain path"},
        {"c:x.txt", {}, {}, "not a plain path"},
        {"https://example.com/x.txt", {}, {}, "not a plain path"},
        {QStringLiteral("index\u200B.html"), {}, {}, "not a plain path"},
    };
    const auto before = outsideTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        test::LogCapture log;
        const QStringList written = ProjectFiles::applyFiles(project, {{c.path, "data"}});
        if (c.listed) {
            EXPECT_EQ(written, QStringList{*c.listed});
            EXPECT_EQ(test::readFile(project + "/" + c.writtenAt), "data");
            EXPECT_TRUE(log.events().isEmpty());
        } else {
            EXPECT_TRUE(written.isEmpty());
        }
        if (!c.skipReason.isEmpty()) {
            const auto skips = log.events("files.write.skip");
            ASSERT_EQ(skips.size(), 1);
            EXPECT_EQ(skips[0]["path"].toString(), c.path);
            EXPECT_EQ(skips[0]["reason"].toString(), c.skipReason);
        }
        if (c.error) {
            const auto errors = log.events("files.write.error");
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0]["path"].toString(), "");
            EXPECT_FALSE(errors[0]["err"].toString().isEmpty());
        }
    }
    EXPECT_EQ(outsideTree(), before);
    EXPECT_FALSE(QFileInfo::exists(project + "/.tessarvelon"));
    EXPECT_FALSE(QFileInfo::exists(project + "/.git"));
}

TEST_F(ApplyFiles, SymbolicLinksAreNeverFollowed) {
    const QString elsewhere = makeDir("outside/elsewhere");
    ASSERT_TRUE(test::makeLink(elsewhere, project + "/linkdir"));
    ASSERT_TRUE(test::makeLink("../secret.txt", project + "/index.html"));
    ASSERT_TRUE(test::makeLink(outside, project + "/up"));
    QDir().mkpath(project + "/real");
    const auto before = outsideTree();

    test::LogCapture log;
    const QStringList written = ProjectFiles::applyFiles(project, {{"linkdir/evil.txt", "x"},
                                                                   {"index.html", "<p>"},
                                                                   {"up/project/../secret.txt", "x"},
                                                                   {"up/new/file.txt", "x"},
                                                                   {"real/fine.txt", "fine"}});
    EXPECT_EQ(written, QStringList{"real/fine.txt"});
    EXPECT_EQ(outsideTree(), before);
    EXPECT_EQ(test::readFile(outside + "/secret.txt"), "keep");
    EXPECT_TRUE(QFileInfo(project + "/index.html").isSymLink());
    QStringList reasons;
    for (const auto& e : log.events("files.write.skip"))
        reasons << e["path"].toString() + "=" + e["reason"].toString();
    EXPECT_EQ(reasons, (QStringList{"linkdir/evil.txt=symlink", "index.html=symlink",
                                    "up/project/../secret.txt=symlink", "up/new/file.txt=symlink"}));
}

TEST_F(ApplyFiles, FailedWritesLeaveNoTraceAndOthersGoOn) {
    QDir().mkpath(project + "/dir/inner");
    ASSERT_TRUE(test::writeFile(project + "/plain", "p"));
    test::LogCapture log;
    const QStringList written = ProjectFiles::applyFiles(
        project,
        {{"dir", "x"}, {"dir/inner", "x"}, {"plain/x.txt", "x"}, {"same.txt", "first"}, {"same.txt", "second"}});
    EXPECT_EQ(written, (QStringList{"same.txt", "same.txt"}));
    EXPECT_EQ(log.events("files.write.error").size(), 3);
    EXPECT_EQ(test::treeMap(project),
              (std::map<QString, QByteArray>{
                  {"dir", "<dir>"}, {"dir/inner", "<dir>"}, {"plain", "p"}, {"same.txt", "second"}}));
}

TEST_F(ApplyFiles, ReplacingKeepsTheFileModeAndWritesUtf8) {
    ASSERT_TRUE(test::writeFile(project + "/run.sh", "old"));
    QFile::setPermissions(project + "/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList written = ProjectFiles::applyFiles(project, {{"run.sh", "echo 你好"}});
    EXPECT_EQ(written, QStringList{"run.sh"});
    EXPECT_EQ(test::readFile(project + "/run.sh"), QString("echo 你好").toUtf8());
    EXPECT_TRUE(QFileInfo(project + "/run.sh").permissions() & QFile::ExeOwner);
}

// Answers as models write them, parsed and written into a project: what lands on disk is what
// the model meant, where that is unambiguous; answers in the format itself land as the format
// says; and the list of written paths names exactly the files on disk.
TEST_F(ApplyFiles, AnswersLandOnDiskAsMeant) {
    using Disk = std::map<QString, QByteArray>;
    struct Case {
        const char* name;
        QString answer;
        Disk disk;
        QString prose;
        std::optional<QString> unclosed = std::nullopt;
    };
    const Disk page{{"index.html", "<p>"}};
    const QString block = QStringLiteral("\n<p>\n<<<END FILE>>>");
    const QList<Case> cases = {
        // The path as models set it off.
        {"path in backticks",
         "<<<FILE: `src/app.js`>>>\nlet a = 1;\n<<<END FILE>>>",
         {{"src/app.js", "let a = 1;"}},
         ""},
        {"path in bold", "<<<FILE: **index.html**>>>" + block, page, ""},
        {"path in emphasis", "<<<FILE: *index.html*>>>" + block, page, ""},
        {"path in double quotes", "<<<FILE: \"index.html\">>>" + block, page, ""},
        {"path in single quotes", "<<<FILE: 'index.html'>>>" + block, page, ""},
        {"path in curly quotes", "<<<FILE: \u201Cindex.html\u201D>>>" + block, page, ""},
        {"path in curly single quotes", "<<<FILE: \u2018index.html\u2019>>>" + block, page, ""},
        {"backslashes between folders", "<<<FILE: src\\app.js>>>\nx\n<<<END FILE>>>", {{"src/app.js", "x"}}, ""},
        {"one backtick is refused, not made a name", "<<<FILE: `src/app.js>>>\nx\n<<<END FILE>>>", {}, ""},
        {"two pairs of backticks are refused", "<<<FILE: ``src/app.js``>>>\nx\n<<<END FILE>>>", {}, ""},
        {"a placeholder path is refused", "<<<FILE: <path>>>>\nx\n<<<END FILE>>>", {}, ""},
        {"a quoted path leaving the project is refused", "<<<FILE: \"../x.txt\">>>\nx\n<<<END FILE>>>", {}, ""},
        {"backslashes leaving the project are refused", "<<<FILE: ..\\x.txt>>>\nx\n<<<END FILE>>>", {}, ""},
        {"a path in backticks into .git is refused", "<<<FILE: `.git/hooks/pre-commit`>>>\nx\n<<<END FILE>>>", {}, ""},
        // A fence around the whole content.
        {"fence with a blank before its word", "<<<FILE: index.html>>>\n``` html\n<p>\n```\n<<<END FILE>>>", page, ""},
        {"fence c++", "<<<FILE: m.cpp>>>\n```c++\nint x;\n```\n<<<END FILE>>>", {{"m.cpp", "int x;"}}, ""},
        {"fence vue.js",
         "<<<FILE: App.vue>>>\n```vue.js\n<template/>\n```\n<<<END FILE>>>",
         {{"App.vue", "<template/>"}},
         ""},
        {"fence with a title",
         "<<<FILE: app.js>>>\n```js title=\"app.js\"\nrun();\n```\n<<<END FILE>>>",
         {{"app.js", "run();"}},
         ""},
        {"fence word and a trailing blank", "<<<FILE: index.html>>>\n```html \n<p>\n```\n<<<END FILE>>>", page, ""},
        {"four backticks around Markdown with an example",
         "<<<FILE: README.md>>>\n````markdown\n# App\n```bash\nnpm start\n```\n````\n<<<END FILE>>>",
         {{"README.md", "# App\n```bash\nnpm start\n```"}},
         ""},
        {"three backticks around Markdown with an example",
         "<<<FILE: README.md>>>\n```markdown\n# App\n```bash\nnpm start\n```\nDone\n```\n<<<END FILE>>>",
         {{"README.md", "# App\n```bash\nnpm start\n```\nDone"}},
         ""},
        {"tilde fence", "<<<FILE: index.html>>>\n~~~html\n<p>\n~~~\n<<<END FILE>>>", page, ""},
        {"blank line before the fence", "<<<FILE: index.html>>>\n\n```html\n<p>\n```\n\n<<<END FILE>>>", page, ""},
        {"CRLF fence",
         "<<<FILE: a.html>>>\r\n```html\r\n<p>\r\n</p>\r\n```\r\n<<<END FILE>>>",
         {{"a.html", "<p>\r\n</p>"}},
         ""},
        {"an opening fence never closed", "<<<FILE: index.html>>>\n```html\n<p>\n<<<END FILE>>>", page, ""},
        {"a README opening with its own example",
         "<<<FILE: README.md>>>\n```bash\nnpm start\n```\nThen open the page.\n<<<END FILE>>>",
         {{"README.md", "```bash\nnpm start\n```\nThen open the page."}},
         ""},
        {"a README of two examples",
         "<<<FILE: README.md>>>\n```bash\nnpm i\n```\nand\n```\nnpm start\n```\n<<<END FILE>>>",
         {{"README.md", "```bash\nnpm i\n```\nand\n```\nnpm start\n```"}},
         ""},
        {"a README ending in an example",
         "<<<FILE: README.md>>>\n# T\n```bash\nnpm i\n```\n<<<END FILE>>>",
         {{"README.md", "# T\n```bash\nnpm i\n```"}},
         ""},
        {"inline code on the first line is content",
         "<<<FILE: a.md>>>\n```x``` is code\n```\n<<<END FILE>>>",
         {{"a.md", "```x``` is code\n```"}},
         ""},
        // The markers as models write them.
        {"closing line names the path", "<<<FILE: index.html>>>\n<p>\n<<<END FILE: index.html>>>", page, ""},
        {"closing line indented", "<<<FILE: index.html>>>\n<p>\n    <<<END FILE>>>", page, ""},
        {"closing marker ends the last content line", "<<<FILE: index.html>>>\n<p><<<END FILE>>>\nDone.", page,
         "Done."},
        {"blanks inside the brackets", "<<< FILE: index.html >>>\n<p>\n<<< END FILE >>>", page, ""},
        {"lower case", "<<<file: index.html>>>\n<p>\n<<<end file>>>", page, ""},
        {"full-width colon", "<<<FILE\uFF1Aindex.html>>>" + block, page, ""},
        {"a note after the opening marker", "<<<FILE: index.html>>> (new)" + block + "\nMade it.", page, "Made it."},
        {"lone carriage returns",
         "Made it.\r<<<FILE: index.html>>>\r<p>\r</p>\r<<<END FILE>>>\r",
         {{"index.html", "<p>\r</p>"}},
         "Made it."},
        {"the middle one of three blocks ends on its last line",
         "<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n<<<FILE: b.txt>>>\nB<<<END FILE>>>\n<<<FILE: c.txt>>>\nC\n<<<END FILE>>>",
         {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}},
         ""},
        {"each closing line names its path",
         "<<<FILE: a.txt>>>\nA\n<<<END FILE: a.txt>>>\nand\n<<<FILE: b.txt>>>\nB\n<<<END FILE: b.txt>>>",
         {{"a.txt", "A"}, {"b.txt", "B"}},
         "and"},
        {"a file that explains the format",
         "<<<FILE: docs/format.md>>>\nWrite each file as `<<<FILE: path>>>`, its content and `<<<END FILE>>>`:\n\n"
         "    <<<FILE: path>>>\n    content\n    <<<END FILE>>>\n<<<END FILE>>>",
         {{"docs/format.md", "Write each file as `<<<FILE: path>>>`, its content and `<<<END FILE>>>`:\n\n"
                             "    <<<FILE: path>>>\n    content\n    <<<END FILE>>>"}},
         ""},
        {"an opening line naming no file inside a block is content",
         "<<<FILE: notes.md>>>\nA\n<<<FILE: <name>>>>\nB\n<<<END FILE>>>",
         {{"notes.md", "A\n<<<FILE: <name>>>>\nB"}},
         ""},
        {"loose markers mentioned inside a line stay prose",
         "Use <<<file: x>>> and <<<end file>>> around files.",
         {},
         "Use <<<file: x>>> and <<<end file>>> around files."},
        // Answers in the format keep their reading.
        {"a whole answer wrapped in a fence",
         "```\n<<<FILE: index.html>>>\n<h1>Hi</h1>\n<<<END FILE>>>\n```",
         {{"index.html", "<h1>Hi</h1>"}},
         "```\n\n```"},
        {"fenced block between prose", "Intro\n<<<FILE: index.html>>>\n```html\n<p>\n```\n<<<END FILE>>>\nLast", page,
         "Intro\n\nLast"},
        {"a path with spaces",
         "<<<FILE:  My Docs/read me.md >>>\nhi\n<<<END FILE>>>",
         {{"My Docs/read me.md", "hi"}},
         ""},
        {"a Chinese path", "<<<FILE: 文档/说明.md>>>\n你好\n<<<END FILE>>>", {{"文档/说明.md", "你好"}}, ""},
        {"an empty file", "<<<FILE: e.txt>>>\n\n<<<END FILE>>>", {{"e.txt", ""}}, ""},
        {"a block cut off",
         "<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n<<<FILE: src/app.js>>>\nconst x =",
         {{"a.txt", "A"}},
         "<<<FILE: src/app.js>>>\nconst x =",
         QStringLiteral("src/app.js")},
        {"a lower-case block cut off",
         "<<<file: `src/app.js`>>>\nconst x =",
         {},
         "<<<file: `src/app.js`>>>\nconst x =",
         QStringLiteral("src/app.js")},
        {"a block without a closing line before the next",
         "<<<FILE: a.txt>>>\nA\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>",
         {{"b.txt", "B"}},
         "<<<FILE: a.txt>>>\nA"},
        {"a closing line inside the content ends the block",
         "<<<FILE: a>>>\nx\n<<<END FILE>>>\ny\n<<<END FILE>>>",
         {{"a", "x"}},
         "y\n<<<END FILE>>>"},
        {"an indented closing line inside the content stays content",
         "<<<FILE: a.md>>>\nx\n  <<<END FILE>>>\ny\n<<<END FILE>>>",
         {{"a.md", "x\n  <<<END FILE>>>\ny"}},
         ""},
        {"'..' is refused, the next file written",
         "<<<FILE: ../x.txt>>>\nx\n<<<END FILE>>>\n<<<FILE: ok.txt>>>\ny\n<<<END FILE>>>",
         {{"ok.txt", "y"}},
         ""},
        {".git is refused", "<<<FILE: .git/config>>>\nx\n<<<END FILE>>>", {}, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The project in a folder of its own, so that a write beside it shows too.
        const QString around = makeDir(QStringLiteral("answer%1").arg(++k));
        const QString folder = around + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(folder));
        const ProjectFiles::FileBlocks blocks = ProjectFiles::parseFileBlocks(c.answer);
        QStringList written = ProjectFiles::applyFiles(folder, blocks.files);
        EXPECT_EQ(test::fileMap(folder), c.disk);
        // Nothing else: no folder made for a file that was not written, nothing beside it.
        Disk tree{{"project", "<dir>"}};
        for (const auto& [path, bytes] : c.disk) {
            tree["project/" + path] = bytes;
            for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
                tree["project/" + path.left(slash)] = "<dir>";
        }
        EXPECT_EQ(test::treeMap(around), tree);
        written.sort();
        QStringList onDisk;
        for (const auto& [path, bytes] : c.disk)
            onDisk << path;
        EXPECT_EQ(written, onDisk);
        EXPECT_EQ(blocks.prose, c.prose);
        EXPECT_EQ(blocks.unclosed, c.unclosed);
    }
}

// Answers that stray further from the format, parsed and written into a project that may hold
// files already: examples of the format are text, blocks inside Markdown lists and quotes lose
// the container's prefix, a fence is a wrapper only where it fits the file, a patch never
// replaces the file it changes, and a path is read as meant or refused with the reason told; an
// example that names a file is told as not written.
TEST_F(ApplyFiles, AnswersStrayingFurtherLandAsMeant) {
    using Disk = std::map<QString, QByteArray>;
    using ProjectFiles::Refusal;
    struct Case {
        const char* name;
        Disk before;
        QString answer;
        Disk after;
        QString prose;
        QList<std::pair<QString, Refusal>> notWritten = {};
    };
    const Disk oldApp{{"src/app.js", "old();"}};
    const Disk oldPage{{"index.html", "<h1>Old</h1>"}};
    const QString page = QStringLiteral("\n<p>\n<<<END FILE>>>");
    const QString quoted = QStringLiteral("<<<FILE: src/app.js>>>\nconsole.log(1);\n<<<END FILE>>>");
    const QList<Case> cases = {
        // Openers inside fenced prose or inside the content of a block are text.
        {"a page quoting a whole block",
         oldApp,
         "<<<FILE: docs/format.md>>>\n# Format\n" + quoted + "\nEach file ends so.\n<<<END FILE>>>",
         {{"src/app.js", "old();"}, {"docs/format.md", ("# Format\n" + quoted + "\nEach file ends so.").toUtf8()}},
         ""},
        {"a page quoting a whole block in a fence",
         oldApp,
         "<<<FILE: docs/format.md>>>\nWrite:\n```\n" + quoted + "\n```\n<<<END FILE>>>\nWrote the docs.",
         {{"src/app.js", "old();"}, {"docs/format.md", ("Write:\n```\n" + quoted + "\n```").toUtf8()}},
         "Wrote the docs."},
        {"a page quoting an opening line in a fence",
         oldApp,
         "<<<FILE: docs/start.md>>>\nBegin with\n```\n<<<FILE: src/app.js>>>\n```\n<<<END FILE>>>",
         {{"src/app.js", "old();"}, {"docs/start.md", "Begin with\n```\n<<<FILE: src/app.js>>>\n```"}},
         ""},
        {"a fenced example before the real block",
         {},
         "Each file goes like this:\n```\n<<<FILE: path/to/file.ext>>>\ncontent\n<<<END FILE>>>\n```\nHere it is:\n"
         "<<<FILE: index.html>>>" +
             page,
         {{"index.html", "<p>"}},
         "Each file goes like this:\n```\n<<<FILE: path/to/file.ext>>>\ncontent\n<<<END FILE>>>\n```\nHere it is:"},
        {"a fenced example after the real block",
         {},
         "<<<FILE: index.html>>>" + page + "\nNext time write:\n~~~\n<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n~~~",
         {{"index.html", "<p>"}},
         "Next time write:\n~~~\n<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n~~~",
         {{"a.txt", Refusal::example}}},
        // An example that names a file as a real block would may be one the model meant: it is
        // told, and an existing file of its name is kept.
        {"fenced examples that name files are told, not written",
         {{"about.html", "<p>Old</p>"}},
         "The pages:\n```\n<<<FILE: about.html>>>\n<p>About</p>\n<<<END FILE>>>\n```\n"
         "```js\n<<<FILE: contact.html>>>\n<p>Contact</p>\n<<<END FILE>>>\n```\n<<<FILE: index.html>>>" +
             page,
         {{"about.html", "<p>Old</p>"}, {"index.html", "<p>"}},
         "The pages:\n```\n<<<FILE: about.html>>>\n<p>About</p>\n<<<END FILE>>>\n```\n"
         "```js\n<<<FILE: contact.html>>>\n<p>Contact</p>\n<<<END FILE>>>\n```",
         {{"about.html", Refusal::example}, {"contact.html", Refusal::example}}},
        {"placeholders and paths a block writes are not told",
         {},
         "```\n<<<FILE: filename.ext>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: your-file.js>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: src/yourFile.py>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: docs/FILE_NAME.md>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: src/.../app.js>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: <file>>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: index.html>>>\n<p>Like this</p>\n<<<END FILE>>>\n```\n<<<FILE: index.html>>>" +
             page,
         {{"index.html", "<p>"}},
         "```\n<<<FILE: filename.ext>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: your-file.js>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: src/yourFile.py>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: docs/FILE_NAME.md>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: src/.../app.js>>>\nx\n<<<END FILE>>>\n```\n```\n<<<FILE: <file>>>>\nx\n<<<END FILE>>>\n```\n"
         "```\n<<<FILE: index.html>>>\n<p>Like this</p>\n<<<END FILE>>>\n```"},
        {"a block left open does not end at an example's closing line",
         {},
         "<<<FILE: a.txt>>>\nA\nLike this:\n```\n<<<FILE: path/to/x>>>\nX\n<<<END FILE>>>\n```\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>",
         {{"b.txt", "B"}},
         "<<<FILE: a.txt>>>\nA\nLike this:\n```\n<<<FILE: path/to/x>>>\nX\n<<<END FILE>>>\n```"},
        {"a block in a fence of its file's language beside one outside fences is the answer's own",
         {},
         "```html\n<<<FILE: index.html>>>\n<p>\n<<<END FILE>>>\n```\n<<<FILE: s.css>>>\nb{}\n<<<END FILE>>>",
         {{"index.html", "<p>"}, {"s.css", "b{}"}},
         "```html\n\n```"},
        {"blocks each in a bare fence are the answer's own",
         {},
         "```\n<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\n```\n```\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>\n```",
         {{"a.txt", "A"}, {"b.txt", "B"}},
         "```\n\n```\n```\n\n```"},
        // Blocks inside Markdown structure.
        {"blocks in a numbered list",
         {},
         "1. The page:\n\n   <<<FILE: index.html>>>\n   <main>\n     <h1>Hi</h1>\n   </main>\n   <<<END FILE>>>\n"
         "2. Its style:\n   <<<FILE: style.css>>>\n   ```css\n   h1 {\n     color: red;\n   }\n   ```\n   <<<END FILE>>>",
         {{"index.html", "<main>\n  <h1>Hi</h1>\n</main>"}, {"style.css", "h1 {\n  color: red;\n}"}},
         "1. The page:\n\n\n2. Its style:"},
        {"a block on a list item's own line",
         {},
         "- <<<FILE: a.py>>>\n  def f():\n      return 1\n  <<<END FILE>>>",
         {{"a.py", "def f():\n    return 1"}},
         ""},
        {"a list item indented as far as its closing line",
         {},
         "1. <<<FILE: a.py>>>\n    def f():\n        return 1\n    <<<END FILE>>>",
         {{"a.py", "def f():\n    return 1"}},
         ""},
        {"an indented opening line over lines that are not",
         {},
         "  <<<FILE: a.py>>>\ndef f():\n    return 1\n  <<<END FILE>>>",
         {{"a.py", "def f():\n    return 1"}},
         ""},
        {"a block in a quote",
         {},
         "> <<<FILE: notes.md>>>\n> # Notes\n>\n>  - one\n\n> two\n> <<<END FILE>>>",
         {{"notes.md", "# Notes\n\n - one\n\ntwo"}},
         ""},
        {"a README in its own markdown fence, with blocks inside",
         {},
         "<<<FILE: README.md>>>\n```markdown\n# App\n```\nnpm start\n```\n```\n<<<END FILE>>>",
         {{"README.md", "# App\n```\nnpm start\n```"}},
         ""},
        {"a README ending in a block of its own, in a bare fence",
         {},
         "<<<FILE: README.md>>>\n```\n# App\nRun:\n```\nnpm start\n```\n```\n<<<END FILE>>>",
         {{"README.md", "# App\nRun:\n```\nnpm start\n```"}},
         ""},
        {"a README that is only a bash block keeps it",
         {},
         "<<<FILE: README.md>>>\n```bash\nnpm start\n```\n<<<END FILE>>>",
         {{"README.md", "```bash\nnpm start\n```"}},
         ""},
        {"files other than Markdown lose a fence of any language",
         {},
         "<<<FILE: app.js>>>\n```python\nrun();\n```\n<<<END FILE>>>\n<<<FILE: requirements.txt>>>\n```pip\nflask\n```\n<<<END FILE>>>",
         {{"app.js", "run();"}, {"requirements.txt", "flask"}},
         ""},
        // A patch sent for an existing file.
        {"a unified diff of an existing page",
         oldPage,
         "<<<FILE: index.html>>>\n--- a/index.html\n+++ b/index.html\n@@ -1 +1 @@\n-<h1>Old</h1>\n+<h1>New</h1>\n<<<END FILE>>>\n"
         "<<<FILE: style.css>>>\nh1 { color: red; }\n<<<END FILE>>>",
         {{"index.html", "<h1>Old</h1>"}, {"style.css", "h1 { color: red; }"}},
         "",
         {{"index.html", Refusal::patch}}},
        {"a diff of hunks only, in a diff fence",
         oldPage,
         "<<<FILE: index.html>>>\n```diff\n@@ -1,1 +1,2 @@\n <h1>Old</h1>\n+<p>More</p>\n```\n<<<END FILE>>>",
         oldPage,
         "",
         {{"index.html", Refusal::patch}}},
        {"SEARCH/REPLACE pairs",
         oldApp,
         "<<<FILE: src/app.js>>>\nsrc/app.js\n```js\n<<<<<<< SEARCH\nold();\n=======\nnew();\n>>>>>>> REPLACE\n```\n<<<END FILE>>>",
         oldApp,
         "",
         {{"src/app.js", Refusal::patch}}},
        {"a patch envelope",
         oldApp,
         "<<<FILE: src/app.js>>>\n*** Begin Patch\n*** Update File: src/app.js\n@@\n-old();\n+new();\n*** End Patch\n<<<END FILE>>>",
         oldApp,
         "",
         {{"src/app.js", Refusal::patch}}},
        {"a patch file is a file",
         {{"fix.diff", "old"}},
         "<<<FILE: fix.diff>>>\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n<<<END FILE>>>",
         {{"fix.diff", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b"}},
         ""},
        {"a page that shows a diff is a page",
         oldPage,
         "<<<FILE: index.html>>>\n<pre>\n@@ -1 +1 @@\n-a\n+b\n</pre>\n<<<END FILE>>>",
         {{"index.html", "<pre>\n@@ -1 +1 @@\n-a\n+b\n</pre>"}},
         ""},
        // Paths.
        {"Markdown escapes in the path",
         {},
         "<<<FILE: my\\_app/main\\_page.py>>>\nx = 1\n<<<END FILE>>>",
         {{"my_app/main_page.py", "x = 1"}},
         ""},
        {"invisible characters in the path",
         {},
         QStringLiteral(
             "<<<FILE: \uFEFFindex\u200B.html>>>\n<p>\n<<<END FILE>>>\n<<<FILE: \u200Ecss/a\u2060.css\u200F>>>\na\n<<<END FILE>>>"),
         {{"index.html", "<p>"}, {"css/a.css", "a"}},
         ""},
        {"a description after the path",
         {},
         QStringLiteral(
             "<<<FILE: index.html - the main page>>>\n<p>\n<<<END FILE>>>\n<<<FILE: `style.css` (the colours)>>>\na\n"
             "<<<END FILE>>>\n<<<FILE: Report - final.md>>>\nr\n<<<END FILE>>>"),
         {{"index.html", "<p>"}, {"style.css", "a"}, {"Report - final.md", "r"}},
         ""},
        {"decorative brackets around the path",
         {},
         QStringLiteral("<<<FILE: [index.html]>>>\n<p>\n<<<END FILE>>>\n<<<FILE: 【css/a.css】>>>\na\n<<<END FILE>>>\n"
                        "<<<FILE: **`src/b.js`**>>>\nb\n<<<END FILE>>>"),
         {{"index.html", "<p>"}, {"css/a.css", "a"}, {"src/b.js", "b"}},
         ""},
        {"brackets of the name's own stay",
         {},
         "<<<FILE: app/(shop)/[id]/page.tsx>>>\np\n<<<END FILE>>>\n<<<FILE: (auth)/x/(form)>>>\nf\n<<<END FILE>>>",
         {{"app/(shop)/[id]/page.tsx", "p"}, {"(auth)/x/(form)", "f"}},
         ""},
        {"a folder, a drive letter and a web address are refused",
         {},
         "<<<FILE: css/>>>\na\n<<<END FILE>>>\n<<<FILE: C:/Users/me/site/index.html>>>\nb\n<<<END FILE>>>\n"
         "<<<FILE: C:\\Users\\me\\site\\app.js>>>\nc\n<<<END FILE>>>\n<<<FILE: http://localhost:3000/index.html>>>\nd\n<<<END FILE>>>\n"
         "<<<FILE: ok.txt>>>\ne\n<<<END FILE>>>",
         {{"ok.txt", "e"}},
         "",
         {{"css/", Refusal::folder},
          {"C:/Users/me/site/index.html", Refusal::drive},
          {"C:/Users/me/site/app.js", Refusal::drive},
          {"http://localhost:3000/index.html", Refusal::webAddress}}},
        {"refusals the writer knew already are told too",
         {},
         "<<<FILE: ../x.txt>>>\nx\n<<<END FILE>>>\n<<<FILE: .git/config>>>\ny\n<<<END FILE>>>\n<<<FILE: `a.txt>>>\nz\n<<<END FILE>>>",
         {},
         "",
         {{"../x.txt", Refusal::outside}, {".git/config", Refusal::gitFolder}, {"`a.txt", Refusal::name}}},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = makeDir(QStringLiteral("further%1/project").arg(++k));
        for (const auto& [path, bytes] : c.before) {
            QDir().mkpath(QFileInfo(folder + "/" + path).path());
            ASSERT_TRUE(test::writeFile(folder + "/" + path, bytes));
        }
        const ProjectFiles::FileBlocks blocks = ProjectFiles::parseFileBlocks(c.answer);
        test::LogCapture log;
        const ProjectFiles::WriteReport report = ProjectFiles::applyFileBlocks(folder, blocks);
        EXPECT_EQ(test::fileMap(folder), c.after);
        // Nothing else: no folder made for a file that was not written, nothing beside the project.
        Disk tree{{"project", "<dir>"}};
        for (const auto& [path, bytes] : c.after) {
            tree["project/" + path] = bytes;
            for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
                tree["project/" + path.left(slash)] = "<dir>";
        }
        EXPECT_EQ(test::treeMap(QFileInfo(folder).path()), tree);
        EXPECT_EQ(blocks.prose, c.prose);
        QList<std::pair<QString, Refusal>> refused;
        for (const ProjectFiles::NotWritten& n : report.notWritten)
            refused.push_back({n.path, n.why});
        EXPECT_EQ(refused, c.notWritten);
        // Every file refused is logged; a folder, a drive and an address as "not a plain path". An
        // example was no write to refuse.
        QList<std::pair<QString, Refusal>> skipped;
        for (const auto& n : c.notWritten)
            if (n.second != Refusal::example)
                skipped.push_back(n);
        const auto skips = log.events("files.write.skip");
        EXPECT_EQ(skips.size(), skipped.size());
        for (qsizetype i = 0; i < std::min(skips.size(), skipped.size()); ++i) {
            const Refusal why = skipped[i].second;
            if (why == Refusal::folder || why == Refusal::drive || why == Refusal::webAddress) {
                EXPECT_EQ(skips[i]["reason"].toString(), "not a plain path");
            }
            if (why == Refusal::patch) {
                EXPECT_EQ(skips[i]["reason"].toString(), "patch");
            }
        }
    }
}
