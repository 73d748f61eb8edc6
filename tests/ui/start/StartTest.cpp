// The start page: the goal handed over trimmed, the folder hint, the template cards in both
// languages and the grid's columns.

#include "AdaptiveGrid.h"
#include "AutoGrowTextEdit.h"
#include "CardButton.h"
#include "ChatUiFixture.h"
#include "InkLabel.h"
#include "Pixels.h"
#include "StartView.h"
#include "TemplateLibrary.h"

#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <algorithm>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class StartTest : public ChatUiFixture {
protected:
    StartView* page(QSize size = QSize(900, 800)) {
        view = show(new StartView(app(), *ui, [this] { ++started; }), size);
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window never became active";
        return view;
    }
    void TearDown() override {
        probe().tasks().cancelAll();
        waitFor([&] { return probe().tasks().live() == 0; });
        ChatUiFixture::TearDown();
    }
    void type(const QString& text) {
        view->goalField()->setFocus();
        QTest::keyClicks(view->goalField(), text);
    }
    QString openRealProject() {
        const QString dir = QFileInfo(makeDir(QStringLiteral("project"))).canonicalFilePath();
        app().setProject(QUrl::fromLocalFile(dir));
        waitFor([&] { return probe().tasks().live() == 0; });
        return dir;
    }

    StartView* view = nullptr;
    int started = 0;
};

} // namespace

TEST_F(StartTest, StartButtonNeedsAGoalBeyondWhitespace) {
    page();
    struct Row {
        QString typed;
        bool enabled;
    };
    const Row rows[] = {{"", false}, {"   ", false}, {"\t \u3000", false}, {"a", true}, {"  make a game  ", true}};
    for (const Row& r : rows) {
        view->goalField()->setPlainText(r.typed);
        EXPECT_EQ(view->startButton()->isEnabled(), r.enabled) << r.typed.toStdString();
    }
    view->goalField()->setPlainText(QStringLiteral("  \n "));
    QTest::keyClick(view->goalField(), Qt::Key_Return);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(desktop.folderPrompts.isEmpty()); // nothing was started, no folder asked for
}

// "Start building" reads as disabled while it cannot act, in both themes: grey, not the accent
// it takes once there is a goal. Why it cannot act stays in its tooltip.
TEST_F(StartTest, TheStartButtonLooksDisabledWhileItCannotAct) {
    page();
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        ui->setThemeMode(mode);
        const QColor accent = ui->theme().color(Tok::accent);
        auto face = [&] {
            QApplication::processEvents();
            const QImage image = view->startButton()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return dominantColour(image);
        };
        view->goalField()->setPlainText(QString());
        ASSERT_FALSE(view->startButton()->isEnabled());
        const QColor off = face();
        EXPECT_GE(channelDistance(off, accent), 60) << off.name().toStdString();
        EXPECT_LE(std::max({off.red(), off.green(), off.blue()}) - std::min({off.red(), off.green(), off.blue()}), 6)
            << "grey: " << off.name().toStdString();
        view->goalField()->setPlainText(QStringLiteral("a game"));
        ASSERT_TRUE(view->startButton()->isEnabled());
        EXPECT_LE(channelDistance(face(), accent), 3);
    }
}

TEST_F(StartTest, WithoutAProjectTheFolderChooserComesFirstAndCancelKeepsTheGoal) {
    page();
    EXPECT_TRUE(view->folderHint()->isVisible());
    type(QStringLiteral("a water tracker"));
    desktop.folderAnswer.reset(); // the user cancels the chooser
    QTest::keyClick(view->goalField(), Qt::Key_Return);
    EXPECT_EQ(desktop.folderPrompts.size(), 1);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(view->goalField()->toPlainText(), QStringLiteral("a water tracker"));

    // Choosing a folder starts the build, clears the goal and moves on.
    desktop.folderAnswer = QFileInfo(makeDir(QStringLiteral("chosen"))).canonicalFilePath();
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(view->goalField()->toPlainText(), QString());
    EXPECT_FALSE(view->folderHint()->isVisible());
}

TEST_F(StartTest, TheGoalIsHandedOverTrimmedWithInnerBreaks) {
    openRealProject();
    page();
    EXPECT_FALSE(view->folderHint()->isVisible());
    view->goalField()->setPlainText(QStringLiteral("  \n a shop\nwith a cart \n"));
    QTest::mouseClick(view->startButton(), Qt::LeftButton);
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(desktop.folderPrompts.isEmpty());
    // The left pane is not connected, so the goal waits in its composer.
    EXPECT_EQ(app().composerSeed(), QStringLiteral("a shop\nwith a cart"));
    EXPECT_EQ(app().mode(), Mode::collab);
}

TEST_F(StartTest, TemplateCardsInBothLanguagesStartWithTheirGoalAndFiles) {
    const QString dir = openRealProject();
    page();
    const QList<AppTemplate>& all = TemplateLibrary::all();
    ASSERT_EQ(view->cards().size(), all.size());
    auto titleOf = [&](int i) { return view->cards()[i]->findChildren<InkLabel*>().value(0)->text(); };
    EXPECT_EQ(titleOf(0), all[0].titleZh);
    EXPECT_EQ(view->cards()[0]->findChildren<InkLabel*>().value(1)->text(), all[0].descZh);
    setLang(Lang::en);
    EXPECT_EQ(titleOf(0), all[0].titleEn);
    EXPECT_EQ(view->cards()[0]->findChildren<InkLabel*>().value(1)->text(), all[0].descEn);

    view->goalField()->setPlainText(QStringLiteral("typed, not sent"));
    int withFiles = 0;
    while (withFiles < all.size() && all[withFiles].files(Lang::en).isEmpty())
        ++withFiles;
    ASSERT_LT(withFiles, all.size());
    // A click anywhere on the card, also beside its texts.
    CardButton* card = view->cards()[withFiles];
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 3, card->height() - 3));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(view->goalField()->toPlainText(), QStringLiteral("typed, not sent"));
    EXPECT_TRUE(waitFor([&] { return app().composerSeed() == all[withFiles].goalEn; }));
    const QString file = dir + QLatin1Char('/') + all[withFiles].files(Lang::en).first().path;
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(file); }));
    EXPECT_EQ(QString::fromUtf8(readFile(file)), all[withFiles].files(Lang::en).first().content);
}

TEST_F(StartTest, GridColumnsGrowWithTheWidth) {
    page();
    struct Row {
        int width;
        int columns;
    };
    for (const Row& r : {Row{240, 1}, Row{491, 1}, Row{492, 2}, Row{744, 3}, Row{1000, 4}})
        EXPECT_EQ(view->grid()->columnsFor(r.width), r.columns) << r.width;

    // On the page: one column in a narrow window, three in a wide one (the column stops at 880).
    auto columnsShown = [&] {
        QSet<int> xs;
        for (CardButton* c : view->cards())
            xs.insert(c->x());
        return xs.size();
    };
    view->resize(500, 800);
    QApplication::processEvents();
    EXPECT_EQ(columnsShown(), 1);
    view->resize(1400, 800);
    QApplication::processEvents();
    EXPECT_EQ(columnsShown(), 3);
}
