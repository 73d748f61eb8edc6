#include "CliEnv.h"

#include <gtest/gtest.h>

using namespace tv;

namespace {

AppSettings proxySettings(ProxyMode mode, ProxyScope scope, const QString& url) {
    AppSettings s;
    s.proxyMode = mode;
    s.proxyScope = scope;
    s.proxyUrl = url;
    s.apiKeys = {QStringLiteral("sk-master-secret"), QStringLiteral("sk-slave-secret")};
    return s;
}

} // namespace

TEST(CliEnvTest, OverlaysLoginEnvironmentAndSetsPath) {
    const EnvMap app = {{"HOME", "/h"}, {"PATH", "/app/bin"}, {"KEEP", "app"}, {"BOTH", "app"}};
    const EnvMap login = {{"PATH", "/login/bin"}, {"BOTH", "login"}, {"NVM_DIR", "/n"}};
    const EnvMap env =
        cliEnvFrom(app, login, "/merged:/path", Lane::master, proxySettings(ProxyMode::system, ProxyScope::both, ""));
    const EnvMap expected = {
        {"HOME", "/h"}, {"PATH", "/merged:/path"}, {"KEEP", "app"}, {"BOTH", "login"}, {"NVM_DIR", "/n"}};
    EXPECT_EQ(env, expected);
}

TEST(CliEnvTest, ProxyVariablesFollowTheLanesSettings) {
    const QString url = "http://127.0.0.1:7890";
    // The application's environment sets some proxy variables, the login shell others.
    const EnvMap app = {{"HTTP_PROXY", "http://app:1"}, {"all_proxy", "socks5://app:2"}, {"X", "1"}};
    const EnvMap login = {{"https_proxy", "http://login:3"}, {"ALL_PROXY", "socks5://login:4"}};
    const EnvMap inherited = {{"HTTP_PROXY", "http://app:1"},
                              {"all_proxy", "socks5://app:2"},
                              {"https_proxy", "http://login:3"},
                              {"ALL_PROXY", "socks5://login:4"}};
    const EnvMap custom = {{"HTTP_PROXY", url}, {"HTTPS_PROXY", url}, {"http_proxy", url}, {"https_proxy", url}};
    const EnvMap none = {};
    struct Case {
        const char* name;
        ProxyMode mode;
        ProxyScope scope;
        QString proxyUrl;
        Lane lane;
        EnvMap proxies;
    };
    const QList<Case> cases = {
        {"custom, padded URL, both lanes", ProxyMode::custom, ProxyScope::both, "  " + url + " \n", Lane::slave,
         custom},
        {"custom for the lane itself", ProxyMode::custom, ProxyScope::master, url, Lane::master, custom},
        {"custom scoped to the other lane", ProxyMode::custom, ProxyScope::slave, url, Lane::master, none},
        {"system scoped to the other lane", ProxyMode::system, ProxyScope::master, "", Lane::slave, none},
        {"none scoped to the other lane", ProxyMode::none, ProxyScope::slave, url, Lane::master, none},
        {"none", ProxyMode::none, ProxyScope::both, url, Lane::master, none},
        {"custom with an empty URL", ProxyMode::custom, ProxyScope::both, " \n ", Lane::master, inherited},
        {"system", ProxyMode::system, ProxyScope::both, url, Lane::slave, inherited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppSettings settings = proxySettings(c.mode, c.scope, c.proxyUrl);
        const EnvMap env = cliEnvFrom(app, login, "/p", c.lane, settings);
        EnvMap proxies;
        for (const QString& name : proxyVariables())
            if (env.contains(name))
                proxies.insert(name, env.value(name));
        EXPECT_EQ(proxies, c.proxies);
        EXPECT_EQ(env.value("X"), "1");
        for (auto it = env.cbegin(); it != env.cend(); ++it) {
            EXPECT_FALSE(it.value().contains("secret")) << "API key in " << qPrintable(it.key());
        }
    }
}
