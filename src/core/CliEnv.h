#pragma once

#include "AppSettings.h"
#include "EnvMap.h"

#include <QString>
#include <QStringList>

namespace tv {

// The proxy variables a command-line agent's environment is given or cleared of, in order.
const QStringList& proxyVariables();

// The environment of a command-line agent working for `lane`: the application's environment,
// overlaid with the login shell's, PATH set to the merged search path, then the lane's proxy
// settings. API keys are never put into it. The first call may run the login shell (see
// PathResolver), so keep it off the GUI thread until that is warm.
EnvMap cliEnv(Lane lane, const AppSettings& settings);

// The same from given parts.
EnvMap cliEnvFrom(const EnvMap& appEnv, const EnvMap& loginEnv, const QString& path, Lane lane,
                  const AppSettings& settings);

} // namespace tv
