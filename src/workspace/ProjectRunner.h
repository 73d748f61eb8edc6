#pragma once

// How a project folder is run: detection of a run plan (a package script, a static page or a
// python entry file) and the recognition of build errors in run output; the values that describe
// a run are in RunState.h. Stateless; nothing here writes to the disk or starts a process.

#include "RunState.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

namespace ProjectRunner {

// The plan for the project at `cwd`, looking executables up on PathResolver::path(), or nothing.
// The first lookup may run the login shell: call it off the main thread.
std::optional<Plan> detect(const QString& cwd);
// The same with executables looked up on the given search path (folders joined by ":").
std::optional<Plan> detect(const QString& cwd, const QString& searchPath);

// "pnpm" with a pnpm-lock.yaml, "yarn" with a yarn.lock, otherwise "npm".
QString packageManager(const QString& root);

// The line without its outer blanks when it reports a build or runtime error, otherwise nothing.
std::optional<QString> buildError(const QString& line);

} // namespace ProjectRunner

} // namespace tv
