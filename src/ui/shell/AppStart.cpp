#include "AppStart.h"

#include "AppIdentity.h"
#include "AppPaths.h"
#include "AppShell.h"
#include "AppStyle.h"
#include "ControllerServices.h"
#include "Log.h"
#include "OffMain.h"
#include "SingleInstance.h"
#include "SystemDesktopService.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UpdaterController.h"

#include <QApplication>
#include <QThreadPool>

namespace tv::ui {

int runApplication(QApplication& app) {
    // One process per user: a later start brings the running application's window forward
    // and ends here, before anything of a window is built.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Claim::HandedOver)
        return 0;
    // What killed starts left in the shared temporary folder, swept beside the start.
    QThreadPool::globalInstance()->start([] { Theme::removeStaleStyleFolders(); });
    // Conversations and the log that older versions left readable by others become private.
    QThreadPool::globalInstance()->start([] {
        if (const int changed = AppPaths::tightenExisting(); changed > 0)
            Log::event(QStringLiteral("data.private"), {{QStringLiteral("changed"), changed}});
    });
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
