#include "ProxyConfig.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tv;
using ProxyConfig::HostPort;

namespace {

AppSettings proxied(ProxyMode mode, const QString& url, ProxyScope scope = ProxyScope::both) {
    AppSettings s;
    s.proxyMode = mode;
    s.proxyUrl = url;
    s.proxyScope = scope;
    return s;
}

} // namespace

TEST(ProxyConfig, Parse) {
    struct Case {
        const char* text;
        std::optional<HostPort> expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7890/", HostPort{"127.0.0.1", 7890}},
        {"  https://proxy.lan:8080 \n", HostPort{"proxy.lan", 8080}},
        {"127.0.0.1:7890", HostPort{"127.0.0.1", 7890}},
        {"h:+7890", HostPort{"h", 7890}},
        {"h::7890", HostPort{"h", 7890}},
        {"//h:1//", HostPort{"h", 1}},
        {"https://http://h:65535", HostPort{"h", 65535}},
        {"h:65536", std::nullopt},
        {"h:70000", std::nullopt},
        {"h:0", std::nullopt},
        {"h:-1", std::nullopt},
        {"h:99999999999999999999", std::nullopt},
        {"h: 7890", std::nullopt},
        {"h:7890 x", std::nullopt},
        {"h:abc", std::nullopt},
        {"h:+", std::nullopt},
        {"h", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"socks5://h:1080", std::nullopt},
        {"http://user:pw@h:1", std::nullopt},
        {"[::1]:7890", std::nullopt},
        {"HTTP://h:1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProxyConfig::parse(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(ProxyConfig, EffectiveIsTheCustomProxyOfTheLaneMasked) {
    struct Case {
        const char* name;
        AppSettings settings;
        Lane lane;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"custom, both", proxied(ProxyMode::custom, " http://127.0.0.1:7890/\n"), Lane::slave, "127.0.0.1:7890"},
        {"custom, own lane", proxied(ProxyMode::custom, "h:1", ProxyScope::master), Lane::master, "h:1"},
        {"custom, other lane", proxied(ProxyMode::custom, "h:1", ProxyScope::slave), Lane::master, std::nullopt},
        {"custom, empty", proxied(ProxyMode::custom, " \t"), Lane::master, std::nullopt},
        {"custom, does not parse", proxied(ProxyMode::custom, "socks5://h:1080"), Lane::master, "socks5://h:1080"},
        {"custom, with password", proxied(ProxyMode::custom, "http://bob:s3cret@h:8080"), Lane::master, "***@h:8080"},
        {"system", proxied(ProxyMode::system, "h:1"), Lane::master, std::nullopt},
        {"none", proxied(ProxyMode::none, "h:1"), Lane::slave, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProxyConfig::effective(c.settings, c.lane), c.expected);
    }
}

TEST(ProxyConfig, MaskHidesUserInformation) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"}, {"http://bob:pw@h:1", "http://***@h:1"},
        {"socks5://bob@h:1080", "socks5://***@h:1080"},     {"bob:pw@h:1", "***@h:1"},
        {"http://bob:p@ss/w:rd@h:1/", "http://***@h:1/"},   {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString masked = ProxyConfig::masked(QString::fromUtf8(c.text));
        EXPECT_EQ(masked, QString::fromUtf8(c.expected));
        EXPECT_FALSE(masked.contains(QStringLiteral("pw")) || masked.contains(QStringLiteral("bob")));
    }
}

TEST(ProxyConfig, SessionProxyPerCase) {
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    const QNetworkProxy local(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 7890);
    struct Case {
        const char* name;
        AppSettings settings;
        Lane lane;
        bool direct;
        std::optional<QNetworkProxy> expected; // nullopt: the system's settings
    };
    const Case cases[] = {
        {"direct wins over custom", proxied(ProxyMode::custom, "http://127.0.0.1:7890"), Lane::master, true, none},
        {"direct wins over system", proxied(ProxyMode::system, ""), Lane::slave, true, none},
        {"mode none", proxied(ProxyMode::none, "http://127.0.0.1:7890"), Lane::master, false, none},
        {"scope excludes the lane", proxied(ProxyMode::custom, "http://127.0.0.1:7890", ProxyScope::slave),
         Lane::master, false, none},
        {"scope excludes, system mode", proxied(ProxyMode::system, "", ProxyScope::master), Lane::slave, false, none},
        {"custom that parses", proxied(ProxyMode::custom, "http://127.0.0.1:7890/"), Lane::slave, false, local},
        {"custom for its lane", proxied(ProxyMode::custom, "127.0.0.1:7890", ProxyScope::master), Lane::master, false,
         local},
        {"custom that does not parse", proxied(ProxyMode::custom, "socks5://h:1080"), Lane::master, false,
         std::nullopt},
        {"custom with an out-of-range port", proxied(ProxyMode::custom, "h:70000"), Lane::master, false, std::nullopt},
        {"custom, empty", proxied(ProxyMode::custom, ""), Lane::master, false, std::nullopt},
        {"system", proxied(ProxyMode::system, "http://127.0.0.1:7890"), Lane::master, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpSessionConfig config = ProxyConfig::sessionConfig(c.settings, c.lane, c.direct);
        ASSERT_EQ(config.proxy.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(config.proxy->type(), c.expected->type());
            EXPECT_EQ(config.proxy->hostName(), c.expected->hostName());
            EXPECT_EQ(config.proxy->port(), c.expected->port());
        }
        EXPECT_EQ(config.inactivityTimeoutMs, 120'000);
        EXPECT_EQ(config.totalTimeoutMs, 600'000);
    }
}
