/*
 * Shared fixture for desktop tests that builds an isolated environment for the built application,
 * starts it, and keeps its process alongside any server processes passed to keep. appEnvironment
 * supplies the environment that startApp and launchAgain take, so it comes first. TearDown ends
 * kept processes newest first, then lets TempEnv tear down.
 */
#include "DesktopSession.h"

#include "LaterStart.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

namespace tv::test {

void DesktopSession::TearDown() {
    // The application first, then the servers it is a client of.
    for (auto it = m_kept.rbegin(); it != m_kept.rend(); ++it) {
        QProcess* p = it->get();
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        // Each process gets a polite terminate and up to kStartBoundMs to exit; only then is it
        // killed and waited for once more.
        if (!p->waitForFinished(LaterStart::kStartBoundMs)) {
            p->kill();
            p->waitForFinished(LaterStart::kStartBoundMs);
        }
    }
    // Destroys the QProcess objects only after every one has ended or been killed.
    m_kept.clear();
    TempEnv::TearDown();
}

QString DesktopSession::program(const QString& name) { return QStandardPaths::findExecutable(name); }

std::string DesktopSession::sizeAtScale(QSize size, const char* scale) {
    return QStringLiteral("%1 × %2 at %3").arg(size.width()).arg(size.height()).arg(QLatin1String(scale)).toStdString();
}

std::string DesktopSession::placement(const QRect& window) {
    return QStringLiteral("%1 × %2+%3+%4")
        .arg(window.width())
        .arg(window.height())
        .arg(window.x())
        .arg(window.y())
        .toStdString();
}

QProcessEnvironment DesktopSession::appEnvironment() {
    if (m_runtime.isEmpty()) {
        // Created once per test and reused by later calls; mode 0700 keeps the runtime folder
        // private to the owner.
        m_runtime = makeDir(QStringLiteral("app-runtime"));
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Strips display, session, scale and launch-token variables so the application sees no display
    // unless the caller inserts one afterwards.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                             "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "QT_SCALE_FACTOR", "QT_QPA_PLATFORMTHEME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("TMPDIR"), makeDir(QStringLiteral("app-tmp")));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    return env;
}

QProcess* DesktopSession::keep(std::unique_ptr<QProcess> p) {
    m_kept.push_back(std::move(p));
    return m_kept.back().get();
}

QProcess* DesktopSession::startApp(const QProcessEnvironment& env, const QStringList& args) {
    auto app = std::make_unique<QProcess>();
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    app->start(QStringLiteral(TV_APP_BINARY), args);
    // Callers check the returned process's state to learn whether it started.
    app->waitForStarted(LaterStart::kStartBoundMs);
    return keep(std::move(app));
}

int DesktopSession::launchAgain(const QProcessEnvironment& env) {
    QProcess again;
    again.setProcessEnvironment(env);
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QStringLiteral(TV_APP_BINARY), {});
    // A start still running after kStartBoundMs is killed and reported as -1.
    if (!again.waitForFinished(LaterStart::kStartBoundMs)) {
        again.kill();
        again.waitForFinished();
        return -1;
    }
    // A crash also gives -1, so 0 means a normal exit with code 0.
    return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : -1;
}

QByteArray DesktopSession::appLog() const { return readFile(appData() + QStringLiteral("/logs/tessarvelon.log")); }

} // namespace tv::test
