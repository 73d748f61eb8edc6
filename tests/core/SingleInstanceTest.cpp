// One process per user: a later start hands over to the running one, which is asked to bring its
// window forward; a start during the quit waits for it to end and takes its place; a socket left
// by a killed start is taken over; two starts at once never both listen; a folder that others
// could enter or that is not what it seems is never used.

#include "SingleInstance.h"
#include "LaterStart.h"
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
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace tv;
using namespace tv::test;
using Claim = SingleInstance::Claim;

namespace {

// Every connect, write and wait in these tests is bounded by this one value from LaterStart, so a
// claim that never decides fails its test instead of hanging it.
constexpr int kBoundMs = LaterStart::kStartBoundMs;

// The tests share this fixture for a fresh folder path under the temporary tree and for a way to
// read a path's mode.
class SingleInstanceTest : public TempEnv {
protected:
    // The returned path sits one level below the directory makeDir gives and is not created here.
    // Claim makes it, or a test makes it by hand, and the mkdir calls that expect 0 rely on it
    // being absent.
    QString folder() { return makeDir(QStringLiteral("run")) + QStringLiteral("/tessarvelon"); }

    // lstat rather than stat, so a symlink reports its own mode and not its target's. A missing
    // path gives 0, and a mode check on it then fails instead of reading an unset struct.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
    }
};

} // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheRunningOneIsAskedToRaise) {
    const QString dir = folder();
    SingleInstance first;
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    // On a fresh folder the first claim creates the folder and listens in it.
    ASSERT_EQ(first.claim(dir), Claim::Listening);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(modeOf(dir) & 0777, 0700u) << "only the user may enter the socket's folder";
    const QString path = SingleInstance::socketPath(dir);

    // Something else of the user's that says anything but the request is sent away unanswered.
    const std::vector<QByteArray> others = {"open /etc/passwd\n", "raise\r\n", "RAISE\n", " raise\n", "raise now\n",
                                            QByteArray("raise\0\n", 7), QByteArray(80, 'r'),
                                            // activation values: unknown, twice, empty, not plain, too long
                                            "raise colour=red\n", "raise token=a token=b\n", "raise token=\n",
                                            "raise token=a%20b\n", "raise startup-id=%0A\n", "raise  token=a\n",
                                            "raise token=" + QByteArray(SingleInstance::kMaxActivation + 1, 'a') +
                                                "\n"};
    // Each of these must make the server hang up and write nothing back. The set covers a wrong
    // letter case, a CR before the LF, leading whitespace, an embedded NUL, 80 bytes with no line
    // end, and activation fields that are unknown, repeated, empty, percent-encoded,
    // double-spaced, or one byte over kMaxActivation.
    for (const QByteArray& said : others) {
        SCOPED_TRACE(said.toStdString());
        QLocalSocket other;
        other.connectToServer(path);
        ASSERT_TRUE(other.waitForConnected(kBoundMs));
        other.write(said);
        ASSERT_TRUE(other.waitForBytesWritten(kBoundMs));
        // The server hanging up shows as the socket falling back to UnconnectedState within the
        // bound.
        EXPECT_TRUE(waitFor([&] { return other.state() == QLocalSocket::UnconnectedState; }, kBoundMs));
        EXPECT_TRUE(other.readAll().isEmpty());
    }
    // Peers that say nothing, or not all of it, hold up no one.
    QLocalSocket silent;
    // silent and halfway stay connected to the end of the test. The hand-overs below then show
    // that a peer holding an open connection without a full line delays no later start.
    silent.connectToServer(path);
    ASSERT_TRUE(silent.waitForConnected(kBoundMs));
    QLocalSocket halfway;
    halfway.connectToServer(path);
    ASSERT_TRUE(halfway.waitForConnected(kBoundMs));
    halfway.write("rai");
    ASSERT_TRUE(halfway.waitForBytesWritten(kBoundMs));

    // result() is the claim outcome of that later start. HandedOver means it reached this listener
    // and did not become the application itself.
    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver) << "the later start ends";
    // The count must reach exactly 1, which also shows that none of the refused peers above led to
    // a raise.
    ASSERT_TRUE(waitFor([&] { return raised.count() == 1; }, kBoundMs));

    // The running one keeps listening for every later start.
    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver);
    ASSERT_TRUE(waitFor([&] { return raised.count() == 2; }, kBoundMs));
    // Claiming again on an instance that already listens reports Listening and must not send the
    // process a raise of its own.
    EXPECT_EQ(first.claim(dir), Claim::Listening) << "a second claim of the same process changes nothing";
    // Spinning for 50 ms gives a stray signal time to arrive before the count is checked again.
    spin(50);
    EXPECT_EQ(raised.count(), 2);
}

TEST_F(SingleInstanceTest, ALaterStartPassesOnWhatItWasLaunchedWith) {
    const QString dir = folder();
    SingleInstance first;
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    ASSERT_EQ(first.claim(dir), Claim::Listening);
    // given is what the later start is launched with. passed is what the running instance must
    // receive as the two arguments of raiseRequested.
    struct Case {
        const char* what;
        SingleInstance::Activation given;
        SingleInstance::Activation passed;
    };
    // A value of exactly kMaxActivation bytes is still accepted. The last case adds one byte to go
    // over it.
    const QByteArray longest(SingleInstance::kMaxActivation, 'x');
    // Characters such as '=', '%', '&', '+' and '/' arrive unchanged, so the request's encoding is
    // undone on receipt. A bad value is dropped on its own: the id next to a spaced token still
    // gets through, and the request is still a hand-over even when both values are dropped.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"a Wayland token", {"sway-7f3a_9-b", {}}, {"sway-7f3a_9-b", {}}},
        {"an X11 startup id", {{}, "host;1234;0;0_TIME5678"}, {{}, "host;1234;0;0_TIME5678"}},
        {"both, with characters that are encoded", {"a=b%c&d", "x+y/z_TIME1"}, {"a=b%c&d", "x+y/z_TIME1"}},
        {"the longest", {longest, longest}, {longest, longest}},
        {"a token with a space is left out", {"a b", "id"}, {{}, "id"}},
        {"a value too long or with a line feed is left out", {longest + 'x', "a\nb"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so at(0) is always this case's emission.
        raised.clear();
        EXPECT_EQ(LaterStart(dir, c.given).result(), Claim::HandedOver);
        ASSERT_TRUE(waitFor([&] { return raised.count() == 1; }, kBoundMs));
        // Argument 0 carries the token and argument 1 the startup id.
        EXPECT_EQ(raised.at(0).at(0).toByteArray(), c.passed.token);
        EXPECT_EQ(raised.at(0).at(1).toByteArray(), c.passed.startupId);
    }
}

TEST_F(SingleInstanceTest, AStartDuringTheQuitWaitsForTheApplicationToEndAndTakesItsPlace) {
    const QString dir = folder();
    // Held in a unique_ptr so the test can destroy the instance at a chosen moment with reset().
    auto first = std::make_unique<SingleInstance>();
    ASSERT_EQ(first->claim(dir), Claim::Listening);
    QSignalSpy raised(first.get(), &SingleInstance::raiseRequested);

    // Sent just before the quit, not taken yet (the application's loop has not turned since).
    QLocalSocket early;
    early.connectToServer(SingleInstance::socketPath(dir));
    ASSERT_TRUE(early.waitForConnected(kBoundMs));
    early.write("raise\n");
    // The request is fully written before stopHandOvers, so it is already waiting on the
    // connection when the quit begins.
    ASSERT_TRUE(early.waitForBytesWritten(kBoundMs));

    // As the checks after it show, stopHandOvers removes the socket file and drops the waiting
    // connection without answering it.
    first->stopHandOvers();
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::socketPath(dir))) << "the socket goes with the quit";
    EXPECT_TRUE(waitFor([&] { return early.state() == QLocalSocket::UnconnectedState; }, kBoundMs));
    EXPECT_TRUE(early.readAll().isEmpty()) << "refused, so its start waits as well";

    // Started after stopHandOvers while first still exists, so it can find neither a listener to
    // hand over to nor a free place to take.
    LaterStart later(dir);
    // 300 ms of spinning gives the later start time to decide too early, if it were going to.
    spin(300);
    EXPECT_FALSE(later.finished()) << "nothing is decided while the application is still ending";
    EXPECT_EQ(raised.count(), 0);
    // Destroying first is what lets the later start go on. It then becomes the listener.
    first.reset();
    EXPECT_EQ(later.result(), Claim::Listening) << "the start after the quit is the application";
}

TEST_F(SingleInstanceTest, AnApplicationThatDoesNotTakeTheRequestIsWaitedFor) {
    struct Case {
        const char* what;
        QByteArray answer; // empty: the connection closes without one
    };
    const std::vector<Case> cases = {{"closed without an answer", {}}, {"another answer", "busy\n"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so the lock and socket of the first case do not carry
        // into the second.
        const QString dir = makeDir(QStringLiteral("case%1").arg(++n)) + QStringLiteral("/tessarvelon");
        // The folder is made mode 0700 by hand, the only kind claim accepts, as the folder test
        // further down shows.
        ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
        // An application on its way out: still alive, still listening, taking nothing.
        const int alive =
            ::open(QFile::encodeName(dir + QStringLiteral("/instance.alive")).constData(), O_RDWR | O_CREAT, 0600);
        // The exclusive flock on instance.alive is held until close(alive) below, and the later
        // start must stay undecided for that whole time.
        ASSERT_GE(alive, 0);
        ASSERT_EQ(::flock(alive, LOCK_EX), 0);
        QLocalServer ending;
        // UserAccessOption limits access to the socket to the user who owns it.
        ending.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(ending.listen(SingleInstance::socketPath(dir)));

        LaterStart later(dir);
        ASSERT_TRUE(waitFor([&] { return ending.hasPendingConnections(); }, kBoundMs));
        // With no activation values, the later start's request is the bare line "raise\n".
        QLocalSocket* peer = ending.nextPendingConnection();
        ASSERT_TRUE(waitFor([&] { return peer->canReadLine(); }, kBoundMs));
        EXPECT_EQ(peer->readLine(), QByteArray("raise\n"));
        // Neither hanging up nor an answer other than the expected one may count as a hand-over.
        if (c.answer.isEmpty()) {
            peer->abort();
        } else {
            peer->write(c.answer);
            peer->flush();
        }
        spin(300);
        EXPECT_FALSE(later.finished()) << "neither handed over nor started beside it";
        ::close(alive);
        // Once the flock is released the later start reports Listening, although ending is still
        // in scope with its server open.
        EXPECT_EQ(later.result(), Claim::Listening);
    }
}

TEST_F(SingleInstanceTest, TheSocketOfAKilledStartIsTakenOver) {
    const QString dir = folder();
    // The folder is made by hand so that leftover files can be placed in it before any claim.
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    // What a killed start leaves: its lock files, and its socket file with nobody behind it.
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/instance.lock"), {}));
    ASSERT_TRUE(writeFile(dir + QStringLiteral("/instance.alive"), {}));
    const QByteArray path = QFile::encodeName(SingleInstance::socketPath(dir));
    // A socket that is bound and then closed leaves its file on disk with nobody listening, so a
    // connect to that path is refused.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path. addr was zeroed, so the byte after
    // the copied path is already NUL.
    ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(dead);
    ASSERT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(path)));

    SingleInstance next;
    QSignalSpy raised(&next, &SingleInstance::raiseRequested);
    // The claim has to take the path over despite the leftover socket file.
    ASSERT_EQ(next.claim(dir), Claim::Listening) << "the start after the killed one is the application";
    // A later start reaching the new instance shows the new listener really owns the path.
    EXPECT_EQ(LaterStart(dir).result(), Claim::HandedOver);
    EXPECT_TRUE(waitFor([&] { return raised.count() == 1; }, kBoundMs));
}

TEST_F(SingleInstanceTest, AStartWaitsWhileAnotherIsDecidingAndThenHandsOverToIt) {
    const QString dir = folder();
    ASSERT_EQ(::mkdir(QFile::encodeName(dir).constData(), 0700), 0);
    // Another start holds the lock: it has found no one listening and is about to listen.
    const int lock =
        ::open(QFile::encodeName(dir + QStringLiteral("/instance.lock")).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    // The lock is held until close(lock) below. Until then the later start must neither hand over
    // nor listen.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    LaterStart later(dir);
    spin(300);
    EXPECT_FALSE(later.finished()) << "nothing may be decided while the other start decides";

    // other listens before the lock is released, so once the later start can take the lock it
    // finds a listener there.
    QLocalServer other;
    other.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(other.listen(SingleInstance::socketPath(dir)));
    ::close(lock);
    ASSERT_TRUE(waitFor([&] { return other.hasPendingConnections(); }, kBoundMs));
    QLocalSocket* peer = other.nextPendingConnection();
    ASSERT_TRUE(waitFor([&] { return peer->canReadLine(); }, kBoundMs));
    EXPECT_EQ(peer->readLine(), QByteArray("raise\n"));
    // "ok\n" is the answer that counts as a hand-over, unlike the silence and the "busy\n" of the
    // test above.
    peer->write("ok\n");
    EXPECT_EQ(later.result(), Claim::HandedOver) << "the later start found the other listening";
}

TEST_F(SingleInstanceTest, AFolderThatIsNotTheUsersOwnPrivateFolderIsNotUsed) {
    struct Case {
        const char* what;
        std::function<void(const QString& dir, const QString& elsewhere)> prepare;
        // The rootOnly case gives the folder to another owner, which only root can do, so it is
        // skipped for other users.
        bool rootOnly = false;
    };
    // mkdir's mode is reduced by the umask, which is why the world-writable case sets 01777 with
    // chmod after creating the folder with 0700.
    const std::vector<Case> cases = {
        {"others may enter it",
         [](const QString& dir, const QString&) { ::mkdir(QFile::encodeName(dir).constData(), 0755); }},
        {"others may write in it",
         [](const QString& dir, const QString&) {
             ::mkdir(QFile::encodeName(dir).constData(), 0700);
             ::chmod(QFile::encodeName(dir).constData(), 01777);
         }},
        {"a link to a private folder",
         [](const QString& dir, const QString& elsewhere) {
             ::mkdir(QFile::encodeName(elsewhere).constData(), 0700);
             // The link's target is private and the user's own, so only the fact that the path is
             // a link can be the reason for refusal.
             EXPECT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(dir).constData()), 0);
         }},
        {"a file", [](const QString& dir, const QString&) { writeFile(dir, "x"); }},
        {"another user's",
         [](const QString& dir, const QString&) {
             ::mkdir(QFile::encodeName(dir).constData(), 0700);
             // This case runs only as root, so the return value is not checked.
             [[maybe_unused]] const int rc = ::chown(QFile::encodeName(dir).constData(), 65534, 65534);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0)
            continue;
        const QString base = makeDir(QStringLiteral("case%1").arg(++n));
        const QString dir = base + QStringLiteral("/tessarvelon");
        const QString elsewhere = base + QStringLiteral("/elsewhere");
        // prepare runs before any SingleInstance exists, so the claim sees the folder exactly as
        // the case left it.
        c.prepare(dir, elsewhere);
        SingleInstance start;
        // Alone is the outcome when the folder is refused: the start neither listens nor hands
        // over.
        EXPECT_EQ(start.claim(dir), Claim::Alone);
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/instance"))) << "no socket there";
        // Finding nothing in elsewhere shows the claim did not follow the link and create its
        // files in the target.
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance")));
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance.lock")));
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/instance.alive")));
    }
}

TEST_F(SingleInstanceTest, TheFolderIsTheUsersRuntimeFolderOrAPrivateOneInTheTemporaryFolder) {
    const QString runtime = makeDir(QStringLiteral("runtime"));
    // Each mode is set explicitly, so the cases do not depend on the umask makeDir ran under.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    const QString readable = makeDir(QStringLiteral("readable"));
    ASSERT_EQ(::chmod(QFile::encodeName(readable).constData(), 0755), 0);
    const QString shared = makeDir(QStringLiteral("shared"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString others = makeDir(QStringLiteral("others"));
    const bool root = ::geteuid() == 0;
    if (root) {
        // others is handed to another owner only as root. Otherwise its case is skipped below.
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    }
    const QString tmp = makeDir(QStringLiteral("tmp"));
    // Pointing TMPDIR at a test directory keeps the fallback folder inside the test's own tree.
    setEnv("TMPDIR", tmp.toUtf8());
    // The fallback name carries the effective uid, so two users sharing one temporary folder get
    // separate folders.
    const QString inTmp = tmp + QStringLiteral("/tessarvelon-%1").arg(::geteuid());
    struct Case {
        const char* what;
        std::optional<QByteArray> runtimeDir;
        QString expected;
        bool rootOnly = false;
    };
    // A runtime folder that others can read is still used, because only the tessarvelon folder
    // inside it has to be private. A world-writable folder, a folder owned by another user, or an
    // unset, empty, relative or missing value all fall back to inTmp.
    const std::vector<Case> cases = {
        {"runtime folder", runtime.toUtf8(), runtime + QStringLiteral("/tessarvelon")},
        {"others may look in it", readable.toUtf8(), readable + QStringLiteral("/tessarvelon")},
        {"others may write in it", shared.toUtf8(), inTmp},
        {"another user's", others.toUtf8(), inTmp, true},
        {"none", std::nullopt, inTmp},
        {"empty", QByteArray(), inTmp},
        {"relative", QByteArray("run"), inTmp},
        {"missing", (runtime + QStringLiteral("/gone")).toUtf8(), inTmp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && !root)
            continue;
        // An unset optional unsets the variable, while an empty array sets it to the empty string,
        // so "none" and "empty" are different cases.
        if (c.runtimeDir)
            setEnv("XDG_RUNTIME_DIR", *c.runtimeDir);
        else
            unsetEnv("XDG_RUNTIME_DIR");
        EXPECT_EQ(SingleInstance::defaultFolder(), c.expected);
    }
    unsetEnv("XDG_RUNTIME_DIR");
    // claim() with no folder uses defaultFolder, which with the variable unset is inTmp. inTmp
    // does not exist yet, so the claim has to create it.
    SingleInstance start;
    ASSERT_EQ(start.claim(), Claim::Listening);
    // The comparison includes S_IFDIR, so it also proves the path is a real directory and not a
    // link.
    EXPECT_EQ(modeOf(inTmp), S_IFDIR | 0700u) << "made for this user alone";
    // A later start given the path explicitly reaches the listener made by the default claim.
    EXPECT_EQ(LaterStart(inTmp).result(), Claim::HandedOver);
}
