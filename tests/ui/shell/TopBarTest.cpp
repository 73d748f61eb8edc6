// The top bar: the project label and its tooltip, a long name cut off on one line, the mode
// switch and the language button.

#include "AppController.h"
#include "ControllerProbe.h"
#include "ProjectButton.h"
#include "QtPrinters.h"
#include "SegmentedControl.h"
#include "SettingsStore.h"
#include "TopBarView.h"
#include "UiFixture.h"

#include <QPushButton>
#include <QToolButton>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {
class TopBarTest : public UiFixture {};
} // namespace

TEST_F(TopBarTest, ProjectLabelAndTooltipWithAndWithoutAProject) {
    RootView& r = root();
    auto* button = find<ProjectButton>(&r, QStringLiteral("topbar.project"));
    struct Case {
        Lang lang;
        const char* label;
        const char* tip;
    };
    for (const Case c : {Case{Lang::zh, "选择项目文件夹", "尚未选择项目"},
                         Case{Lang::en, "Choose project folder", "No project selected"}}) {
        setLanguage(c.lang);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tip));
    }
    const QString folder = makeDir(QStringLiteral("my-site"));
    desktop.folderAnswer = folder;
    click(button);
    ASSERT_TRUE(waitFor([&] { return button->text() == QStringLiteral("my-site"); }));
    EXPECT_EQ(button->toolTip(), QFileInfo(folder).canonicalFilePath());
}

TEST_F(TopBarTest, ControlCharactersInTheFolderNameShowAsMarks) {
    const QString folder = makeDir(QStringLiteral("evil\u202Eetis"));
    desktop.folderAnswer = folder;
    RootView& r = root();
    auto* button = find<ProjectButton>(&r, QStringLiteral("topbar.project"));
    click(button);
    ASSERT_TRUE(waitFor([&] { return app().project().cwd.has_value(); }));
    EXPECT_EQ(button->text(), QStringLiteral("evil<U+202E>etis"));
    EXPECT_EQ(button->toolTip(),
              QFileInfo(folder).canonicalFilePath().replace(QChar(0x202E), QStringLiteral("<U+202E>")));
}

TEST_F(TopBarTest, ALongProjectNameStaysOnOneLineAndIsCutOff) {
    const QString name = QString(200, QLatin1Char('n'));
    const QString folder = makeDir(name);
    desktop.folderAnswer = folder;
    RootView& r = root();
    host().resize(1040, 640);
    auto* button = find<ProjectButton>(&r, QStringLiteral("topbar.project"));
    click(button);
    ASSERT_TRUE(waitFor([&] { return button->text() == name; }));
    settle();
    EXPECT_EQ(r.topBar()->height(), 44);
    EXPECT_TRUE(button->shownText().endsWith(QStringLiteral("…")));
    EXPECT_LT(button->width(), 1040 - 152);
    EXPECT_LE(host().width(), 1040) << "the name must not widen the window";
}

TEST_F(TopBarTest, ModeSwitchSetsTheModeAndLeavesRunningWorkAlone) {
    RootView& r = root();
    auto* collab = find<QToolButton>(&r, QStringLiteral("topbar.mode.collab"));
    auto* solo = find<QToolButton>(&r, QStringLiteral("topbar.mode.solo"));
    EXPECT_TRUE(solo->isChecked());
    probe().setActivity(AgentKind::claude, QStringLiteral("Thinking"));
    QSignalSpy modes(&app(), &AppController::modeChanged);
    click(collab);
    EXPECT_EQ(app().mode(), Mode::collab);
    EXPECT_TRUE(app().busy().claude) << "choosing Collab does not stop the turn";
    click(collab);
    EXPECT_EQ(modes.count(), 1) << "the selected mode again changes nothing";
    app().setMode(Mode::solo); // set elsewhere (a resumed conversation)
    EXPECT_TRUE(solo->isChecked());
    EXPECT_FALSE(collab->isChecked());
}

TEST_F(TopBarTest, LanguageButtonNamesTheOtherLanguageAndSwitches) {
    RootView& r = root();
    auto* lang = find<QPushButton>(&r, QStringLiteral("topbar.lang"));
    EXPECT_EQ(lang->text(), QStringLiteral("EN"));
    EXPECT_EQ(lang->toolTip(), QStringLiteral("切换到 English"));
    click(lang);
    EXPECT_EQ(app().settings().language, Lang::en);
    EXPECT_EQ(lang->text(), QStringLiteral("中"));
    EXPECT_EQ(lang->toolTip(), QStringLiteral("Switch to 中文"));
    EXPECT_EQ(find<QToolButton>(&r, QStringLiteral("topbar.mode.solo"))->text(), QStringLiteral("Solo"));
    // Saved: a settings store that loads the file again reads English.
    settings->flush();
    SettingsStore reloaded([](const QString&, Backend, std::function<void(bool)> done) { done(true); },
                           std::chrono::milliseconds(20));
    EXPECT_EQ(reloaded.settings().language, Lang::en);
}
