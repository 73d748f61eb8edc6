// Runs the real one-time values against a fake login shell; in an executable of its own
// because they are computed once per process.

#include "CliEnv.h"
#include "PathResolver.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtConcurrent>

using namespace tv;

class PathResolverOnceTest : public test::TempEnv {};

TEST_F(PathResolverOnceTest, LoginShellRunsOnceForConcurrentFirstCallers) {
    const QString counter = home() + "/runs";
    const QString shell = home() + "/fake-login-shell";
    // The fake shell appends a line to the counter file each time it runs, so that file counts
    // login shell starts; the sleep keeps the first run going while the other callers arrive.
    ASSERT_TRUE(test::writeFile(shell, "#!/bin/sh\n"
                                       "echo run >> '" +
                                           counter.toUtf8() +
                                           "'\n"
                                           "sleep 0.3\n"
                                           "echo PATH=/login/bin:/usr/bin\n"
                                           "echo FROM_LOGIN=yes\n"
                                           "echo HTTP_PROXY=http://login:1\n"));
    QFile::setPermissions(shell, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("SHELL", shell.toUtf8());
    setEnv("PATH", "/usr/bin:/app/bin");

    QList<QFuture<EnvMap>> callers;
    // Four first calls at once, each on a pool thread; every one must get the map parsed from that
    // single run.
    for (int i = 0; i < 4; ++i)
        callers << QtConcurrent::run([] { return PathResolver::loginEnv(); });
    const EnvMap expected = {{"PATH", "/login/bin:/usr/bin"}, {"FROM_LOGIN", "yes"}, {"HTTP_PROXY", "http://login:1"}};
    for (auto& f : callers)
        EXPECT_EQ(f.result(), expected);

    const QString path = QtConcurrent::run([] { return PathResolver::path(); }).result();
    // Login entries come first, then the process PATH without repeats: "/login/bin:/usr/bin" plus
    // "/usr/bin:/app/bin" gives "/login/bin:/usr/bin:/app/bin:", with fallback folders after.
    EXPECT_TRUE(path.startsWith("/login/bin:/usr/bin:/app/bin:")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(":/snap/bin")) << path.toStdString();
    EXPECT_TRUE(path.contains(home() + "/.npm-global/bin"));
    EXPECT_EQ(test::readFile(counter), "run\n");

    AppSettings settings;
    // With no proxy, cliEnv drops the login shell's HTTP_PROXY but keeps its other variables.
    settings.proxyMode = ProxyMode::none;
    const EnvMap env = cliEnv(Lane::master, settings);
    EXPECT_EQ(env.value("PATH"), path);
    EXPECT_EQ(env.value("FROM_LOGIN"), "yes");
    EXPECT_FALSE(env.contains("HTTP_PROXY"));
    // Building the CLI environment reuses the computed values; the counter still shows one run.
    EXPECT_EQ(test::readFile(counter), "run\n");
}
