#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {

// The request is one line: "raise", then for each activation value given " token=" or
// " startup-id=" and the value percent-encoded, then a line feed.
constexpr char kRaise[] = "raise";
constexpr char kRaised[] = "ok\n";
constexpr char kTokenField[] = "token=";
constexpr char kStartupIdField[] = "startup-id=";
// A running application accepts at once (the kernel queues the connection even while its event
// loop is busy), so these bounds only end a wait that nothing would answer.
constexpr int kConnectMs = 10000;
constexpr int kWriteMs = 10000;
// An application still connected but silent this long is busy: it reads the request later.
constexpr int kAnswerMs = 10000;
// A quit stops every window's work and writes what is open: far less than this.
constexpr int kEndingMs = 60000;
// Another start decides within its own bounds, the wait for a quitting application included.
constexpr int kDecideMs = kEndingMs + kConnectMs + kWriteMs + kAnswerMs;
constexpr int kLockPollMs = 10;
// Both values at their longest, percent-encoded throughout, fit.
constexpr qint64 kMaxRequest = 64 + 2 * 3 * SingleInstance::kMaxActivation;

// A value fit to pass on: to the compositor as a token, to the X server in a startup message.
bool plainValue(const QByteArray& v) {
    if (v.isEmpty() || v.size() > SingleInstance::kMaxActivation)
        return false;
    return std::all_of(v.cbegin(), v.cend(), [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

QByteArray plainOrEmpty(const QByteArray& v) { return plainValue(v) ? v : QByteArray(); }

// Read while the program is loaded, before main() makes the application object.
const SingleInstance::Activation kLaunchActivation{plainOrEmpty(qgetenv("XDG_ACTIVATION_TOKEN")),
                                                   plainOrEmpty(qgetenv("DESKTOP_STARTUP_ID"))};

QByteArray request(const SingleInstance::Activation& a) {
    QByteArray line(kRaise);
    if (plainValue(a.token))
        line += ' ' + QByteArray(kTokenField) + a.token.toPercentEncoding();
    if (plainValue(a.startupId))
        line += ' ' + QByteArray(kStartupIdField) + a.startupId.toPercentEncoding();
    return line + '\n';
}

// The request in `line`, or nothing when it is not one: another word, a field twice or unknown,
// a value that is not plain.
std::optional<SingleInstance::Activation> parseRequest(const QByteArray& line) {
    if (!line.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArray> words = line.chopped(1).split(' ');
    if (words.first() != kRaise)
        return std::nullopt;
    SingleInstance::Activation a;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QByteArray& w = words.at(i);
        QByteArray* into = w.startsWith(kTokenField)       ? &a.token
                           : w.startsWith(kStartupIdField) ? &a.startupId
                                                           : nullptr;
        if (!into || !into->isEmpty())
            return std::nullopt;
        const QByteArray value = QByteArray::fromPercentEncoding(w.mid(w.indexOf('=') + 1));
        if (!plainValue(value))
            return std::nullopt;
        *into = value;
    }
    return a;
}

// Whether what a peer has sent so far can still become a request.
bool mayBecomeRequest(const QByteArray& start) {
    const QByteArray word = QByteArray(kRaise) + ' ';
    const qsizetype n = std::min(start.size(), word.size());
    return start.left(n) == word.left(n) || start.left(n) == (QByteArray(kRaise) + '\n').left(n);
}

// Closes a descriptor when it goes out of scope (which also releases a flock on it).
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// An exclusive flock on `fd`, waited for at most `ms`.
bool lockWithin(int fd, int ms) {
    const QDeadlineTimer deadline(ms);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return false;
        QThread::msleep(kLockPollMs);
    }
    return true;
}

enum class Answer {
    Raised,      // the application took the request
    Declined,    // it closed without taking it: it is quitting, or it has just ended
    Nobody,      // no one listens (no socket, or one left by a process that ended)
    Unreachable, // something else went wrong: maybe a live application we could not reach
};

Answer askToRaise(const QString& path, const SingleInstance::Activation& activation) {
    QLocalSocket peer;
    peer.connectToServer(path);
    if (!peer.waitForConnected(kConnectMs)) {
        const QLocalSocket::LocalSocketError e = peer.error();
        return e == QLocalSocket::ServerNotFoundError || e == QLocalSocket::ConnectionRefusedError
                   ? Answer::Nobody
                   : Answer::Unreachable;
    }
    const QByteArray line = request(activation);
    if (peer.write(line) != line.size() || !peer.waitForBytesWritten(kWriteMs))
        return peer.state() == QLocalSocket::ConnectedState ? Answer::Unreachable : Answer::Declined;
    const QDeadlineTimer deadline(kAnswerMs);
    while (!peer.canReadLine() && peer.state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
        peer.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    if (peer.canReadLine())
        return peer.readLine(kMaxRequest) == kRaised ? Answer::Raised : Answer::Declined;
    // Written into the connection, the request waits there until the application reads it.
    return peer.state() == QLocalSocket::ConnectedState ? Answer::Raised : Answer::Declined;
}

// The folder of the socket: made for this user alone, or, if it is there already, a real
// folder of this user that nobody else may enter. Anything else (a link, another user's folder
// planted in the shared temporary folder) is not used.
int openPrivateFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    // The socket goes while the lock is still held: a start that then finds no socket waits for
    // the lock, so it never listens on a path this process could still remove.
    stopHandOvers();
    delete m_server;
    if (m_alive >= 0)
        ::close(m_alive);
}

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only a folder of the user's that nobody else may write in: in any other, someone could
    // put a folder of their own in the place of ours once we have looked at it.
    struct stat st {};
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) &&
        ::stat(QFile::encodeName(runtime).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 022) == 0)
        return runtime + QStringLiteral("/tessarvelon");
    return QDir::tempPath() + QStringLiteral("/tessarvelon-%1").arg(::geteuid());
}

QString SingleInstance::socketPath(const QString& folder) { return folder + QStringLiteral("/instance"); }

SingleInstance::Activation SingleInstance::launchActivation() { return kLaunchActivation; }

SingleInstance::Claim SingleInstance::claim(const QString& folder, const Activation& activation) {
    if (m_alive >= 0)
        return Claim::Listening;
    const Fd dir(openPrivateFolder(folder));
    if (dir.fd < 0)
        return Claim::Alone;
    const Fd decide(::openat(dir.fd, "instance.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    Fd alive(::openat(dir.fd, "instance.alive", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (decide.fd < 0 || alive.fd < 0)
        return Claim::Alone;
    // Held until this decision is made: a start beside us waits here, then finds us listening.
    if (!lockWithin(decide.fd, kDecideMs))
        return Claim::Alone;

    const QString path = socketPath(folder);
    switch (askToRaise(path, activation)) {
    case Answer::Raised: return Claim::HandedOver;
    case Answer::Unreachable: return Claim::Alone;
    case Answer::Declined:
    case Answer::Nobody: break;
    }
    // Free once the process that was the application has ended; a quitting one is waited for.
    if (!lockWithin(alive.fd, kEndingMs))
        return Claim::Alone;
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return Claim::Alone;
    }
    m_server = server;
    m_alive = alive.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    return Claim::Listening;
}

void SingleInstance::stopHandOvers() {
    if (m_ending || !m_server)
        return;
    m_ending = true;
    // Removes the socket file, and ends the connections not taken yet.
    m_server->close();
    const QList<QLocalSocket*> open = m_server->findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly);
    for (QLocalSocket* peer : open)
        drop(peer);
}

void SingleInstance::acceptPending() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        // Both go with the peer: neither runs once it has been deleted.
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
        // What the peer wrote before it went is still to be read.
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] { answer(peer); });
        answer(peer);
    }
}

void SingleInstance::answer(QLocalSocket* peer) {
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() >= kMaxRequest || peer->state() != QLocalSocket::ConnectedState ||
            !mayBecomeRequest(peer->peek(kMaxRequest)))
            drop(peer);
        return;
    }
    const std::optional<Activation> asked = parseRequest(peer->readLine(kMaxRequest + 1));
    if (!asked || m_ending) {
        drop(peer);
        return;
    }
    // Answered, the peer closes the connection; ours goes then.
    peer->disconnect(this);
    peer->readAll();
    if (peer->state() == QLocalSocket::ConnectedState) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        peer->write(kRaised, qint64(sizeof kRaised - 1));
    } else {
        peer->deleteLater();
    }
    Q_EMIT raiseRequested(asked->token, asked->startupId);
}

void SingleInstance::drop(QLocalSocket* peer) {
    peer->disconnect(this);
    peer->disconnect(peer);
    peer->abort();
    peer->deleteLater();
}

} // namespace tv
