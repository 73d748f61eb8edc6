// The plain parts of an agent turn and of memory upkeep: route choice, the texts a turn ends
// with, checkpoint labels, the live-update spacing, and the cleaning and merging of learned notes.

#include "AgentTurn.h"
#include "LiveUpdate.h"
#include "MemoryUpkeep.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace tv;
using AgentTurn::Route;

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
        SCOPED_TRACE((toString(r.backend) + QLatin1Char('/') + toString(r.method) + (r.project ? " project" : "")).toStdString());
        EXPECT_EQ(AgentTurn::route(r.backend, r.method, r.project), r.route);
        EXPECT_EQ(AgentTurn::writesFileBlocks(r.write, r.backend, r.method), r.fileBlocks);
    }
}

TEST(AgentTurnTexts, PendingAndWrittenTexts) {
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Codex"), true, Lang::en), QStringLiteral("Codex is working…"));
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Claude"), true, Lang::zh), QStringLiteral("Claude 正在处理…"));
    EXPECT_EQ(AgentTurn::pendingText(QStringLiteral("Claude"), false, Lang::en), QString());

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
        {QString(), {QStringLiteral("app/__init__.py"), QStringLiteral("my_app_2.py"), QStringLiteral("_layout.tsx"), QStringLiteral("notes~1.md")},
         Lang::en, QStringLiteral("(done)\n\n📄 Wrote 4 file(s): app/\\_\\_init\\_\\_.py, my_app_2.py, \\_layout.tsx, notes\\~1.md")},
        {QStringLiteral("Only words"), {}, Lang::en,
         QStringLiteral("Only words\n\n(No file blocks parsed — ask the executor to use the <<<FILE>>> format.)")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AgentTurn::writtenAnswer(r.prose, r.paths, r.lang), r.expected);
}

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

// A cut-off answer's unfinished block leaves the prose from its opener on, however the opener
// stands: at a line's start, after words or a list marker, in another case, naming the path
// with "\\".
TEST(AgentTurnTexts, UnclosedBlockLeavesTheProse) {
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
    live.restart();
    now += 4999;
    EXPECT_FALSE(live.due());
    now += 1;
    EXPECT_TRUE(live.due());
    EXPECT_FALSE(live.due());
}

TEST(MemoryUpkeep, SmallModelPerBackend) {
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::claude), QStringLiteral("claude-haiku-4-5"));
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::codex), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(MemoryUpkeep::smallModel(Backend::deepseek), QStringLiteral("deepseek-v4-flash"));
}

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
        {"short lines dropped, order kept", QStringLiteral("- ab\n- abc\n\n  \n- 无\n- Tailwind v4"),
         {QStringLiteral("abc"), QStringLiteral("Tailwind v4")}},
        {"digits inside kept", QStringLiteral("- port 5173 is used"), {QStringLiteral("port 5173 is used")}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MemoryUpkeep::learnedItems(r.answer), r.items);
    }
}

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
