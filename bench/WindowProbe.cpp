// A process that opens a window and reports when it is first painted, then, after the start-up
// work has settled, its resident memory. Built twice from this file: as our window (the same
// set-up as the application's main) and as a bare QMainWindow with one label, both the same way.
//
// Prints "painted <ms since main>" and "cpu <ms>" (the processor time of all its threads until
// then) when first painted, "rss <kB>" once idle (TV_PROBE_IDLE_MS, default 3000), then exits.

#ifdef TV_PROBE_OURS
#include "AppIdentity.h"
#include "AppShell.h"
#include "AppStyle.h"
#include "ControllerServices.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "SystemDesktopService.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UpdaterController.h"
#endif

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

qint64 rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

class FirstPaint : public QObject {
public:
    explicit FirstPaint(const QElapsedTimer& clock, int idleMs) : m_clock(clock), m_idleMs(idleMs) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // The first paint event of any widget: the whole first frame is painted in one go, and
        // the report comes once it is done.
        if (e->type() == QEvent::Paint && o->isWidgetType() && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this] {
                std::printf("painted %lld\ncpu %.1f\n", static_cast<long long>(m_clock.elapsed()), cpuMs());
                std::fflush(stdout);
                // For profiling the start alone: nothing after the first frame is run.
                if (qEnvironmentVariableIsSet("TV_PROBE_EXIT_AT_PAINT"))
                    ::_exit(0);
                QTimer::singleShot(m_idleMs, this, [] {
                    std::printf("rss %lld\n", static_cast<long long>(rssKb()));
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        }
        return QObject::eventFilter(o, e);
    }

private:
    const QElapsedTimer& m_clock;
    int m_idleMs;
    bool m_seen = false;
};

} // namespace

int main(int argc, char* argv[]) {
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
#ifdef TV_PROBE_OURS
    tv::SingleInstance instance;
    if (instance.claim() == tv::SingleInstance::Claim::HandedOver)
        return 0;
    QThreadPool::globalInstance()->start([] { tv::ui::Theme::removeStaleStyleFolders(); });
    // Names, desktop file and window icon, as the application sets them.
    tv::ui::applyAppIdentity();
    QApplication::setStyle(new tv::ui::AppStyle);
#else
    QApplication::setApplicationName(QStringLiteral("Tessarvelon"));
    QApplication::setOrganizationName(QStringLiteral("Tessarvelon"));
    QApplication::setStyle(QStringLiteral("Fusion"));
#endif
    const int idleMs = qEnvironmentVariableIntValue("TV_PROBE_IDLE_MS") > 0 ? qEnvironmentVariableIntValue("TV_PROBE_IDLE_MS") : 3000;
    FirstPaint watch(clock, idleMs);
#ifdef TV_PROBE_OURS
    QApplication::setFont(tv::ui::baseFont());
    QApplication::setQuitOnLastWindowClosed(false);
    tv::ui::SystemDesktopService desktop;
    tv::ControllerServices::installDesktop(&desktop);
    tv::ui::UpdaterController updater(tv::ui::UpdaterController::builtInPublicKey());
    tv::ui::AppShell shell(tv::ControllerServices::process(), updater);
    desktop.setFileGate([&shell](const QString& path) { return shell.insideOpenProject(path); });
    shell.installSignalHandlers();
    QObject::connect(&instance, &tv::SingleInstance::raiseRequested, &shell, &tv::ui::AppShell::raiseMostRecentWindow);
    app.installEventFilter(&watch);
    shell.newWindow();
    const int rc = app.exec();
    shell.finishBlocking();
    return rc;
#else
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("Tessarvelon"));
    w.setCentralWidget(new QLabel(QStringLiteral("Tessarvelon")));
    w.resize(1440, 920);
    app.installEventFilter(&watch);
    w.show();
    return app.exec();
#endif
}
