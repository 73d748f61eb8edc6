#include "AppIdentity.h"
#include "AppPaths.h"
#include "AppShell.h"
#include "AppStyle.h"
#include "Log.h"
#include "ControllerServices.h"
#include "OffMain.h"
#include "SingleInstance.h"
#include "SystemDesktopService.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UpdaterController.h"

#include <QApplication>
#include <QThreadPool>

int main(int argc, char* argv[]) {
    // The OpenGL context the web views share is made with the first of them (WebModule), not
    // here: asking the application object for it would load the GL driver on every start.
    QApplication app(argc, argv);
    // One process per user: a later start brings the running application's window forward
    // and ends here, before anything of a window is built.
    tv::SingleInstance instance;
    if (instance.claim() == tv::SingleInstance::Claim::HandedOver)
        return 0;
    // What killed starts left in the shared temporary folder, swept beside the start.
    QThreadPool::globalInstance()->start([] { tv::ui::Theme::removeStaleStyleFolders(); });
    // Conversations and the log that older versions left readable by others become private.
    QThreadPool::globalInstance()->start([] {
        if (const int changed = tv::AppPaths::tightenExisting(); changed > 0)
            tv::Log::event(QStringLiteral("data.private"), {{QStringLiteral("changed"), changed}});
    });
    tv::ui::applyAppIdentity();
    QApplication::setApplicationVersion(QStringLiteral(TV_VERSION));
    QApplication::setStyle(new tv::ui::AppStyle);
    QApplication::setFont(tv::ui::baseFont());
    // Quitting is ours: every window's controller is shut down first.
    QApplication::setQuitOnLastWindowClosed(false);

    tv::ui::SystemDesktopService desktop;
    tv::ControllerServices::installDesktop(&desktop);
    tv::ui::UpdaterController updater(tv::ui::UpdaterController::builtInPublicKey());

    tv::ui::AppShell shell(tv::ControllerServices::process(), updater);
    // Local files are opened only from inside a window's open project.
    desktop.setFileGate([&shell](const QString& path) { return shell.insideOpenProject(path); });
    shell.installSignalHandlers();
    shell.acceptLaterStarts(instance);
    shell.newWindow();
    const int rc = app.exec();
    // Whatever ended the loop, nothing of ours may still be running when the process ends: nor
    // the background work of an early quit (the login shell's values, read under a lock that
    // goes with the process's static objects).
    shell.finishBlocking();
    tv::waitForBackgroundWork();
    return rc;
}
