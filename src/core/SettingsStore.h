#pragma once

// The one observable holder of the user's settings. Changes are saved 0.3 s after the last one,
// on a save thread of the store's own that runs saves strictly in the order they were started:
// first the providers' keys whose value is known in this run and differs from what the key store
// holds (Claude, OpenAI, DeepSeek), then the file.

#include "AppSettings.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

class SettingsSaver;

class SettingsStore : public QObject {
    Q_OBJECT
public:
    // How a save writes a provider's key. It is called on the save thread and must call `done`, on
    // any thread, once the key store has answered, with whether it took the change. The real
    // one is KeychainStore::set.
    using KeyWriter = std::function<void(const QString& key, Backend provider, std::function<void(bool stored)> done)>;

    // Loads the settings file; no save is scheduled.
    explicit SettingsStore(QObject* parent = nullptr);
    // The same with a stand-in key writer and debounce delay (tests).
    SettingsStore(KeyWriter keyWriter, std::chrono::milliseconds debounce, QObject* parent = nullptr);
    // Writes a pending save before the store goes away.
    ~SettingsStore() override;

    const AppSettings& settings() const { return m_settings; }
    // Every assignment schedules a save, also one that leaves the value equal.
    void setSettings(const AppSettings& value);
    // Changes fields in place; schedules a save like setSettings.
    void edit(const std::function<void(AppSettings&)>& change);

    // A key as the user types it: in memory at once, but held back from the key store (which
    // may open a prompt that would take the next keystrokes) until storeKey, or the quit.
    void typeKey(Backend provider, const QString& key);
    // Hands a typed key to the key store, when it differs from what the store holds. Called when
    // the user is done with the key (Connect, leaving the field).
    void storeKey(Backend provider);

    // Places a key read from the key store into the settings without a save, and marks the
    // provider's key known.
    void loadKeyInMemory(Backend provider, const QString& key);

    // Whether a provider's key is known in this run, so that a save may write or delete its item.
    PerBackend<bool> keyKnown() const { return m_keyKnown; }

    // Whether the key store refused the provider's last key, which then lasts for this run only.
    bool keyOnlyInMemory(Backend provider) const { return m_keyOnlyInMemory[provider]; }

    // True while a key read from the key store is placed into the settings, that is during the
    // settingsChanged this causes: the configuration is the one the lane had, now in memory.
    bool applyingStoredKey() const { return m_applyingKeychain; }

    // Writes a pending debounced save now and waits (boundedly) until every save started so far
    // has finished, turning the event loop meanwhile (the key store answers through it).
    // Called at quit; call it on the store's thread.
    void flush();

Q_SIGNALS:
    // The value changed (not emitted for an assignment of an equal value).
    void settingsChanged();
    // One save finished (file written or failed); emitted on the store's thread.
    void saveFinished();
    // keyOnlyInMemory changed for a provider.
    void keyStorageChanged();

private:
    static AppSettings loadPrefs();
    void apply(const AppSettings& next);
    void scheduleSave();
    void persist(const AppSettings& snapshot, PerBackend<bool> keyKnown);
    void keyAnswered(Backend provider, bool deleted, bool stored);
    // Ends the hold on a typed key; whether the key store must be given it.
    bool releaseHeldKey(Backend provider);

    AppSettings m_settings;
    bool m_applyingKeychain = false;
    PerBackend<bool> m_keyKnown;
    // The provider's item holds what this run put there or loaded from it; until then an empty key
    // field says nothing about the stored key.
    PerBackend<bool> m_keyOwned;
    // The trimmed key the lane's item holds as far as this run knows (read from it, or last
    // handed to it): a save writes the key only when it differs, so that a key store that asks
    // the user does not ask again at every change of another setting.
    PerBackend<std::optional<QString>> m_keyInStore;
    PerBackend<bool> m_keyOnlyInMemory;
    // Typed keys not yet handed to the key store; saves leave them alone.
    PerBackend<bool> m_keyHeld;
    QTimer m_saveTimer;
    std::unique_ptr<SettingsSaver> m_saver;
};

} // namespace tv
