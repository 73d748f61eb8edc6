// The root view: each sidebar row opens its page, built anew on every visit (the chat page once,
// kept while other pages are shown); the row follows
// switches made elsewhere; the tour covers the window while "hasOnboarded" is false; the language
// switch re-translates in place.

#include "OnboardingView.h"
#include "SidebarRow.h"
#include "SidebarView.h"
#include "UiFixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {
class RoutingTest : public UiFixture {};

QString rowName(MainView v) { return QStringLiteral("sidebar.") + mainViewKey(v); }
} // namespace

TEST_F(RoutingTest, EachRowOpensItsPageAndRebuildsItOnEveryVisit) {
    RootView& r = root();
    EXPECT_EQ(r.view(), MainView::start);
    EXPECT_EQ(r.page()->objectName(), QStringLiteral("page.start"));
    QList<MainView> order = allMainViews();
    order.move(0, order.size() - 1); // start comes last: it is shown already
    for (MainView v : order) {
        QPointer<QWidget> before = r.page();
        const bool leftChat = before && before->objectName() == QStringLiteral("page.chat");
        click(find<QPushButton>(&r, rowName(v)));
        EXPECT_EQ(r.view(), v);
        EXPECT_EQ(r.page()->objectName(), QStringLiteral("page.") + mainViewKey(v));
        EXPECT_NE(r.page(), before.data()) << mainViewKey(v).toStdString();
        settle();
        if (leftChat)
            EXPECT_TRUE(before && before->isHidden()) << "the chat page left is kept, hidden";
        else
            EXPECT_TRUE(before.isNull()) << "the page left is deleted";
    }
    // Back to a page seen before: a new page object, except the chat page, which is the same.
    click(find<QPushButton>(&r, rowName(MainView::memory)));
    QPointer<QWidget> memory = r.page();
    click(find<QPushButton>(&r, rowName(MainView::chat)));
    QPointer<QWidget> chat = r.page();
    click(find<QPushButton>(&r, rowName(MainView::history)));
    click(find<QPushButton>(&r, rowName(MainView::memory)));
    settle();
    EXPECT_TRUE(memory.isNull());
    EXPECT_NE(r.page(), memory.data());
    click(find<QPushButton>(&r, rowName(MainView::chat)));
    settle();
    EXPECT_EQ(r.page(), chat.data());
    EXPECT_TRUE(chat->isVisible());
    // Only the page shown takes the room: the kept page, hidden, lays out nothing beside it.
    click(find<QPushButton>(&r, rowName(MainView::history)));
    settle();
    EXPECT_EQ(r.page()->height(), r.pageScroll()->viewport()->height());
}

TEST_F(RoutingTest, ClickingTheActiveRowChangesNothing) {
    RootView& r = root();
    click(find<QPushButton>(&r, rowName(MainView::memory)));
    QPointer<QWidget> page = r.page();
    click(find<QPushButton>(&r, rowName(MainView::memory)));
    settle();
    EXPECT_EQ(r.page(), page.data());
}

TEST_F(RoutingTest, TheActiveRowFollowsASwitchMadeElsewhere) {
    RootView& r = root();
    r.setView(MainView::chat); // as the start page does after a build starts
    EXPECT_EQ(r.sidebar()->view(), MainView::chat);
    EXPECT_EQ(r.page()->objectName(), QStringLiteral("page.chat"));
}

TEST_F(RoutingTest, NewProjectAsksForAFolderAndKeepsThePage) {
    RootView& r = root();
    click(find<QPushButton>(&r, rowName(MainView::history)));
    desktop.folderAnswer = std::nullopt; // cancelled
    click(find<QPushButton>(&r, QStringLiteral("sidebar.newProject")));
    EXPECT_EQ(desktop.folderPrompts, QStringList{QStringLiteral("选择项目")});
    EXPECT_FALSE(app().project().cwd.has_value());
    const QString folder = makeDir(QStringLiteral("site"));
    desktop.folderAnswer = folder;
    click(find<QPushButton>(&r, QStringLiteral("sidebar.newProject")));
    EXPECT_TRUE(waitFor([&] { return app().project().name == QStringLiteral("site"); }));
    EXPECT_EQ(r.view(), MainView::history);
}

TEST_F(RoutingTest, RowTitlesFollowTheLanguageInPlace) {
    RootView& r = root();
    click(find<QPushButton>(&r, rowName(MainView::run)));
    QPointer<QWidget> page = r.page();
    struct Row {
        const char* name;
        const char* zh;
        const char* en;
    };
    const Row rows[] = {{"sidebar.newProject", "新建项目", "New Project"},
                        {"sidebar.start", "开始", "Start"},
                        {"sidebar.chat", "对话", "Chat"},
                        {"sidebar.changes", "改动", "Changes"},
                        {"sidebar.history", "历史", "History"},
                        {"sidebar.memory", "记忆", "Memory"},
                        {"sidebar.run", "运行", "Run"},
                        {"sidebar.share", "分享", "Share"},
                        {"sidebar.settings", "设置", "Settings"}};
    for (Lang lang : {Lang::zh, Lang::en, Lang::zh}) {
        setLanguage(lang);
        for (const Row& row : rows) {
            auto* button = find<QPushButton>(&r, QString::fromLatin1(row.name));
            EXPECT_EQ(button->text(), QString::fromUtf8(lang == Lang::zh ? row.zh : row.en));
            // The row's size is its new title's, as a row made with that title measures it.
            if (auto* navigation = qobject_cast<SidebarRow*>(button)) {
                SidebarRow fresh;
                fresh.setText(button->text());
                EXPECT_EQ(navigation->sizeHint(), fresh.sizeHint()) << row.name;
            }
        }
        EXPECT_EQ(find<QLabel>(&r, QStringLiteral("sidebar.brand"))->text(), QStringLiteral("Tessarvelon"));
    }
    settle();
    EXPECT_EQ(r.page(), page.data()) << "a language switch keeps the page";
}

TEST_F(RoutingTest, TheTourCoversTheWindowUntilFinishedAndComesBackOnReplay) {
    setHasOnboarded(false);
    RootView& r = root();
    ASSERT_NE(r.tour(), nullptr);
    EXPECT_EQ(r.tour()->geometry(), r.rect());
    // A click on the backdrop over a sidebar row reaches nothing behind it; keys neither.
    auto* history = findAny<QPushButton>(&r, rowName(MainView::history));
    QTest::mouseClick(r.tour(), Qt::LeftButton, Qt::NoModifier, history->mapTo(&r, history->rect().center()));
    QTest::mouseClick(history, Qt::LeftButton);
    history->setFocus();
    QTest::keyClick(history, Qt::Key_Space);
    EXPECT_EQ(r.view(), MainView::start);
    click(find<QPushButton>(r.tour(), QStringLiteral("tour.left"))); // Skip
    EXPECT_TRUE(prefs().hasOnboarded());
    EXPECT_EQ(r.tour(), nullptr);
    EXPECT_TRUE(QSettings().value(QStringLiteral("hasOnboarded")).toBool());
    click(find<QPushButton>(&r, rowName(MainView::history)));
    EXPECT_EQ(r.view(), MainView::history);
    // The settings page's replay clears the flag: the tour returns over the current page.
    prefs().setHasOnboarded(false);
    ASSERT_NE(r.tour(), nullptr);
    EXPECT_EQ(r.tour()->step(), 0);
    EXPECT_EQ(r.view(), MainView::history);
}

TEST_F(RoutingTest, ThemeSettingChangesTheWholeWindowAtOnce) {
    RootView& r = root();
    setTheme(ThemeMode::dark);
    EXPECT_TRUE(Theme::of(&r).dark);
    EXPECT_EQ(host().palette().color(QPalette::Window), Theme::darkTheme().windowBackground);
    setTheme(ThemeMode::light);
    EXPECT_FALSE(Theme::of(&r).dark);
}

TEST_F(RoutingTest, StartupLoadsAMissingOrCorruptUsageFileAsZeroWithoutRewritingIt) {
    ASSERT_TRUE(writeFile(appData() + QStringLiteral("/usage.json"), "{ not json"));
    RootView& r = root();
    EXPECT_TRUE(r.startedUp());
    EXPECT_TRUE(waitFor([&] { return !app().modelOptions(AgentKind::claude).isEmpty(); }));
    EXPECT_EQ(find<QWidget>(&r, QStringLiteral("topbar.cost"))->property("text").toString(), QStringLiteral("≈$0.000"));
}
