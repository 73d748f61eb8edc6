// The data folder holds the user's private data (conversations, memory, usage, the log, the
// secret that proves what the application wrote): its folders are 0700 and its files 0600,
// whatever the umask, and what an older version left readable by others is made private.

#include "AppPaths.h"
#include "CostStore.h"
#include "FileModes.h"
#include "HistoryStore.h"
#include "Log.h"
#include "MemoryStore.h"
#include "OwnProof.h"
#include "SettingsStore.h"
#include "SnapshotStore.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tv;
using namespace tv::test;

namespace {

void chmodTo(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

class DataFolder : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        // The usual umask, which makes files 0644 and folders 0755 unless asked otherwise.
        m_umask = ::umask(022);
    }
    void TearDown() override {
        ::umask(m_umask);
        TempEnv::TearDown();
    }

private:
    mode_t m_umask = 022;
};

} // namespace

// Every writer into the data folder: settings, conversations, usage, memory notes, the log, the
// secret, a restore's record; none leaves anything for a later start to tighten.
TEST_F(DataFolder, WhatTheApplicationWritesIsPrivateFromTheStart) {
    ASSERT_FALSE(QFileInfo::exists(appData()));
    {
        SettingsStore settings([](const QString&, Backend, std::function<void(bool)> done) { done(true); },
                               std::chrono::milliseconds(0));
        settings.edit([](AppSettings& s) { s.autoMemory = false; });
        settings.flush();
    }
    {
        HistoryStore::Options options;
        options.saveDelayMs = 0;
        HistoryStore history(options);
        history.startSession(QStringLiteral("w"), home(), QStringLiteral("home"), Mode::solo).waitForFinished();
        ChatMessage m;
        m.role = Role::user;
        m.text = QStringLiteral("a private conversation");
        history.recordMessage(QStringLiteral("w"), m).waitForFinished();
        history.flush().waitForFinished();
    }
    CostStore::save(UsageLedger{});
    MemoryStore::setGlobal(QStringLiteral("- mine"));
    MemoryStore::appendLearned(std::nullopt, {QStringLiteral("learned")});
    {
        Log log(AppPaths::logFile());
        log.record(QStringLiteral("test.event"));
        log.drain();
    }
    EXPECT_FALSE(OwnProof::sign("test", "data").isEmpty());
    // A rollback writes its record into the data folder while it runs.
    const QString project = makeDir(QStringLiteral("project"));
    ASSERT_TRUE(writeFile(project + QStringLiteral("/a.txt"), "a"));
    const auto first = SnapshotStore::snapshot(project, QStringLiteral("first"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(SnapshotStore::restore(project, first->id).restored);
    ASSERT_TRUE(QFileInfo(AppPaths::restoringDir()).isDir());

    const QStringList all = modesBelow(appData());
    for (const char* made : {"settings.json", "history/", "usage.json", "memory/global.md", "memory/global.auto.md",
                             "logs/tessarvelon.log", "own.key", "restoring "})
        EXPECT_TRUE(
            std::any_of(all.begin(), all.end(), [&](const QString& l) { return l.startsWith(QLatin1String(made)); }))
            << made << " was written\n"
            << all.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notPrivate(appData()), QStringList{});
    EXPECT_EQ(AppPaths::tightenExisting(), 0);
}

// What an older version left (0755 folders, 0644 files, an executable bit) is made private at
// start; links are neither followed nor changed, and nothing of another user is touched.
TEST_F(DataFolder, AnOlderLayoutIsMadePrivate) {
    const QString outside = makeDir(QStringLiteral("outside"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/shared.txt"), "mine to share"));
    chmodTo(outside + QStringLiteral("/shared.txt"), 0644);
    chmodTo(outside, 0755);
    const QMap<QString, mode_t> files = {
        {"settings.json", 0600},      {"usage.json", 0644},       {"history/s_1_a.json", 0644},
        {"history/s_2_b.json", 0664}, {"memory/global.md", 0644}, {"logs/tessarvelon.log", 0644},
        {"restoring/record", 0644},   {"own.key", 0600},          {"deep/er/still/x", 0755},
    };
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        ASSERT_TRUE(writeFile(appData() + QLatin1Char('/') + it.key(), "x"));
        chmodTo(appData() + QLatin1Char('/') + it.key(), it.value());
    }
    for (const char* dir : {"", "/history", "/memory", "/logs", "/restoring", "/deep", "/deep/er", "/deep/er/still"})
        chmodTo(appData() + QLatin1String(dir), 0755);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/shared.txt")).constData(),
                        QFile::encodeName(appData() + QStringLiteral("/memory/linked.md")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(appData() + QStringLiteral("/linked-dir")).constData()),
              0);
    const bool root = ::geteuid() == 0;
    const QString others = appData() + QStringLiteral("/history/someone-elses");
    if (root) {
        // Only root can make a file of another user here; it stays as it is.
        ASSERT_TRUE(writeFile(others, "x"));
        chmodTo(others, 0644);
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    }

    EXPECT_GT(AppPaths::tightenExisting(), 0);

    QStringList left = notPrivate(appData());
    if (root) {
        EXPECT_EQ(modeOf(others), 0644u);
        left.removeAll(QStringLiteral("history/someone-elses file 0644"));
    }
    EXPECT_EQ(left, QStringList{});
    EXPECT_EQ(modeOf(outside + QStringLiteral("/shared.txt")), 0644u) << "a link is not followed";
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_TRUE(QFileInfo(appData() + QStringLiteral("/memory/linked.md")).isSymLink());
    EXPECT_EQ(readFile(appData() + QStringLiteral("/history/s_1_a.json")), "x") << "contents stay";
    EXPECT_EQ(AppPaths::tightenExisting(), 0) << "once is enough";
}
