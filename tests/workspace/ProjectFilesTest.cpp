#include "LogCapture.h"
#include "QtPrinters.h"
#include "ProjectFiles.h"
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
        {"path with white space inside", "<<<FILE:  My Docs/read me.md\t>>>\nhi\n<<<END FILE>>>", {{"My Docs/read me.md", "hi"}}, ""},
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
        {"fence with c++ stays, and so does its closing fence",
         "<<<FILE: m.cpp>>>\n```c++\nint x;\n```\n<<<END FILE>>>",
         {{"m.cpp", "```c++\nint x;\n```"}},
         ""},
        {"README ending in a code block keeps its closing fence",
         "<<<FILE: README.md>>>\n# T\n```bash\nnpm i\n```\n<<<END FILE>>>",
         {{"README.md", "# T\n```bash\nnpm i\n```"}},
         ""},
        {"tsx fence, closing fence followed by blanks and line breaks",
         "<<<FILE: a.tsx>>>\n```tsx\nconst a = 1;\n```  \n\n<<<END FILE>>>",
         {{"a.tsx", "const a = 1;"}},
         ""},
        {"fences inside the content stay",
         "<<<FILE: n.md>>>\n```md\na\n```\nmid\n```js\nb\n```\n<<<END FILE>>>",
         {{"n.md", "a\n```\nmid\n```js\nb"}},
         ""},
        {"trailing spaces inside content stay", "<<<FILE: t>>>\na  \n  b\t\n<<<END FILE>>>", {{"t", "a  \n  b\t"}}, ""},
        {"markers inside lines",
         "see <<<FILE: a>>>\nx\n<<<END FILE>>> done",
         {{"a", "x"}},
         "see  done"},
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
        std::optional<QString> listed;    // the path the result lists, when written
        QString writtenAt;                // where it lands in the project
        QString skipReason;               // when refused
        bool error = false;               // when the write fails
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
    EXPECT_EQ(reasons, (QStringList{"linkdir/evil.txt=symlink", "index.html=symlink", "up/project/../secret.txt=symlink",
                                    "up/new/file.txt=symlink"}));
}

TEST_F(ApplyFiles, FailedWritesLeaveNoTraceAndOthersGoOn) {
    QDir().mkpath(project + "/dir/inner");
    ASSERT_TRUE(test::writeFile(project + "/plain", "p"));
    test::LogCapture log;
    const QStringList written = ProjectFiles::applyFiles(project, {{"dir", "x"},
                                                                   {"dir/inner", "x"},
                                                                   {"plain/x.txt", "x"},
                                                                   {"same.txt", "first"},
                                                                   {"same.txt", "second"}});
    EXPECT_EQ(written, (QStringList{"same.txt", "same.txt"}));
    EXPECT_EQ(log.events("files.write.error").size(), 3);
    EXPECT_EQ(test::treeMap(project),
              (std::map<QString, QByteArray>{{"dir", "<dir>"}, {"dir/inner", "<dir>"}, {"plain", "p"}, {"same.txt", "second"}}));
}

TEST_F(ApplyFiles, ReplacingKeepsTheFileModeAndWritesUtf8) {
    ASSERT_TRUE(test::writeFile(project + "/run.sh", "old"));
    QFile::setPermissions(project + "/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QStringList written = ProjectFiles::applyFiles(project, {{"run.sh", "echo 你好"}});
    EXPECT_EQ(written, QStringList{"run.sh"});
    EXPECT_EQ(test::readFile(project + "/run.sh"), QString("echo 你好").toUtf8());
    EXPECT_TRUE(QFileInfo(project + "/run.sh").permissions() & QFile::ExeOwner);
}
