/*
 * Runs git for tests in isolation from the machine's and the user's git configuration, and builds
 * a clone of a freshly committed repository. gitClone drives runGit step by step; git wraps runGit
 * in a gtest assertion for a test's own steps.
 */
#include "GitClone.h"

#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tv::test {

// The environment turns off the system configuration and points the global one at /dev/null, and
// the -c options give a fixed identity, branch name and merge on pull. waitForFinished(-1) waits
// with no time limit; a git that cannot start also makes it return false, and the error then holds
// whatever stderr had.
bool runGit(const QString& dir, const QStringList& args, QString* error) {
    QProcess p;
    p.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    env.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("git"), QStringList{"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c",
                                               "init.defaultBranch=main", "-c", "pull.rebase=false"} +
                                       args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("git %1: %2")
                         .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

// ASSERT_TRUE records a fatal failure with git's words and returns from this helper.
void git(const QString& dir, const QStringList& args) {
    QString error;
    ASSERT_TRUE(runGit(dir, args, &error)) << error.toStdString();
}

bool hasGit() { return !QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty(); }

// For name "app" the upstream is parent/upstream-app and the clone parent/app. The steps run in
// order and stop at the first failure, whose reason is left in `error`.
QString gitClone(const QString& parent, const QString& name, const QMap<QString, QByteArray>& files, QString* error) {
    const QString upstream = parent + QStringLiteral("/upstream-") + name;
    if (!QDir().mkpath(upstream)) {
        if (error)
            *error = QStringLiteral("cannot make ") + upstream;
        return {};
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (!writeFile(upstream + QLatin1Char('/') + it.key(), it.value())) {
            if (error)
                *error = QStringLiteral("cannot write ") + it.key();
            return {};
        }
    if (!runGit(upstream, {"init", "-q"}, error) || !runGit(upstream, {"add", "-A"}, error) ||
        !runGit(upstream, {"commit", "-q", "-m", "upstream"}, error) ||
        !runGit(parent, {"clone", "-q", upstream, name}, error))
        return {};
    return parent + QLatin1Char('/') + name;
}

} // namespace tv::test
