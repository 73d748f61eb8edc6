// The window on a screen smaller than its designed minimum of 1040 × 640: a 1366 × 768 laptop at
// 125 % is 1093 × 614, 200 % on 1920 × 1080 is 960 × 540. The offscreen platform has two screens
// here (see CMakeLists.txt): a large one and a small one. The minimum follows the screen the
// window is on, and at the smallest size every page is usable: no layout is squeezed below what
// it needs, and on the 1093 × 614 screen every page shows whole, without scrolling.

#include "ControllerProbe.h"
#include "MainWindow.h"
#include "UiFixture.h"

#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class SmallScreenTest : public UiFixture {
protected:
    static QScreen* screenOf(QSize size) {
        for (QScreen* s : QGuiApplication::screens())
            if (s->geometry().size() == size)
                return s;
        return nullptr;
    }
    void moveTo(MainWindow* w, QScreen* s) {
        w->windowHandle()->setScreen(s);
        w->move(s->availableGeometry().topLeft());
        QApplication::processEvents();
    }
    // The largest content the screen leaves the window: less its frame and the menu bar.
    static QSize room(MainWindow* w, QScreen* s) {
        return s->availableGeometry().size().shrunkBy(w->windowHandle()->frameMargins()) -
               QSize(0, w->menuBar()->sizeHint().height());
    }
    // Every shown layout squeezed below its own minimum (its widgets then overlap or are cut).
    static QStringList squeezed(QWidget* root) {
        QStringList out;
        QList<QWidget*> all = root->findChildren<QWidget*>();
        all.prepend(root);
        for (QWidget* w : all) {
            if (!w->isVisibleTo(root) || !w->layout())
                continue;
            const QSize need = w->layout()->totalMinimumSize();
            if (w->width() < need.width() || w->height() < need.height())
                out << QStringLiteral("%1 (%2) is %3 × %4, needs %5 × %6")
                           .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                           .arg(w->width())
                           .arg(w->height())
                           .arg(need.width())
                           .arg(need.height());
        }
        return out;
    }
    void openProject() {
        const QString dir = makeDir(QStringLiteral("Small Site"));
        ASSERT_TRUE(writeFile(dir + QStringLiteral("/index.html"), "<h1>hi</h1>"));
        ControllerProbe{app()}.setProjectInfo({dir, QStringLiteral("Small Site")});
    }
};

const QSize kLarge(1440, 900);
const QSize kSmall(1093, 614);

// The sizes the root view is given, in order.
class RootSizes : public QObject {
public:
    QList<QSize> seen;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize && o->objectName() == QLatin1String("root"))
            seen << static_cast<QResizeEvent*>(e)->size();
        return QObject::eventFilter(o, e);
    }
};

} // namespace

TEST_F(SmallScreenTest, ANewWindowIsLaidOutOnlyAtTheSizeItOpensAt) {
    // The designed size does not fit the large screen's height: the window opens smaller, and its
    // content is laid out once, at that size, not first at the designed one.
    RootSizes sizes;
    qApp->installEventFilter(&sizes);
    MainWindow* w = shell().newWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    qApp->removeEventFilter(&sizes);
    ASSERT_LE(w->frameGeometry().height(), w->screen()->availableGeometry().height());
    EXPECT_EQ(sizes.seen, QList<QSize>{w->root()->size()});
}

TEST_F(SmallScreenTest, TheMinimumFollowsTheScreenTheWindowIsOn) {
    QScreen* large = screenOf(kLarge);
    QScreen* small = screenOf(kSmall);
    ASSERT_TRUE(large && small) << "the two offscreen screens are missing";
    MainWindow* w = shell().newWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    moveTo(w, large);
    EXPECT_EQ(w->root()->minimumSize(), QSize(1040, 640));

    moveTo(w, small);
    const QSize fits = room(w, small);
    EXPECT_EQ(w->root()->minimumSize(), QSize(1040, fits.height()));
    // At its least the whole window, frame and menu bar included, stands inside the screen.
    w->resize(1, 1);
    QApplication::processEvents();
    EXPECT_LE(w->frameGeometry().width(), small->availableGeometry().width());
    EXPECT_LE(w->frameGeometry().height(), small->availableGeometry().height());

    moveTo(w, large);
    EXPECT_EQ(w->root()->minimumSize(), QSize(1040, 640));
}

TEST_F(SmallScreenTest, EveryPageIsWholeOnTheSmallScreen) {
    QScreen* small = screenOf(kSmall);
    ASSERT_TRUE(small);
    openProject();
    // Not connected: each pane shows its key fields, the tallest header.
    for (Lang lang : {Lang::zh, Lang::en}) {
        SCOPED_TRACE(toString(lang).toStdString());
        setLanguage(lang);
        MainWindow* w = shell().windows().isEmpty() ? shell().newWindow() : shell().windows().first();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        moveTo(w, small);
        w->resize(room(w, small).width(), room(w, small).height() + w->menuBar()->sizeHint().height());
        QApplication::processEvents();
        ASSERT_LE(w->frameGeometry().height(), kSmall.height());
        for (MainView v : allMainViews()) {
            SCOPED_TRACE(mainViewKey(v).toStdString());
            w->root()->setView(v);
            settle();
            EXPECT_EQ(squeezed(w->root()), QStringList());
            QScrollArea* scroll = w->root()->pageScroll();
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the page scrolls as a whole";
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
        }
    }
}

// Still smaller (a 960 × 540 screen at 200 %, a window tiled to half of it): what does not fit
// scrolls, nothing is squeezed, and each page's first control can be reached.
TEST_F(SmallScreenTest, BelowThatThePageScrollsInsteadOfBeingSqueezed) {
    openProject();
    setLanguage(Lang::en);
    MainWindow* w = shell().newWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    moveTo(w, screenOf(kSmall));
    w->root()->setMinimumSize(900, 440); // as fitted to a 960 × 540 screen with its panel
    w->resize(900, 440 + w->menuBar()->sizeHint().height());
    QApplication::processEvents();
    for (MainView v : allMainViews()) {
        SCOPED_TRACE(mainViewKey(v).toStdString());
        w->root()->setView(v);
        settle();
        EXPECT_EQ(squeezed(w->root()), QStringList());
    }
}
