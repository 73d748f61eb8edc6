#include "AppSettings.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <functional>

using namespace tv;

namespace {

AppSettings with(const std::function<void(AppSettings&)>& change) {
    AppSettings s;
    change(s);
    return s;
}

// Every field away from its default, the keys included.
AppSettings allChanged() {
    return with([](AppSettings& s) {
        s.proxyMode = ProxyMode::custom;
        s.proxyUrl = QStringLiteral("http://127.0.0.1:7890");
        s.proxyScope = ProxyScope::slave;
        s.theme = ThemeMode::dark;
        s.masterBackend = Backend::deepseek;
        s.slaveBackend = Backend::claude;
        s.storedConnectMethod = {ConnectMethod::key, ConnectMethod::key};
        s.apiKeys = {QStringLiteral("sk-master-secret"), QStringLiteral("sk-slave-secret")};
        s.baseURLs = {QStringLiteral("https://a.example/"), QStringLiteral("https://b.example")};
        s.useDefaultBaseURL = {false, true};
        s.autoMemory = false;
        s.language = Lang::en;
        s.monthlyBudgetUSD = 12.5;
    });
}

} // namespace

TEST(AppSettings, DerivedValuesPerLane) {
    struct Case {
        const char* name;
        AppSettings settings;
        Lane lane;
        ConnectMethod method;
        QString baseURL;
    };
    const Case cases[] = {
        {"defaults, master", {}, Lane::master, ConnectMethod::app, kAnthropicBaseURL},
        {"defaults, slave", {}, Lane::slave, ConnectMethod::app, kOpenAIBaseURL},
        {"deepseek is always key", with([](AppSettings& s) { s.slaveBackend = Backend::deepseek; }), Lane::slave,
         ConnectMethod::key, kDeepSeekBaseURL},
        {"stored key method", with([](AppSettings& s) { s.storedConnectMethod.master = ConnectMethod::key; }),
         Lane::master, ConnectMethod::key, kAnthropicBaseURL},
        {"default flag ignores the custom URL",
         with([](AppSettings& s) { s.baseURLs.master = QStringLiteral("https://proxy.example"); }), Lane::master,
         ConnectMethod::app, kAnthropicBaseURL},
        {"custom URL of blanks gives the backend default", with([](AppSettings& s) {
             s.useDefaultBaseURL.slave = false;
             s.baseURLs.slave = QStringLiteral(" \t\n");
         }),
         Lane::slave, ConnectMethod::app, kOpenAIBaseURL},
        {"custom URL trimmed, one slash removed", with([](AppSettings& s) {
             s.useDefaultBaseURL.master = false;
             s.baseURLs.master = QStringLiteral("  https://x.example/api/\n");
         }),
         Lane::master, ConnectMethod::app, QStringLiteral("https://x.example/api")},
        {"a double slash keeps one", with([](AppSettings& s) {
             s.useDefaultBaseURL.master = false;
             s.baseURLs.master = QStringLiteral("https://x.example//");
         }),
         Lane::master, ConnectMethod::app, QStringLiteral("https://x.example/")},
        {"backend default follows the lane's backend", with([](AppSettings& s) { s.masterBackend = Backend::codex; }),
         Lane::master, ConnectMethod::app, kOpenAIBaseURL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.settings.connectMethod(c.lane), c.method);
        EXPECT_EQ(c.settings.effectiveBaseURL(c.lane), c.baseURL);
    }
    for (const QString& url : {kAnthropicBaseURL, kOpenAIBaseURL, kDeepSeekBaseURL})
        EXPECT_FALSE(url.endsWith(QLatin1Char('/'))) << url.toStdString();

    const AppSettings keys = with([](AppSettings& s) {
        s.apiKeys = {QStringLiteral(" sk-a\r\n"), QStringLiteral("\t")};
    });
    EXPECT_EQ(keys.apiKey(Lane::master), QStringLiteral("sk-a"));
    EXPECT_EQ(keys.apiKey(Lane::slave), QString());
}

TEST(AppSettings, FileHoldsExactlyTheTwelveSortedKeysAndNoKeys) {
    const AppSettings s = allChanged();
    const auto bytes = encodeSettingsFile(s);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->contains("sk-master-secret"));
    EXPECT_FALSE(bytes->contains("sk-slave-secret"));
    EXPECT_FALSE(bytes->contains("apiKeys"));

    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    const QStringList expected = {"autoMemory",    "baseURLs",         "connectMethod", "language",
                                  "masterBackend", "monthlyBudgetUSD", "proxyMode",     "proxyScope",
                                  "proxyUrl",      "slaveBackend",     "theme",         "useDefaultBaseURL"};
    EXPECT_EQ(o.keys(), expected);
    // Pretty-printed, one top-level member per line, in sorted order as written.
    QStringList written;
    const QRegularExpression topKey(QStringLiteral("^    \"([A-Za-z]+)\":"), QRegularExpression::MultilineOption);
    for (auto it = topKey.globalMatch(QString::fromUtf8(*bytes)); it.hasNext();)
        written << it.next().captured(1);
    EXPECT_EQ(written, expected);

    EXPECT_EQ(o.value("connectMethod").toObject(), (QJsonObject{{"master", "key"}, {"slave", "key"}}));
    EXPECT_EQ(o.value("monthlyBudgetUSD"), QJsonValue(12.5));
    EXPECT_EQ(o.value("masterBackend"), QJsonValue("deepseek"));

    AppSettings expectedBack = s;
    expectedBack.apiKeys = {};
    EXPECT_EQ(decodeSettingsFile(*bytes), expectedBack);
}

TEST(AppSettings, BudgetWithoutJsonFormDoesNotEncode) {
    for (double bad : {std::nan(""), double(INFINITY)}) {
        QString err;
        EXPECT_FALSE(encodeSettingsFile(with([bad](AppSettings& s) { s.monthlyBudgetUSD = bad; }), &err));
        EXPECT_FALSE(err.isEmpty());
    }
}

TEST(AppSettings, ReadingTakesDefaultsPerKeyAndRejectsAnyBadValue) {
    struct Case {
        const char* file;
        std::optional<AppSettings> expected; // nullopt: the whole file is rejected
    };
    const Case cases[] = {
        {R"({"language":"en"})", with([](AppSettings& s) { s.language = Lang::en; })},
        {R"({})", AppSettings{}},
        {R"({"proxyUrl":null,"theme":null})", AppSettings{}},
        {R"({"apiKeys":{"master":"sk","slave":"x"},"future":1})", AppSettings{}},
        {R"({"monthlyBudgetUSD":3})", with([](AppSettings& s) { s.monthlyBudgetUSD = 3; })},
        {R"({"connectMethod":{"master":"key","slave":"app"}})",
         with([](AppSettings& s) { s.storedConnectMethod.master = ConnectMethod::key; })},
        {R"({"theme":"Dark"})", std::nullopt},
        {R"({"theme":" dark"})", std::nullopt},
        {R"({"language":"fr","theme":"dark"})", std::nullopt},
        {R"({"baseURLs":{"master":"https://a"}})", std::nullopt},
        {R"({"useDefaultBaseURL":{"master":true,"slave":null}})", std::nullopt},
        {R"({"useDefaultBaseURL":{"master":true,"slave":"true"}})", std::nullopt},
        {R"({"monthlyBudgetUSD":"5"})", std::nullopt},
        {R"({"autoMemory":1})", std::nullopt},
        {R"({"proxyUrl":7890})", std::nullopt},
        {R"([])", std::nullopt},
        {R"("settings")", std::nullopt},
        {R"({"language":"en")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QString err;
        const auto got = decodeSettingsFile(QByteArray(c.file), &err);
        EXPECT_EQ(got, c.expected);
        if (!c.expected) {
            EXPECT_FALSE(err.isEmpty());
        } else if (got) {
            EXPECT_EQ(got->apiKeys, PerBackend<QString>{});
        }
    }
}

// Each setting on its own, moved off its default: it must count for equality and the hash, and a
// file setting must survive the file while a key never reaches it.
TEST(AppSettings, EverySettingCountsForEqualityHashAndFile) {
    struct Case {
        const char* what;
        std::function<void(AppSettings&)> change;
        bool inFile;
    } cases[] = {
        {"proxyMode", [](AppSettings& s) { s.proxyMode = ProxyMode::custom; }, true},
        {"proxyUrl", [](AppSettings& s) { s.proxyUrl = QStringLiteral("http://127.0.0.1:7890"); }, true},
        {"proxyScope", [](AppSettings& s) { s.proxyScope = ProxyScope::slave; }, true},
        {"theme", [](AppSettings& s) { s.theme = ThemeMode::dark; }, true},
        {"masterBackend", [](AppSettings& s) { s.masterBackend = Backend::deepseek; }, true},
        {"slaveBackend", [](AppSettings& s) { s.slaveBackend = Backend::claude; }, true},
        {"connectMethod of the left lane", [](AppSettings& s) { s.storedConnectMethod.master = ConnectMethod::key; },
         true},
        {"connectMethod of the right lane", [](AppSettings& s) { s.storedConnectMethod.slave = ConnectMethod::key; },
         true},
        {"baseURLs of the left lane", [](AppSettings& s) { s.baseURLs.master = QStringLiteral("https://a.example"); },
         true},
        {"baseURLs of the right lane", [](AppSettings& s) { s.baseURLs.slave = QStringLiteral("https://b.example"); },
         true},
        {"useDefaultBaseURL of the left lane", [](AppSettings& s) { s.useDefaultBaseURL.master = false; }, true},
        {"useDefaultBaseURL of the right lane", [](AppSettings& s) { s.useDefaultBaseURL.slave = false; }, true},
        {"autoMemory", [](AppSettings& s) { s.autoMemory = false; }, true},
        {"language", [](AppSettings& s) { s.language = Lang::en; }, true},
        {"monthlyBudgetUSD", [](AppSettings& s) { s.monthlyBudgetUSD = 12.5; }, true},
        {"Claude's key", [](AppSettings& s) { s.apiKeys.claude = QStringLiteral("sk-ant-x"); }, false},
        {"OpenAI's key", [](AppSettings& s) { s.apiKeys.codex = QStringLiteral("sk-x"); }, false},
        {"DeepSeek's key", [](AppSettings& s) { s.apiKeys.deepseek = QStringLiteral("sk-y"); }, false},
    };
    const AppSettings defaults;
    for (const Case& c : cases) {
        const AppSettings changed = with(c.change);
        EXPECT_NE(changed, defaults) << c.what;
        EXPECT_NE(qHash(changed), qHash(defaults)) << c.what;
        const auto bytes = encodeSettingsFile(changed);
        ASSERT_TRUE(bytes.has_value()) << c.what;
        EXPECT_EQ(decodeSettingsFile(*bytes), c.inFile ? changed : defaults) << c.what;
    }
}
