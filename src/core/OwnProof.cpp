#include "OwnProof.h"

#include "AppPaths.h"
#include "Log.h"

#include <QFile>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::OwnProof {

namespace {

constexpr qsizetype kKeyBytes = 32;

QMutex g_mutex;
// One secret per data folder: tests point the folder elsewhere between cases.
QHash<QString, QByteArray> g_keys;

QByteArray readKey(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QByteArray key;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == kKeyBytes) {
        key.resize(kKeyBytes);
        qsizetype got = 0;
        while (got < kKeyBytes) {
            const ssize_t n = ::read(fd, key.data() + got, size_t(kKeyBytes - got));
            if (n <= 0)
                break;
            got += n;
        }
        if (got != kKeyBytes)
            key.clear();
    }
    ::close(fd);
    return key;
}

// Writes a fresh secret beside the final name and links it into place, so two processes that
// start together agree on one secret: the second link fails and that process reads the first.
bool makeKey(const QString& path) {
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + kKeyBytes));
    const QByteArray tmp = QFile::encodeName(path) + ".tmp-" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, key.constData(), size_t(kKeyBytes)) == kKeyBytes && ::fsync(fd) == 0;
    ::close(fd);
    bool linked = false;
    if (written)
        linked = ::link(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    ::unlink(tmp.constData());
    return linked;
}

QByteArray secret() {
    const QString path = keyFile();
    QMutexLocker lock(&g_mutex);
    auto it = g_keys.constFind(path);
    if (it != g_keys.constEnd())
        return *it;
    QByteArray key = readKey(path);
    if (key.isEmpty()) {
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0) {
            // Something that is not our secret stands in its place (cut short, a link, another
            // owner's file). Nothing it proved can be trusted, so a new secret replaces it.
            Log::event(QStringLiteral("own.key.replaced"), {{QStringLiteral("path"), path}});
            ::unlink(native.constData());
        }
        makeKey(path);
        key = readKey(path);
    }
    if (key.isEmpty()) {
        Log::event(QStringLiteral("own.key.unavailable"), {{QStringLiteral("path"), path}});
        return {};
    }
    g_keys.insert(path, key);
    return key;
}

QByteArray mac(const QByteArray& key, QByteArrayView purpose, QByteArrayView data) {
    QMessageAuthenticationCode code(QCryptographicHash::Sha256, key);
    code.addData(purpose.data(), purpose.size());
    code.addData("\0", 1);
    code.addData(data.data(), data.size());
    return code.result().toHex();
}

} // namespace

QString keyFile() { return AppPaths::root() + QStringLiteral("/own.key"); }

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
