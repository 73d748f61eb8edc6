#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {

constexpr char kRaise[] = "raise\n";
// A running application accepts at once (the kernel queues the connection even while its event
// loop is busy), so these bounds only end a wait that nothing would answer.
constexpr int kConnectMs = 10000;
constexpr int kWriteMs = 10000;
constexpr qint64 kMaxRequest = 64;

// Closes a descriptor when it goes out of scope (which also releases a flock on it).
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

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
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return runtime + QStringLiteral("/tessarvelon");
    return QDir::tempPath() + QStringLiteral("/tessarvelon-%1").arg(::geteuid());
}

QString SingleInstance::socketPath(const QString& folder) {
    return folder + QStringLiteral("/instance");
}

SingleInstance::Claim SingleInstance::claim(const QString& folder) {
    if (m_server)
        return Claim::Listening;
    const Fd dir(openPrivateFolder(folder));
    if (dir.fd < 0)
        return Claim::Alone;
    const Fd lock(::openat(dir.fd, "instance.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.fd < 0)
        return Claim::Alone;
    // Held until this decision is made: a start beside us waits here, then finds us listening.
    int locked;
    do
        locked = ::flock(lock.fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
        return Claim::Alone;

    const QString path = socketPath(folder);
    {
        QLocalSocket peer;
        peer.connectToServer(path);
        if (peer.waitForConnected(kConnectMs)) {
            // Written into the connection, the request waits there until the application reads it.
            if (peer.write(kRaise, qint64(sizeof kRaise - 1)) == qint64(sizeof kRaise - 1) && peer.waitForBytesWritten(kWriteMs)) {
                peer.disconnectFromServer();
                return Claim::HandedOver;
            }
            return Claim::Alone;
        }
        // A socket nobody answers on was left by a process that was killed; what else went
        // wrong may be a live application we could not reach, whose socket must stay.
        if (peer.error() != QLocalSocket::ServerNotFoundError && peer.error() != QLocalSocket::ConnectionRefusedError)
            return Claim::Alone;
    }
    QLocalServer::removeServer(path);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        delete server;
        return Claim::Alone;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPending);
    return Claim::Listening;
}

void SingleInstance::acceptPending() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        QPointer<QLocalSocket> guard(peer);
        auto read = [this, guard] {
            if (!guard)
                return;
            if (guard->canReadLine()) {
                const QByteArray line = guard->readLine(kMaxRequest);
                guard->disconnect(this);
                guard->abort();
                guard->deleteLater();
                if (line == kRaise)
                    Q_EMIT raiseRequested();
            } else if (guard->bytesAvailable() >= kMaxRequest) {
                guard->disconnect(this);
                guard->abort();
                guard->deleteLater();
            }
        };
        connect(peer, &QLocalSocket::readyRead, this, read);
        connect(peer, &QLocalSocket::disconnected, this, [read, guard] {
            // What the peer wrote before it went is still to be read.
            read();
            if (guard)
                guard->deleteLater();
        });
        read();
    }
}

} // namespace tv
