#include "SettingsStore.h"

#include "AppPaths.h"
#include "KeychainStore.h"
#include "Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSaveFile>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

using namespace std::chrono_literals;

namespace tv {

namespace {

constexpr std::chrono::milliseconds kDebounce{300};
// How long quitting waits for saves still under way (a key-store prompt may never be answered).
constexpr std::chrono::milliseconds kFlushWait{10'000};

struct SaveJob {
    AppSettings settings;
    PerBackend<bool> writeKey; // the providers whose key changed since the key store last had it
    QString path;
};

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void writeSettingsFile(const SaveJob& job) {
    QString err;
    const auto bytes = encodeSettingsFile(job.settings, &err);
    if (!bytes) {
        Log::event(QStringLiteral("settings.save.error"), {{QStringLiteral("err"), err}});
        return;
    }
    QSaveFile file(job.path);
    // The proxy URL may carry a user name and password: only the owner may read the file.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) || file.write(*bytes) != bytes->size() ||
        !file.commit()) {
        Log::event(QStringLiteral("settings.save.error"), {{QStringLiteral("err"), file.errorString()}});
        file.cancelWriting();
    }
}

// Lives on the save thread. Jobs run strictly one after another in the order queued, also
// across the key store's asynchronous answers.
class SaveWorker : public QObject {
public:
    using KeyAnswer = std::function<void(Backend provider, bool deleted, bool stored)>;

    SaveWorker(SettingsStore::KeyWriter keyWriter, KeyAnswer keyAnswer, std::function<void()> jobDone)
        : m_keyWriter(std::move(keyWriter)), m_keyAnswer(std::move(keyAnswer)), m_jobDone(std::move(jobDone)) {}

    void enqueue(SaveJob job) {
        m_queue.push_back(std::move(job));
        if (!m_running)
            next();
    }

private:
    void next() {
        if (m_queue.empty()) {
            m_running = false;
            return;
        }
        m_running = true;
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        writeKeys(0);
    }

    // The providers' keys one after another, then the file.
    void writeKeys(int index) {
        const QList<Backend> providers = allCases<Backend>();
        while (index < providers.size() && !m_current.writeKey[providers[index]])
            ++index;
        if (index == providers.size()) {
            finishJob();
            return;
        }
        const Backend provider = providers[index];
        const QString key = m_current.settings.apiKeys[provider];
        const bool deleting = key.trimmed().isEmpty();
        // The answer may come at once; continue from the event loop either way.
        m_keyWriter(key, provider, [this, provider, index, deleting](bool stored) {
            QMetaObject::invokeMethod(
                this,
                [this, provider, index, deleting, stored] {
                    m_keyAnswer(provider, deleting, stored);
                    writeKeys(index + 1);
                },
                Qt::QueuedConnection);
        });
    }

    void finishJob() {
        writeSettingsFile(m_current);
        m_current = {};
        m_jobDone();
        next();
    }

    SettingsStore::KeyWriter m_keyWriter;
    KeyAnswer m_keyAnswer;
    std::function<void()> m_jobDone;
    std::deque<SaveJob> m_queue;
    SaveJob m_current;
    bool m_running = false;
};

} // namespace

// The save thread with its worker, and a count of saves started but not finished for flush().
class SettingsSaver {
public:
    SettingsSaver(SettingsStore::KeyWriter keyWriter, SaveWorker::KeyAnswer keyAnswer, SettingsStore* store) {
        m_worker = new SaveWorker(std::move(keyWriter), std::move(keyAnswer), [this, store] {
            {
                std::lock_guard lock(m_mutex);
                --m_pending;
            }
            m_idle.notify_all();
            // The store outlives the thread (it joins it), so the pointer is valid here.
            QMetaObject::invokeMethod(store, &SettingsStore::saveFinished, Qt::QueuedConnection);
        });
        m_worker->moveToThread(&m_thread);
        m_thread.setObjectName(QStringLiteral("settings-save"));
        // The thread starts with the first save: a start that saves nothing before its first
        // window is drawn does not share the processor with it.
    }

    ~SettingsSaver() {
        m_thread.quit();
        m_thread.wait();
        delete m_worker;
    }

    void enqueue(SaveJob job) {
        {
            std::lock_guard lock(m_mutex);
            ++m_pending;
        }
        if (!m_thread.isRunning())
            m_thread.start(QThread::LowPriority);
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, job = std::move(job)]() mutable { worker->enqueue(std::move(job)); },
            Qt::QueuedConnection);
    }

    bool waitIdle(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, limit, [this] { return m_pending == 0; });
    }

private:
    QThread m_thread;
    SaveWorker* m_worker = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_pending = 0;
};

SettingsStore::SettingsStore(QObject* parent)
    : SettingsStore([](const QString& key, Backend provider,
                       std::function<void(bool)> done) { KeychainStore::set(key, provider, nullptr, std::move(done)); },
                    kDebounce, parent) {}

SettingsStore::SettingsStore(KeyWriter keyWriter, std::chrono::milliseconds debounce, QObject* parent)
    : QObject(parent), m_settings(loadPrefs()) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer);
    m_saveTimer.setInterval(debounce);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { persist(m_settings, m_keyKnown); });
    // Called on the save thread; the store outlives it (it joins the thread).
    auto keyAnswer = [this](Backend provider, bool deleted, bool stored) {
        QMetaObject::invokeMethod(
            this, [this, provider, deleted, stored] { keyAnswered(provider, deleted, stored); }, Qt::QueuedConnection);
    };
    m_saver = std::make_unique<SettingsSaver>(std::move(keyWriter), std::move(keyAnswer), this);
    // A change made just before quitting is still pending in the debounce.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SettingsStore::flush);
}

SettingsStore::~SettingsStore() {
    flush();
    m_saver.reset();
}

AppSettings SettingsStore::loadPrefs() {
    const QString path = AppPaths::settingsFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    QString err;
    if (auto settings = decodeSettingsFile(bytes, &err))
        return *settings;
    Log::event(QStringLiteral("settings.load.error"), {{QStringLiteral("err"), err}});
    // The next save replaces the file with defaults; keep what the user had.
    QSaveFile bad(path + QStringLiteral(".bad"));
    if (!bad.open(QIODevice::WriteOnly) || !bad.setPermissions(kOwnerOnly) || bad.write(bytes) != bytes.size() ||
        !bad.commit())
        bad.cancelWriting();
    return {};
}

void SettingsStore::setSettings(const AppSettings& value) { apply(value); }

void SettingsStore::edit(const std::function<void(AppSettings&)>& change) {
    AppSettings next = m_settings;
    change(next);
    apply(next);
}

void SettingsStore::apply(const AppSettings& next) {
    if (!m_applyingKeychain) {
        for (Backend provider : allCases<Backend>()) {
            if (next.apiKeys[provider] == m_settings.apiKeys[provider])
                continue;
            // An emptied field is a decision about the stored key only when that key was loaded
            // or written in this run; otherwise the field merely looked empty.
            m_keyKnown[provider] = !next.apiKeys[provider].trimmed().isEmpty() || m_keyOwned[provider];
        }
    }
    const bool changed = !(next == m_settings);
    m_settings = next;
    if (changed)
        Q_EMIT settingsChanged();
    if (!m_applyingKeychain)
        scheduleSave();
}

void SettingsStore::typeKey(Backend provider, const QString& key) {
    m_keyHeld[provider] = true;
    const bool saveDue = m_saveTimer.isActive();
    AppSettings next = m_settings;
    next.apiKeys[provider] = key;
    apply(next);
    // A key is not part of the file: a keystroke alone calls for no save.
    if (!saveDue)
        m_saveTimer.stop();
}

bool SettingsStore::releaseHeldKey(Backend provider) {
    if (!std::exchange(m_keyHeld[provider], false))
        return false;
    return m_keyKnown[provider] && m_keyInStore[provider] != m_settings.apiKeys[provider].trimmed();
}

void SettingsStore::storeKey(Backend provider) {
    if (!releaseHeldKey(provider))
        return;
    m_saveTimer.stop();
    persist(m_settings, m_keyKnown);
}

void SettingsStore::loadKeyInMemory(Backend provider, const QString& key) {
    m_applyingKeychain = true;
    AppSettings next = m_settings;
    next.apiKeys[provider] = key;
    apply(next);
    m_keyKnown[provider] = true;
    m_keyOwned[provider] = true;
    m_keyInStore[provider] = key.trimmed();
    m_applyingKeychain = false;
}

void SettingsStore::scheduleSave() {
    // Restarting the timer drops the pending save; the timer dies with the store.
    m_saveTimer.start();
}

void SettingsStore::persist(const AppSettings& snapshot, PerBackend<bool> keyKnown) {
    PerBackend<bool> writeKey;
    for (Backend provider : allCases<Backend>()) {
        // A provider whose key is not known holds an empty key in memory; writing it would
        // delete the stored one.
        const QString key = snapshot.apiKeys[provider].trimmed();
        if (!keyKnown[provider] || m_keyHeld[provider] || m_keyInStore[provider] == key)
            continue;
        // Not retried when the key store refuses it: it would ask again at every change.
        writeKey[provider] = true;
        m_keyInStore[provider] = key;
        if (!key.isEmpty())
            m_keyOwned[provider] = true;
    }
    m_saver->enqueue(SaveJob{snapshot, writeKey, AppPaths::settingsFile()});
}

void SettingsStore::keyAnswered(Backend provider, bool deleted, bool stored) {
    const bool onlyInMemory = !deleted && !stored;
    if (onlyInMemory == m_keyOnlyInMemory[provider])
        return;
    m_keyOnlyInMemory[provider] = onlyInMemory;
    Q_EMIT keyStorageChanged();
}

void SettingsStore::flush() {
    // A key typed just before quitting is kept like any other change.
    bool keyDue = false;
    for (Backend provider : allCases<Backend>())
        keyDue = releaseHeldKey(provider) || keyDue;
    if (m_saveTimer.isActive() || keyDue) {
        m_saveTimer.stop();
        persist(m_settings, m_keyKnown);
    }
    if (!m_saver)
        return;
    const QDeadlineTimer deadline(kFlushWait);
    while (!m_saver->waitIdle(5ms)) {
        if (deadline.hasExpired()) {
            Log::event(QStringLiteral("settings.save.error"),
                       {{QStringLiteral("err"), QStringLiteral("saves still under way at quit")}});
            return;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace tv
