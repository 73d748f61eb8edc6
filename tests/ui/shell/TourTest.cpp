// The tour: buttons per page and language, Return walking to the end, Back, and the dots.

#include "OnboardingView.h"
#include "Pixels.h"
#include "SymbolView.h"
#include "Theme.h"
#include "UiFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class TourTest : public UiFixture {
protected:
    OnboardingView& tour() {
        setHasOnboarded(false);
        OnboardingView* t = root().tour();
        EXPECT_NE(t, nullptr);
        return *t;
    }
    QString left(OnboardingView& t) { return findAny<QPushButton>(&t, QStringLiteral("tour.left"))->text(); }
    QString right(OnboardingView& t) { return findAny<QPushButton>(&t, QStringLiteral("tour.right"))->text(); }
};

} // namespace

TEST_F(TourTest, ButtonsPerPageInBothLanguages) {
    struct Row {
        Lang lang;
        const char* skip;
        const char* back;
        const char* next;
        const char* done;
    };
    const Row rows[] = {{Lang::zh, "跳过", "上一步", "下一步", "开始使用"},
                        {Lang::en, "Skip", "Back", "Next", "Get started"}};
    OnboardingView& t = tour();
    for (const Row& row : rows) {
        setLanguage(row.lang);
        // Walk back to page 1.
        while (t.step() > 0)
            click(find<QPushButton>(&t, QStringLiteral("tour.left")));
        for (int step = 0; step < 5; ++step) {
            EXPECT_EQ(t.step(), step);
            EXPECT_EQ(left(t), QString::fromUtf8(step == 0 ? row.skip : row.back)) << step;
            EXPECT_EQ(right(t), QString::fromUtf8(step == 4 ? row.done : row.next)) << step;
            const OnboardingView::Page page = OnboardingView::pages()[step];
            EXPECT_EQ(find<QLabel>(&t, QStringLiteral("tour.title"))->text(),
                      row.lang == Lang::en ? page.enTitle : page.zhTitle);
            EXPECT_EQ(find<QLabel>(&t, QStringLiteral("tour.body"))->text(),
                      row.lang == Lang::en ? page.enBody : page.zhBody);
            EXPECT_EQ(find<SymbolView>(&t, QStringLiteral("tour.icon"))->symbol(), page.icon);
            EXPECT_EQ(t.dotCount(), 5);
            EXPECT_EQ(t.highlightedDot(), step);
            if (step < 4)
                click(find<QPushButton>(&t, QStringLiteral("tour.right")));
        }
    }
}

TEST_F(TourTest, ReturnWalksToTheEndAndFinishesOnce) {
    OnboardingView& t = tour();
    QSignalSpy finished(&t, &OnboardingView::finished);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&t, Qt::Key_Return);
    EXPECT_EQ(t.step(), 4);
    EXPECT_EQ(finished.count(), 0);
    QTest::keyClick(&t, Qt::Key_Return);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(prefs().hasOnboarded());
    EXPECT_EQ(root().tour(), nullptr);
}

// Escape closes the tour on any page, as Skip does, and the keyboard is then in the start page's
// idea field, where the first thing to type is; as it is after the last page's button.
TEST_F(TourTest, EscapeClosesItAndTheIdeaFieldHasTheFocusAfter) {
    struct Row {
        const char* name;
        int step;
        std::function<void(OnboardingView&)> end;
    };
    const Row rows[] = {
        {"Escape on page 1", 0, [](OnboardingView& t) { QTest::keyClick(&t, Qt::Key_Escape); }},
        {"Escape on page 3", 2, [](OnboardingView& t) { QTest::keyClick(&t, Qt::Key_Escape); }},
        {"Skip", 0, [](OnboardingView& t) { click(find<QPushButton>(&t, QStringLiteral("tour.left"))); }},
        {"Get started", 4, [](OnboardingView& t) { QTest::keyClick(&t, Qt::Key_Return); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        OnboardingView& t = tour();
        ASSERT_TRUE(waitFor([&] { return t.hasFocus() || t.isAncestorOf(QApplication::focusWidget()); }));
        for (int i = 0; i < r.step; ++i)
            click(find<QPushButton>(&t, QStringLiteral("tour.right")));
        ASSERT_EQ(t.step(), r.step);
        QSignalSpy finished(&t, &OnboardingView::finished);
        r.end(t);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(prefs().hasOnboarded());
        EXPECT_EQ(root().tour(), nullptr);
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused ? focused->objectName() : QString(), QStringLiteral("start.goal"));
    }
}

TEST_F(TourTest, BackOnPageTwoShowsSkipAgain) {
    OnboardingView& t = tour();
    click(find<QPushButton>(&t, QStringLiteral("tour.right")));
    EXPECT_EQ(left(t), QStringLiteral("上一步"));
    click(find<QPushButton>(&t, QStringLiteral("tour.left")));
    EXPECT_EQ(t.step(), 0);
    EXPECT_EQ(left(t), QStringLiteral("跳过"));
    EXPECT_FALSE(prefs().hasOnboarded());
}

// The card is opaque: the page behind never shows through its text. Read where the card has no
// text, beside the body, in both themes.
TEST_F(TourTest, CardIsOpaque) {
    OnboardingView& t = tour();
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(mode);
        QApplication::processEvents();
        ASSERT_TRUE(waitFor([&] { return t.graphicsEffect() == nullptr; })); // faded in
        QWidget* body = find<QWidget>(&t, QStringLiteral("tour.body"));
        const QImage image = grabInWindow(body->parentWidget());
        const QPoint beside = body->geometry().topLeft() + QPoint(-12, body->height() / 2);
        const QColor seen = QColor::fromRgb(image.pixel(beside));
        const QColor card = Theme::forDark(mode == ThemeMode::dark).windowBackground;
        EXPECT_EQ(seen.name().toStdString(), card.name().toStdString()) << (mode == ThemeMode::dark ? "dark" : "light");
    }
}

// On a first start nobody asks for the tour: it comes by itself once the window has been drawn,
// over the whole window, with the keyboard's focus, and it is the one the root view tells of.
TEST_F(TourTest, AFirstStartShowsItByItselfOnceTheWindowIsDrawn) {
    setHasOnboarded(false);
    RootView& r = root();
    auto shown = [&] {
        auto* t = r.findChild<OnboardingView*>();
        return t && t->isVisible() ? t : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return shown() != nullptr; }));
    OnboardingView* t = shown();
    EXPECT_EQ(t->geometry(), r.rect());
    EXPECT_TRUE(host().focusWidget() == t || t->isAncestorOf(host().focusWidget()));
    EXPECT_EQ(r.tour(), t);
    EXPECT_EQ(r.findChildren<OnboardingView*>().size(), 1);
}
