// Quitting while a dialog is open: the folder chooser and the save panel of the running
// application's desktop service, the rollback confirmation and the About box. Whatever asks to
// quit (SIGTERM, the Quit command, closing the last window, the end of the session), the
// dialog ends as cancelled, the quit finishes and the windows go, with no crash and no hang,
// also with accessibility on (interfaces made for every widget of the dialog).

#include "AppController.h"
#include "ChangesView.h"
#include "ControllerProbe.h"
#include "SnapshotStore.h"
#include "SystemDesktopService.h"
#include "UiFixture.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

enum class Dialog { folderChooser, savePanel, rollbackConfirmation, about };
enum class Quit { sigterm, quitCommand, lastWindowClosed, sessionEnd };

const char* name(Dialog d) {
    switch (d) {
    case Dialog::folderChooser: return "FolderChooser";
    case Dialog::savePanel: return "SavePanel";
    case Dialog::rollbackConfirmation: return "RollbackConfirmation";
    case Dialog::about: return "About";
    }
    return "";
}

const char* name(Quit q) {
    switch (q) {
    case Quit::sigterm: return "Sigterm";
    case Quit::quitCommand: return "QuitCommand";
    case Quit::lastWindowClosed: return "LastWindowClosed";
    case Quit::sessionEnd: return "SessionEnd";
    }
    return "";
}

// What an assistive technology does on every event: it asks for the interface and reads it.
void readLikeABridge(QAccessibleEvent* event) {
    if (QAccessibleInterface* iface = event->accessibleInterface(); iface && iface->isValid()) {
        iface->text(QAccessible::Name);
        iface->state();
        iface->childCount();
    }
}

// Makes an interface for every widget of the tree below `iface` (the file dialog's views are
// tables) and reads it.
void walk(QAccessibleInterface* iface, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 12)
        return;
    iface->text(QAccessible::Name);
    iface->role();
    const int n = std::min(iface->childCount(), 100);
    for (int i = 0; i < n; ++i)
        walk(iface->child(i), depth + 1);
}

class QuitWithDialogBase : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(Lang::en);
        QAccessible::setActive(true);
        m_previousHandler = QAccessible::installUpdateHandler(readLikeABridge);
        ControllerServices s = services();
        s.desktop = &m_desktop;
        m_shell = std::make_unique<AppShell>(s, updater());
        m_shell->setQuitAction([this] { ++m_quitActions; });
    }
    void TearDown() override {
        if (m_probe)
            m_probe->stop();
        if (m_shell)
            m_shell->finishBlocking(20000);
        m_shell.reset();
        settle();
        QAccessible::installUpdateHandler(m_previousHandler);
        QAccessible::setActive(false);
        UiFixture::TearDown();
    }

    AppShell& appShell() { return *m_shell; }

    // A new window, made the active one as a click in it would: the choosers take the active
    // window as their parent.
    MainWindow* newActiveWindow() {
        MainWindow* w = m_shell->newWindow();
        w->activateWindow();
        EXPECT_TRUE(waitFor([w] { return QApplication::activeWindow() == w; }));
        return w;
    }

    QString historyText() {
        QString all;
        for (const QString& f : QDir(historyDir).entryList({QStringLiteral("*.json")}, QDir::Files))
            all += QString::fromUtf8(readFile(historyDir + QLatin1Char('/') + f));
        return all;
    }

    // A project with two checkpoints, open in `w`.
    void openProjectWithTwoCheckpoints(MainWindow* w) {
        m_project = makeDir(QStringLiteral("site"));
        ASSERT_TRUE(writeFile(m_project + QStringLiteral("/index.html"), "<h1>old</h1>\n"));
        m_older = *SnapshotStore::snapshot(m_project, QStringLiteral("Old <b>state</b>"), 1000);
        ASSERT_TRUE(writeFile(m_project + QStringLiteral("/index.html"), "<h1>new</h1>\n"));
        m_newer = *SnapshotStore::snapshot(m_project, QStringLiteral("New state"), 2000);
        w->controller().setProject(QUrl::fromLocalFile(m_project));
        ASSERT_TRUE(waitFor([&] { return w->controller().checkpoints().size() == 2; }));
    }

    // Calls `act` from the event loop once a dialog is shown (inside the dialog's own loop when
    // it runs one), after making and reading an accessible interface for all of it. A dialog
    // still open long after is noted and closed, so that the test ends.
    void whenDialogShown(std::function<void(QDialog*)> act) {
        m_probe = new QTimer(m_shell.get());
        m_probe->setInterval(10);
        QObject::connect(m_probe, &QTimer::timeout, m_probe, [this, act = std::move(act)] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (!dialog || !dialog->isVisible())
                    continue;
                m_probe->stop();
                m_dialog = dialog;
                walk(QAccessible::queryAccessibleInterface(dialog));
                QTimer::singleShot(15000, dialog, [this, dialog] {
                    if (dialog->isVisible()) {
                        m_dialogOutlived = true;
                        dialog->reject();
                    }
                });
                act(dialog);
                return;
            }
        });
        m_probe->start();
    }

    // Opens the dialog in `w`; returns once it has been asked for (a dialog with a loop of its
    // own returns only when it has ended).
    void openDialog(Dialog d, MainWindow* w) {
        AppController& c = w->controller();
        switch (d) {
        case Dialog::folderChooser: {
            QPointer<MainWindow> guard(w);
            const std::optional<QString> before = c.project().cwd;
            c.pickProject();
            ASSERT_TRUE(guard) << "the window is not deleted while the controller's call runs";
            EXPECT_EQ(c.project().cwd, before) << "a cancelled chooser opens nothing";
            break;
        }
        case Dialog::savePanel: c.startTask([app = &c]() -> QCoro::Task<> { co_await app->exportProject(); }); break;
        case Dialog::rollbackConfirmation: {
            w->root()->setView(MainView::changes);
            settle();
            auto* page = findAny<ChangesView>(w, QStringLiteral("page.changes"));
            ASSERT_TRUE(page);
            page->askRollback(m_older);
            break;
        }
        case Dialog::about: w->findChild<QAction*>(QStringLiteral("menu.about"))->trigger(); break;
        }
    }

    // No archive was saved anywhere in the home folder.
    bool noArchiveSaved() const {
        QDirIterator it(QDir::homePath(), {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
        return !it.hasNext();
    }

    SystemDesktopService m_desktop;
    std::unique_ptr<AppShell> m_shell;
    QPointer<QTimer> m_probe;
    QPointer<QDialog> m_dialog;
    bool m_dialogOutlived = false;
    int m_quitActions = 0;
    QString m_project;
    SnapshotStore::Meta m_older, m_newer;

private:
    QAccessible::UpdateHandler m_previousHandler = nullptr;
};

class QuitWithDialog : public QuitWithDialogBase, public ::testing::WithParamInterface<std::tuple<Dialog, Quit>> {};

} // namespace

TEST_P(QuitWithDialog, TheDialogEndsAsCancelledAndTheQuitFinishes) {
    const auto [dialog, quit] = GetParam();
    if (quit == Quit::sigterm)
        appShell().installSignalHandlers();
    QPointer<MainWindow> w = newActiveWindow();
    ASSERT_TRUE(w);
    openProjectWithTwoCheckpoints(w);
    ControllerProbe{w->controller()}.post(Role::user, MsgKind::text, QStringLiteral("said before the quit"));

    QString historyAtSessionEnd;
    whenDialogShown([&, quit = quit](QDialog*) {
        switch (quit) {
        case Quit::sigterm: ::raise(SIGTERM); break;
        case Quit::quitCommand: w->findChild<QAction*>(QStringLiteral("menu.quit"))->trigger(); break;
        case Quit::lastWindowClosed: w->close(); break;
        case Quit::sessionEnd:
            // What the shell does when the session manager asks to save. Under a chooser's loop
            // it cannot wait for everything, but the history is written before it returns.
            appShell().finishBlocking(20000);
            historyAtSessionEnd = historyText();
            break;
        }
    });
    openDialog(dialog, w);

    ASSERT_TRUE(waitFor([&] { return appShell().finished(); })) << "the quit finishes";
    EXPECT_FALSE(m_dialogOutlived) << "the dialog ends with the quit";
    ASSERT_TRUE(waitFor([&] { return w.isNull(); })) << "the window goes";
    EXPECT_TRUE(waitFor([&] { return m_dialog.isNull() || !m_dialog->isVisible(); }));
    EXPECT_EQ(m_quitActions, 1);
    EXPECT_TRUE(historyText().contains(QStringLiteral("said before the quit")));
    if (quit == Quit::sessionEnd) {
        EXPECT_TRUE(historyAtSessionEnd.contains(QStringLiteral("said before the quit")));
    }
    if (dialog == Dialog::savePanel) {
        EXPECT_TRUE(noArchiveSaved());
    }
    if (dialog == Dialog::rollbackConfirmation) {
        EXPECT_EQ(SnapshotStore::head(m_project), m_newer.id) << "the dialog's end is no confirmation";
        EXPECT_EQ(readFile(m_project + QStringLiteral("/index.html")), "<h1>new</h1>\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDialogEveryQuit, QuitWithDialog,
                         ::testing::Combine(::testing::Values(Dialog::folderChooser, Dialog::savePanel,
                                                              Dialog::rollbackConfirmation, Dialog::about),
                                            ::testing::Values(Quit::sigterm, Quit::quitCommand, Quit::lastWindowClosed,
                                                              Quit::sessionEnd)),
                         [](const ::testing::TestParamInfo<std::tuple<Dialog, Quit>>& info) {
                             return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param));
                         });

namespace {
class CloseWithDialog : public QuitWithDialogBase, public ::testing::WithParamInterface<Dialog> {};
} // namespace

// A dialog that blocks only its own window: closing that window ends the dialog and deletes
// the window, and the other window stays.
TEST_P(CloseWithDialog, ClosingItsWindowEndsTheDialogAndKeepsTheOtherWindow) {
    const Dialog dialog = GetParam();
    MainWindow* other = appShell().newWindow();
    QPointer<MainWindow> w = newActiveWindow();
    if (dialog == Dialog::rollbackConfirmation)
        openProjectWithTwoCheckpoints(w);
    whenDialogShown([&](QDialog*) { w->close(); });
    openDialog(dialog, w);
    ASSERT_TRUE(waitFor([&] { return w.isNull(); }));
    EXPECT_TRUE(waitFor([&] { return m_dialog.isNull() || !m_dialog->isVisible(); }));
    EXPECT_FALSE(m_dialogOutlived);
    EXPECT_FALSE(appShell().quitting());
    EXPECT_EQ(appShell().windows(), QList<MainWindow*>{other});
    if (dialog == Dialog::rollbackConfirmation) {
        EXPECT_EQ(SnapshotStore::head(m_project), m_newer.id);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowModalDialogs, CloseWithDialog,
                         ::testing::Values(Dialog::rollbackConfirmation, Dialog::about),
                         [](const ::testing::TestParamInfo<Dialog>& info) { return std::string(name(info.param)); });

namespace {
class AboutBox : public QuitWithDialogBase {};
} // namespace

// The About box shows its text as it is: nothing in it is read as markup.
TEST_F(AboutBox, ShowsPlainText) {
    MainWindow* w = newActiveWindow();
    std::optional<Qt::TextFormat> format;
    whenDialogShown([&](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d))
            format = box->textFormat();
        d->reject();
    });
    openDialog(Dialog::about, w);
    ASSERT_TRUE(waitFor([&] { return format.has_value(); }));
    EXPECT_EQ(*format, Qt::PlainText);
}
