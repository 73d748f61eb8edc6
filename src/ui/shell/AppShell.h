#pragma once

// The application's windows and every way of quitting. Each window has its own controller on
// the shared services. Every quit path — the Quit command (Ctrl+Q), closing the last window,
// SIGTERM, SIGINT and the end of the desktop session — shuts every window's controller down
// (panes, runs and child processes stop; the history, settings and usage are written) before
// the process ends. Closing one window does the same for that window's controller alone.
// Open dialogs end first, as cancelled (all of them on a quit, the window's own when it
// closes), so that no modal loop waits on a window that is going away.

#include "ControllerServices.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QSocketNotifier;

namespace tv {
class SingleInstance;
}

namespace tv::ui {

class MainWindow;
class SystemAppearance;
class ToolkitTranslations;
class UiPrefs;
class UpdaterController;

class AppShell : public QObject {
    Q_OBJECT
public:
    // `updater` is owned by the caller (one per process) and must outlive the shell.
    AppShell(const ControllerServices& services, UpdaterController& updater, QObject* parent = nullptr);
    ~AppShell() override;

    // Opens a new window on the start page with a controller of its own.
    MainWindow* newWindow();
    // The windows still open (closing ones excluded).
    QList<MainWindow*> windows() const;

    // Called by a window being closed: hides it, shuts its controller down and deletes both
    // afterwards. Closing the last window quits.
    void windowClosing(MainWindow* window);

    // Starts the quit: every window hides and shuts down; once all are down and the history is
    // flushed, the event loop ends. Repeated calls do nothing more.
    void requestQuit();
    bool quitting() const { return m_quitting; }
    // Whether every controller has shut down and the history has been flushed.
    bool finished() const { return m_finished; }
    // Starts the quit if needed and turns the event loop until it has finished (at most
    // `timeoutMs`). For the session's end and for the code after the event loop. Called under
    // a chooser's loop, whose waiting work can end only after this returns, it writes the
    // history and settings and returns without waiting for the rest.
    bool finishBlocking(int timeoutMs = 30000);

    // Later starts of the application hand over to this shell: each brings the window used last
    // forward. Once the quit has begun they are no longer taken: a start then waits until the
    // process has ended and becomes the application itself. `instance` has made its claim.
    void acceptLaterStarts(SingleInstance& instance);
    // Brings the window used last forward (shown, not minimised, raised and active): a later
    // start of the application asks for it, with the activation token and startup id it was
    // launched with (either may be empty). Nothing while quitting.
    void raiseMostRecentWindow(const QByteArray& token = {}, const QByteArray& startupId = {});
    // The window that was active last, or else the one opened last; null when none is open.
    MainWindow* mostRecentWindow() const;

    // Whether a file lies inside the project folder of one of the open windows.
    bool insideOpenProject(const QString& canonicalPath) const;

    // What ends the process once everything is down (QCoreApplication::quit by default; tests
    // that run no event loop of the application give their own).
    void setQuitAction(std::function<void()> action) { m_quitAction = std::move(action); }

    // SIGTERM and SIGINT start the quit (a second signal ends the process at once).
    void installSignalHandlers();

    SystemAppearance& appearance() const { return *m_appearance; }
    UiPrefs& prefs() const { return *m_prefs; }
    UpdaterController& updater() const { return m_updater; }
    const ControllerServices& services() const { return m_services; }

Q_SIGNALS:
    // Every controller is down and the history is on disk; the loop is about to end.
    void quitFinished();

private:
    void windowDown(MainWindow* window);
    void maybeFinish();

    ControllerServices m_services;
    UpdaterController& m_updater;
    SystemAppearance* m_appearance;
    UiPrefs* m_prefs;
    ToolkitTranslations* m_qtTexts;        // Qt's own dialogs in the windows' language
    QList<QPointer<MainWindow>> m_open;    // shown and not closing
    QList<QPointer<MainWindow>> m_closing; // shutting down
    QPointer<MainWindow> m_lastActive;
    QPointer<SingleInstance> m_instance;         // takes later starts until the quit
    QSocketNotifier* m_signalNotifier = nullptr; // reads the signal pipe, once installed
    bool m_quitting = false;
    bool m_flushing = false;
    bool m_finished = false;
    std::function<void()> m_quitAction = [] { QCoreApplication::quit(); };
};

} // namespace tv::ui
