#include "AppPaths.h"
#include "ControllerFixture.h"
#include "FakeCli.h"
#include "LLMEngine.h"
#include "LoopbackServer.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {

QStringList texts(const QList<ChatMessage>& messages) {
    QStringList out;
    for (const auto& m : messages)
        out << m.text;
    return out;
}

class Lanes : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        editSettings([this](AppSettings& s) {
            s.proxyMode = ProxyMode::none;
            s.language = Lang::en;
            for (Lane lane : {Lane::master, Lane::slave}) {
                s.baseURLs[lane] = server.baseUrl();
                s.useDefaultBaseURL[lane] = false;
                s.storedConnectMethod[lane] = ConnectMethod::key;
            }
        });
    }
    // Connects and waits until the attempt has ended.
    void connectAndWait(AgentKind pane) {
        app().connect(pane);
        EXPECT_TRUE(app().connecting(pane));
        probe().settle();
        EXPECT_FALSE(app().connecting(pane));
    }
    QList<ModelOption> curatedPlus(const QStringList& ids) {
        QList<ModelOption> out = LLMEngine::curatedModels(Backend::claude);
        for (const QString& id : ids)
            out << ModelOption{id, id};
        return out;
    }

    LoopbackServer server;
};

} // namespace

// GCC 12 takes the optional inside the table's AuthStatus for uninitialized where the table is
// destroyed, which it never is; the warning is a known false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(Lanes, KeyIsCheckedAgainstTheModelsEndpoint) {
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::closedPort());
    auto isUnreachable = [](const char* name) { return std::string(name).starts_with("unreachable"); };
    struct Row {
        const char* name;
        std::function<void(LoopbackServer&, AppSettings&)> script;
        Lang lang;
        AuthStatus status;
        MsgKind kind;
        QString text;
        bool modelsLoaded;
    };
    const Row rows[] = {
        {"valid",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::path("/v1/models"), Reply::models({"claude-z-9"})); },
         Lang::en,
         {true, QStringLiteral("key validated")},
         MsgKind::text,
         "✅ Claude connected (API key validated).",
         true},
        {"valid in Chinese",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::path("/v1/models"), Reply::models({"claude-z-9"})); },
         Lang::zh,
         {true, QStringLiteral("API Key 已验证")},
         MsgKind::text,
         "✅ Claude 连接成功（API Key 验证通过）。",
         true},
        {"rejected",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::any(), Reply::status(401, "{}")); },
         Lang::en,
         {},
         MsgKind::error,
         "❌ Claude failed: API key rejected (401/403). Check it and retry.",
         false},
        {"forbidden in Chinese",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::any(), Reply::status(403, "{}")); },
         Lang::zh,
         {},
         MsgKind::error,
         "❌ Claude 连接失败：API Key 被拒绝（401/403），请检查后重试。",
         false},
        {"no models endpoint",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::any(), Reply::status(404, "")); },
         Lang::en,
         {true, QStringLiteral("unverified")},
         MsgKind::text,
         "⚠️ Claude connected, but couldn't auto-validate (endpoint has no /models). If sending fails, check the API key "
         "and base URL.",
         true},
        {"no models endpoint in Chinese",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::any(), Reply::status(405, "")); },
         Lang::zh,
         {true, QStringLiteral("未验证")},
         MsgKind::text,
         "⚠️ Claude 已连接，但无法自动验证（端点未返回 /models）。若发送失败，请检查 API Key 与 Base URL。",
         true},
        // A web server that answers every address with its welcome page knows nothing of the key.
        {"a welcome page at the address",
         [](LoopbackServer& s, AppSettings&) {
             s.addRule(Match::any(), Reply::status(200,
                                                   "<!DOCTYPE html><html><head><title>Welcome to nginx!</title></head>"
                                                   "<body><h1>Welcome to nginx!</h1></body></html>",
                                                   "text/html"));
         },
         Lang::zh,
         {true, QStringLiteral("未验证")},
         MsgKind::text,
         "⚠️ Claude 已连接，但无法自动验证（端点未返回 /models）。若发送失败，请检查 API Key 与 Base URL。",
         true},
        // Nothing listens at the address: no connection at all, named in the interface language.
        {"unreachable",
         [&](LoopbackServer&, AppSettings& s) { s.baseURLs.master = closed; },
         Lang::zh,
         {},
         MsgKind::error,
         "❌ Claude 连接失败：无法连接到 " + isolated(closed) + "（连接被拒绝）。请检查 Base URL 与网络后重试。",
         false},
        {"unreachable in English",
         [&](LoopbackServer&, AppSettings& s) { s.baseURLs.master = closed; },
         Lang::en,
         {},
         MsgKind::error,
         "❌ Claude failed: couldn't connect to " + isolated(closed) +
             " (the connection was refused). Check the base URL and your network, then retry.",
         false},
        // A service answered, but not about its models: neither the key nor the endpoint is known to work.
        {"server error",
         [](LoopbackServer& s, AppSettings&) { s.addRule(Match::any(), Reply::status(500, "")); },
         Lang::en,
         {},
         MsgKind::error,
         "❌ Claude failed: " + isolated(server.baseUrl()) + " answered HTTP 500. Check the base URL and retry.",
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server.clearScript();
        controller = makeController();
        editSettings([&](AppSettings& s) {
            s.baseURLs.master = server.baseUrl();
            s.language = r.lang;
            r.script(server, s);
        });
        const int before = server.requestCount();
        app().setApiKey(AgentKind::claude, QStringLiteral("sk-test"));
        connectAndWait(AgentKind::claude);

        EXPECT_EQ(app().sessionAuth(AgentKind::claude), r.status);
        ASSERT_EQ(app().claudeMessages().size(), 1);
        const ChatMessage m = app().claudeMessages()[0];
        EXPECT_EQ(m.text, r.text);
        EXPECT_EQ(m.kind, r.kind);
        EXPECT_EQ(m.role, Role::system);
        EXPECT_TRUE(app().codexMessages().isEmpty());
        if (r.modelsLoaded) {
            EXPECT_FALSE(app().modelOptions(AgentKind::claude).isEmpty());
        } else {
            EXPECT_TRUE(app().modelOptions(AgentKind::claude).isEmpty());
        }
        // The check's answer is also the model list: the endpoint is asked once (not at all
        // when it cannot be reached).
        EXPECT_EQ(server.requestCount() - before, isUnreachable(r.name) ? 0 : 1);
        if (server.requestCount() > before) {
            EXPECT_EQ(server.request(before).header("x-api-key"), QByteArray("sk-test"));
        }
    }
    // The valid key's list: the curated models, then the fetched ones.
    server.clearScript();
    server.addRule(Match::path("/v1/models"), Reply::models({"claude-z-9"}));
    editSettings([this](AppSettings& s) { s.baseURLs.master = server.baseUrl(); });
    controller = makeController();
    app().setApiKey(AgentKind::claude, QStringLiteral("sk-test"));
    const int before = server.requestCount();
    connectAndWait(AgentKind::claude);
    EXPECT_EQ(app().modelOptions(AgentKind::claude), curatedPlus({"claude-z-9"}));
    EXPECT_EQ(server.requestCount() - before, 1);
}
#pragma GCC diagnostic pop

TEST_F(Lanes, WithoutAnyKeyNothingIsAsked) {
    connectAndWait(AgentKind::codex);
    EXPECT_EQ(texts(app().codexMessages()), QStringList({"Enter the Codex API key first."}));
    EXPECT_EQ(app().codexMessages()[0].kind, MsgKind::error);
    EXPECT_EQ(app().sessionAuth(AgentKind::codex), AuthStatus{});
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(keyReads, 1);
    EXPECT_TRUE(app().modelOptions(AgentKind::codex).isEmpty());
}

TEST_F(Lanes, StoredKeyIsCheckedAndKeptInMemoryWithoutASave) {
    server.addRule(Match::path("/models"), Reply::models({"gpt-4o", "gpt-4o-mini", "whisper-1"}));
    storedKeys.codex = QStringLiteral(" sk-stored\n");
    probe().settle();
    settings->flush(); // the settings edits of SetUp are saved now, not later
    QFile::remove(AppPaths::settingsFile());

    connectAndWait(AgentKind::codex);
    EXPECT_TRUE(app().sessionAuth(AgentKind::codex).connected);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.request(0).header("authorization"), QByteArray("Bearer sk-stored"));
    EXPECT_EQ(app().settings().apiKey(Lane::slave), QStringLiteral("sk-stored"));
    EXPECT_EQ(app().modelOptions(AgentKind::codex),
              (QList<ModelOption>{{"gpt-4o-mini", "gpt-4o-mini"}, {"gpt-4o", "gpt-4o"}}));
    drainEvents();
    settings->flush();
    EXPECT_FALSE(QFile::exists(AppPaths::settingsFile())); // loading a key writes nothing
}

// A key store may open a prompt at a write (a new keyring's password), which would take the
// keystrokes meant for the field: a key reaches it once the user is done with the key, once.
TEST_F(Lanes, ATypedKeyIsStoredOnceWhenTheUserIsDoneNeverWhileTyping) {
    server.setFallback([](const RecordedRequest&) { return Reply::models({"m-1"}); });
    struct Row {
        const char* name;
        std::function<void(AppController&)> done;
    };
    const Row rows[] = {
        {"Connect", [](AppController& c) { c.connect(AgentKind::claude); }},
        {"leaving the field", [](AppController& c) { c.storeApiKey(AgentKind::claude); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController();
        settings->flush();
        const QStringList before = writtenKeys();
        QString typed = QStringLiteral("sk-") + QString::fromLatin1(r.name).left(4);
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            app().setApiKey(AgentKind::claude, typed.left(n));
            // Another setting saved between two keystrokes leaves the key alone too.
            QSignalSpy saved(settings.get(), &SettingsStore::saveFinished);
            app().setBaseURL(AgentKind::claude, server.baseUrl() + QStringLiteral("/") + QString::number(n));
            ASSERT_TRUE(waitFor([&] { return !saved.isEmpty(); }));
        }
        app().setBaseURL(AgentKind::claude, server.baseUrl());
        EXPECT_EQ(writtenKeys(), before);

        r.done(app());
        probe().settle();
        settings->flush();
        EXPECT_EQ(writtenKeys(), before + QStringList{typed});
        // Done again with the same key, by either way, and quitting: nothing more to store.
        app().storeApiKey(AgentKind::claude);
        connectAndWait(AgentKind::claude);
        settings->flush();
        EXPECT_EQ(writtenKeys(), before + QStringList{typed});
    }
}

// A key typed just before the window closes is not lost: the quit stores it.
TEST_F(Lanes, AKeyTypedBeforeQuittingIsStoredAtTheQuit) {
    settings->flush();
    const QStringList before = writtenKeys();
    app().setApiKey(AgentKind::codex, QStringLiteral("sk-late"));
    QCoro::waitFor(app().shutdown());
    EXPECT_EQ(writtenKeys(), before + QStringList{QStringLiteral("sk-late")});
}

TEST_F(Lanes, DeepSeekAlwaysConnectsByKey) {
    server.addRule(Match::path("/models"), Reply::models({"deepseek-v4-pro"}));
    editSettings([](AppSettings& s) {
        s.slaveBackend = Backend::deepseek;
        s.storedConnectMethod.slave = ConnectMethod::app;
    });
    EXPECT_EQ(app().laneOption(AgentKind::codex), LaneOption::deepseek);
    app().setApiKey(AgentKind::codex, QStringLiteral("ds-key"));
    connectAndWait(AgentKind::codex);
    EXPECT_EQ(texts(app().codexMessages()), QStringList({"✅ DeepSeek connected (API key validated)."}));
    EXPECT_EQ(server.request(0).header("authorization"), QByteArray("Bearer ds-key"));
}

// A key belongs to its provider: a pane switched to another provider sends that provider's key,
// typed or stored, and never the one typed for the first.
TEST_F(Lanes, SwitchingTheProviderNeverSendsTheOtherProvidersKey) {
    server.setFallback([](const RecordedRequest&) { return Reply::models({"m-1"}); });
    auto keysSent = [this](int from) {
        QStringList out;
        for (const RecordedRequest& r : server.requests().mid(from))
            out << QString::fromUtf8(r.header("x-api-key") + "|" + r.header("authorization"));
        return out;
    };
    struct Row {
        const char* name;
        QString storedOpenAIKey;
        QStringList afterSwitch; // what the OpenAI endpoint received after the switch and a Connect
    };
    const Row rows[] = {
        {"nothing stored for OpenAI", QString(), {}},
        {"a stored OpenAI key", QStringLiteral("sk-openai-stored"), {"|Bearer sk-openai-stored"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController();
        editSettings([](AppSettings& s) { s.apiKeys = {}; });
        storedKeys = {QString(), r.storedOpenAIKey, QString()};
        app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
        app().setApiKey(AgentKind::claude, QStringLiteral("sk-ant-typed"));
        int from = server.requestCount();
        connectAndWait(AgentKind::claude);
        EXPECT_EQ(keysSent(from).value(0), "sk-ant-typed|");

        app().selectLaneOption(AgentKind::claude, LaneOption::openAI);
        probe().settle();
        EXPECT_EQ(app().settings().apiKey(Lane::master), QString()); // the field shows OpenAI's key
        from = server.requestCount();
        connectAndWait(AgentKind::claude);
        EXPECT_EQ(keysSent(from), r.afterSwitch); // the one check, which also lists the models, or nothing
        EXPECT_EQ(app().sessionAuth(AgentKind::claude).connected, !r.storedOpenAIKey.isEmpty());

        app().setApiKey(AgentKind::claude, QStringLiteral("sk-openai-typed"));
        from = server.requestCount();
        connectAndWait(AgentKind::claude);
        EXPECT_EQ(keysSent(from).value(0), "|Bearer sk-openai-typed");

        // Back on the Claude API, the Claude key is there again.
        app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
        probe().settle();
        EXPECT_EQ(app().settings().apiKey(Lane::master), QStringLiteral("sk-ant-typed"));
        from = server.requestCount();
        connectAndWait(AgentKind::claude);
        EXPECT_EQ(keysSent(from).value(0), "sk-ant-typed|");
        for (const RecordedRequest& req : server.requests()) {
            if (req.path.endsWith("/v1/models") && !req.header("authorization").isEmpty())
                ADD_FAILURE() << "a key in the OpenAI header on the Claude endpoint";
        }
        for (const QString& sent : keysSent(0)) {
            if (sent.startsWith("|")) {
                EXPECT_FALSE(sent.contains("sk-ant")) << sent.toStdString();
            }
        }
    }
}

// An answer about a key, base URL or option that was changed while it was being checked must
// not mark the pane connected.
TEST_F(Lanes, AttemptForAChangedConfigurationIsDropped) {
    struct Row {
        const char* name;
        std::function<void(AppController&)> change;
    };
    const Row rows[] = {
        {"another key", [](AppController& c) { c.setApiKey(AgentKind::claude, QStringLiteral("sk-new")); }},
        {"another base URL",
         [](AppController& c) { c.setBaseURL(AgentKind::claude, QStringLiteral("http://127.0.0.1:1")); }},
        {"default base URL", [](AppController& c) { c.setUseDefaultBaseURL(AgentKind::claude, true); }},
        {"another option", [](AppController& c) { c.selectLaneOption(AgentKind::claude, LaneOption::claudeApi); }},
        {"disconnected", [](AppController& c) { c.disconnect(AgentKind::claude); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server.clearScript();
        server.addRule(Match::path("/v1/models"),
                       Reply::streamHead(200, "application/json").delay(300).write(R"({"data":[]})"));
        controller = makeController();
        editSettings([this](AppSettings& s) {
            s.baseURLs.master = server.baseUrl();
            s.useDefaultBaseURL.master = false;
        });
        app().setApiKey(AgentKind::claude, QStringLiteral("sk-old"));
        const int before = server.requestCount();
        app().connect(AgentKind::claude);
        ASSERT_TRUE(server.waitForRequests(before + 1));
        r.change(app());
        probe().settle();
        EXPECT_FALSE(app().sessionAuth(AgentKind::claude).connected);
        EXPECT_TRUE(app().claudeMessages().isEmpty());
        EXPECT_FALSE(app().connecting(AgentKind::claude));
    }
}

TEST_F(Lanes, ConfigurationEditsDisconnectOnlyWhenSomethingChanges) {
    auto p = probe();
    const AuthStatus connected{true, QStringLiteral("key validated")};
    app().setApiKey(AgentKind::claude, QStringLiteral("k"));
    p.setSessionAuth(AgentKind::claude, connected);
    app().setApiKey(AgentKind::claude, QStringLiteral("k"));
    app().setBaseURL(AgentKind::claude, server.baseUrl());
    app().setUseDefaultBaseURL(AgentKind::claude, false);
    EXPECT_EQ(app().sessionAuth(AgentKind::claude), connected);
    app().setApiKey(AgentKind::claude, QStringLiteral("k "));
    EXPECT_EQ(app().sessionAuth(AgentKind::claude), AuthStatus{});
    EXPECT_EQ(app().settings().apiKeys.claude, QStringLiteral("k ")); // stored as typed

    // Choosing the option already chosen still resets the pane and reloads its list.
    app().setModel(AgentKind::claude, QStringLiteral("claude-opus-4-7"));
    p.setSessionAuth(AgentKind::claude, connected);
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    EXPECT_TRUE(app().model(AgentKind::claude).isEmpty());
    EXPECT_EQ(app().sessionAuth(AgentKind::claude), AuthStatus{});
    p.settle();
    EXPECT_EQ(app().modelOptions(AgentKind::claude), curatedPlus({})); // the fetch answered 404

    app().selectLaneOption(AgentKind::codex, LaneOption::codex);
    EXPECT_EQ(app().settings().slaveBackend, Backend::codex);
    EXPECT_EQ(app().settings().storedConnectMethod.slave, ConnectMethod::app);
    EXPECT_EQ(app().laneOption(AgentKind::codex), LaneOption::codex);

    app().toggleLanguage();
    EXPECT_EQ(app().lang(), Lang::zh);
    app().toggleLanguage();
    EXPECT_EQ(app().lang(), Lang::en);
}

// Two windows work on one settings store. A change of a lane's connection made in one window
// leaves no pane of the other connected on a configuration nobody checked, and a model chosen
// for the old provider is not sent to the new one.
TEST_F(Lanes, ChangeInOneWindowDisconnectsTheOtherWindowsPane) {
    struct Row {
        const char* name;
        std::function<void(AppController&)> change;
        bool disconnects; // the other window's left pane
        bool newProvider;
        bool rightDisconnects = false;
    };
    const Row rows[] = {
        {"lane option", [](AppController& c) { c.selectLaneOption(AgentKind::claude, LaneOption::deepseek); }, true,
         true},
        {"key", [](AppController& c) { c.setApiKey(AgentKind::claude, QStringLiteral("sk-other")); }, true, false},
        {"base URL", [](AppController& c) { c.setBaseURL(AgentKind::claude, QStringLiteral("http://127.0.0.1:1")); },
         true, false},
        {"default base URL", [](AppController& c) { c.setUseDefaultBaseURL(AgentKind::claude, true); }, true, false},
        {"the option already chosen",
         [](AppController& c) { c.selectLaneOption(AgentKind::claude, LaneOption::claudeApi); }, false, false},
        {"a model", [](AppController& c) { c.setModel(AgentKind::claude, QStringLiteral("claude-haiku-4-5")); }, false,
         false},
        {"the other lane's key", [](AppController& c) { c.setApiKey(AgentKind::codex, QStringLiteral("sk-codex")); },
         false, false, true},
        {"the language", [](AppController& c) { c.toggleLanguage(); }, false, false},
    };
    const AuthStatus connected{true, QStringLiteral("key validated")};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController();
        editSettings([this](AppSettings& s) {
            s.masterBackend = Backend::claude;
            s.storedConnectMethod.master = ConnectMethod::key;
            s.baseURLs.master = server.baseUrl();
            s.useDefaultBaseURL.master = false;
            s.apiKeys.claude = QStringLiteral("sk-old");
        });
        std::unique_ptr<AppController> other = makeController();
        ControllerProbe there{*other};
        there.setSessionAuth(AgentKind::claude, connected);
        there.setSessionAuth(AgentKind::codex, connected);
        other->setModel(AgentKind::claude, QStringLiteral("claude-opus-4-7"));
        there.setModelOptions(AgentKind::claude, LLMEngine::curatedModels(Backend::claude));

        r.change(app());
        EXPECT_EQ(other->sessionAuth(AgentKind::claude), r.disconnects ? AuthStatus{} : connected);
        EXPECT_EQ(other->sessionAuth(AgentKind::codex), r.rightDisconnects ? AuthStatus{} : connected);
        EXPECT_EQ(other->model(AgentKind::claude), r.newProvider ? QString() : QStringLiteral("claude-opus-4-7"));
        probe().settle();
        there.settle();
        if (r.newProvider) {
            EXPECT_TRUE(other->modelOptions(AgentKind::claude).isEmpty()) << "no list of the previous provider";
        } else {
            EXPECT_EQ(other->modelOptions(AgentKind::claude), LLMEngine::curatedModels(Backend::claude));
        }
        EXPECT_TRUE(other->claudeMessages().isEmpty());
    }
}

// An attempt in the other window that was under way is about a configuration that is gone; one
// window reading the stored key into memory changes no configuration, so both windows connect.
TEST_F(Lanes, OtherWindowsAttemptsFollowTheSharedConfiguration) {
    server.addRule(Match::path("/v1/models"),
                   Reply::streamHead(200, "application/json").delay(300).write(R"({"data":[]})"));
    std::unique_ptr<AppController> other = makeController();
    ControllerProbe there{*other};
    storedKeys.claude = QStringLiteral("sk-stored");
    app().connect(AgentKind::claude);
    other->connect(AgentKind::claude);
    probe().settle();
    there.settle();
    EXPECT_TRUE(app().sessionAuth(AgentKind::claude).connected);
    EXPECT_TRUE(other->sessionAuth(AgentKind::claude).connected);
    EXPECT_EQ(texts(other->claudeMessages()), QStringList({"✅ Claude connected (API key validated)."}));

    const int before = server.requestCount();
    other->connect(AgentKind::claude);
    ASSERT_TRUE(server.waitForRequests(before + 1));
    app().setApiKey(AgentKind::claude, QStringLiteral("sk-typed"));
    there.settle();
    EXPECT_FALSE(other->sessionAuth(AgentKind::claude).connected);
    EXPECT_FALSE(other->connecting(AgentKind::claude));
    EXPECT_EQ(other->claudeMessages().size(), 1);
}

TEST_F(Lanes, TheNewestChoiceDecidesTheModelList) {
    writeFile(home() + "/.codex/models_cache.json",
              R"({"models":[{"slug":"gpt-5-codex","display_name":"GPT-5 Codex","visibility":"list"}]})");
    server.addRule(Match::path("/models"),
                   Reply::streamHead(200, "application/json").delay(300).write(R"({"data":[{"id":"gpt-4o"}]})"));
    app().setApiKey(AgentKind::codex, QStringLiteral("sk"));
    app().selectLaneOption(AgentKind::codex, LaneOption::openAI);
    ASSERT_TRUE(server.waitForRequests(1));
    app().selectLaneOption(AgentKind::codex, LaneOption::codex);
    probe().settle();
    EXPECT_EQ(app().modelOptions(AgentKind::codex), (QList<ModelOption>{{"gpt-5-codex", "GPT-5 Codex"}}));
}

// Quitting while a pane talks to an endpoint that never answers: the window closes at once,
// and the stopped attempt reports nothing.
TEST_F(Lanes, ShutdownEndsAKeyCheckOrModelListThatHangs) {
    struct Row {
        const char* name;
        std::function<void(AppController&)> start;
    };
    const Row rows[] = {
        {"key check", [](AppController& c) { c.connect(AgentKind::claude); }},
        {"model list", [](AppController& c) { c.selectLaneOption(AgentKind::claude, LaneOption::claudeApi); }},
        {"model list at start-up", [](AppController& c) { QCoro::connect(c.startup(), &c, [] {}); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server.clearScript();
        server.addRule(Match::path("/v1/models"), Reply::streamHead(200, "application/json").holdOpen());
        controller = makeController();
        app().setApiKey(AgentKind::claude, QStringLiteral("sk-hangs"));
        const int before = server.requestCount();
        r.start(app());
        ASSERT_TRUE(server.waitForRequests(before + 1));

        const int held = server.request(before).connection;
        QSignalSpy closed(&server, &LoopbackServer::connectionClosed);
        QCoro::waitFor(app().shutdown());
        // It ends the held request, whose connection we close: the server holds it open.
        EXPECT_TRUE(waitFor([&] {
            return std::any_of(closed.begin(), closed.end(),
                               [&](const QList<QVariant>& c) { return c.at(0).toInt() == held; });
        }));
        EXPECT_FALSE(app().connecting(AgentKind::claude));
        EXPECT_FALSE(app().sessionAuth(AgentKind::claude).connected);
        EXPECT_TRUE(app().claudeMessages().isEmpty());
        EXPECT_EQ(probe().tasks().live(), 0);
    }
}

namespace {
class CliLanes : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ASSERT_TRUE(fake.isValid());
        setSearchPath(fake.binDir());
        editSettings([](AppSettings& s) { s.language = Lang::en; });
    }
    FakeCli fake;
};
} // namespace

TEST_F(CliLanes, LoggedInToolConnectsWithoutALogin) {
    app().connect(AgentKind::claude);
    probe().settle();
    EXPECT_EQ(app().sessionAuth(AgentKind::claude), (AuthStatus{true, QStringLiteral("fake@tessarvelon.test")}));
    EXPECT_EQ(texts(app().claudeMessages()), QStringList({"✅ Claude connected (reusing local CLI login)."}));
    ASSERT_EQ(fake.calls().size(), 1);
    EXPECT_EQ(fake.calls()[0].args, QStringList({"--setting-sources", "user", "auth", "status"}));
    EXPECT_EQ(fake.calls()[0].cwd, QDir(home()).canonicalPath()); // no project: the home folder
    EXPECT_EQ(app().modelOptions(AgentKind::claude), LLMEngine::curatedModels(Backend::claude));
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(CliLanes, LoginHandsItsAddressToTheBrowserAndThePane) {
    fake.setLoggedIn("claude", false);
    app().connect(AgentKind::claude);
    probe().settle();
    EXPECT_EQ(texts(app().claudeMessages()),
              QStringList({"If the browser didn't open, visit this link to finish Claude login:\n"
                           "https://login.fake.test/claude?call=2",
                           "✅ Claude login succeeded."}));
    EXPECT_EQ(desktop.opened, QList<QUrl>({QUrl("https://login.fake.test/claude?call=2")}));
    EXPECT_TRUE(app().sessionAuth(AgentKind::claude).connected);
    EXPECT_FALSE(app().connecting(AgentKind::claude));
}

// Without the tool the login can never complete: the pane says so and what to do instead.
TEST_F(CliLanes, MissingToolEndsAsNotInstalledSaysWhatToDoAndStillLoadsModels) {
    writeFile(home() + "/.codex/models_cache.json",
              R"({"models":[{"slug":"gpt-5-codex","display_name":"GPT-5 Codex","visibility":"list"}]})");
    fake.uninstall("claude");
    fake.uninstall("codex");
    struct Row {
        AgentKind pane;
        Lang lang;
        QStringList said;
    };
    const Row rows[] = {
        {AgentKind::claude,
         Lang::zh,
         {"❌ Claude 登录未完成。",
          "没有找到 Claude Code 命令行工具。请先安装它，或在上方把连接方式改为「Claude API」并填入密钥。"}},
        {AgentKind::claude,
         Lang::en,
         {"❌ Claude login not completed.",
          "The Claude Code command-line tool was not found. Install it, or switch this pane to \"Claude API\" above and "
          "paste a key."}},
        {AgentKind::codex,
         Lang::zh,
         {"❌ Codex 登录未完成。",
          "没有找到 Codex 命令行工具。请先安装它，或在上方把连接方式改为「OpenAI」并填入密钥。"}},
        {AgentKind::codex,
         Lang::en,
         {"❌ Codex login not completed.",
          "The Codex command-line tool was not found. Install it, or switch this pane to \"OpenAI\" above and paste a "
          "key."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pane == AgentKind::claude ? "claude" : "codex");
        SCOPED_TRACE(toString(r.lang).toStdString());
        controller = makeController();
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        app().connect(r.pane);
        probe().settle();
        EXPECT_EQ(app().sessionAuth(r.pane), (AuthStatus{false, QStringLiteral("未安装")}));
        const QList<ChatMessage> messages =
            r.pane == AgentKind::claude ? app().claudeMessages() : app().codexMessages();
        EXPECT_EQ(texts(messages), r.said);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].kind, MsgKind::error);
        EXPECT_EQ(messages[1].role, Role::system);
        EXPECT_TRUE((r.pane == AgentKind::claude ? app().codexMessages() : app().claudeMessages()).isEmpty());
    }
    EXPECT_EQ(app().modelOptions(AgentKind::codex), (QList<ModelOption>{{"gpt-5-codex", "GPT-5 Codex"}}));
    EXPECT_TRUE(fake.calls().isEmpty());
}

// A tool that is there but whose login does not complete gets no advice to install it.
TEST_F(CliLanes, AFailedLoginOfAnInstalledToolSaysOnlyThat) {
    // Every call of the tool, status and login alike, answers that nobody is logged in.
    fake.setLoggedIn("codex", false);
    fake.push({.tool = "codex", .whenArgs = {"login"}, .times = 0, .stdoutLines = {"Not logged in"}, .exitCode = 1});
    app().connect(AgentKind::codex);
    probe().settle();
    ASSERT_FALSE(app().codexMessages().isEmpty());
    EXPECT_FALSE(app().sessionAuth(AgentKind::codex).connected);
    EXPECT_EQ(texts(app().codexMessages()).last(), QStringLiteral("❌ Codex login not completed."));
    for (const QString& text : texts(app().codexMessages()))
        EXPECT_FALSE(text.contains(QStringLiteral("command-line tool was not found"))) << text.toStdString();
}
