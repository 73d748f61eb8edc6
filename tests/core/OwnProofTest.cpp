// The secret that proves what this application wrote: a MAC made here verifies here only, under
// the purpose it was made for, and the secret's file is private. A key file that is there but
// cannot be used is never replaced, so what it proved is not lost.

#include "OwnProof.h"
#include "TempEnv.h"

#include "AppPaths.h"

#include <QDir>
#include <QFile>

#include <iostream>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>

using namespace tv;
using namespace tv::test;

namespace {

class OwnProofTest : public TempEnv {};

TEST_F(OwnProofTest, AMacVerifiesOnlyForItsPurposeDataAndDataFolder) {
    const QByteArray mac = OwnProof::sign("checkpoint", "id=1");
    ASSERT_EQ(mac.size(), 64);
    EXPECT_TRUE(OwnProof::verify("checkpoint", "id=1", mac));
    EXPECT_FALSE(OwnProof::verify("memory", "id=1", mac));
    EXPECT_FALSE(OwnProof::verify("checkpoint", "id=2", mac));
    EXPECT_FALSE(OwnProof::verify("checkpoint", "id=1", mac.left(63)));
    EXPECT_FALSE(OwnProof::verify("checkpoint", "id=1", QByteArray(64, '0')));
    // The purpose and the data are kept apart: moving bytes between them changes the MAC.
    EXPECT_FALSE(OwnProof::verify("checkpointid", "=1", mac));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(OwnProof::keyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another user's data folder (another secret) proves nothing of ours.
    AppPaths::overrideRootForTesting(makeDir(QStringLiteral("other")));
    EXPECT_FALSE(OwnProof::verify("checkpoint", "id=1", mac));
    AppPaths::overrideRootForTesting(appData());
    EXPECT_TRUE(OwnProof::verify("checkpoint", "id=1", mac));
}

// Every descriptor the process may open is taken until this ends.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        int highest = 2;
        for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        rlimit low = m_old;
        low.rlim_cur = rlim_t(highest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_fds.push_back(fd);
    }
    ~NoFreeDescriptors() {
        for (int fd : m_fds)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_old);
    }

private:
    rlimit m_old{};
    std::vector<int> m_fds;
};

QStringList damagedFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("own.key.damaged-*")}, QDir::Files | QDir::Hidden);
}

TEST_F(OwnProofTest, AKeyFileThatCannotBeUsedIsKeptAndProvesNothingThisRun) {
    enum class Cut { truncated, empty, symlink, folder, otherOwner, unreadableMode, noDescriptor };
    struct Row {
        const char* name;
        Cut cut;
        bool movedAside; // a cut-off file of ours: the next start makes a new one
    };
    const Row rows[] = {
        {"truncated", Cut::truncated, true},
        {"empty", Cut::empty, true},
        {"symlink", Cut::symlink, false},
        {"folder", Cut::folder, false},
        {"other owner", Cut::otherOwner, false},
        {"mode 000", Cut::unreadableMode, false},
        {"no free descriptor", Cut::noDescriptor, false},
    };
    const bool root = ::geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if ((row.cut == Cut::otherOwner && !root) || (row.cut == Cut::unreadableMode && root)) {
            // Only root can give a file away, and root reads a file of mode 000 all the same.
            std::cout << "[ NOTE     ] row \"" << row.name << "\" left out: needs "
                      << (root ? "a user other than root" : "root") << "\n";
            continue;
        }
        const QString dir = makeDir(QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        AppPaths::overrideRootForTesting(dir);
        OwnProof::forgetForTesting();
        const QByteArray earlier = OwnProof::sign("checkpoint", "made before");
        ASSERT_EQ(earlier.size(), 64);
        const QString key = OwnProof::keyFile();
        const QByteArray secret = readFile(key);
        ASSERT_EQ(secret.size(), 32);
        const QByteArray path = QFile::encodeName(key);

        QByteArray cutBytes;
        std::optional<NoFreeDescriptors> busy;
        switch (row.cut) {
        case Cut::truncated:
            cutBytes = secret.left(7);
            ASSERT_TRUE(writeFile(key, cutBytes));
            break;
        case Cut::empty: ASSERT_TRUE(writeFile(key, cutBytes)); break;
        case Cut::symlink:
            // Even a link to a whole secret: the data folder's own file is the only one trusted.
            ASSERT_TRUE(writeFile(dir + "/elsewhere", secret));
            ASSERT_TRUE(QFile::remove(key));
            ASSERT_EQ(::symlink("elsewhere", path.constData()), 0);
            break;
        case Cut::folder:
            ASSERT_TRUE(QFile::remove(key));
            ASSERT_TRUE(QDir().mkdir(key));
            break;
        case Cut::otherOwner: ASSERT_EQ(::chown(path.constData(), uid_t(65534), gid_t(-1)), 0); break;
        case Cut::unreadableMode: ASSERT_EQ(::chmod(path.constData(), 0), 0); break;
        case Cut::noDescriptor: break;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(path.constData(), &before), 0);

        // A new start of the application.
        OwnProof::forgetForTesting();
        if (row.cut == Cut::noDescriptor)
            busy.emplace();
        const std::optional<OwnProof::Unusable> why = OwnProof::unusable();
        busy.reset();
        ASSERT_TRUE(why);
        EXPECT_EQ(why->kind, OwnProof::Unusable::Kind::unreadable);
        EXPECT_FALSE(why->reason.isEmpty());
        // Nothing is proven, nothing is signed, and no new secret is made for this run.
        EXPECT_FALSE(OwnProof::verify("checkpoint", "made before", earlier));
        EXPECT_TRUE(OwnProof::sign("checkpoint", "made now").isEmpty());

        struct stat now {};
        if (row.movedAside) {
            EXPECT_NE(::lstat(path.constData(), &now), 0);
            const QStringList aside = damagedFiles(dir);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(readFile(dir + "/" + aside[0]), cutBytes);
            // The next start makes a new secret, which does not take the old proofs for its own.
            OwnProof::forgetForTesting();
            EXPECT_FALSE(OwnProof::unusable());
            EXPECT_EQ(readFile(key).size(), 32);
            EXPECT_FALSE(OwnProof::verify("checkpoint", "made before", earlier));
            continue;
        }
        ASSERT_EQ(::lstat(path.constData(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_mode, before.st_mode);
        EXPECT_EQ(now.st_uid, before.st_uid);
        EXPECT_TRUE(damagedFiles(dir).isEmpty());

        // Once the cause is put right, what was proven before is proven again.
        if (row.cut == Cut::symlink || row.cut == Cut::folder) {
            ASSERT_TRUE(QFile::remove(key) || QDir().rmdir(key));
            ASSERT_TRUE(writeFile(key, secret));
            ASSERT_EQ(::chmod(path.constData(), 0600), 0);
        } else if (row.cut == Cut::otherOwner) {
            ASSERT_EQ(::chown(path.constData(), ::geteuid(), gid_t(-1)), 0);
        } else if (row.cut == Cut::unreadableMode) {
            ASSERT_EQ(::chmod(path.constData(), 0600), 0);
        }
        OwnProof::forgetForTesting();
        EXPECT_FALSE(OwnProof::unusable());
        EXPECT_TRUE(OwnProof::verify("checkpoint", "made before", earlier));
    }
    AppPaths::overrideRootForTesting(appData());
}

TEST_F(OwnProofTest, AMissingKeyThatCannotBeMadeIsTriedAgainLater) {
    // The data folder lies below a file, so nothing can be created there.
    const QString blocker = makeDir(QStringLiteral("blocked")) + "/file";
    ASSERT_TRUE(writeFile(blocker, "x"));
    AppPaths::overrideRootForTesting(blocker + "/data");
    OwnProof::forgetForTesting();
    const std::optional<OwnProof::Unusable> why = OwnProof::unusable();
    ASSERT_TRUE(why);
    EXPECT_EQ(why->kind, OwnProof::Unusable::Kind::notMade);
    EXPECT_NE(why->err, 0);
    EXPECT_TRUE(OwnProof::sign("checkpoint", "x").isEmpty());

    // Once the place can hold it, the same run makes one and uses it.
    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker + "/data"));
    EXPECT_FALSE(OwnProof::unusable());
    const QByteArray mac = OwnProof::sign("checkpoint", "x");
    EXPECT_TRUE(OwnProof::verify("checkpoint", "x", mac));
    AppPaths::overrideRootForTesting(appData());
}

} // namespace
