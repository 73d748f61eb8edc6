#include "OwnProof.h"

#include "AppPaths.h"
#include "Log.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::OwnProof {

namespace {

constexpr qsizetype kKeyBytes = 32;

QMutex g_mutex;

struct State {
    QByteArray key;
    std::optional<Unusable> unusable;
};
// One secret per data folder: tests point the folder elsewhere between cases. A key file that
// cannot be used is remembered as such for the run; a missing one that could not be made is not.
QHash<QString, State> g_keys;

QString errText(int err) { return QString::fromLocal8Bit(::strerror(err)); }

// What reading the key file found.
struct Read {
    QByteArray key;       // the secret, when it could be read
    bool missing = false; // nothing at the path at all
    bool damaged = false; // our own regular file, but not a whole secret
    int err = 0;
    QString reason;
};

Read readKey(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    Read out;
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        out.err = errno;
        // A data folder that is not a folder holds no key either.
        out.missing = out.err == ENOENT || out.err == ENOTDIR;
        out.reason = QStringLiteral("stat: ") + errText(out.err);
        return out;
    }
    if (S_ISLNK(st.st_mode)) {
        out.reason = QStringLiteral("a symbolic link");
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.reason = QStringLiteral("not a regular file");
        return out;
    }
    if (st.st_uid != ::geteuid()) {
        out.reason = QStringLiteral("owned by user %1").arg(st.st_uid);
        return out;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        out.err = errno;
        out.reason = QStringLiteral("open: ") + errText(out.err);
        return out;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        out.err = errno;
        out.reason = QStringLiteral("replaced while being read");
        ::close(fd);
        return out;
    }
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < kKeyBytes) {
        const ssize_t n = ::read(fd, key.data() + got, size_t(kKeyBytes - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.err = errno;
            out.reason = QStringLiteral("read: ") + errText(out.err);
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got != kKeyBytes || opened.st_size != kKeyBytes) {
        out.damaged = true;
        out.reason = QStringLiteral("%1 bytes instead of %2").arg(opened.st_size).arg(kKeyBytes);
        return out;
    }
    out.key = key;
    return out;
}

// Writes a fresh secret beside the final name and links it into place, so two processes that
// start together agree on one secret: the second link fails and that process reads the first.
// Returns 0 or the errno of what failed; EEXIST when another one got there first.
int makeKey(const QString& path) {
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + kKeyBytes));
    const QByteArray tmp = QFile::encodeName(path) + ".tmp-" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    int err = 0;
    const ssize_t n = ::write(fd, key.constData(), size_t(kKeyBytes));
    if (n != kKeyBytes)
        err = n < 0 ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        err = errno;
    ::close(fd);
    if (err == 0 && ::link(tmp.constData(), QFile::encodeName(path).constData()) != 0)
        err = errno;
    ::unlink(tmp.constData());
    return err;
}

// Moves a cut-off key file out of the way under a new name; what it held stays on disk.
QString moveAside(const QString& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString aside =
            path + QStringLiteral(".damaged-") + QString::number(QDateTime::currentMSecsSinceEpoch() + attempt);
        const QByteArray from = QFile::encodeName(path);
        const QByteArray to = QFile::encodeName(aside);
        // A link keeps an existing name from being overwritten, which rename would do.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return aside;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

State load(const QString& path) {
    Read read = readKey(path);
    if (read.missing) {
        const int err = makeKey(path);
        if (err != 0 && err != EEXIST)
            return {{}, Unusable{Unusable::Kind::notMade, err, QStringLiteral("create: ") + errText(err)}};
        read = readKey(path);
    }
    if (!read.key.isEmpty())
        return {read.key, std::nullopt};
    QString aside;
    if (read.damaged)
        aside = moveAside(path);
    Log::event(
        QStringLiteral("own.key.unreadable"),
        {{QStringLiteral("path"), path}, {QStringLiteral("reason"), read.reason}, {QStringLiteral("aside"), aside}});
    return {{}, Unusable{Unusable::Kind::unreadable, read.err, read.reason}};
}

State secretState() {
    const QString path = keyFile();
    QMutexLocker lock(&g_mutex);
    auto it = g_keys.find(path);
    if (it != g_keys.end() && (!it->unusable || it->unusable->kind == Unusable::Kind::unreadable))
        return *it;
    State state = load(path);
    if (state.unusable && state.unusable->kind == Unusable::Kind::notMade) {
        // Said once for each different cause, not at every proof asked for.
        if (it == g_keys.end() || !it->unusable || it->unusable->err != state.unusable->err)
            Log::event(QStringLiteral("own.key.unavailable"),
                       {{QStringLiteral("path"), path}, {QStringLiteral("reason"), state.unusable->reason}});
    }
    g_keys.insert(path, state);
    return state;
}

QByteArray secret() { return secretState().key; }

QByteArray mac(const QByteArray& key, QByteArrayView purpose, QByteArrayView data) {
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(purpose.data(), purpose.size());
    code.addData("\0", 1);
    code.addData(data.data(), data.size());
    return code.result().toHex();
}

} // namespace

QString keyFile() { return AppPaths::root() + QStringLiteral("/own.key"); }

std::optional<Unusable> unusable() { return secretState().unusable; }

void forgetForTesting() {
    QMutexLocker lock(&g_mutex);
    g_keys.clear();
}

QByteArray sign(QByteArrayView purpose, QByteArrayView data) {
    const QByteArray key = secret();
    if (key.isEmpty())
        return {};
    return mac(key, purpose, data);
}

bool verify(QByteArrayView purpose, QByteArrayView data, QByteArrayView given) {
    const QByteArray key = secret();
    if (key.isEmpty() || given.size() != 64)
        return false;
    const QByteArray want = mac(key, purpose, data);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < want.size(); ++i)
        diff |= static_cast<unsigned char>(want[i] ^ given[i]);
    return diff == 0;
}

} // namespace tv::OwnProof
