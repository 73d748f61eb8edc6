#pragma once

// One application process per user. The first start listens on a local socket in a folder only
// the user can enter; a later start connects to it, asks it to bring its window forward and
// ends once the application has answered. A lock file beside the socket is held while a start
// decides which of the two it is, so two starts at once never both listen, and a socket file
// left by a killed process is replaced.
//
// The application also holds a second lock for as long as it lives. A start that finds no one
// to hand over to (nobody listens, or the application is quitting and answers no more) takes
// that lock before it listens: it waits for a quitting application to end instead of starting
// beside it, and it never listens while an earlier process could still remove the socket.
//
// A later start hands over what the desktop gave it to bring a window forward with: a Wayland
// activation token (XDG_ACTIVATION_TOKEN) and an X11 startup notification id
// (DESKTOP_STARTUP_ID). Without them a compositor neither focuses the window nor marks it.

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace tv {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Listening,  // this process is the application: later starts hand over to it
        HandedOver, // the running application was asked to come forward: this process ends
        Alone,      // neither could be done (no private folder, no socket): run without either
    };

    // What a start was given by the desktop that launched it; either may be empty.
    struct Activation {
        QByteArray token;     // XDG_ACTIVATION_TOKEN
        QByteArray startupId; // DESKTOP_STARTUP_ID
        bool operator==(const Activation&) const = default;
    };

    explicit SingleInstance(QObject* parent = nullptr);
    // Stops handing over, then lets the next start become the application.
    ~SingleInstance() override;

    // "tessarvelon" in $XDG_RUNTIME_DIR; without one, "tessarvelon-<uid>" in the temporary folder.
    static QString defaultFolder();
    // The socket in `folder`.
    static QString socketPath(const QString& folder);

    // This process's own, as its environment held them before the application object was made
    // (Qt's X11 connection takes DESKTOP_STARTUP_ID out of the environment). A value that is
    // empty, longer than kMaxActivation or not plain printable ASCII without spaces, quotes or
    // backslashes is left out.
    static Activation launchActivation();
    static constexpr int kMaxActivation = 512;

    // Decides once per process. Blocks while another start decides (a moment) and, when the
    // application is quitting, until it has ended (both bounded). Needs the application object,
    // for the listening socket. A hand-over passes `activation` on.
    Claim claim(const QString& folder = defaultFolder(), const Activation& activation = launchActivation());

    // The application is quitting: the socket goes, and a start from now on waits until this
    // object is destroyed, then becomes the application. Requests not answered yet are refused
    // (their starts wait too). Nothing once already called, or when not listening.
    void stopHandOvers();

Q_SIGNALS:
    // A later start asked for the application's window, with what it was given to activate it.
    void raiseRequested(const QByteArray& token, const QByteArray& startupId);

private:
    void acceptPending();
    void answer(QLocalSocket* peer);
    void drop(QLocalSocket* peer);

    QLocalServer* m_server = nullptr;
    int m_alive = -1; // the lock held while this process is the application
    bool m_ending = false;
};

} // namespace tv
