#pragma once

// One application process per user. The first start listens on a local socket in a folder only
// the user can enter; a later start connects to it, asks it to bring its window forward and
// ends. A lock file beside the socket is held while a start decides which of the two it is, so
// two starts at once never both listen, and a socket file left by a killed process is replaced.

#include <QObject>
#include <QString>

class QLocalServer;

namespace tv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Listening,  // this process is the application: later starts hand over to it
        HandedOver, // the running application was asked to come forward: this process ends
        Alone,      // neither could be done (no private folder, no socket): run without either
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // "tessarvelon" in $XDG_RUNTIME_DIR; without one, "tessarvelon-<uid>" in the temporary folder.
    static QString defaultFolder();
    // The socket in `folder`.
    static QString socketPath(const QString& folder);

    // Decides once per process. Blocks for as long as another start holds the lock (a moment).
    // Needs the application object, for the listening socket.
    Claim claim(const QString& folder = defaultFolder());

Q_SIGNALS:
    // A later start asked for the application's window.
    void raiseRequested();

private:
    void acceptPending();

    QLocalServer* m_server = nullptr;
};

} // namespace tv
