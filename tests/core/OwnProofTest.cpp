// The secret that proves what this application wrote: a MAC made here verifies here only, under
// the purpose it was made for, and the secret's file is private and survives being cut short.

#include "OwnProof.h"
#include "TempEnv.h"

#include "AppPaths.h"

#include <QFile>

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

TEST_F(OwnProofTest, ASecretCutShortIsReplacedAndProvesNothingOld) {
    AppPaths::overrideRootForTesting(makeDir(QStringLiteral("cut")));
    ASSERT_TRUE(writeFile(OwnProof::keyFile(), "short"));
    const QByteArray mac = OwnProof::sign("checkpoint", "x");
    ASSERT_EQ(mac.size(), 64);
    EXPECT_TRUE(OwnProof::verify("checkpoint", "x", mac));
    EXPECT_EQ(QFile(OwnProof::keyFile()).size(), 32);
}

} // namespace
