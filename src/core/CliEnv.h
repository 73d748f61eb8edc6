#pragma once

#include "AppSettings.h"
#include "EnvMap.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv {

// The proxy variables a command-line agent's environment is given or cleared of, in order.
const QStringList& proxyVariables();

// The environment of a command-line agent working for `lane`: the application's environment,
// overlaid with the login shell's, PATH set to the merged search path, then the lane's proxy
// settings. API keys are never put into it. The first call may run the login shell (see
// PathResolver), so keep it off the GUI thread until that is warm.
EnvMap cliEnv(Lane lane, const AppSettings& settings);

// A command-line tool found on the search path, with the environment it runs in.
struct CliTool {
    std::optional<QString> exe; // absent when the tool is not installed
    EnvMap env;
};

// Looks `tool` up and builds its environment for `lane` on a pool thread: the first lookup of a
// process waits for the login shell (seconds), which must never be the GUI thread.
QFuture<CliTool> findCliTool(const QString& tool, Lane lane, const AppSettings& settings);

// The same from given parts.
EnvMap cliEnvFrom(const EnvMap& appEnv, const EnvMap& loginEnv, const QString& path, Lane lane,
                  const AppSettings& settings);

} // namespace tv
