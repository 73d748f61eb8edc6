// The built application started on a data folder an older version left readable by others
// (0755 folders, 0644 files): once it has started, and after it has quit, every folder of it is
// 0700 and every file 0600, what the start itself wrote included.

#include "FileModes.h"
#include "LaterStart.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tv;
using namespace tv::test;

namespace {
class DataFolderStart : public TempEnv {};
} // namespace

TEST_F(DataFolderStart, AStartMakesWhatAnOlderVersionLeftPrivate) {
    const QString data = appData();
    const QMap<QString, QByteArray> older = {
        {"history/s_lz1abc_1.json", "{}"},
        {"logs/tessarvelon.log", "{\"evt\":\"old\"}\n"},
        {"memory/global.md", "- mine\n"},
        {"usage.json", "{}"},
    };
    for (auto it = older.cbegin(); it != older.cend(); ++it) {
        ASSERT_TRUE(writeFile(data + QLatin1Char('/') + it.key(), it.value()));
        ASSERT_EQ(::chmod(QFile::encodeName(data + QLatin1Char('/') + it.key()).constData(), 0644), 0);
    }
    for (const char* dir : {"", "/history", "/logs", "/memory"})
        ASSERT_EQ(::chmod(QFile::encodeName(data + QLatin1String(dir)).constData(), 0755), 0);
    ASSERT_FALSE(notPrivate(data).isEmpty());

    const QString runtime = makeDir(QStringLiteral("runtime"));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString tmp = makeDir(QStringLiteral("tmp"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TV_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(LaterStart::kStartBoundMs));

    // The start says in the log how many entries it made private.
    const QString log = data + QStringLiteral("/logs/tessarvelon.log");
    EXPECT_TRUE(
        waitFor([&] { return readFile(log).contains("\"data.private\"") || app.state() == QProcess::NotRunning; },
                LaterStart::kStartBoundMs));
    ASSERT_EQ(app.state(), QProcess::Running);
    EXPECT_EQ(notPrivate(data), QStringList{});

    // Quit once the window stands (its style sheet's images are written): it has written what a
    // start writes, and takes the signal as a quit.
    auto windowStands = [&] {
        for (const QString& folder : QDir(tmp).entryList({QStringLiteral("tessarvelon-style-*")}, QDir::Dirs))
            if (!QDir(tmp + QLatin1Char('/') + folder).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty())
                return true;
        return false;
    };
    ASSERT_TRUE(
        waitFor([&] { return windowStands() || app.state() == QProcess::NotRunning; }, LaterStart::kStartBoundMs));
    ASSERT_EQ(app.state(), QProcess::Running);

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(LaterStart::kStartBoundMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(notPrivate(data), QStringList{}) << modesBelow(data).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readFile(data + QStringLiteral("/memory/global.md")), "- mine\n");
}
