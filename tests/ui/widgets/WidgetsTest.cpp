// The shared building blocks, driven as a person would.

#include "AdaptiveGrid.h"
#include "AutoGrowTextEdit.h"
#include "EmptyState.h"
#include "InkLabel.h"
#include "OverlayHost.h"
#include "PickerBox.h"
#include "Pixels.h"
#include "PopupPanel.h"
#include "SegmentedControl.h"
#include "SystemAppearance.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"
#include "UiFind.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace tv;
using namespace tv::ui;
using tv::test::click;

// Nothing is set up here: the test only reads the primary screen's size and fails when it is under
// 1440 by 900, so a screen that small shows up as its own failure.
TEST(Widgets, ScreenIsLargeEnoughForTheWindow) {
    const QSize s = QGuiApplication::primaryScreen()->size();
    EXPECT_GE(s.width(), 1440);
    EXPECT_GE(s.height(), 900);
}

TEST(SegmentedControl, OnlyAUsersChangeEmits) {
    QWidget host;
    // The keys given here, with the object name set next, make the names the segments are found
    // by: "mode" and "collab" give "mode.collab" below.
    auto* seg = new SegmentedControl({QStringLiteral("solo"), QStringLiteral("collab")}, &host);
    seg->setObjectName(QStringLiteral("mode"));
    // The shown texts differ from the keys, and the lookup still goes by the key, so changing
    // texts must not rename the segment buttons.
    seg->setTexts({QStringLiteral("Solo"), QStringLiteral("Collab")});
    host.show();
    QSignalSpy spy(seg, &SegmentedControl::activated);
    // A change made from code must not emit activated; only a click by the user counts, so the spy
    // stays at zero.
    seg->setCurrent(0);
    EXPECT_EQ(spy.count(), 0);
    auto* collab = tv::test::find<QToolButton>(&host, QStringLiteral("mode.collab"));
    ASSERT_NE(collab, nullptr);
    click(collab);
    ASSERT_EQ(spy.count(), 1);
    // The signal's first argument is the index of the clicked segment: 1 for "collab", the second
    // key.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
    EXPECT_EQ(seg->current(), 1);
    click(collab); // the selected segment again: nothing
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(collab->isChecked());
    // Selection is exclusive: checking "collab" unchecks segment 0.
    EXPECT_FALSE(seg->segment(0)->isChecked());
}

TEST(AutoGrowTextEdit, ReturnSubmitsShiftReturnBreaksAndItGrowsToItsLimit) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // By what the test checks, the edit starts one line tall and stops growing at three lines.
    auto* edit = new AutoGrowTextEdit(1, 3, &host);
    layout->addWidget(edit);
    host.resize(300, 300);
    host.show();
    edit->setFocus();
    QSignalSpy submitted(edit, &AutoGrowTextEdit::submitted);
    // The height before any typing is the one-line baseline that the two-line text must exceed.
    const int oneLine = edit->height();
    QTest::keyClicks(edit, QStringLiteral("hello"));
    // Shift+Return inserts a line break instead of submitting, which is why the text reads
    // "hello\nworld".
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(edit, QStringLiteral("world"));
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("hello\nworld"));
    EXPECT_GT(edit->height(), oneLine);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("hello\nworld")); // the owner clears it
    // Six more breaks make eight lines in all, well past three, so the height has surely reached
    // its cap before it is read.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    const int capped = edit->height();
    QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(edit->height(), capped); // three lines at most, then it scrolls
    // Spaces and the line break at both ends are dropped: "  padded \n" gives "padded".
    edit->setPlainText(QStringLiteral("  padded \n"));
    EXPECT_EQ(edit->trimmedText(), QStringLiteral("padded"));
}

// The plain text edit repaints only when its placeholder appears or disappears; ours repaints on
// every change of its text (the composer's changes with the connection and the mode).
TEST(AutoGrowTextEdit, AChangedPlaceholderIsRepainted) {
    // The filter only counts: returning false lets every event go on to the viewport as usual.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            // The comparison gives 0 or 1, so each paint event adds exactly one.
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    QWidget host;
    auto* edit = new AutoGrowTextEdit(1, 3, &host);
    edit->setPlaceholder(QStringLiteral("Connect Claude"));
    host.resize(300, 100);
    host.show();
    // Waiting for exposure and then draining events lets the paints of the first show finish;
    // counted, they would pass the test even if the new placeholder never repainted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();
    // The filter goes on the viewport because a scroll area's text is painted there, not on the
    // edit itself.
    edit->viewport()->installEventFilter(&counter);
    edit->setPlaceholder(QStringLiteral("Tell Claude what you want"));
    // The repaint is queued; processing events turns it into the paint event the counter sees.
    QApplication::processEvents();
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Tell Claude what you want"));
    EXPECT_GE(counter.paints, 1);
}

// The empty state's texts wrap only when they must and are never cut: a centred wrapping label
// used to get the height for the whole width but the narrower width of its size hint.
TEST(EmptyState, TitleAndSubtitleAreShownWhole) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* state = new EmptyState(QStringLiteral("play.circle.fill"), 28, &host);
    layout->addWidget(state);
    state->setTitle(QStringLiteral("Hit “Run” to see it live"));
    state->setSubtitle(
        QStringLiteral("First run auto-installs dependencies — it may take a moment, and longer on a slow network."));
    // At 900 px wide the title fits on one line, while the subtitle, held to 360 px, must wrap
    // onto at least two.
    host.resize(900, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();
    // heightForWidth at the label's real width is the height its wrapped text needs; a label any
    // shorter would cut lines off.
    for (QLabel* label : {state->titleLabel(), state->subtitleLabel()}) {
        SCOPED_TRACE(label->text().toStdString());
        ASSERT_TRUE(label->isVisible());
        EXPECT_GE(label->height(), label->heightForWidth(label->width())); // nothing cut off
    }
    const QFontMetrics fm(state->titleLabel()->font());
    EXPECT_LT(state->titleLabel()->height(), 2 * fm.lineSpacing()); // one line while it fits
    EXPECT_LE(state->subtitleLabel()->width(), 360);
    EXPECT_GE(state->subtitleLabel()->height(), 2 * QFontMetrics(state->subtitleLabel()->font()).lineSpacing());
}

// The empty state's looks: the title in the body font and the secondary colour, the subtitle in
// the caption font and the tertiary colour, the button small and 2 px further down than the
// column's spacing.
TEST(EmptyState, TitleSubtitleAndButtonStyles) {
    UiContext ctx;
    ctx.setThemeMode(ThemeMode::dark);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* state = new EmptyState(QStringLiteral("play.slash"), 30, &host);
    layout->addWidget(state);
    state->setTitle(QStringLiteral("Nothing to run yet"));
    state->setSubtitle(QStringLiteral("Have the AI build a page or app first, then run it here."));
    state->setButtonText(QStringLiteral("Re-detect"));
    ctx.attach(&host);
    host.resize(700, 500);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QApplication::processEvents();
    // The context was switched to dark above, so the expected colours come from the dark theme.
    const Theme& t = Theme::darkTheme();

    QLabel* title = state->titleLabel();
    EXPECT_EQ(title->font().pixelSize(), pixelSize(TextStyle::body));
    EXPECT_EQ(title->font().weight(), QFont::Normal);
    QLabel* subtitle = state->subtitleLabel();
    EXPECT_EQ(subtitle->font().pixelSize(), pixelSize(TextStyle::caption));
    struct Text {
        QLabel* label;
        QColor colour;
    };
    for (const Text& ink : {Text{title, t.labelSecondary}, Text{subtitle, t.labelTertiary}}) {
        SCOPED_TRACE(ink.label->text().toStdString());
        const QImage image = tv::test::grabInWindow(ink.label);
        // Most pixels of a short label are background, so the commonest colour is the background
        // and the one furthest from it is the text.
        const QColor background = tv::test::dominantColour(image);
        const QColor drawn = tv::test::mostContrasting(image, background);
        // over blends the expected colour onto the background, so a colour with alpha is compared
        // as it actually appears; a tolerance of 6 absorbs anti-aliasing.
        EXPECT_LE(tv::test::channelDistance(drawn, tv::test::over(ink.colour, background)), 6)
            << drawn.name().toStdString();
    }

    QPushButton* button = state->button();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->font().pixelSize(), pixelSize(TextStyle::caption));
    // An ordinary push button with the same text gives the height a normal button would have.
    QPushButton plain(QStringLiteral("Re-detect"), &host);
    EXPECT_LT(button->sizeHint().height(), plain.sizeHint().height()) << "a small button";
    // The subtitle sits inside a container, so the container's geometry is what lies in the
    // column; QRect::bottom() is top plus height minus 1.
    const int subtitleBottom = subtitle->parentWidget()->geometry().bottom();
    // Adding 1 back turns bottom() into the gap: a container ending at 199 with the button at 210
    // gives 210 - 199 - 1 = 10, the spacing of 8 plus 2.
    EXPECT_EQ(button->geometry().top() - subtitleBottom - 1, 8 + 2);
}

TEST(AdaptiveGrid, ColumnsFollowTheWidth) {
    // The cases fit a minimum column width of 240 and a spacing of 12: n columns need n*240 +
    // (n-1)*12, so 2 need 492 and 3 need 744. Four fit in 1200, five would need 1248, and below
    // 492 it stays at one column.
    AdaptiveGrid grid(240, 12);
    struct Case {
        int width;
        int columns;
    };
    for (const Case c : {Case{100, 1}, Case{240, 1}, Case{491, 1}, Case{492, 2}, Case{744, 3}, Case{1200, 4}})
        EXPECT_EQ(grid.columnsFor(c.width), c.columns) << c.width;
}

TEST(AdaptiveGrid, PlacesItemsInEqualColumns) {
    QWidget host;
    auto* grid = new AdaptiveGrid(240, 12, &host);
    QList<QLabel*> cells;
    for (int i = 0; i < 5; ++i) {
        auto* l = new QLabel(QStringLiteral("cell"), &host);
        l->setMinimumHeight(40);
        grid->addWidget(l);
        cells << l;
    }
    host.resize(744, 400);
    host.show();
    QCoreApplication::processEvents();
    // At 744 wide there are 3 columns and 2 gaps of 12, so each cell is (744 - 24) / 3 = 240, with
    // no margin around the grid.
    EXPECT_EQ(cells[0]->width(), (744 - 24) / 3);
    // Cells 0 to 2 fill the first row; cell 3 wraps to the start of the second row, under cell 0.
    EXPECT_EQ(cells[0]->y(), cells[2]->y());
    EXPECT_GT(cells[3]->y(), cells[0]->y());
    EXPECT_EQ(cells[3]->x(), cells[0]->x());
}

TEST(OverlayHost, KeepsClicksAndKeysFromWhatItCovers) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* behind = new QPushButton(QStringLiteral("behind"), &window);
    layout->addWidget(behind);
    window.resize(400, 300);
    window.show();
    QSignalSpy clicks(behind, &QPushButton::clicked);
    // The overlay is added after the window is shown and must still cover the whole window, and
    // keep covering it after the resize below.
    auto* overlay = new OverlayHost(&window);
    auto* inside = new QPushButton(QStringLiteral("inside"), overlay);
    inside->move(10, 10);
    overlay->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), window.rect());
    // A click where the button lies lands on the backdrop.
    QWidget* at = window.childAt(behind->geometry().center());
    EXPECT_TRUE(at == overlay || overlay->isAncestorOf(at));
    QTest::mouseClick(behind, Qt::LeftButton); // delivered straight to it: the filter drops it
    behind->setFocus();
    // Space on a focused push button would normally click it; with the overlay up the key is
    // dropped too.
    QTest::keyClick(behind, Qt::Key_Space);
    EXPECT_EQ(clicks.count(), 0);
    QSignalSpy insideClicks(inside, &QPushButton::clicked);
    // Controls placed on the overlay itself still take clicks.
    click(inside);
    EXPECT_EQ(insideClicks.count(), 1);
    window.resize(500, 350);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), window.rect());
    // Once hidden, the overlay no longer blocks anything: the button behind takes its first click.
    overlay->hide();
    click(behind);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(PopupPanel, AnchorClickTogglesAndOutsideClickCloses) {
    QWidget window;
    auto* anchor = new QPushButton(QStringLiteral("chip"), &window);
    anchor->move(100, 20);
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* panel = new PopupPanel(&window);
    auto* l = new QVBoxLayout(panel);
    l->addWidget(new QLabel(QStringLiteral("content"), panel));
    // Each anchor click toggles the panel, so the first click opens it.
    QObject::connect(anchor, &QPushButton::clicked, panel, [panel, anchor] { panel->toggle(anchor); });
    click(anchor);
    ASSERT_TRUE(tv::test::waitFor([&] { return panel->isOpen(); }));
    // The panel is compared with a global coordinate, as it is placed on screen: its top is at or
    // below the anchor's bottom edge.
    EXPECT_GE(panel->y(), anchor->mapToGlobal(QPoint(0, anchor->height())).y());
    panel->toggle(anchor); // the chip's action while open closes it
    EXPECT_FALSE(panel->isOpen());
    panel->toggle(anchor);
    EXPECT_TRUE(panel->isOpen());
    QTest::keyClick(panel, Qt::Key_Escape);
    // Closing on Escape is polled with waitFor rather than checked at once.
    EXPECT_TRUE(tv::test::waitFor([&] { return !panel->isOpen(); }));
}

TEST(Theme, SwitchingRecoloursInkedWidgets) {
    UiContext ctx;
    QWidget window;
    // The label is given a colour token, not a colour; its colour comes from the theme of the
    // context its window is attached to.
    auto* label = new InkLabel(QStringLiteral("x"), TextStyle::body, Tok::labelSecondary, &window);
    ctx.attach(&window);
    ctx.setThemeMode(ThemeMode::light);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::light().labelSecondary);
    QSignalSpy spy(&ctx, &UiContext::themeChanged);
    ctx.setThemeMode(ThemeMode::dark);
    // One themeChanged signal for one actual switch of mode.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(Theme::of(label).dark);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::darkTheme().labelSecondary);
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::darkTheme().windowBackground);
    // The context is found from the label, a descendant of the window attached to it.
    EXPECT_EQ(UiContext::of(label), &ctx);
}

// Under a window's style sheet Qt gives a widget the application's palette, not its parent's, and
// a later re-polish puts back the palette of its first polish: pickers, fields and inked labels
// must still show the current theme.
TEST(Theme, StyleSheetedControlsFollowTheTheme) {
    UiContext ctx;
    ctx.setThemeMode(ThemeMode::light);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // The controls sit in an inner box so a style sheet can later be set on that box alone,
    // re-polishing only what is inside it.
    auto* box = new QWidget(&window);
    layout->addWidget(box);
    auto* inner = new QVBoxLayout(box);
    auto* combo = new QComboBox(box);
    auto* field = new AutoGrowTextEdit(1, 3, box);
    auto* label = new InkLabel(QStringLiteral("x"), TextStyle::body, Tok::red, box);
    inner->addWidget(combo);
    inner->addWidget(field);
    inner->addWidget(label);
    ctx.attach(&window);
    window.show();
    ctx.setThemeMode(ThemeMode::dark);
    QApplication::processEvents();
    const QPalette dark = Theme::darkTheme().palette();
    // The style sheet gives pop-up buttons the card surface and the primary text.
    EXPECT_EQ(combo->palette().color(QPalette::Button), Theme::darkTheme().controlBackground);
    // Only red, green and blue are compared, so a difference in alpha or colour spec does not fail
    // the check.
    EXPECT_EQ(combo->palette().color(QPalette::ButtonText).rgb(), Theme::darkTheme().labelPrimary.rgb());
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), dark.color(QPalette::PlaceholderText));
    EXPECT_EQ(field->palette().color(QPalette::Text), dark.color(QPalette::Text));

    box->setStyleSheet(QStringLiteral("QLabel { padding: 1px; }")); // re-polishes everything inside
    QApplication::processEvents();
    // The window was first shown in the light theme, so a re-polish that put back the first
    // palette would show light red here.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::darkTheme().red);
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), dark.color(QPalette::PlaceholderText));
    ctx.setThemeMode(ThemeMode::light);
    QApplication::processEvents();
    // Switching back to light checks that the controls follow the theme in the other direction
    // too.
    EXPECT_EQ(combo->palette().color(QPalette::Button), Theme::light().controlBackground);
}

// A picker narrower than its items (the pane header's are fixed): its open list still shows every
// item in full, and each item is reported where it is drawn, in both themes.
TEST(PickerBox, OpenListFitsItsWidestItemWhateverTheButtonsWidth) {
    // Each mode gets a fresh context, window and picker, so nothing from the first pass carries
    // over into the second.
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        UiContext ctx;
        ctx.setThemeMode(mode);
        QWidget window;
        window.resize(400, 200);
        auto* box = new PickerBox(&window);
        // At 60 px the button is narrower than the longer item texts, so the open list must be
        // made wider than the button.
        box->setFixedWidth(60);
        box->move(20, 20);
        const QStringList items = {QStringLiteral("claude-sonnet-4-5-20250929"),
                                   QStringLiteral("默认模型（由服务端决定）"), QStringLiteral("o3")};
        box->addItems(items);
        ctx.attach(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        box->showPopup();
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(tv::test::waitFor([&] { return list->isVisible(); }));
        QWidget* popup = list->window();
        // The popup's rectangle in screen coordinates, as accessibility rectangles are reported in
        // screen coordinates.
        const QRect shown(popup->mapToGlobal(QPoint(0, 0)), popup->size());
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(list);
        ASSERT_TRUE(access);
        ASSERT_EQ(access->childCount(), items.size());
        for (int i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(items[i].toStdString());
            const QModelIndex index = box->model()->index(i, 0);
            // Even the widest text, measured in the list's font, fits inside the popup.
            EXPECT_GT(popup->width(), QFontMetrics(list->font()).horizontalAdvance(items[i]));
            const QRect cell = list->visualRect(index);
            // A cell at least as wide as its size hint shows its text without eliding it.
            EXPECT_GE(cell.width(), list->sizeHintForIndex(index).width());
            EXPECT_TRUE(list->viewport()->rect().contains(cell));
            // Each item's accessible rectangle lies where it is drawn, inside the popup on screen.
            EXPECT_TRUE(shown.contains(access->child(i)->rect()));
        }
        box->hidePopup();
    }
}

TEST(SystemAppearance, PortalValuesAndPaletteFallback) {
    // Color-scheme values follow the freedesktop setting: 1 prefers dark, 2 prefers light, and 0,
    // no preference, gives no answer, leaving the choice to the palette.
    EXPECT_EQ(SystemAppearance::fromColorScheme(1), std::optional<bool>(true));
    EXPECT_EQ(SystemAppearance::fromColorScheme(2), std::optional<bool>(false));
    EXPECT_EQ(SystemAppearance::fromColorScheme(0), std::nullopt);
    // The palette fallback reads a window colour of grey 40 as dark and grey 239 as light.
    EXPECT_TRUE(SystemAppearance::isDarkWindowColor(QColor(40, 40, 40)));
    EXPECT_FALSE(SystemAppearance::isDarkWindowColor(QColor(239, 239, 239)));
}
