#include "SettingsStore.h"
#include "AppPaths.h"
#include "LogCapture.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimer>

#include <mutex>

using namespace tv;
using namespace std::chrono_literals;

namespace {

// Records what saves hand to the key store; a call may be made to answer late.
class FakeKeyStore {
public:
    struct Call {
        Backend provider;
        QString key;
        bool operator==(const Call&) const = default;
    };

    SettingsStore::KeyWriter writer() {
        return [this](const QString& key, Backend provider, std::function<void(bool)> done) {
            int delay = 0;
            bool refuse = false;
            {
                std::lock_guard lock(m_mutex);
                delay = m_calls.isEmpty() ? m_firstDelayMs : 0;
                refuse = m_refuse;
                m_calls << Call{provider, key};
            }
            QTimer::singleShot(delay, [done, refuse] { done(!refuse); });
        };
    }
    void delayFirstAnswer(int ms) { m_firstDelayMs = ms; }
    // Answers every following write as refused (a locked keyring whose prompt was dismissed).
    void refuse(bool on) {
        std::lock_guard lock(m_mutex);
        m_refuse = on;
    }
    QList<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    int m_firstDelayMs = 0;
    bool m_refuse = false;
};

class SettingsStoreTest : public test::TempEnv {
protected:
    std::unique_ptr<SettingsStore> makeStore(std::chrono::milliseconds debounce = 20ms) {
        return std::make_unique<SettingsStore>(keys.writer(), debounce);
    }
    QString settingsPath() const { return appData() + QStringLiteral("/settings.json"); }
    QJsonObject fileObject() const { return QJsonDocument::fromJson(test::readFile(settingsPath())).object(); }

    FakeKeyStore keys;
};

using Call = FakeKeyStore::Call;

} // namespace

TEST_F(SettingsStoreTest, LoadsPerKeyDefaultsOrAllDefaultsWithEvent) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file; // nullopt: no file
        AppSettings expected;
        bool logged;
    };
    AppSettings english;
    english.language = Lang::en;
    const Case cases[] = {
        {"no file", std::nullopt, {}, false},
        {"one key", QByteArray(R"({"language":"en"})"), english, false},
        {"one bad value", QByteArray(R"({"language":"en","theme":"sepia"})"), {}, true},
        {"not JSON", QByteArray("{\"language\":"), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(settingsPath());
        QFile::remove(settingsPath() + QStringLiteral(".bad"));
        if (c.file) {
            ASSERT_TRUE(test::writeFile(settingsPath(), *c.file));
        }
        test::LogCapture log;
        auto store = makeStore();
        EXPECT_EQ(store->settings(), c.expected);
        const auto events = log.events(QStringLiteral("settings.load.error"));
        EXPECT_EQ(events.size(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_FALSE(events.value(0).value(QStringLiteral("err")).toString().isEmpty());
        }
        // Loading alone writes nothing.
        if (c.file) {
            EXPECT_EQ(test::readFile(settingsPath()), *c.file);
        } else {
            EXPECT_FALSE(QFile::exists(settingsPath()));
        }
    }
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsBadCopyBeforeTheFirstSave) {
    const QByteArray original = R"({"theme":"sepia","language":"en","proxyUrl":"http://h:1"})";
    ASSERT_TRUE(test::writeFile(settingsPath(), original));
    auto store = makeStore();
    store->edit([](AppSettings& s) { s.autoMemory = false; });
    store->flush();
    EXPECT_EQ(test::readFile(settingsPath() + QStringLiteral(".bad")), original);
    EXPECT_EQ(fileObject().value(QStringLiteral("autoMemory")), QJsonValue(false));
    EXPECT_EQ(fileObject().value(QStringLiteral("language")), QJsonValue("zh"));

    // A readable file leaves no copy behind.
    QFile::remove(settingsPath() + QStringLiteral(".bad"));
    store.reset();
    auto again = makeStore();
    EXPECT_FALSE(QFile::exists(settingsPath() + QStringLiteral(".bad")));
    EXPECT_FALSE(again->settings().autoMemory);
}

// Every change restarts the wait, so changes closer together than the delay give one save, after
// the last. The second and third edits come from timers due half a delay after the edit before.
// Timers of one thread fire in the order they are due, however late the thread gets to them: the
// store's wait, restarted or not, is never over before the next edit's timer, while a wait left
// running from the first edit would be over before the third. The keys the saves hand to the key
// store tell which saves there were.
TEST_F(SettingsStoreTest, ThreeQuickEditsGiveOneWriteAfterTheLast) {
    constexpr auto delay = 300ms;
    auto store = makeStore(delay);
    QSignalSpy saves(store.get(), &SettingsStore::saveFinished);
    const QList<std::function<void(AppSettings&)>> edits = {
        [](AppSettings& s) {
            s.theme = ThemeMode::dark;
            s.apiKeys.claude = QStringLiteral("sk-first");
        },
        [](AppSettings& s) { s.language = Lang::en; },
        [](AppSettings& s) {
            s.autoMemory = false;
            s.apiKeys.claude = QStringLiteral("sk-last");
        },
    };
    qsizetype made = 0;
    std::function<void()> editNext = [&] {
        store->edit(edits[made]);
        if (++made < edits.size())
            QTimer::singleShot(delay / 2, Qt::PreciseTimer, store.get(), [&] { editNext(); });
    };
    editNext();
    ASSERT_TRUE(test::waitFor([&] { return saves.count() > 0; }));
    EXPECT_EQ(made, edits.size()) << "a save came before the last edit";
    // Writes a save still pending and waits for every save started so far.
    store->flush();
    EXPECT_EQ(keys.calls(), (QList<Call>{{Backend::claude, "sk-last"}}));
    EXPECT_EQ(saves.count(), 1);
    const QJsonObject o = fileObject();
    EXPECT_EQ(o.value(QStringLiteral("theme")), QJsonValue("dark"));
    EXPECT_EQ(o.value(QStringLiteral("language")), QJsonValue("en"));
    EXPECT_EQ(o.value(QStringLiteral("autoMemory")), QJsonValue(false));
}

TEST_F(SettingsStoreTest, SlowFirstSaveDoesNotOverwriteTheNewerSecond) {
    keys.delayFirstAnswer(500);
    auto store = makeStore();
    QSignalSpy saves(store.get(), &SettingsStore::saveFinished);
    store->edit([](AppSettings& s) {
        s.apiKeys.claude = QStringLiteral("sk-first");
        s.theme = ThemeMode::dark;
    });
    ASSERT_TRUE(test::waitFor([&] { return keys.calls().size() == 1; }));
    store->edit([](AppSettings& s) {
        s.apiKeys.claude = QStringLiteral("sk-second");
        s.theme = ThemeMode::light;
    });
    ASSERT_TRUE(test::waitFor([&] { return saves.count() == 2; }));
    EXPECT_EQ(fileObject().value(QStringLiteral("theme")), QJsonValue("light"));
    EXPECT_EQ(keys.calls(), (QList<Call>{{Backend::claude, "sk-first"}, {Backend::claude, "sk-second"}}));
}

TEST_F(SettingsStoreTest, SavesTouchOnlyKeysKnownInThisRun) {
    struct Case {
        const char* name;
        std::function<void(SettingsStore&)> act;
        QList<Call> expected;
    };
    auto save = [](SettingsStore& s) { s.flush(); };
    const Case cases[] = {
        {"a setting change before any connect",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.language = Lang::en; });
             save(s);
         },
         {}},
        {"loading a key alone saves nothing",
         [&](SettingsStore& s) {
             s.loadKeyInMemory(Backend::claude, QStringLiteral("sk-stored"));
             save(s);
         },
         {}},
        {"a loaded key is not written back by the next save",
         [&](SettingsStore& s) {
             s.loadKeyInMemory(Backend::claude, QStringLiteral("sk-stored"));
             s.edit([](AppSettings& v) { v.language = Lang::en; });
             save(s);
         },
         {}},
        {"a loaded key the user changed is written",
         [&](SettingsStore& s) {
             s.loadKeyInMemory(Backend::claude, QStringLiteral("sk-stored"));
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("sk-typed"); });
             save(s);
         },
         {{Backend::claude, "sk-typed"}}},
        {"saves of other settings leave a typed key alone",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("sk-a"); });
             save(s);
             s.edit([](AppSettings& v) { v.language = Lang::en; });
             save(s);
             s.edit([](AppSettings& v) { v.baseURLs.master = QStringLiteral("http://127.0.0.1:9"); });
             save(s);
             s.edit([](AppSettings& v) { v.apiKeys.codex = QStringLiteral("sk-s"); });
             save(s);
         },
         {{Backend::claude, "sk-a"}, {Backend::codex, "sk-s"}}},
        {"only a key that differs once trimmed is written again",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("sk-a"); });
             save(s);
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("sk-a\n"); });
             save(s);
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("sk-b"); });
             save(s);
         },
         {{Backend::claude, "sk-a"}, {Backend::claude, "sk-b"}}},
        {"clearing a loaded key deletes it",
         [&](SettingsStore& s) {
             s.loadKeyInMemory(Backend::claude, QStringLiteral("sk-stored"));
             s.edit([](AppSettings& v) { v.apiKeys.claude.clear(); });
             save(s);
         },
         {{Backend::claude, ""}}},
        {"typing a key writes that lane only",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.codex = QStringLiteral("sk-new\n"); });
             save(s);
         },
         {{Backend::codex, "sk-new\n"}}},
        {"typing and erasing before a save leaves the stored key alone",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("x"); });
             s.edit([](AppSettings& v) { v.apiKeys.claude.clear(); });
             save(s);
         },
         {}},
        {"blanks only count as empty",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("  "); });
             save(s);
         },
         {}},
        {"erasing a key this run already wrote deletes it",
         [&](SettingsStore& s) {
             s.edit([](AppSettings& v) { v.apiKeys.claude = QStringLiteral("x"); });
             save(s);
             s.edit([](AppSettings& v) { v.apiKeys.claude.clear(); });
             save(s);
         },
         {{Backend::claude, "x"}, {Backend::claude, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyStore fake;
        QFile::remove(settingsPath());
        {
            SettingsStore store(fake.writer(), 20ms);
            c.act(store);
        }
        EXPECT_EQ(fake.calls(), c.expected);
    }
}

// A refused key is kept in memory for this run and not offered again until it changes.
TEST_F(SettingsStoreTest, RefusedKeyIsKnownToLastForThisRunOnly) {
    auto store = makeStore();
    QSignalSpy storage(store.get(), &SettingsStore::keyStorageChanged);
    keys.refuse(true);
    store->edit([](AppSettings& s) { s.apiKeys.claude = QStringLiteral("sk-a"); });
    store->flush();
    ASSERT_TRUE(test::waitFor([&] { return store->keyOnlyInMemory(Backend::claude); }));
    EXPECT_FALSE(store->keyOnlyInMemory(Backend::codex));
    EXPECT_EQ(storage.count(), 1);
    store->edit([](AppSettings& s) { s.theme = ThemeMode::dark; });
    store->flush();
    EXPECT_EQ(keys.calls(), (QList<Call>{{Backend::claude, "sk-a"}}));
    EXPECT_EQ(store->settings().apiKeys.claude, QStringLiteral("sk-a"));

    struct Step {
        const char* name;
        bool refuse;
        QString key;
        bool onlyInMemory;
    };
    const Step steps[] = {
        {"a new key the store takes", false, QStringLiteral("sk-b"), false},
        {"refused again", true, QStringLiteral("sk-c"), true},
        {"an erased key is not one kept for this run", true, QString(), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        keys.refuse(step.refuse);
        const qsizetype before = keys.calls().size();
        store->edit([&](AppSettings& s) { s.apiKeys.claude = step.key; });
        store->flush();
        EXPECT_EQ(keys.calls().size(), before + 1);
        EXPECT_TRUE(test::waitFor([&] { return store->keyOnlyInMemory(Backend::claude) == step.onlyInMemory; }));
    }
}

TEST_F(SettingsStoreTest, LoadedKeyNeitherSchedulesASaveNorReachesTheFile) {
    auto store = makeStore();
    QSignalSpy changed(store.get(), &SettingsStore::settingsChanged);
    QSignalSpy saves(store.get(), &SettingsStore::saveFinished);
    store->loadKeyInMemory(Backend::codex, QStringLiteral("sk-loaded"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->settings().apiKeys.codex, QStringLiteral("sk-loaded"));
    EXPECT_TRUE(store->keyKnown().codex);
    EXPECT_FALSE(store->keyKnown().claude);
    store->flush(); // writes a pending save, had one been scheduled
    EXPECT_EQ(saves.count(), 0);
    EXPECT_FALSE(QFile::exists(settingsPath()));

    store->edit([](AppSettings& s) { s.theme = ThemeMode::dark; });
    store->flush();
    EXPECT_FALSE(test::readFile(settingsPath()).contains("sk-loaded"));
}

TEST_F(SettingsStoreTest, EveryAssignmentSavesButOnlyChangesNotify) {
    auto store = makeStore();
    QSignalSpy changed(store.get(), &SettingsStore::settingsChanged);
    QSignalSpy saves(store.get(), &SettingsStore::saveFinished);
    store->setSettings(store->settings());
    ASSERT_TRUE(test::waitFor([&] { return saves.count() == 1; }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(QFile::exists(settingsPath()));
}

TEST_F(SettingsStoreTest, PendingSaveIsWrittenAtFlushAndAtDestruction) {
    {
        auto store = makeStore(10s);
        store->edit([](AppSettings& s) { s.language = Lang::en; });
        store->flush();
        // Written by the time flush returns.
        EXPECT_EQ(fileObject().value(QStringLiteral("language")), QJsonValue("en"));
        store->edit([](AppSettings& s) { s.theme = ThemeMode::light; });
    }
    EXPECT_EQ(fileObject().value(QStringLiteral("theme")), QJsonValue("light"));
}

TEST_F(SettingsStoreTest, SaveFailuresAreLoggedAndTheNextChangeTriesAgain) {
    test::LogCapture log;
    // A folder where the file should be: nothing can be written there.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    auto store = makeStore();
    EXPECT_EQ(store->settings(), AppSettings{});
    EXPECT_TRUE(log.events(QStringLiteral("settings.load.error")).isEmpty());
    store->edit([](AppSettings& s) { s.language = Lang::en; });
    store->flush();
    EXPECT_EQ(log.events(QStringLiteral("settings.save.error")).size(), 1);

    store->edit([](AppSettings& s) { s.monthlyBudgetUSD = std::nan(""); });
    store->flush();
    EXPECT_EQ(log.events(QStringLiteral("settings.save.error")).size(), 2);
    EXPECT_EQ(store->settings().language, Lang::en);

    ASSERT_TRUE(QDir(settingsPath()).removeRecursively());
    store->edit([](AppSettings& s) { s.monthlyBudgetUSD = 4; });
    store->flush();
    EXPECT_EQ(fileObject().value(QStringLiteral("monthlyBudgetUSD")), QJsonValue(4));
}

TEST_F(SettingsStoreTest, FileWithProxyCredentialsIsReadableByItsOwnerOnly) {
    auto store = makeStore();
    QSignalSpy saves(store.get(), &SettingsStore::saveFinished);
    store->edit([](AppSettings& s) {
        s.proxyMode = ProxyMode::custom;
        s.proxyUrl = QStringLiteral("http://user:secret@127.0.0.1:8080");
    });
    ASSERT_TRUE(test::waitFor([&] { return saves.count() > 0; }));
    const QFileDevice::Permissions p = QFile::permissions(settingsPath());
    EXPECT_TRUE(p.testFlag(QFileDevice::ReadOwner) && p.testFlag(QFileDevice::WriteOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(p & others);
}
