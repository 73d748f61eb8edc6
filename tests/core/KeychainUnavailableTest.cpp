// With no Secret Service reachable (no session bus), key-store failures must be logged with the
// store's error text, never with the key, and must not hold up a settings save; the store knows
// the key lasts for this run only and does not ask again when other settings change.

#include "KeychainStore.h"
#include "LogCapture.h"
#include "SettingsStore.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

using namespace tv;

namespace {

class KeychainUnavailableTest : public test::TempEnv {
protected:
    void SetUp() override {
        test::TempEnv::SetUp();
        // The bus connection is made once per process, so this executable holds only these tests.
        unsetEnv("DBUS_SESSION_BUS_ADDRESS");
        unsetEnv("DISPLAY");
        setEnv("XDG_RUNTIME_DIR", makeDir(QStringLiteral("run")).toUtf8());
    }
};

} // namespace

TEST_F(KeychainUnavailableTest, FailuresAreLoggedWithoutTheKey) {
    test::LogCapture log;
    QObject context;
    std::optional<bool> stored;
    KeychainStore::set(QStringLiteral("sk-secret-value"), Backend::claude, &context, [&](bool ok) { stored = ok; });
    ASSERT_TRUE(test::waitFor([&] { return stored.has_value(); }));
    EXPECT_FALSE(*stored);
    std::optional<QString> read;
    KeychainStore::get(Backend::codex, &context, [&](QString key) { read = key; });
    ASSERT_TRUE(test::waitFor([&] { return read.has_value(); }));
    EXPECT_EQ(*read, QString());

    const auto setErrors = log.events(QStringLiteral("keychain.set.error"));
    ASSERT_EQ(setErrors.size(), 1);
    EXPECT_EQ(setErrors[0].value(QStringLiteral("account")), QJsonValue("apiKey.provider.claude"));
    EXPECT_FALSE(setErrors[0].value(QStringLiteral("err")).toString().isEmpty());
    const auto getErrors = log.events(QStringLiteral("keychain.get.error"));
    ASSERT_EQ(getErrors.size(), 1);
    EXPECT_EQ(getErrors[0].value(QStringLiteral("account")), QJsonValue("apiKey.provider.codex"));

    // A save still writes the file after the key store failed.
    {
        SettingsStore store;
        store.edit([](AppSettings& s) {
            s.apiKeys.codex = QStringLiteral("sk-secret-value");
            s.language = Lang::en;
        });
        store.flush();
        EXPECT_EQ(log.events(QStringLiteral("keychain.set.error")).size(), 2);
        // The key lasts for this run only, and the store says so.
        EXPECT_TRUE(test::waitFor([&] { return store.keyOnlyInMemory(Backend::codex); }));
        EXPECT_FALSE(store.keyOnlyInMemory(Backend::claude));
        // Saves of other settings do not ask the key store again.
        store.edit([](AppSettings& s) { s.theme = ThemeMode::dark; });
        store.flush();
        store.edit([](AppSettings& s) { s.useDefaultBaseURL.slave = false; });
        store.flush();
    }
    EXPECT_TRUE(test::readFile(appData() + QStringLiteral("/settings.json")).contains("\"dark\""));
    EXPECT_EQ(log.events(QStringLiteral("keychain.set.error")).size(), 2);
    for (const QJsonObject& line : log.events())
        EXPECT_FALSE(QJsonDocument(line).toJson().contains("sk-secret-value"));
}

// Without a key store the carry-over of earlier lane items ends at once, and what waited for it
// is answered.
TEST_F(KeychainUnavailableTest, CarryOverWithoutAKeyStoreHoldsNothingUp) {
    QObject context;
    bool carried = false;
    KeychainStore::carryOverLaneKeys({Backend::claude, Backend::codex}, &context, [&] { carried = true; });
    std::optional<QString> read;
    KeychainStore::get(Backend::claude, &context, [&](QString key) { read = key; });
    ASSERT_TRUE(test::waitFor([&] { return carried && read.has_value(); }));
    EXPECT_EQ(*read, QString());
}
