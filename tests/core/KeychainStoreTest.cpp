// Runs against a real Secret Service. scripts/test provides a private one (a D-Bus session with
// an unlocked gnome-keyring in a temporary HOME); anywhere else the tests skip rather than touch
// the user's own keyring.

#include "KeychainStore.h"
#include "LogCapture.h"
#include "SettingsStore.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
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
        // Other test programs start the application in the same keyring, and its carry-over
        // would take the lane items these tests write.
        KeychainStore::setServiceForTesting(QStringLiteral("com.pemdax.tessarvelon.test-") +
                                            QString::number(QCoreApplication::applicationPid()));
        clearAll();
    }
    void TearDown() override {
        if (qEnvironmentVariableIsEmpty("TV_TEST_PRIVATE_KEYRING"))
            return;
        clearAll();
        KeychainStore::setServiceForTesting(QString());
        test::TempEnv::TearDown();
    }
    void clearAll() {
        for (Backend b : allCases<Backend>())
            set(b, {});
        for (Lane lane : {Lane::master, Lane::slave})
            writeRaw(KeychainStore::laneAccount(lane), {});
    }

    // The jobs run on this thread; the event loop turns until they answer.
    QString get(Backend provider) {
        QObject context;
        std::optional<QString> result;
        KeychainStore::get(provider, &context, [&](QString key) { result = key; });
        EXPECT_TRUE(test::waitFor([&] { return result.has_value(); }));
        return result.value_or(QStringLiteral("<no answer>"));
    }
    void set(Backend provider, const QString& key) {
        QObject context;
        std::optional<bool> stored;
        KeychainStore::set(key, provider, &context, [&](bool ok) { stored = ok; });
        EXPECT_TRUE(test::waitFor([&] { return stored.has_value(); }));
        EXPECT_TRUE(stored.value_or(false)) << "the key store took the change";
    }
    // An item as it stands in the secret store, bypassing KeychainStore; nullopt when missing.
    static std::optional<QString> readRaw(const QString& account) {
        auto* job = new QKeychain::ReadPasswordJob(KeychainStore::service());
        job->setKey(account);
        std::optional<std::optional<QString>> read;
        QObject::connect(job, &QKeychain::Job::finished, [&] {
            if (job->error() == QKeychain::NoError)
                read = job->textData();
            else if (job->error() == QKeychain::EntryNotFound)
                read = std::optional<QString>();
            else
                read = QStringLiteral("<error>");
        });
        job->start();
        EXPECT_TRUE(test::waitFor([&] { return read.has_value(); }));
        return read.value_or(QStringLiteral("<no answer>"));
    }
    // Writes an item directly (as an earlier version did); an empty text deletes it.
    static void writeRaw(const QString& account, const QString& text) {
        QKeychain::Job* job = nullptr;
        if (text.isEmpty()) {
            job = new QKeychain::DeletePasswordJob(KeychainStore::service());
        } else {
            auto* write = new QKeychain::WritePasswordJob(KeychainStore::service());
            write->setTextData(text);
            job = write;
        }
        job->setKey(account);
        bool done = false;
        QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
        job->start();
        EXPECT_TRUE(test::waitFor([&] { return done; }));
    }
    static void carryOver(PerLane<Backend> providers) {
        QObject context;
        bool done = false;
        KeychainStore::carryOverLaneKeys(providers, &context, [&] { done = true; });
        EXPECT_TRUE(test::waitFor([&] { return done; }));
    }
};

} // namespace

TEST_F(KeychainStoreTest, SetGetDeleteAndMissingItems) {
    test::LogCapture log;
    struct Step {
        const char* name;
        Backend provider;
        std::optional<QString> write; // nullopt: only read
        QString claude;
        QString openAI;
        QString deepseek;
    };
    const Step steps[] = {
        {"nothing stored", Backend::claude, std::nullopt, "", "", ""},
        {"stored trimmed", Backend::claude, QStringLiteral("  sk-ant\r\n"), "sk-ant", "", ""},
        {"providers are separate items", Backend::codex, QStringLiteral("sk-openai"), "sk-ant", "sk-openai", ""},
        {"a third one", Backend::deepseek, QStringLiteral("sk-ds"), "sk-ant", "sk-openai", "sk-ds"},
        {"overwritten", Backend::claude, QStringLiteral("sk-ant-2"), "sk-ant-2", "sk-openai", "sk-ds"},
        {"text beyond ASCII", Backend::codex, QStringLiteral("密钥-ü"), "sk-ant-2", "密钥-ü", "sk-ds"},
        {"empty deletes", Backend::claude, QStringLiteral(" \n"), "", "密钥-ü", "sk-ds"},
        {"deleting a missing item", Backend::claude, QString(), "", "密钥-ü", "sk-ds"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.write)
            set(s.provider, *s.write);
        EXPECT_EQ(get(Backend::claude), s.claude);
        EXPECT_EQ(get(Backend::codex), s.openAI);
        EXPECT_EQ(get(Backend::deepseek), s.deepseek);
    }
    EXPECT_TRUE(log.events().isEmpty()) << "no failure expected";
}

TEST_F(KeychainStoreTest, DataThatIsNotUtf8ReadsAsEmpty) {
    auto* job = new QKeychain::WritePasswordJob(KeychainStore::service());
    job->setKey(KeychainStore::account(Backend::codex));
    job->setBinaryData(QByteArray("\xff\xfe\x80", 3));
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, [&] { done = true; });
    job->start();
    ASSERT_TRUE(test::waitFor([&] { return done; }));
    EXPECT_EQ(get(Backend::codex), QString());
}

TEST_F(KeychainStoreTest, TypedKeyLivesOnlyInTheKeyStore) {
    {
        SettingsStore store;
        store.edit([](AppSettings& s) { s.apiKeys.claude = QStringLiteral("sk-typed-secret\n"); });
        store.flush();
        EXPECT_TRUE(QFile::exists(appData() + QStringLiteral("/settings.json")));
        EXPECT_FALSE(test::readFile(appData() + QStringLiteral("/settings.json")).contains("sk-typed-secret"));
    }
    EXPECT_EQ(get(Backend::claude), QStringLiteral("sk-typed-secret"));
    // After a restart the key is not in memory until the lane connects.
    SettingsStore restarted;
    EXPECT_EQ(restarted.settings().apiKeys, PerBackend<QString>{});
}

TEST_F(KeychainStoreTest, StoredKeyIsTouchedOnlyAfterItBecameKnown) {
    set(Backend::claude, QStringLiteral("sk-stored"));
    set(Backend::codex, QStringLiteral("sk-other"));
    SettingsStore store;
    store.edit([](AppSettings& s) { s.language = Lang::en; });
    store.flush();
    EXPECT_EQ(get(Backend::claude), QStringLiteral("sk-stored"));
    EXPECT_EQ(get(Backend::codex), QStringLiteral("sk-other"));

    // Connected, then cleared by the user: the next save deletes the item.
    store.loadKeyInMemory(Backend::claude, get(Backend::claude));
    store.flush();
    EXPECT_EQ(get(Backend::claude), QStringLiteral("sk-stored"));
    store.edit([](AppSettings& s) { s.apiKeys.claude.clear(); });
    store.flush();
    EXPECT_EQ(get(Backend::claude), QString());
    EXPECT_EQ(get(Backend::codex), QStringLiteral("sk-other"));
}

// What the stored keys of every user are found by: the service and the account names, and the
// names under which earlier versions kept a pane's key.
TEST(KeychainNames, ServiceAndAccountsStayAsStored) {
    EXPECT_EQ(KeychainStore::service(), "com.pemdax.tessarvelon");
    EXPECT_EQ(KeychainStore::account(Backend::claude), "apiKey.provider.claude");
    EXPECT_EQ(KeychainStore::account(Backend::codex), "apiKey.provider.codex");
    EXPECT_EQ(KeychainStore::account(Backend::deepseek), "apiKey.provider.deepseek");
    EXPECT_EQ(KeychainStore::laneAccount(Lane::master), "apiKey.lane.master");
    EXPECT_EQ(KeychainStore::laneAccount(Lane::slave), "apiKey.lane.slave");
}

// A key stored by the application is found in the secret store under those literal names.
TEST_F(KeychainStoreTest, KeysAreStoredUnderTheServiceAndAccountNames) {
    KeychainStore::setServiceForTesting(QString()); // the names the application really uses
    set(Backend::claude, "sk-pinned-claude");
    set(Backend::deepseek, "sk-pinned-deepseek");
    for (const auto& [account, key] : {std::pair{"apiKey.provider.claude", "sk-pinned-claude"},
                                       std::pair{"apiKey.provider.deepseek", "sk-pinned-deepseek"}}) {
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

// Earlier versions kept one key per pane. Each goes once to the provider whose documented form it
// has, whichever provider its pane uses now, and the pane's item is removed, so that no later
// switch of the pane can send it elsewhere. A key of no provider's form, or one that cannot be
// placed, stays under its pane's item. What was done is told once.
TEST_F(KeychainStoreTest, LaneItemsAreCarriedOverOnceToTheLanesProvider) {
    using Note = KeychainStore::CarryNote;
    const QString openAI = QStringLiteral("sk-proj-B1c2D3");
    const QString openAIOld =
        QStringLiteral("sk-") + QString(20, u'a') + QStringLiteral("T3BlbkFJ") + QString(20, u'b');
    const QString deepSeek = QStringLiteral("sk-0123456789abcdef0123456789abcdef");
    struct Row {
        const char* name;
        PerLane<Backend> providers;
        PerLane<QString> laneItems; // empty: none
        PerBackend<QString> before; // provider items already there
        PerBackend<QString> after;
        PerLane<QString> kept; // lane items left (empty: removed)
        QList<Note> notes;
    };
    const Row rows[] = {
        {"each pane to its provider",
         {Backend::claude, Backend::codex},
         {"sk-ant-A\n", openAI},
         {},
         {"sk-ant-A", openAI, ""},
         {},
         {{Lane::master, Backend::claude, true}, {Lane::slave, Backend::codex, true}}},
        {"panes on other providers",
         {Backend::deepseek, Backend::claude},
         {deepSeek, "sk-ant-B"},
         {},
         {"sk-ant-B", "", deepSeek},
         {},
         {{Lane::master, Backend::deepseek, true}, {Lane::slave, Backend::claude, true}}},
        {"one pane only",
         {Backend::claude, Backend::codex},
         {"", openAI},
         {},
         {"", openAI, ""},
         {},
         {{Lane::slave, Backend::codex, true}}},
        {"both panes on one provider: the left pane's key, the right one's kept",
         {Backend::codex, Backend::codex},
         {openAI, openAIOld},
         {},
         {"", openAI, ""},
         {"", openAIOld},
         {{Lane::master, Backend::codex, true}, {Lane::slave, Backend::codex, false, false, true}}},
        {"both panes on one provider with one key",
         {Backend::codex, Backend::codex},
         {openAI, openAI},
         {},
         {"", openAI, ""},
         {},
         {{Lane::master, Backend::codex, true}}},
        {"an older OpenAI key of a pane now on DeepSeek goes to OpenAI",
         {Backend::claude, Backend::deepseek},
         {"", openAIOld},
         {},
         {"", openAIOld, ""},
         {},
         {{Lane::slave, Backend::codex, true, true}}},
        {"a DeepSeek key of a pane now on OpenAI goes to DeepSeek",
         {Backend::claude, Backend::codex},
         {"", deepSeek},
         {},
         {"", "", deepSeek},
         {},
         {{Lane::slave, Backend::deepseek, true, true}}},
        {"keys of no provider's form stay, whatever the panes use",
         {Backend::deepseek, Backend::codex},
         {"sk-relay-A", "sk-0123456789abcdef"},
         {},
         {},
         {"sk-relay-A", "sk-0123456789abcdef"},
         {{Lane::master, Backend::deepseek, false, false, false, true},
          {Lane::slave, Backend::codex, false, false, false, true}}},
        {"a key of no form on a Claude pane stays",
         {Backend::claude, Backend::codex},
         {"sk-A", ""},
         {},
         {},
         {"sk-A", ""},
         {{Lane::master, Backend::claude, false, false, false, true}}},
        {"a provider's own key is newer: the pane's stays",
         {Backend::claude, Backend::codex},
         {"sk-ant-old", ""},
         {"sk-ant-new", "", ""},
         {"sk-ant-new", "", ""},
         {"sk-ant-old", ""},
         {{Lane::master, Backend::claude, false, false, true}}},
        {"the same key there already",
         {Backend::claude, Backend::codex},
         {"sk-ant-same", ""},
         {"sk-ant-same", "", ""},
         {"sk-ant-same", "", ""},
         {},
         {}},
        {"a Claude key of a pane now on DeepSeek goes to Claude",
         {Backend::deepseek, Backend::codex},
         {"sk-ant-A", ""},
         {},
         {"sk-ant-A", "", ""},
         {},
         {{Lane::master, Backend::claude, true, true}}},
        {"a Claude key whose provider has another stays",
         {Backend::deepseek, Backend::codex},
         {"sk-ant-A", ""},
         {"sk-ant-Z", "", ""},
         {"sk-ant-Z", "", ""},
         {"sk-ant-A", ""},
         {{Lane::master, Backend::claude, false, true, true}}},
        {"an OpenAI project key of a pane on DeepSeek",
         {Backend::codex, Backend::deepseek},
         {"", "sk-proj-B"},
         {},
         {"", "sk-proj-B", ""},
         {},
         {{Lane::slave, Backend::codex, true, true}}},
        {"nothing to carry",
         {Backend::claude, Backend::codex},
         {"", ""},
         {"sk-ant", "sk-openai", ""},
         {"sk-ant", "sk-openai", ""},
         {},
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        clearAll();
        QFile::remove(appData() + "/keychain-carry.json");
        for (Lane lane : {Lane::master, Lane::slave})
            writeRaw(KeychainStore::laneAccount(lane), r.laneItems[lane]);
        for (Backend b : allCases<Backend>())
            if (!r.before[b].isEmpty())
                set(b, r.before[b]);

        const qsizetype told = KeychainStore::carryNotes().size();
        carryOver(r.providers);
        for (Backend b : allCases<Backend>())
            EXPECT_EQ(get(b), r.after[b]) << toString(b).toStdString();
        for (Lane lane : {Lane::master, Lane::slave}) {
            const std::optional<QString> left = readRaw(KeychainStore::laneAccount(lane));
            if (r.kept[lane].isEmpty())
                EXPECT_EQ(left, std::nullopt) << "lane item left";
            else
                EXPECT_EQ(left, r.kept[lane]) << "a key that could not be placed is kept";
        }
        EXPECT_EQ(KeychainStore::carryNotes().mid(told), r.notes);

        // Once: a later start with the panes elsewhere moves nothing, not even a kept key to the
        // provider its pane uses now, and tells nothing again.
        carryOver({Backend::deepseek, Backend::deepseek});
        for (Backend b : allCases<Backend>())
            EXPECT_EQ(get(b), r.after[b]) << toString(b).toStdString();
        EXPECT_EQ(KeychainStore::carryNotes().mid(told), r.notes);
    }
}

// A kept key is placed at a later start once the provider it was meant for has room, and that
// is told.
TEST_F(KeychainStoreTest, AKeptLaneKeyIsPlacedLaterWhereItWasMeantToGo) {
    QFile::remove(appData() + "/keychain-carry.json");
    writeRaw(KeychainStore::laneAccount(Lane::master), QStringLiteral("sk-ant-A"));
    set(Backend::claude, QStringLiteral("sk-ant-Z"));
    const qsizetype told = KeychainStore::carryNotes().size();
    carryOver({Backend::deepseek, Backend::codex});
    EXPECT_EQ(readRaw(KeychainStore::laneAccount(Lane::master)), QStringLiteral("sk-ant-A"));
    EXPECT_EQ(get(Backend::deepseek), QString());

    set(Backend::claude, QString());
    carryOver({Backend::deepseek, Backend::deepseek});
    EXPECT_EQ(get(Backend::claude), QStringLiteral("sk-ant-A"));
    EXPECT_EQ(get(Backend::deepseek), QString());
    EXPECT_EQ(readRaw(KeychainStore::laneAccount(Lane::master)), std::nullopt);
    using Note = KeychainStore::CarryNote;
    EXPECT_EQ(KeychainStore::carryNotes().mid(told), (QList<Note>{{Lane::master, Backend::claude, false, true, true},
                                                                  {Lane::master, Backend::claude, true, true}}));
    EXPECT_FALSE(QFile::exists(appData() + "/keychain-carry.json"));
}

// Each provider's documented forms, and near misses that are no provider's.
TEST(KeychainKeyForms, AKeyNamesAProviderOnlyByItsDocumentedForm) {
    const QByteArray a20(20, 'a'), b20(20, 'B');
    const std::pair<QByteArray, std::optional<Backend>> rows[] = {
        {"sk-ant-api03-abc_D-9", Backend::claude},
        {"  sk-ant-admin01-x\n", Backend::claude},
        {"sk-ant-", std::nullopt},
        {"sk-ant-a b", std::nullopt},
        {"sk-proj-abc", Backend::codex},
        {"sk-svcacct-abc", Backend::codex},
        {"sk-admin-abc", Backend::codex},
        {"sk-proj-", std::nullopt},
        {"sk-" + a20 + "T3BlbkFJ" + b20, Backend::codex},              // the older user key
        {"sk-" + a20 + "T3BlbkFJ" + b20 + "c", std::nullopt},          // one too long
        {"sk-" + a20.left(19) + "T3BlbkFJ" + b20 + "c", std::nullopt}, // the mark off its middle
        {"sk-" + QByteArray(48, 'a'), std::nullopt},                   // 48 without the mark
        {"sk-0123456789abcdef0123456789abcdef", Backend::deepseek},
        {"sk-0123456789abcdef0123456789abcde", std::nullopt},   // 31 digits
        {"sk-0123456789abcdef0123456789abcdefa", std::nullopt}, // 33
        {"sk-0123456789abcdef0123456789abcdeg", std::nullopt},  // not hexadecimal
        {"sk-abc", std::nullopt},
        {"sk-1234567890abcdef", std::nullopt},
        {"", std::nullopt},
        {"ant-sk-", std::nullopt},
    };
    for (const auto& [key, want] : rows)
        EXPECT_EQ(KeychainStore::providerOfKey(QString::fromLatin1(key)), want) << key.constData();
}

// A connect may read its key at start-up: it gets the carried key, not an empty answer.
TEST_F(KeychainStoreTest, ReadsAndWritesWaitForTheCarryOver) {
    writeRaw(KeychainStore::laneAccount(Lane::slave), QStringLiteral("sk-proj-old"));
    QObject context;
    QStringList order;
    KeychainStore::carryOverLaneKeys({Backend::claude, Backend::codex}, &context, [&] { order << "carried"; });
    std::optional<QString> read;
    KeychainStore::get(Backend::codex, &context, [&](QString key) {
        order << "read";
        read = key;
    });
    std::optional<bool> stored;
    KeychainStore::set(QStringLiteral("sk-ant-typed"), Backend::claude, &context, [&](bool ok) { stored = ok; });
    ASSERT_TRUE(test::waitFor([&] { return read.has_value() && stored.has_value(); }));
    EXPECT_EQ(*read, QStringLiteral("sk-proj-old"));
    EXPECT_EQ(order, (QStringList{"carried", "read"}));
    EXPECT_EQ(get(Backend::claude), QStringLiteral("sk-ant-typed"));
    EXPECT_EQ(readRaw(KeychainStore::laneAccount(Lane::slave)), std::nullopt);
}
