#pragma once

// A temporary home with the fake tools as the only search path, a project folder, and settings.

#include "AppSettings.h"
#include "CLIResult.h"
#include "FakeCli.h"
#include "PathResolver.h"
#include "QtPrinters.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QList>

namespace tv::test {

class CliFixture : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        ASSERT_TRUE(fake.isValid());
        // No login shell in tests: its environment is empty and the fakes are all there is.
        PathResolver::overrideForTesting(EnvMap{}, fake.binDir());
        project = makeDir("project");
        settings.apiKeys = {QStringLiteral("sk-ant-never-leaks"), QStringLiteral("sk-openai-never-leaks")};
    }
    void TearDown() override {
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        TempEnv::TearDown();
    }

    AppSettings inEnglish() const {
        AppSettings s = settings;
        s.language = Lang::en;
        return s;
    }

    // A back-off that records which attempt asked and waits only a little.
    CliBackoff quickBackoff(int ms = 5) {
        return [this, ms](int attempt) {
            backoffAsked << attempt;
            return ms;
        };
    }

    // No key of the settings reaches a child.
    void expectNoKeys(const FakeCall& call) const {
        for (const QString& key : {settings.apiKeys.claude, settings.apiKeys.codex}) {
            EXPECT_FALSE(call.args.join(QLatin1Char(' ')).contains(key));
            for (const QString& value : call.env)
                EXPECT_FALSE(value.contains(key));
        }
    }

    FakeCli fake;
    QString project;
    AppSettings settings;
    QList<int> backoffAsked;
};

} // namespace tv::test
