#include "AppShell.h"

#include "AppController.h"
#include "HistoryStore.h"
#include "Log.h"
#include "MainWindow.h"
#include "SettingsStore.h"
#include "SingleInstance.h"
#include "SystemAppearance.h"
#include "SystemDesktopService.h"
#include "ToolkitTranslations.h"
#include "UiContext.h"
#include "UiPrefs.h"
#include "UpdaterController.h"
#include "WindowActivation.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::ui {

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int sig) {
    // A second signal ends the process the ordinary way.
    std::signal(sig, SIG_DFL);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}

// Ends the open dialogs as cancelled: those inside `window`, or every one when it is null.
// Each rejection ends the dialog's own loop, if it runs one.
void rejectDialogs(const QWidget* window) {
    QList<QPointer<QDialog>> open;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || !dialog->isVisible())
            continue;
        if (window) {
            const QWidget* p = dialog->parentWidget();
            while (p && p != window)
                p = p->parentWidget();
            if (!p)
                continue;
        }
        open.append(dialog);
    }
    // A dialog's answer may run code of its own; what it closes is skipped.
    for (const QPointer<QDialog>& dialog : open)
        if (dialog)
            dialog->reject();
}
} // namespace

AppShell::AppShell(const ControllerServices& services, UpdaterController& updater, QObject* parent)
    : QObject(parent), m_services(services), m_updater(updater) {
    m_appearance = new SystemAppearance(this);
    m_prefs = new UiPrefs(this);
    m_qtTexts = new ToolkitTranslations(this);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The session is ending: everything must be down before the session manager goes on.
        QObject::connect(gui, &QGuiApplication::commitDataRequest, this,
                         [this](QSessionManager&) { finishBlocking(); });
        QObject::connect(gui, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            for (const QPointer<MainWindow>& w : std::as_const(m_open))
                if (focus && w && w->windowHandle() == focus)
                    m_lastActive = w;
        });
    }
}

AppShell::~AppShell() {
    for (const QPointer<MainWindow>& w : m_open + m_closing)
        delete w.data();
}

MainWindow* AppShell::newWindow() {
    if (m_quitting)
        return nullptr;
    auto* w = new MainWindow(*this, m_services);
    // Every window reads the one settings file, so they share one language.
    m_qtTexts->setLang(w->ui().lang());
    QObject::connect(&w->ui(), &UiContext::langChanged, m_qtTexts, &ToolkitTranslations::setLang);
    m_open.append(w);
    w->show();
    return w;
}

QList<MainWindow*> AppShell::windows() const {
    QList<MainWindow*> out;
    for (const QPointer<MainWindow>& w : m_open)
        if (w)
            out << w.data();
    return out;
}

void AppShell::windowClosing(MainWindow* window) {
    if (m_closing.contains(window))
        return;
    m_open.removeAll(window);
    m_closing.append(window);
    // The window's dialogs end first: a dialog still open would keep its loop, and the work
    // that waits for its answer, going under a window that is shutting down.
    rejectDialogs(window);
    window->hide();
    QObject::connect(window, &MainWindow::shutDownFinished, this, [this, window] { windowDown(window); });
    window->beginShutdown();
    if (windows().isEmpty())
        requestQuit();
}

void AppShell::windowDown(MainWindow* window) {
    m_closing.removeAll(window);
    window->deleteLater(); // the controller goes with it, now that nothing of it runs
    maybeFinish();
}

void AppShell::requestQuit() {
    if (m_quitting)
        return;
    m_quitting = true;
    // A start from now on would hand over to windows that are going away: it waits for the
    // process to end instead, and opens the next window itself.
    if (m_instance)
        m_instance->stopHandOvers();
    // Every dialog ends as cancelled before anything is taken down.
    rejectDialogs(nullptr);
    const QList<MainWindow*> open = windows();
    for (MainWindow* w : open)
        windowClosing(w);
    maybeFinish();
}

void AppShell::maybeFinish() {
    if (!m_quitting || m_flushing || m_finished)
        return;
    m_closing.removeAll(nullptr);
    if (!m_closing.isEmpty())
        return;
    m_flushing = true;
    // The controllers flushed their own conversations; a last flush of the shared store covers
    // anything recorded since, then the event log is drained.
    auto done = [this] {
        Log::shared().drain();
        m_finished = true;
        Q_EMIT quitFinished();
        if (m_quitAction)
            m_quitAction();
    };
    if (!m_services.history) {
        done();
        return;
    }
    auto* watcher = new QFutureWatcher<void>(this);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, done] {
        watcher->deleteLater();
        done();
    });
    watcher->setFuture(m_services.history->flush());
}

bool AppShell::finishBlocking(int timeoutMs) {
    requestQuit();
    if (SystemDesktopService::inModalLoop()) {
        // A chooser's loop is on the stack below, and with it the work waiting for its answer
        // (just cancelled): that work, and so the quit, can end only once this returns. Write
        // the history and the settings now; the rest follows as soon as the loop unwinds (and
        // no window may be deleted before, with its controller still on the stack).
        if (m_services.history)
            m_services.history->flush().waitForFinished();
        if (m_services.settings)
            m_services.settings->flush();
        return m_finished;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!m_finished && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Windows deleted later still need the loop once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return m_finished;
}

MainWindow* AppShell::mostRecentWindow() const {
    if (m_lastActive && m_open.contains(m_lastActive))
        return m_lastActive.data();
    for (qsizetype i = m_open.size() - 1; i >= 0; --i)
        if (m_open.at(i))
            return m_open.at(i).data();
    return nullptr;
}

void AppShell::acceptLaterStarts(SingleInstance& instance) {
    m_instance = &instance;
    QObject::connect(&instance, &SingleInstance::raiseRequested, this, &AppShell::raiseMostRecentWindow);
    if (m_quitting)
        instance.stopHandOvers();
}

void AppShell::raiseMostRecentWindow(const QByteArray& token, const QByteArray& startupId) {
    if (m_quitting)
        return;
    MainWindow* w = mostRecentWindow();
    if (!w)
        return;
    activateWithLaunch(w, token, startupId);
    Log::event(QStringLiteral("ui.window.raised"),
               {{QStringLiteral("token"), !token.isEmpty()}, {QStringLiteral("startupId"), !startupId.isEmpty()}});
}

bool AppShell::insideOpenProject(const QString& canonicalPath) const {
    for (const QPointer<MainWindow>& w : m_open) {
        if (!w)
            continue;
        const std::optional<QString>& cwd = w->controller().project().cwd;
        if (cwd && !cwd->isEmpty() && (canonicalPath == *cwd || canonicalPath.startsWith(*cwd + QLatin1Char('/'))))
            return true;
    }
    return false;
}

void AppShell::installSignalHandlers() {
    if (m_signalNotifier)
        return;
    // One pipe per process, made by the first shell that installs; every shell that installs arms
    // a notifier of its own on it, so two live shells both watch the same socket. Only one shell
    // exists outside tests.
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    m_signalNotifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[1], &byte, 1);
        requestQuit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace tv::ui
