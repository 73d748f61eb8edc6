#pragma once

#include "EnvMap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// The login shell's environment, the merged search path and executable lookup.
//
// loginEnv() and path() are computed once per process, on first use, and never refreshed. The
// first use runs the user's login shell and blocks for up to about 5 s, so it must not happen on
// the GUI thread: warm it from a background task at start-up. Concurrent first callers wait for
// the one computation.
namespace PathResolver {

// The environment the user's login shell prints; empty when it could not be run.
EnvMap loginEnv();
// loginEnv() when it is already known; nothing while the login shell still runs or before it
// was asked. Never waits.
std::optional<EnvMap> loginEnvIfKnown();
// The login PATH, then the application's PATH, then fallbackDirs(), without repeats.
QString path();
// An executable: `name` itself when it holds "/", else the first hit on path(). Never cached.
std::optional<QString> resolve(const QString& name);

// --- the steps, each usable on its own ---

// "SHELL", else the user's shell from the password database, else "/bin/sh".
QString loginShell();

// Runs `shell -ilc command` in a session and process group of its own, with the application's
// environment and standard error discarded, and returns what it printed. At deadlineMs after the
// start the group gets SIGTERM, and SIGKILL killGraceMs later; the probe never waits for end of
// file, so a background process holding the pipe cannot hold it up. "" when it cannot start.
QByteArray loginShellOutput(const QString& shell, const QString& command = QStringLiteral("env"), int deadlineMs = 4000,
                            int killGraceMs = 1000);

// name=value lines into a map: the first "=" splits, the last duplicate wins, and only valid
// variable names are taken (exported shell functions print lines that are not variables).
EnvMap parseEnv(const QString& text);

// The login shell's output into a map: each line is decoded on its own, and a line that is not
// valid UTF-8 is dropped, so one stray byte in a profile costs only that line.
EnvMap parseEnvOutput(const QByteArray& output);

// The fixed folders that end the search path.
QStringList fallbackDirs(const QString& home);

// The directories of the three sources in order, each kept at its first occurrence, joined by ":".
QString mergePath(const QString& loginPath, const QString& appPath, const QStringList& fallback);

// resolve() against the given search path.
std::optional<QString> resolveIn(const QString& searchPath, const QString& name);

bool isExecutableFile(const QString& path);

// Tests: fixes loginEnv() and/or path() to the given values (nullopt: computed as usual), so
// that no test runs the real login shell.
void overrideForTesting(const std::optional<EnvMap>& loginEnv, const std::optional<QString>& path);

} // namespace PathResolver
} // namespace tv
