// Runs against a real Secret Service. scripts/test provides a private one (a D-Bus session with
// an unlocked gnome-keyring in a temporary HOME); anywhere else the tests skip rather than touch
// the user's own keyring.

#include "KeychainStore.h"
#include "LogCapture.h"
#include "SettingsStore.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>

#include <qt6keychain/keychain.h>

using namespace tv;

namespace {

class KeychainStoreTest : public test::TempEnv {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("TV_TEST_PRIVATE_KEYRING"))
            GTEST_SKIP() << "needs the private keyring of scripts/test";
        test::TempEnv::SetUp();
        set(Lane::master, {});
        set(Lane::slave, {});
    }
    void TearDown() override {
        if (qEnvironmentVariableIsEmpty("TV_TEST_PRIVATE_KEYRING"))
            return;
        set(Lane::master, {});
        set(Lane::slave, {});
        test::TempEnv::TearDown();
    }

    // The jobs run on this thread; the event loop turns until they answer.
    QString get(Lane lane) {
        QObject context;
        std::optional<QString> result;
        KeychainStore::get(lane, &context, [&](QString key) { result = key; });
        EXPECT_TRUE(test::waitFor([&] { return result.has_value(); }));
        return result.value_or(QStringLiteral("<no answer>"));
    }
    void set(Lane lane, const QString& key) {
        QObject context;
        std::optional<bool> stored;
        KeychainStore::set(key, lane, &context, [&](bool ok) { stored = ok; });
        EXPECT_TRUE(test::waitFor([&] { return stored.has_value(); }));
        EXPECT_TRUE(stored.value_or(false)) << "the key store took the change";
    }
};

} // namespace

TEST_F(KeychainStoreTest, SetGetDeleteAndMissingItems) {
    test::LogCapture log;
    struct Step {
        const char* name;
        Lane lane;
        std::optional<QString> write; // nullopt: only read
        QString master;
        QString slave;
    };
    const Step steps[] = {
        {"nothing stored", Lane::master, std::nullopt, "", ""},
        {"stored trimmed", Lane::master, QStringLiteral("  sk-master\r\n"), "sk-master", ""},
        {"lanes are separate items", Lane::slave, QStringLiteral("sk-slave"), "sk-master", "sk-slave"},
        {"overwritten", Lane::master, QStringLiteral("sk-master-2"), "sk-master-2", "sk-slave"},
        {"text beyond ASCII", Lane::slave, QStringLiteral("密钥-ü"), "sk-master-2", "密钥-ü"},
        {"empty deletes", Lane::master, QStringLiteral(" \n"), "", "密钥-ü"},
        {"deleting a missing item", Lane::master, QString(), "", "密钥-ü"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.write)
            set(s.lane, *s.write);
        EXPECT_EQ(get(Lane::master), s.master);
        EXPECT_EQ(get(Lane::slave), s.slave);
    }
    EXPECT_TRUE(log.events().isEmpty()) << "no failure expected";
}

TEST_F(KeychainStoreTest, DataThatIsNotUtf8ReadsAsEmpty) {
    auto* job = new QKeychain::WritePasswordJob(KeychainStore::service());
    job->setKey(KeychainStore::account(Lane::slave));
    job->setBinaryData(QByteArray("\xff\xfe\x80", 3));
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
    job->start();
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    EXPECT_EQ(get(Lane::slave), QString());
}

TEST_F(KeychainStoreTest, TypedKeyLivesOnlyInTheKeyStore) {
    {
        SettingsStore store;
        store.edit([](AppSettings& s) { s.apiKeys.master = QStringLiteral("sk-typed-secret\n"); });
        store.flush();
        EXPECT_TRUE(QFile::exists(appData() + QStringLiteral("/settings.json")));
        EXPECT_FALSE(test::readFile(appData() + QStringLiteral("/settings.json")).contains("sk-typed-secret"));
    }
    EXPECT_EQ(get(Lane::master), QStringLiteral("sk-typed-secret"));
    // After a restart the key is not in memory until the lane connects.
    SettingsStore restarted;
    EXPECT_EQ(restarted.settings().apiKeys, PerLane<QString>{});
}

TEST_F(KeychainStoreTest, StoredKeyIsTouchedOnlyAfterItBecameKnown) {
    set(Lane::master, QStringLiteral("sk-stored"));
    set(Lane::slave, QStringLiteral("sk-other"));
    SettingsStore store;
    store.edit([](AppSettings& s) { s.language = Lang::en; });
    store.flush();
    EXPECT_EQ(get(Lane::master), QStringLiteral("sk-stored"));
    EXPECT_EQ(get(Lane::slave), QStringLiteral("sk-other"));

    // Connected, then cleared by the user: the next save deletes the item.
    store.loadKeyInMemory(Lane::master, get(Lane::master));
    store.flush();
    EXPECT_EQ(get(Lane::master), QStringLiteral("sk-stored"));
    store.edit([](AppSettings& s) { s.apiKeys.master.clear(); });
    store.flush();
    EXPECT_EQ(get(Lane::master), QString());
    EXPECT_EQ(get(Lane::slave), QStringLiteral("sk-other"));
}

// What the stored keys of every user are found by: the service and the two account names.
TEST(KeychainNames, ServiceAndAccountsStayAsStored) {
    EXPECT_EQ(KeychainStore::service(), "com.pemdax.tessarvelon");
    EXPECT_EQ(KeychainStore::account(Lane::master), "apiKey.lane.master");
    EXPECT_EQ(KeychainStore::account(Lane::slave), "apiKey.lane.slave");
}

// A key stored by the application is found in the secret store under those literal names.
TEST_F(KeychainStoreTest, KeysAreStoredUnderTheServiceAndAccountNames) {
    set(Lane::master, "sk-pinned-master");
    set(Lane::slave, "sk-pinned-slave");
    for (const auto& [account, key] : {std::pair{"apiKey.lane.master", "sk-pinned-master"},
                                       std::pair{"apiKey.lane.slave", "sk-pinned-slave"}}) {
        SCOPED_TRACE(account);
        auto* job = new QKeychain::ReadPasswordJob(QStringLiteral("com.pemdax.tessarvelon"));
        job->setKey(QString::fromLatin1(account));
        std::optional<QString> read;
        QObject::connect(job, &QKeychain::Job::finished, [&] {
            read = job->error() == QKeychain::NoError ? job->textData() : QStringLiteral("<error>");
        });
        job->start();
        ASSERT_TRUE(test::waitFor([&] { return read.has_value(); }));
        EXPECT_EQ(*read, QString::fromLatin1(key));
    }
}
