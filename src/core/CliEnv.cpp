/*
 * Builds the environment a command-line agent runs in and finds the agent's executable. cliEnvFrom
 * does the merging from given parts, so it can be tested without a shell. cliEnv feeds it the
 * application's environment, the login shell's environment and PathResolver's merged search path.
 * findCliTool runs the lookup and cliEnv together on a pool thread, and builds the environment
 * only once the tool is found.
 */
#include "CliEnv.h"

#include "PathResolver.h"
#include "ProxyConfig.h"

#include <QtConcurrent/QtConcurrentRun>

namespace tv {

// The order matters: cliEnvFrom sets the first four names to a custom proxy, while ALL_PROXY and
// all_proxy are only ever removed.
const QStringList& proxyVariables() {
    static const QStringList names = {QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"),
                                      QStringLiteral("http_proxy"), QStringLiteral("https_proxy"),
                                      QStringLiteral("ALL_PROXY"),  QStringLiteral("all_proxy")};
    return names;
}

EnvMap cliEnv(Lane lane, const AppSettings& settings) {
    return cliEnvFrom(appEnvironment(), PathResolver::loginEnv(), PathResolver::path(), lane, settings);
}

QFuture<CliTool> findCliTool(const QString& tool, Lane lane, const AppSettings& settings) {
    // Everything is captured by value, so the pool thread works on its own copies of the tool
    // name, lane and settings.
    return QtConcurrent::run([tool, lane, settings] {
        CliTool found;
        found.exe = PathResolver::resolve(tool);
        // A tool that is not installed comes back with no exe and an empty env, and the login
        // environment is not built for it.
        if (found.exe)
            found.env = cliEnv(lane, settings);
        return found;
    });
}

EnvMap cliEnvFrom(const EnvMap& appEnv, const EnvMap& loginEnv, const QString& path, Lane lane,
                  const AppSettings& settings) {
    EnvMap env = appEnv;
    // insert replaces, so a name set in both environments takes the login shell's value.
    for (auto it = loginEnv.cbegin(); it != loginEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    // PATH is set after the overlay so that the login shell's own PATH cannot replace the merged
    // one.
    env.insert(QStringLiteral("PATH"), path);

    auto removeProxies = [&env] {
        for (const QString& name : proxyVariables())
            env.remove(name);
    };
    // With no proxy, or with a proxy the lane does not use, every proxy variable is cleared,
    // including inherited ones. Any other mode keeps the merged environment's proxy variables.
    if (settings.proxyMode == ProxyMode::none || !ProxyConfig::appliesTo(settings, lane)) {
        removeProxies();
    } else if (settings.proxyMode == ProxyMode::custom) {
        const QString url = settings.proxyUrl.trimmed();
        // A custom mode with a blank URL leaves the inherited variables untouched.
        if (!url.isEmpty()) {
            removeProxies();
            for (const QString& name : proxyVariables().first(4))
                env.insert(name, url);
        }
    }
    return env;
}

} // namespace tv
