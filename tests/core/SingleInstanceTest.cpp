// One process per user: a later start hands over to the running one, which is asked to bring its
// window forward; a socket left by a killed start is taken over; two starts at once never both
// listen; a folder that others could enter or that is not what it seems is never used.

#include "SingleInstance.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tv;
using namespace tv::test;
using Claim = SingleInstance::Claim;

namespace {

// Far above any start on a loaded machine; only a fault runs into it.
constexpr int kBoundMs = 120000;

// A later start, on a thread of its own as if in another process: its blocking calls leave the
// test's event loop free to take the request.
class LaterStart {
public:
    explicit LaterStart(const QString& folder)
        : m_thread(QThread::create([this, folder] {
              SingleInstance start;
              m_claim = start.claim(folder);
          })) {
        m_thread->start();
    }
    ~LaterStart() { m_thread->wait(); }
    bool finished() const { return m_thread->isFinished(); }
    Claim result() {
        EXPECT_TRUE(waitFor([this] { return finished(); }, kBoundMs));
        m_thread->wait();
        return m_claim;
    }

private:
    Claim m_claim = Claim::Alone;
    std::unique_ptr<QThread> m_thread;
};

class SingleInstanceTest : public TempEnv {
protected:
    QString folder() { return makeDir(QStringLiteral("run")) + QStringLiteral("/tessarvelon"); }

    static mode_t modeOf(const QString& path) {
        struct stat st{};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
};

} // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheRunningOneIsAskedToRaise) {
    const QString dir = folder();
    SingleInstance first;
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    ASSERT_EQ(first.claim(dir), Claim::Listening);
    EXPECT_EQ(modeOf(dir) & 0777, 0700u) << "only the user may enter the socket's folder";

    // Something else of the user's that connects and says anything else raises nothing.
    {
        QLocalSocket other;
        other.connectToServer(SingleInstance::socketPath(dir));
        ASSERT_TRUE(other.waitForConnected(kBoundMs));
        other.write("open /etc/passwd\n");
        ASSERT_TRUE(other.waitForBytesWritten(kBoundMs));
    }

    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver) << "the later start ends";
    ASSERT_TRUE(waitFor([&] { return raised.count() == 1; }, kBoundMs));

    // The running one keeps listening for every later start.
    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver);
    ASSERT_TRUE(waitFor([&] { return raised.count() == 2; }, kBoundMs));
    EXPECT_EQ(first.claim(dir), Claim::Listening) << "a second claim of the same process changes nothing";
    spin(50);
    EXPECT_EQ(raised.count(), 2);
}

TEST_F(SingleInstanceTest, TheSocketOfAKilledStartIsTakenOver) {
    const QString dir = folder();
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    // What a killed start leaves: its lock file, and its socket file with nobody behind it.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/instance.lock"), {}));
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(dir));
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    SingleInstance next;
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    ASSERT_EQ(next.claim(dir), Claim::Listening) << "the start after the killed one is the application";
    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver);
    EXPECT_TRUE(waitFor([&] { return raised.count() == 1; }, kBoundMs));
}

TEST_F(SingleInstanceTest, AStartWaitsWhileAnotherIsDecidingAndThenHandsOverToIt) {
    const QString dir = folder();
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    // Another start holds the lock: it has found no one listening and is about to listen.
    const int lock = ::open(QFile::encodeName(dir + QStringLiteral("/instance.lock")).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    LaterStart later(dir);
    spin(300);
    EXPECT_FALSE(later.finished()) << "nothing may be decided while the other start decides";

    QLocalServer other;
    other.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(other.listen(SingleInstance::socketPath(dir)));
    ::close(lock);
    EXPECT_EQ(later.result(), Claim::HandedOver) << "the later start found the other listening";
    ASSERT_TRUE(waitFor([&] { return other.hasPendingConnections(); }, kBoundMs));
    QLocalSocket* peer = other.nextPendingConnection();
    ASSERT_TRUE(waitFor([&] { return peer->canReadLine(); }, kBoundMs));
    EXPECT_EQ(peer->readLine(), QByteArray("raise\n"));
}

TEST_F(SingleInstanceTest, AFolderThatIsNotTheUsersOwnPrivateFolderIsNotUsed) {
    struct Case {
        const char* what;
        std::function<void(const QString& dir, const QString& elsewhere)> prepare;
        bool rootOnly = false;
    };
    const std::vector<Case> cases = {
        {"others may enter it", [](const QString& dir, const QString&) { ::mkdir(QFile::encodeName(dir).constData(), 0755); }},
        {"others may write in it", [](const QString& dir, const QString&) {
             ::mkdir(QFile::encodeName(dir).constData(), 0700);
             ::chmod(QFile::encodeName(dir).constData(), 01777);
         }},
        {"a link to a private folder", [](const QString& dir, const QString& elsewhere) {
             ::mkdir(QFile::encodeName(elsewhere).constData(), 0700);
             ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(dir).constData());
         }},
        {"a file", [](const QString& dir, const QString&) { writeFile(dir, "x"); }},
        {"another user's", [](const QString& dir, const QString&) {
             ::mkdir(QFile::encodeName(dir).constData(), 0700);
             [[maybe_unused]] const int rc = ::chown(QFile::encodeName(dir).constData(), 65534, 65534);
         }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        const QString base = makeDir(QStringLiteral("case%1").arg(++n));
        const QString dir = base + QStringLiteral("/tessarvelon");
        const QString elsewhere = base + QStringLiteral("/elsewhere");
        c.prepare(dir, elsewhere);
        SingleInstance start;
        EXPECT_EQ(start.claim(dir), Claim::Alone);
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/instance"))) << "no socket there";
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance")));
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance.lock")));
    }
}

TEST_F(SingleInstanceTest, TheFolderIsTheUsersRuntimeFolderOrAPrivateOneInTheTemporaryFolder) {
    const QString runtime = makeDir(QStringLiteral("runtime"));
    const QString tmp = makeDir(QStringLiteral("tmp"));
    setEnv("TMPDIR", tmp.toUtf8());
    const QString inTmp = tmp + QStringLiteral("/tessarvelon-%1").arg(::geteuid());
    struct Case {
        const char* what;
        std::optional<QByteArray> runtimeDir;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"runtime folder", runtime.toUtf8(), runtime + QStringLiteral("/tessarvelon")},
        {"none", std::nullopt, inTmp},
        {"empty", QByteArray(), inTmp},
        {"relative", QByteArray("run"), inTmp},
        {"missing", (runtime + QStringLiteral("/gone")).toUtf8(), inTmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runtimeDir)
            setEnv("XDG_RUNTIME_DIR", *c.runtimeDir);
        else
            unsetEnv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::defaultFolder(), c.expected);
    }
    unsetEnv("XDG_RUNTIME_DIR");
    SingleInstance start;
    ASSERT_EQ(start.claim(), Claim::Listening);
    EXPECT_EQ(modeOf(inTmp), S_IFDIR | 0700u) << "made for this user alone";
    EXPECT_EQ(LaterStart(inTmp).result(), Claim::HandedOver);
}
