// The window opens inside the screen: at its default content size where that fits, otherwise
// shrunk to the screen's available area (a 1366 × 768 laptop), never below its minimum. The
// test runs once per offscreen screen (see CMakeLists.txt); the table says what each expects.

#include "MainWindow.h"
#include "UiFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class WindowFitTest : public UiFixture {};

struct ScreenCase {
    QSize screen;
    // Either the window with its frame fills the available area, or the root view has its
    // default size and the window stands centred.
    bool fills;
    QSize root;
};

const ScreenCase kCases[] = {
    {{1366, 768}, true, {}},
    {{1920, 1200}, false, {1440, 920}},
};

} // namespace

TEST_F(WindowFitTest, FirstWindowsOpenInsideTheAvailableArea) {
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const ScreenCase* c = nullptr;
    for (const ScreenCase& k : kCases)
        if (k.screen == avail.size())
            c = &k;
    ASSERT_TRUE(c) << "no expectation for a screen of " << avail.width() << " × " << avail.height();

    // The first window, and one opened through New Window, each fit.
    for (int i = 0; i < 2; ++i) {
        MainWindow* w = shell().newWindow();
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QRect frame = w->frameGeometry();
        SCOPED_TRACE(i);
        EXPECT_TRUE(avail.contains(frame))
            << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << " × " << frame.height();
        if (c->fills) {
            EXPECT_EQ(frame.size(), avail.size());
        } else {
            EXPECT_EQ(w->root()->size(), c->root);
            EXPECT_LE((frame.center() - avail.center()).manhattanLength(), 2) << "centred in the available area";
        }
        EXPECT_GE(w->root()->width(), 1040);
        EXPECT_GE(w->root()->height(), 640);
    }
}
