// The plain parts of an agent turn and of memory upkeep: route choice, the texts a turn ends
// with, checkpoint labels, the live-update spacing, and the cleaning and merging of learned notes.

#include "AgentTurn.h"
#include "LiveUpdate.h"
#include "MemoryUpkeep.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace tv;
using AgentTurn::Route;

// With the app method and an open project, a pane uses its own tool. With no project, the key
// method or DeepSeek, the request goes through the API.
TEST(AgentTurnRoute, KeyDeepSeekOrNoProjectGoThroughTheApi) {
    struct Row {
        Backend backend;
        ConnectMethod method;
        bool project;
        Route route;
        bool write, fileBlocks;
    };
    const Row rows[] = {
        {Backend::claude, ConnectMethod::app, true, Route::claudeCode, true, false},
        {Backend::codex, ConnectMethod::app, true, Route::codex, true, false},
        {Backend::claude, ConnectMethod::app, false, Route::api, true, false}, // no folder for the tool
        {Backend::claude, ConnectMethod::key, true, Route::api, true, true},
        {Backend::codex, ConnectMethod::key, true, Route::api, false, false},
        {Backend::deepseek, ConnectMethod::app, true, Route::api, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE((toString(r.backend) + QLatin1Char('/') + toString(r.method) + (r.project ? " project" : ""))
                         .toStdString());
        // In these rows, file blocks are written only when writing is allowed and the pane uses a
        // key or DeepSeek. The no-project claude row routes to the API but still gets false,
        // because writesFileBlocks is not given the project.
        EXPECT_EQ(AgentTurn::route(r.backend, r.method, r.project), r.route);
        EXPECT_EQ(AgentTurn::writesFileBlocks(r.write, r.backend, r.method), r.fileBlocks);
    }
}

TEST(AgentTurnTexts, PendingAndWrittenTexts) {
    // A pending turn shows the agent name with a language-specific working text. A turn that is
    // not pending gets an empty string.
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Codex"), true, Lang::en), QStringLiteral("Codex is working…"));
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Claude"), true, Lang::zh), QStringLiteral("Claude 正在处理…"));
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Claude"), false, Lang::en), QString());

    // writtenAnswer uses the prose, or a language-specific placeholder when the prose is empty,
    // then a blank line and the file count and paths joined by the language's separator. With no
    // paths, a hint about the <<<FILE>>> format follows instead.
    const QStringList two{QStringLiteral("index.html"), QStringLiteral("css/a.css")};
    struct Row {
        QString prose;
        QStringList paths;
        Lang lang;
        QString expected;
    };
    const Row rows[] = {
        {QStringLiteral("做好了"), two, Lang::zh, QStringLiteral("做好了\n\n📄 已写入 2 个文件：index.html、css/a.css")},
        {QString(), two, Lang::en, QStringLiteral("(done)\n\n📄 Wrote 2 file(s): index.html, css/a.css")},
        {QString(), {}, Lang::zh, QStringLiteral("（已处理）\n\n（未解析到文件块——请让执行方按 <<<FILE>>> 格式输出）")},
        // What the message's Markdown would read as emphasis is escaped; underscores inside words never are.
        {QString(),
         {QStringLiteral("app/__init__.py"), QStringLiteral("my_app_2.py"), QStringLiteral("_layout.tsx"),
          QStringLiteral("notes~1.md")},
         Lang::en,
         QStringLiteral(
             "(done)\n\n📄 Wrote 4 file(s): app/\\_\\_init\\_\\_.py, my_app_2.py, \\_layout.tsx, notes\\~1.md")},
        {QStringLiteral("Only words"),
         {},
         Lang::en,
         QStringLiteral("Only words\n\n(No file blocks parsed — ask the executor to use the <<<FILE>>> format.)")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AgentTurn::writtenAnswer(r.prose, r.paths, r.lang), r.expected);

    // Files that were not written are named with why, after the written ones; without any written,
    // the hint that no block was parsed would be wrong.
    using ProjectFiles::Refusal;
    // The refusal paths include a folder, a patch and a drive path. In a_b_.js only the underscore
    // before the dot is escaped.
    const QList<ProjectFiles::NotWritten> refused{{QStringLiteral("css/"), Refusal::folder},
                                                  {QStringLiteral("index.html"), Refusal::patch},
                                                  {QStringLiteral("C:/Users/me/a_b_.js"), Refusal::drive}};
    const struct {
        QStringList paths;
        QList<ProjectFiles::NotWritten> notWritten;
        Lang lang;
        QString expected;
    } told[] = {
        {{QStringLiteral("ok.txt")},
         refused,
         Lang::en,
         QStringLiteral(
             "Done\n\n📄 Wrote 1 file(s): ok.txt\n⚠️ Not written: css/ — the path names a folder, not a file.\n"
             "⚠️ Not written: index.html — the model sent a change in another format (a patch) instead of the whole "
             "file, so the file was left as it was.\n⚠️ Not written: C:/Users/me/a_b\\_.js — the path is on a "
             "computer's drive, not inside the project.")},
        {{},
         refused,
         Lang::zh,
         QStringLiteral(
             "Done\n\n⚠️ 未写入 css/：这个路径指的是文件夹，不是文件。\n⚠️ 未写入 index.html：模型发来的是另一种格式的改动"
             "（补丁），不是完整的文件，文件保持原样。\n⚠️ 未写入 C:/Users/me/a_b\\_.js：这是某台电脑磁盘上的路径，不是项目里的路径。")},
        {{},
         {{QStringLiteral("http://x/a.html"), Refusal::webAddress}},
         Lang::en,
         QStringLiteral(
             "Done\n\n⚠️ Not written: http://x/a.html — it is a web address, not a path inside the project.")},
        {{},
         {{QStringLiteral("http://x/a.html"), Refusal::webAddress}},
         Lang::zh,
         QStringLiteral("Done\n\n⚠️ 未写入 http://x/a.html：这是网址，不是项目里的路径。")},
        {{QStringLiteral("index.html")},
         {{QStringLiteral("about.html"), Refusal::example}},
         Lang::en,
         QStringLiteral(
             "Done\n\n📄 Wrote 1 file(s): index.html\n⚠️ Not written: about.html — it stood in a code fence as an "
             "example of the format, so it was taken as text.")},
        {{QStringLiteral("index.html")},
         {{QStringLiteral("about.html"), Refusal::example}},
         Lang::zh,
         QStringLiteral(
             "Done\n\n📄 已写入 1 个文件：index.html\n⚠️ 未写入 about.html：它放在代码块里，被当作格式示例，所以按文字处理。")},
    };
    for (const auto& r : told)
        EXPECT_EQ(AgentTurn::writtenAnswer(QStringLiteral("Done"), r.paths, r.notWritten, r.lang), r.expected);
}

// The label is the first line that is not empty, with emoji removed and trimmed, and cut to 48
// code points. When nothing is left, a language-specific default is used.
TEST(AgentTurnTexts, CheckpointLabelTakesTheFirstLine) {
    const QString sixty = QString(QStringLiteral("界")).repeated(60);
    // An astral emoji that would be cut in half by a count of UTF-16 units.
    const QString astral = QString(QStringLiteral("a")).repeated(47) + QStringLiteral("🚀🚀");
    struct Row {
        const char* name;
        QString text;
        Lang lang;
        QString label;
    };
    const Row rows[] = {
        {"emoji removed", QStringLiteral("📄 Add navbar\nmore"), Lang::en, QStringLiteral("Add navbar")},
        {"empty lines skipped", QStringLiteral("\n\nfirst words\nsecond"), Lang::en, QStringLiteral("first words")},
        {"blank line counts as a line", QStringLiteral("\n\n  \nwords"), Lang::en, QStringLiteral("A change")},
        {"nothing left", QStringLiteral("📄"), Lang::zh, QStringLiteral("一次改动")},
        {"empty text", QString(), Lang::zh, QStringLiteral("一次改动")},
        {"cut to 48", sixty, Lang::zh, QString(QStringLiteral("界")).repeated(48)},
        {"astral not split", astral, Lang::en, QString(QStringLiteral("a")).repeated(47) + QStringLiteral("🚀")},
        {"file block line", QStringLiteral("<<<FILE: src/components/navigation/very/deep/NavigationBar.tsx>>>\nx"),
         Lang::en, QStringLiteral("<<<FILE: src/components/navigation/very/deep/Nav")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AgentTurn::checkpointLabel(r.text, r.lang), r.label);
    }
}

// What a pane's conversation keeps of an exchange: the words, and the names of the files carried.
TEST(AgentTurnKept, WordsStayAndFilesAreNamedOnce) {
    struct Row {
        const char* name;
        QString answer;
        Lang lang;
        QString kept;
    };
    // A closed block is dropped from the kept answer, and its path is named once in a trailing
    // note, in first-seen order. Bare <<< without FILE is ordinary text.
    const QString block = QStringLiteral("<<<FILE: index.html>>>\n<h1>Shop</h1>\n<<<END FILE>>>\n");
    const Row rows[] = {
        {"no block", QStringLiteral("The plan:\n1. Use <<< as a marker"), Lang::en,
         QStringLiteral("The plan:\n1. Use <<< as a marker")},
        {"blocks and prose", block + QStringLiteral("<<<FILE: app.js>>>\nrun();\n<<<END FILE>>>\nMade the page."),
         Lang::en,
         QStringLiteral(
             "Made the page.\n\n(This answer wrote out these files in full; left out of this record: index.html, app.js)")},
        {"a file twice, no prose", block + block, Lang::zh,
         QStringLiteral("（此回答写出了这些文件的完整内容，记录中从略：index.html）")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(AgentTurn::keptAnswer(r.answer, r.lang), r.kept);
    }

    const QString diff = QStringLiteral("### 修改: index.html\n```\n<h1>Shop</h1>\n```");
    const QString prompt = QStringLiteral("Goal: a shop\n\n") + diff + QStringLiteral("\n\nReview it.");
    // keptPrompt replaces the attached diff inside the prompt with a note naming the files. If the
    // prompt does not contain that diff, it is returned unchanged.
    EXPECT_EQ(
        AgentTurn::keptPrompt(prompt, diff, {QStringLiteral("index.html")}, Lang::en),
        QStringLiteral(
            "Goal: a shop\n\n(These files were attached here in full; left out of this record: index.html)\n\nReview it."));
    // A prompt that does not hold what it is said to carry is kept as it is.
    EXPECT_EQ(AgentTurn::keptPrompt(QStringLiteral("Review it."), diff, {QStringLiteral("index.html")}, Lang::en),
              QStringLiteral("Review it."));

    ProjectFiles::SignatureMap before{{QStringLiteral("a.html"), QStringLiteral("1:1")},
                                      {QStringLiteral("b.js"), QStringLiteral("1:1")},
                                      {QStringLiteral("gone.css"), QStringLiteral("1:1")}};
    ProjectFiles::SignatureMap now{{QStringLiteral("a.html"), QStringLiteral("2:1")},
                                   {QStringLiteral("b.js"), QStringLiteral("1:1")},
                                   {QStringLiteral("new.txt"), QStringLiteral("1:1")}};
    // Paths whose signature changed or that are new come first, in the order of the new map. Paths
    // that disappeared follow them.
    EXPECT_EQ(AgentTurn::changedPaths(before, now),
              (QStringList{QStringLiteral("a.html"), QStringLiteral("new.txt"), QStringLiteral("gone.css")}));
}

// A cut-off answer's unfinished block leaves the prose from its opener on, however the opener
// stands: at a line's start, after words or a list marker, in another case, naming the path
// with "\\".
TEST(AgentTurnTexts, UnclosedBlockLeavesTheProse) {
    // Each case gives the prose and the path of the block left open. The result is the prose
    // before that block's opener, trimmed.
    struct Case {
        QString prose;
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {"Made it.\n\n<<<FILE: app.js>>>\nconst x =", "app.js", "Made it."},
        {"<<<FILE: page.html>>>\n<h1>", "page.html", ""},
        {"Next: <<<file: src\\main.py>>>\nimport", "src/main.py", "Next:"},
        {"Here.\n1. <<<FILE: a.txt>>>\nA", "a.txt", "Here.\n1."},
        {"Format: <<<FILE: path>>> then <<<END FILE>>>.\nNow:\n<<<FILE: b.txt>>>\nB", "b.txt",
         "Format: <<<FILE: path>>> then <<<END FILE>>>.\nNow:"},
        {"No block here.", "x.txt", "No block here."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentTurn::withoutUnclosedBlock(c.prose, c.path), c.expected) << c.prose.toStdString();
}

// due() is true once 5000 ms have passed since the start or the last true result, and that true
// result restarts the count. Starting at 1000, the check at second 5 (6000) fires, then the one at
// second 10 (11000).
TEST(LiveUpdateSpacing, RepostsAtMostEveryFiveSeconds) {
    qint64 now = 1000;
    LiveUpdate live([&now] { return now; });
    QList<qint64> reposts;
    // A delta every second for 12 seconds.
    for (int s = 1; s <= 12; ++s) {
        now = 1000 + s * 1000;
        if (live.due())
            reposts << s;
    }
    EXPECT_EQ(reposts, (QList<qint64>{5, 10}));

    // Restarting moves the start of the spacing.
    now = 100000;
    // After restart at 100000, 104999 is not due and 105000 is. The second call at the same time
    // is false, because the first call reset the count.
    live.restart();
    now += 4999;
    EXPECT_FALSE(live.due());
    now += 1;
    EXPECT_TRUE(live.due());
    EXPECT_FALSE(live.due());
}

// Memory upkeep uses one fixed small model for each backend.
TEST(MemoryUpkeep, SmallModelPerBackend) {
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::claude), QStringLiteral("claude-haiku-4-5"));
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::codex), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::deepseek), QStringLiteral("deepseek-v4-flash"));
}

// learnedItems strips list marks, including dashes, bullets, asterisks, numbers followed by ., 、
// or ), and full-width digits and spaces. It drops blank lines and lines shorter than three
// characters, such as "ab", and keeps the order. An answer of 无 gives no items.
TEST(MemoryUpkeep, ExtractionAnswerBecomesCleanItems) {
    struct Row {
        const char* name;
        QString answer;
        QStringList items;
    };
    const Row rows[] = {
        {"nothing", QStringLiteral("无"), {}},
        {"marks removed",
         QStringLiteral("- 用户喜欢蓝色\n• 用 Vite\n1. 不要用 jQuery\n2、缩进两格\n3) 中文注释\n* 星号项"),
         {QStringLiteral("用户喜欢蓝色"), QStringLiteral("用 Vite"), QStringLiteral("不要用 jQuery"),
          QStringLiteral("缩进两格"), QStringLiteral("中文注释"), QStringLiteral("星号项")}},
        {"full-width digits and spaces", QStringLiteral("１　全角编号"), {QStringLiteral("全角编号")}},
        {"short lines dropped, order kept",
         QStringLiteral("- ab\n- abc\n\n  \n- 无\n- Tailwind v4"),
         {QStringLiteral("abc"), QStringLiteral("Tailwind v4")}},
        {"digits inside kept", QStringLiteral("- port 5173 is used"), {QStringLiteral("port 5173 is used")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MemoryUpkeep::learnedItems(r.answer), r.items);
    }
}

// read is what the tidy step read, current is the file as it is now, and tidied is the tidy
// result. Lines added after the read lines are kept after the tidied text. If the file no longer
// begins with the read lines, because it was replaced or emptied, only the tidied text is stored.
TEST(MemoryUpkeep, TidyKeepsItemsAppendedMeanwhile) {
    const QString read = QStringLiteral("- a fact\n- a fact\n\n");
    const QString tidied = QStringLiteral("- a fact");
    struct Row {
        const char* name;
        QString current;
        QString stored;
    };
    const Row rows[] = {
        {"unchanged", read, tidied},
        {"one append", QStringLiteral("- a fact\n- a fact\n- new one\n"), QStringLiteral("- a fact\n- new one\n")},
        {"two appends", QStringLiteral("- a fact\n- a fact\n- new one\n- and two\n- three\n"),
         QStringLiteral("- a fact\n- new one\n- and two\n- three\n")},
        {"replaced by the user", QStringLiteral("- something else\n"), tidied},
        {"emptied", QString(), tidied},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MemoryUpkeep::mergeTidied(read, r.current, tidied), r.stored);
    }
}
