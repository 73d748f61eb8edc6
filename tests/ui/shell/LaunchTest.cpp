// Launching the application again: the running one brings the window used last forward (out of
// the dock if minimised), and the new process ends at once; a launch during the quit waits for
// the process to end and then opens the next window itself. With the built binary: a killed
// start's socket and style folder are recovered and swept by the next start, which a third
// start then hands over to.

#include "AppShell.h"
#include "LaterStart.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "UiFixture.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QThread>

#include <memory>
#include <sys/stat.h>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

constexpr int kBoundMs = LaterStart::kStartBoundMs;

class LaunchTest : public UiFixture {
protected:
    static SingleInstance::Claim launchAgain(const QString& folder) { return LaterStart(folder).result(); }
    static bool active(MainWindow* w) {
        return QApplication::activeWindow() == w && !w->isMinimized() && w->isVisible();
    }
};

} // namespace

TEST_F(LaunchTest, ALaterLaunchBringsTheWindowUsedLastForward) {
    MainWindow* a = shell().newWindow();
    MainWindow* b = shell().newWindow();
    ASSERT_TRUE(a && b);
    const QString folder = makeDir(QStringLiteral("run")) + QStringLiteral("/tessarvelon");
    SingleInstance instance;
    ASSERT_EQ(instance.claim(folder), SingleInstance::Claim::Listening);
    shell().acceptLaterStarts(instance);

    // The first window was used last, though the other was opened after it; it is minimised.
    a->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == a; }, kBoundMs));
    a->showMinimized();
    ASSERT_TRUE(waitFor([&] { return a->isMinimized(); }, kBoundMs));
    EXPECT_EQ(launchAgain(folder), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(waitFor([&] { return active(a); }, kBoundMs)) << "shown, no longer minimised, and active";

    b->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == b; }, kBoundMs));
    EXPECT_EQ(shell().mostRecentWindow(), b);
    // Both minimised: the one used last comes back, the other stays in the dock.
    a->showMinimized();
    b->showMinimized();
    ASSERT_TRUE(waitFor([&] { return a->isMinimized() && b->isMinimized(); }, kBoundMs));
    EXPECT_EQ(launchAgain(folder), SingleInstance::Claim::HandedOver);
    EXPECT_TRUE(waitFor([&] { return active(b); }, kBoundMs));
    EXPECT_TRUE(a->isMinimized());

    // Once the window used last is closed, the one left is the one that comes forward.
    shell().windowClosing(b);
    EXPECT_EQ(shell().mostRecentWindow(), a);
}

TEST_F(LaunchTest, ALaunchDuringTheQuitOpensTheNextWindowOnceTheQuitHasEnded) {
    // The shell deletes a window once its controller is down, which may be at any turn of the
    // loop from the quit on.
    const QPointer<MainWindow> window = shell().newWindow();
    ASSERT_TRUE(window);
    const QString folder = makeDir(QStringLiteral("run")) + QStringLiteral("/tessarvelon");
    auto instance = std::make_unique<SingleInstance>();
    ASSERT_EQ(instance->claim(folder), SingleInstance::Claim::Listening);
    shell().acceptLaterStarts(*instance);
    QSignalSpy asked(instance.get(), &SingleInstance::raiseRequested);

    shell().requestQuit();
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::socketPath(folder))) << "nothing left to hand over to";
    // The launch neither undoes the quit nor ends with it: it waits for this process.
    LaterStart later(folder);
    spin(300);
    EXPECT_FALSE(later.finished());
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_TRUE(shell().windows().isEmpty());

    // Everything is down and the process ends: the launch is the application now.
    EXPECT_TRUE(shell().finishBlocking(kBoundMs));
    instance.reset();
    EXPECT_EQ(later.result(), SingleInstance::Claim::Listening);
}

TEST_F(LaunchTest, TheBuiltApplicationRunsOncePerUserAndSweepsWhatAKilledStartLeft) {
    const QString runtime = makeDir(QStringLiteral("runtime"));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString tmp = makeDir(QStringLiteral("tmp"));
    const QString socket = SingleInstance::socketPath(runtime + QStringLiteral("/tessarvelon"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("TMPDIR"), tmp);
    auto styleFolders = [&] {
        return QDir(tmp).entryList({QStringLiteral("tessarvelon-style-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    auto start = [&](QProcess& p) {
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral(TV_APP_BINARY), {});
        return p.waitForStarted(kBoundMs);
    };

    // The one style folder, once it holds the images of a style sheet: the window stands. Read
    // once per look, as a start sweeping beside it may remove a folder between two reads.
    auto styledFolder = [&]() -> QString {
        const QStringList folders = styleFolders();
        if (folders.size() != 1 || QDir(tmp + QLatin1Char('/') + folders.constFirst())
                                       .entryList({QStringLiteral("*.png")}, QDir::Files)
                                       .isEmpty())
            return {};
        return folders.constFirst();
    };

    // A start killed once its window stood: its socket and its style folder stay behind.
    QProcess killed;
    ASSERT_TRUE(start(killed));
    QString left;
    ASSERT_TRUE(waitFor(
        [&] {
            left = styledFolder();
            return !left.isEmpty() || killed.state() == QProcess::NotRunning;
        },
        kBoundMs));
    ASSERT_EQ(killed.state(), QProcess::Running);
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(kBoundMs));
    ASSERT_TRUE(QFileInfo::exists(socket));
    ASSERT_TRUE(QFileInfo::exists(tmp + QLatin1Char('/') + left));

    // The next start takes the socket over and sweeps the folder.
    QProcess app;
    ASSERT_TRUE(start(app));
    EXPECT_TRUE(waitFor(
        [&] {
            const QString now = styledFolder();
            return (!now.isEmpty() && now != left) || app.state() == QProcess::NotRunning;
        },
        kBoundMs))
        << styleFolders().join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(app.state(), QProcess::Running);

    // Launched again, it hands over and ends at once, before any window of its own.
    QProcess again;
    ASSERT_TRUE(start(again));
    ASSERT_TRUE(again.waitForFinished(kBoundMs));
    EXPECT_EQ(again.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(styleFolders().size(), 1);
    EXPECT_EQ(app.state(), QProcess::Running);

    const QString log = dataHome() + QStringLiteral("/Tessarvelon/logs/tessarvelon.log");
    EXPECT_TRUE(waitFor([&] { return readFile(log).contains("\"ui.window.raised\""); }, kBoundMs))
        << "the running one brought its window forward";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(kBoundMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(socket)) << "a quit leaves no socket";
    EXPECT_TRUE(styleFolders().isEmpty()) << "nor a style folder";
}
