// Several windows and the quit: each window has its own controller and conversation on one
// settings store and one usage ledger; closing a window stops its work (no child process is
// left) and deletes the controller only afterwards; the quit writes a message posted just before.

#include "AppController.h"
#include "ControllerProbe.h"
#include "FakeCli.h"
#include "HistoryStore.h"
#include "MainWindow.h"
#include "PathResolver.h"
#include "UiFixture.h"

#include <QDir>
#include <QPointer>
#include <QScreen>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

class WindowsTest : public UiFixture {
protected:
    QString historyText() {
        QString all;
        for (const QString& f : QDir(historyDir).entryList({QStringLiteral("*.json")}, QDir::Files))
            all += QString::fromUtf8(readFile(historyDir + QLatin1Char('/') + f));
        return all;
    }
    void openProject(AppController& c, const QString& name) {
        c.setProject(QUrl::fromLocalFile(makeDir(name)));
        ASSERT_TRUE(waitFor([&] { return c.project().name == name; }));
    }
};

} // namespace

TEST_F(WindowsTest, EachWindowHasItsOwnControllerAndConversationOnSharedFiles) {
    MainWindow* a = shell().newWindow();
    MainWindow* b = shell().newWindow();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->root()->minimumSize(), QSize(1040, 640));
    // 1440 × 920 and the menu bar are taller than this 900-pixel screen: the window fits it.
    EXPECT_EQ(a->root()->width(), 1440);
    EXPECT_TRUE(a->screen()->availableGeometry().contains(a->frameGeometry()));
    a->resize(600, 400);
    EXPECT_GE(a->root()->width(), 1040) << "the window cannot be made smaller than its content's minimum";
    EXPECT_GE(a->root()->height(), 640);
    EXPECT_EQ(a->windowTitle(), QStringLiteral("Tessarvelon"));
    EXPECT_NE(&a->controller(), &b->controller());
    EXPECT_EQ(&a->controller().settingsStore(), &b->controller().settingsStore()) << "one settings file";
    EXPECT_EQ(b->root()->view(), MainView::start);
    openProject(a->controller(), QStringLiteral("alpha"));
    openProject(b->controller(), QStringLiteral("beta"));
    ControllerProbe{a->controller()}.post(Role::user, MsgKind::text, QStringLiteral("from alpha"));
    ControllerProbe{b->controller()}.post(Role::user, MsgKind::text, QStringLiteral("from beta"));
    EXPECT_EQ(a->controller().messages().size(), 1);
    EXPECT_EQ(b->controller().messages().size(), 1);
    // One usage ledger: a metered call in one window shows in the other.
    a->controller().recordUsage(Backend::claude, QString(), 1000, 1000);
    EXPECT_EQ(a->controller().usage(), b->controller().usage());
    EXPECT_FALSE(b->controller().usage().days.isEmpty());
    shell().requestQuit();
    ASSERT_TRUE(waitFor([&] { return shell().finished(); }));
    const QString saved = historyText();
    EXPECT_TRUE(saved.contains(QStringLiteral("from alpha")));
    EXPECT_TRUE(saved.contains(QStringLiteral("from beta")));
}

TEST_F(WindowsTest, ClosingAWindowWhileATurnRunsLeavesNoChildProcess) {
    FakeCli fake;
    ASSERT_TRUE(fake.isValid());
    PathResolver::overrideForTesting(EnvMap{}, fake.binDir());
    editSettings([](AppSettings& s) {
        s.masterBackend = Backend::claude;
        s.storedConnectMethod.master = ConnectMethod::app;
    });
    fake.push({.tool = QStringLiteral("claude"), .hang = true});
    MainWindow* keep = shell().newWindow();
    QPointer<MainWindow> w = shell().newWindow();
    openProject(w->controller(), QStringLiteral("proj"));
    w->controller().send(QStringLiteral("build a page"), AgentKind::claude);
    ASSERT_TRUE(fake.waitForCalls(1, kWaitMs));
    const qint64 pid = fake.calls().first().pid;
    ASSERT_TRUE(FakeCli::processAlive(pid));
    QPointer<AppController> controller(&w->controller());
    w->close();
    EXPECT_FALSE(w->isVisible()) << "the window goes at once";
    ASSERT_TRUE(waitFor([&] { return w.isNull(); })) << "deleted once its controller is down";
    EXPECT_TRUE(controller.isNull());
    EXPECT_TRUE(waitFor([&] { return !FakeCli::processAlive(pid); }));
    EXPECT_EQ(shell().windows(), QList<MainWindow*>{keep});
    EXPECT_FALSE(shell().quitting()) << "another window is still open";
}

TEST_F(WindowsTest, ClosingTheLastWindowQuits) {
    QPointer<MainWindow> w = shell().newWindow();
    w->close();
    EXPECT_TRUE(shell().quitting());
    EXPECT_TRUE(waitFor([&] { return shell().finished(); }));
}

TEST_F(WindowsTest, QuitWritesAMessagePostedJustBefore) {
    MainWindow* w = shell().newWindow();
    openProject(w->controller(), QStringLiteral("site"));
    ControllerProbe{w->controller()}.post(Role::user, MsgKind::text, QStringLiteral("last words before quitting"));
    shell().requestQuit(); // well inside the history's save delay
    ASSERT_TRUE(waitFor([&] { return shell().finished(); }));
    EXPECT_TRUE(historyText().contains(QStringLiteral("last words before quitting")));
}

TEST_F(WindowsTest, QuitWithAnEmptyConversationWritesNothing) {
    shell().newWindow();
    shell().requestQuit();
    ASSERT_TRUE(waitFor([&] { return shell().finished(); }));
    EXPECT_TRUE(historyText().isEmpty());
}
