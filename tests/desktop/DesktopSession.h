#pragma once

// What the tests of the built application under a real display server share: the display
// server or compositor itself, started in a folder of its own and ended with the test, and the
// application started in a fresh home with a private runtime folder.

#include "TempEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace tv::test {

class DesktopSession : public TempEnv {
protected:
    void TearDown() override;

    // A program on the path, or empty.
    static QString program(const QString& name);
    // "1366 × 768 at 1.25": a screen size and a scale factor, as a case of the tests names them.
    static std::string sizeAtScale(QSize size, const char* scale);
    // "1440 × 920+0+32": a window's size and place, as the tests print where it mapped.
    static std::string placement(const QRect& window);

    // The environment of an application start: a fresh home, its own runtime and temporary
    // folders, no display of the test's own.
    QProcessEnvironment appEnvironment();
    // Starts the built application (TV_APP_BINARY) in `env`; it ends with the test.
    QProcess* startApp(const QProcessEnvironment& env, const QStringList& args = {});
    // Runs one more start of the application and waits until it has ended; its exit code.
    int launchAgain(const QProcessEnvironment& env);
    // The application's event log.
    QByteArray appLog() const;

    // Keeps a server process for the test; it is ended (and waited for) in TearDown.
    QProcess* keep(std::unique_ptr<QProcess> p);

private:
    QString m_runtime;
    std::vector<std::unique_ptr<QProcess>> m_kept;
};

} // namespace tv::test
