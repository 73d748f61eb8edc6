#pragma once

// The update command's owner, one per process. Updates are offered only when the build carries
// a real public signing key for update archives (TV_UPDATE_PUBLIC_KEY at configure time); a
// missing or empty key, or one that begins with "REPLACE_", means no update command at all and
// no updater ever started. There is no update backend on this platform yet, so a configured
// build gets an updater only when one is given (tests give a fake).

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;

namespace tv::ui {

// What checks for updates; the standard one presents its own interface.
class UpdateBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool canCheckForUpdates() const = 0;
    // The user-initiated check.
    virtual void checkForUpdates() = 0;
Q_SIGNALS:
    void canCheckForUpdatesChanged(bool can);
};

class UpdaterController : public QObject {
    Q_OBJECT
public:
    // Creates the updater only when `publicKey` is a real key; `makeBackend` builds it then.
    using BackendFactory = std::function<UpdateBackend*(QObject* parent)>;
    explicit UpdaterController(const QString& publicKey, BackendFactory makeBackend = {}, QObject* parent = nullptr);
    // The key compiled into this build.
    static QString builtInPublicKey();
    static bool isRealKey(const QString& key);

    bool isConfigured() const { return m_configured; }
    bool canCheck() const { return m_canCheck; }
    UpdateBackend* backend() const { return m_backend; }

    // The user-initiated check (nothing without an updater).
    void checkForUpdates();

    // The one "Check for Updates…" command of the process: invisible when not configured,
    // enabled exactly while canCheck. The menus of every window and the settings page show this
    // action, so they are enabled together. retitle() sets its text in the current language.
    QAction* action() const { return m_action; }
    void retitle(bool english);

Q_SIGNALS:
    void canCheckChanged(bool can);

private:
    void setCanCheck(bool can);

    bool m_configured = false;
    bool m_canCheck = false;
    QPointer<UpdateBackend> m_backend;
    QAction* m_action = nullptr;
};

} // namespace tv::ui
