#pragma once

// A controller with an open temporary project, the loopback model server and the fake command-line
// tools as the only search path, ready for agent turns, solo conversations and collab runs.

#include "AppSettings.h"
#include "ControllerFixture.h"
#include "FakeCli.h"
#include "LLMEngine.h"
#include "LoopbackServer.h"
#include "PathResolver.h"
#include "Prompts.h"
#include "QtPrinters.h"
#include "WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

#include <gtest/gtest.h>

namespace tv::test {

// One expected chat message: its role, kind and the start of its text.
struct Said {
    Role role;
    MsgKind kind;
    QString prefix;
};

class TurnFixture : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ASSERT_TRUE(fake.isValid());
        PathResolver::overrideForTesting(EnvMap{}, fake.binDir());
        project = QFileInfo(makeDir(QStringLiteral("project"))).canonicalFilePath();
        // Opening the folder starts its conversation and takes its first checkpoint.
        app().setProject(QUrl::fromLocalFile(project));
        ASSERT_TRUE(drain());
        ASSERT_EQ(app().checkpoints().size(), 1);
        probe().setEngine(LLMEngine([](int) { return std::chrono::milliseconds(1); }));
        probe().setCliBackoff([](int) { return 5; });
        editSettings([](AppSettings& s) {
            s.proxyMode = ProxyMode::none;
            s.language = Lang::en;
        });
        // Unscripted model requests fail loudly instead of waiting.
        server.setFallback([](const RecordedRequest&) { return Reply::status(500, "unscripted"); });
    }
    void TearDown() override {
        probe().tasks().cancelAll();
        drain();
        PathResolver::overrideForTesting(std::nullopt, std::nullopt);
        ControllerFixture::TearDown();
    }

    // Until every task of the controller has finished.
    bool drain(int timeoutMs = 15000) {
        return waitFor([this] { return probe().tasks().live() == 0; }, timeoutMs);
    }

    // The pane talks to the loopback server with a key.
    void apiPane(AgentKind pane, Backend backend) {
        editSettings([&](AppSettings& s) {
            const Lane lane = laneOf(pane);
            s.backend(lane) = backend;
            s.storedConnectMethod[lane] = ConnectMethod::key;
            s.apiKeys[backend] = QStringLiteral("sk-test-") + toString(lane);
            s.baseURLs[lane] = server.baseUrl();
            s.useDefaultBaseURL[lane] = false;
        });
    }
    // The pane works through its command-line tool.
    void cliPane(AgentKind pane, Backend backend) {
        editSettings([&](AppSettings& s) {
            const Lane lane = laneOf(pane);
            s.backend(lane) = backend;
            s.storedConnectMethod[lane] = ConnectMethod::app;
            // Memory calls still go through the API with the lane's key.
            s.apiKeys[backend] = QStringLiteral("sk-test-") + toString(lane);
            s.baseURLs[lane] = server.baseUrl();
            s.useDefaultBaseURL[lane] = false;
        });
    }

    // Model requests are answered by the role text in their system prompt.
    void answerRole(const QString& role, const QString& text, int times = -1) {
        server.addRule(Match::systemContains(role), Reply::answering(text), times);
    }

    QString projectFile(const QString& rel) const { return project + QLatin1Char('/') + rel; }
    bool exists(const QString& rel) const { return QFileInfo::exists(projectFile(rel)); }
    QString read(const QString& rel) const { return QString::fromUtf8(readFile(projectFile(rel))); }

    // The checkpoints taken after the first one, oldest first.
    QList<SnapshotStore::Meta> checkpointsSinceOpening() const {
        QList<SnapshotStore::Meta> list = controller->checkpoints();
        std::reverse(list.begin(), list.end());
        return list.mid(1);
    }

    QList<ChatMessage> pane(AgentKind kind) const { return controller->messagesOf(kind); }

    void expectSaid(AgentKind kind, const QList<Said>& expected) const {
        const QList<ChatMessage> got = pane(kind);
        const qsizetype n = std::max(got.size(), expected.size());
        for (qsizetype i = 0; i < n; ++i) {
            SCOPED_TRACE(toString(kind).toStdString() + " message " + std::to_string(i));
            if (i >= got.size()) {
                ADD_FAILURE() << "missing: " << expected[i].prefix.toStdString();
                continue;
            }
            if (i >= expected.size()) {
                ADD_FAILURE() << "extra: " << got[i].text.toStdString();
                continue;
            }
            EXPECT_EQ(got[i].role, expected[i].role) << got[i].text.toStdString();
            EXPECT_EQ(got[i].kind, expected[i].kind) << got[i].text.toStdString();
            EXPECT_TRUE(got[i].text.startsWith(expected[i].prefix))
                << got[i].text.toStdString() << "\n  expected to start with: " << expected[i].prefix.toStdString();
            EXPECT_EQ(got[i].pending, std::optional<bool>(false)) << got[i].text.toStdString();
        }
    }

    // The model requests whose system prompt holds the role text.
    QList<RecordedRequest> requestsFor(const QString& role) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : server.requests())
            if (r.systemText().contains(role))
                out << r;
        return out;
    }

    LoopbackServer server;
    FakeCli fake;
    QString project;
};

} // namespace tv::test
