// Focus rings, read off the painted pixels: only a control the Tab key moved to draws one. The
// focus Qt hands on when the focused control goes away (the tour closing, a page left), or that
// the program sets, draws none: New Project used to keep a ring on every page and look selected
// beside the current page's row.

#include "FocusRing.h"
#include "OnboardingView.h"
#include "Pixels.h"
#include "Theme.h"
#include "UiFixture.h"

#include "ControllerProbe.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class FocusRingTest : public UiFixture {
protected:
    void activate() {
        root();
        host().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host()));
        QApplication::processEvents();
    }
    // The control that has the focus now; one a person can Tab to, so that its ring means something.
    QWidget* focused() {
        QApplication::processEvents();
        QWidget* w = QApplication::focusWidget();
        EXPECT_NE(w, nullptr);
        if (w) {
            EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
        }
        return w;
    }
};

constexpr int kAround = FocusRing::lineWidth + 1; // a ring drawn around a control stands this far out

// Pixels in the theme's focus-ring colour along a control's top and bottom edges, inside or just
// outside it: its focus ring. The middle half only, so rounded corners do not matter.
int ringPixels(QWidget* w) {
    if (!w)
        return -1;
    const QImage image = grabAround(w, kAround);
    const QColor ring = Theme::of(w).color(Tok::focusRing);
    const int x0 = image.width() / 4;
    const int span = image.width() / 2;
    auto isRing = [&](const QColor& c) { return channelDistance(c, ring) <= 40; };
    return countPixels(image, isRing, QRect(x0, 0, span, kAround + 2)) +
           countPixels(image, isRing, QRect(x0, image.height() - kAround - 2, span, kAround + 2));
}

} // namespace

TEST_F(FocusRingTest, TheFocusLeftByTheClosedTourDrawsNoRing) {
    setHasOnboarded(false);
    activate();
    OnboardingView* tour = root().tour();
    ASSERT_NE(tour, nullptr);
    QPointer<OnboardingView> gone = tour;
    click(find<QPushButton>(tour, QStringLiteral("tour.left"))); // Skip
    // The tour fades out, then goes; the focus is in the idea field, where typing starts.
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }));
    UiFixture::settle();
    QWidget* w = focused();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), QStringLiteral("start.goal"));
    EXPECT_EQ(ringPixels(w), 0) << w->objectName().toStdString();
    // Another page (a row pressed as an assistive tool presses it: a mouse click would put the
    // focus on the window): the field goes with its page, and where Qt moves the focus shows
    // no ring either.
    find<QPushButton>(&root(), QStringLiteral("sidebar.changes"))->click();
    UiFixture::settle();
    QWidget* moved = focused();
    ASSERT_TRUE(moved);
    EXPECT_EQ(ringPixels(moved), 0) << moved->objectName().toStdString();
}

TEST_F(FocusRingTest, OnlyTheTabKeyDrawsARing) {
    activate();
    // Type in the history page's search field, then leave the page: the field goes away with
    // its page and Qt moves the focus on.
    find<QPushButton>(&root(), QStringLiteral("sidebar.history"))->click();
    auto* search = find<QLineEdit>(&root(), QStringLiteral("history.search"));
    ASSERT_NE(search, nullptr);
    click(search);
    ASSERT_TRUE(search->hasFocus());
    find<QPushButton>(&root(), QStringLiteral("sidebar.changes"))->click();
    UiFixture::settle();
    QWidget* moved = focused();
    EXPECT_EQ(ringPixels(moved), 0) << moved->objectName().toStdString();

    QTest::keyClick(moved, Qt::Key_Tab);
    QWidget* next = focused();
    ASSERT_NE(next, moved);
    EXPECT_GT(ringPixels(next), 10) << next->objectName().toStdString();

    // The program moving the focus draws no ring.
    moved->setFocus();
    EXPECT_EQ(ringPixels(focused()), 0);
    EXPECT_EQ(ringPixels(next), 0);

    // Back with Backtab: a ring again.
    QTest::keyClick(moved, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focused(), moved);
    EXPECT_GT(ringPixels(moved), 10);
}

namespace {

// How much of a ring around `w` stands at 3:1 or more against what is drawn there without it,
// and is the theme's focus-ring colour: for each of the four sides, the share of its middle half
// that has such a pixel within a few pixels of the control's edge (inside or out).
struct RingSides {
    double top = 0, bottom = 0, left = 0, right = 0;
    double least() const { return std::min({top, bottom, left, right}); }
};

RingSides ringAgainst(const QImage& with, const QImage& without, const QColor& ring) {
    RingSides r;
    if (with.size() != without.size())
        return r;
    const int band = kAround + 6; // a ring drawn inside may stand a little in, and round
    auto hit = [&](int x, int y) {
        const QColor a = with.pixelColor(x, y);
        return channelDistance(a, ring) <= 40 && contrast(a, without.pixelColor(x, y)) >= 3.0;
    };
    auto share = [&](bool horizontal, bool far) {
        const int length = horizontal ? with.width() : with.height();
        const int depth = horizontal ? with.height() : with.width();
        int covered = 0, total = 0;
        // The straight part only: rounded corners bend away from the band.
        for (int i = std::max(length / 4, 10); i < std::min(length * 3 / 4, length - 10); ++i, ++total)
            for (int d = 0; d < band; ++d) {
                const int across = far ? depth - 1 - d : d;
                if (horizontal ? hit(i, across) : hit(across, i)) {
                    ++covered;
                    break;
                }
            }
        return total ? double(covered) / total : 0.0;
    };
    r.top = share(true, false);
    r.bottom = share(true, true);
    r.left = share(false, false);
    r.right = share(false, true);
    return r;
}

QString describe(const QWidget* w) {
    return QStringLiteral("%1 (%2)").arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()));
}

} // namespace

// Every control the Tab key reaches, on every page and in both themes, shows a ring of at least
// 3:1 against what is around it: the accent-filled buttons (Connect, Send, Start building) too,
// whose ring stands outside them on the background.
TEST_F(FocusRingTest, EveryControlTheTabKeyReachesShowsARingOfThreeToOne) {
    const QString dir = makeDir(QStringLiteral("Ring Site"));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/index.html"), "<h1>hi</h1>"));
    ControllerProbe{app()}.setProjectInfo({dir, QStringLiteral("Ring Site")});
    setLanguage(Lang::en);
    activate();
    QSet<QString> prominentSeen;
    for (ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
        setTheme(theme);
        UiFixture::settle();
        host().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host()));
        for (MainView v : allMainViews()) {
            SCOPED_TRACE((mainViewKey(v) + (theme == ThemeMode::dark ? " dark" : " light")).toStdString());
            root().setView(v);
            UiFixture::settle();
            root().setFocus(Qt::OtherFocusReason);
            QSet<QWidget*> seen;
            for (int step = 0; step < 80; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                UiFixture::settle();
                QWidget* w = QApplication::focusWidget();
                ASSERT_NE(w, nullptr);
                if (seen.contains(w))
                    break;
                seen.insert(w);
                if (!root().page()->isAncestorOf(w) && v != MainView::start)
                    continue; // the sidebar and top bar: checked once, on the start page
                if (w->inherits("QQuickWidget"))
                    continue; // a web page: it draws the focus of its own elements
                const QImage with = grabAround(w, kAround);
                // The same control without the focus: what the ring stands against.
                w->clearFocus();
                UiFixture::settle();
                const QImage without = grabAround(w, kAround);
                const RingSides sides = ringAgainst(with, without, Theme::of(w).color(Tok::focusRing));
                EXPECT_GE(sides.least(), 0.9) << describe(w).toStdString() << ": top " << sides.top << ", bottom "
                                              << sides.bottom << ", left " << sides.left << ", right " << sides.right;
                if (w->property("prominent").toBool())
                    prominentSeen.insert(w->objectName());
                w->setFocus(Qt::OtherFocusReason);
                UiFixture::settle();
                // An editor that takes the Tab key as text (the memory notes): go on after it.
                if (auto* edit = qobject_cast<QPlainTextEdit*>(w); edit && !edit->tabChangesFocus()) {
                    QWidget* next = w->nextInFocusChain();
                    while (next != w &&
                           (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled()))
                        next = next->nextInFocusChain();
                    next->setFocus(Qt::OtherFocusReason);
                    UiFixture::settle();
                }
            }
            EXPECT_GT(seen.size(), 1) << "the Tab key reaches controls";
        }
    }
    // The accent-filled buttons were among them.
    EXPECT_TRUE(prominentSeen.contains(QStringLiteral("header.connect")))
        << QStringList(prominentSeen.values()).join(' ').toStdString();
}
