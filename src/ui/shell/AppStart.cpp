#include "AppStart.h"

#include "AppIdentity.h"
#include "AppPaths.h"
#include "AppShell.h"
#include "AppStyle.h"
#include "ControllerServices.h"
#include "Log.h"
#include "OffMain.h"
#include "SingleInstance.h"
#include "StartHeap.h"
#include "SystemDesktopService.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UpdaterController.h"

#include <QApplication>
#include <QEvent>
#include <QThreadPool>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace tv::ui {

namespace {

// Runs `work` once the first window has been drawn: on one processor, or a busy one, threads
// and bus connections started before it would hold up the first picture. A start that never
// draws (a hidden window) runs it after a while all the same.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QApplication& app, std::function<void()> work) : m_app(app), m_work(std::move(work)) {
        m_app.installEventFilter(this);
        QTimer::singleShot(kAtLatest, this, [this] { run(); });
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // The window paints its widgets in one go, parents first: what is queued at the first
        // paint runs once the whole frame is done. One more turn of the event loop lets what
        // the frame itself queued for then (the tour's fade) start first.
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            m_app.removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { run(); }); });
        }
        return QObject::eventFilter(o, e);
    }

private:
    static constexpr std::chrono::milliseconds kAtLatest{3000};

    void run() {
        m_app.removeEventFilter(this);
        if (auto work = std::exchange(m_work, nullptr))
            work();
    }

    QApplication& m_app;
    std::function<void()> m_work;
};

// The thread of beginEarlyStart; joined before the first window's text, and at the latest when
// the process ends its static objects.
struct EarlyStart {
    std::thread thread;
    void wait() {
        if (thread.joinable())
            thread.join();
    }
    ~EarlyStart() { wait(); }
};

EarlyStart& earlyStart() {
    static EarlyStart e;
    return e;
}

// What the start does that the first window does not need.
void afterTheFirstFrame() {
    // What the start's heap did not use may go back to the system.
    startheap::release();
    ControllerServices::carryOverKeys();
    // What killed starts left in the shared temporary folder.
    QThreadPool::globalInstance()->start([] { Theme::removeStaleStyleFolders(); });
    // Conversations and the log that older versions left readable by others become private.
    QThreadPool::globalInstance()->start([] {
        if (const int changed = AppPaths::tightenExisting(); changed > 0)
            Log::event(QStringLiteral("data.private"), {{QStringLiteral("changed"), changed}});
    });
}

} // namespace

void beginEarlyStart() {
    EarlyStart& e = earlyStart();
    if (e.thread.joinable())
        return;
    // Loads fontconfig's configuration and font caches once for the process, as its first use
    // by the toolkit would on the main thread; fontconfig makes it current for every thread.
    e.thread = std::thread([] { FcInit(); });
}

int runApplication(QApplication& app) {
    // One process per user: a later start brings the running application's window forward
    // and ends here, before anything of a window is built.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::HandedOver) {
        earlyStart().wait();
        return 0;
    }
    AfterFirstFrame later(app, afterTheFirstFrame);
    applyAppIdentity();
    QApplication::setApplicationVersion(QStringLiteral(TV_VERSION));
    QApplication::setStyle(new AppStyle);
    QApplication::setFont(baseFont());
    // Quitting is ours: every window's controller is shut down first.
    QApplication::setQuitOnLastWindowClosed(false);

    SystemDesktopService desktop;
    ControllerServices::installDesktop(&desktop);
    UpdaterController updater(UpdaterController::builtInPublicKey());

    AppShell shell(ControllerServices::process(), updater);
    // Local files are opened only from inside a window's open project.
    desktop.setFileGate([&shell](const QString& path) { return shell.insideOpenProject(path); });
    shell.installSignalHandlers();
    shell.acceptLaterStarts(instance);
    // The window measures its text as it is built.
    earlyStart().wait();
    shell.newWindow();
    const int rc = app.exec();
    // Whatever ended the loop, nothing of ours may still be running when the process ends: nor
    // the background work of an early quit (the login shell's values, read under a lock that
    // goes with the process's static objects).
    shell.finishBlocking();
    waitForBackgroundWork();
    return rc;
}

} // namespace tv::ui
