// Every backend's row against what the code does with it: the client built for the backend
// speaks the row's protocol and sends the key in the row's header; the model list goes to the
// row's path with the same header; the proxy and connection rules follow the row.

#include "AnthropicClient.h"
#include "BackendInfo.h"
#include "HttpSession.h"
#include "LLMEngine.h"
#include "LoopbackServer.h"
#include "OpenAICompatibleClient.h"
#include "Pricing.h"
#include "StreamRecorder.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <QSet>

using namespace tv;
using namespace tv::test;

namespace {

std::string nameOf(Backend b) { return toString(b).toStdString(); }

QString endpointOf(ClientKind kind) {
    switch (kind) {
    case ClientKind::anthropicMessages: return QStringLiteral("/v1/messages");
    case ClientKind::chatCompletions: return QStringLiteral("/chat/completions");
    }
    return {};
}

// Every header any row carries its key in, so that a client sending the key in another
// row's header is caught too.
QSet<QByteArray> allKeyHeaders() {
    QSet<QByteArray> out;
    for (Backend b : allCases<Backend>())
        out << backendInfo(b).keyHeader.toLower();
    return out;
}

class BackendTableTest : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        settings.proxyMode = ProxyMode::none;
        settings.useDefaultBaseURL.master = false;
        settings.baseURLs.master = server.baseUrl();
        settings.storedConnectMethod.master = ConnectMethod::key;
        for (Backend b : allCases<Backend>())
            settings.apiKeys[b] = QStringLiteral("sk-row");
        server.setFallback([](const RecordedRequest& r) {
            if (r.method == "GET")
                return Reply::models({QStringLiteral("m-1")});
            return Reply::answer(r, QStringLiteral("Hi"));
        });
    }

    void expectKeyIn(const RecordedRequest& r, const BackendInfo& info) {
        EXPECT_EQ(r.header(info.keyHeader), info.keyPrefix + "sk-row");
        for (const QByteArray& other : allKeyHeaders()) {
            if (other != info.keyHeader.toLower()) {
                EXPECT_FALSE(r.hasHeader(other)) << other.constData();
            }
        }
    }

    LoopbackServer server;
    AppSettings settings;
};

} // namespace

TEST_F(BackendTableTest, ClientSpeaksTheRowsProtocolWithTheRowsKeyHeader) {
    for (Backend b : allCases<Backend>()) {
        SCOPED_TRACE(nameOf(b));
        const BackendInfo& info = backendInfo(b);
        EXPECT_EQ(info.backend, b);
        EXPECT_EQ(backendName(b), info.name);

        const std::unique_ptr<ProviderClient> client = LLMEngine::clientFor(b);
        switch (info.client) {
        case ClientKind::anthropicMessages: EXPECT_NE(dynamic_cast<AnthropicClient*>(client.get()), nullptr); break;
        case ClientKind::chatCompletions: {
            const auto* chat = dynamic_cast<OpenAICompatibleClient*>(client.get());
            ASSERT_NE(chat, nullptr);
            EXPECT_EQ(chat->kind(), b);
            break;
        }
        }

        ResolvedRequest request;
        request.model = info.defaultModel;
        request.messages = {{LLMRole::user, QStringLiteral("hello")}};
        request.maxTokens = 100;
        request.apiKey = QStringLiteral("sk-row");
        request.baseURL = server.baseUrl();
        HttpSessionConfig config;
        config.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
        request.session = std::make_shared<HttpSession>(config);

        const int before = server.requestCount();
        StreamRecorder rec(client->stream(request));
        ASSERT_TRUE(rec.waitFinished());
        EXPECT_EQ(rec.result(), std::nullopt);
        EXPECT_EQ(rec.text(), "Hi"); // the server answered in the protocol of the path, and the client read it
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest& r = server.request(before);
        EXPECT_EQ(r.path, endpointOf(info.client));
        expectKeyIn(r, info);
    }
}

TEST_F(BackendTableTest, ModelsAndKeyChecksUseTheRowsPathAndKeyHeader) {
    for (Backend b : allCases<Backend>()) {
        SCOPED_TRACE(nameOf(b));
        const BackendInfo& info = backendInfo(b);
        settings.masterBackend = b;
        EXPECT_EQ(LLMEngine::modelsURL(Lane::master, settings), server.baseUrl() + info.modelsPath);

        const int before = server.requestCount();
        const QList<ModelOption> models = QCoro::waitFor(LLMEngine::listModels(Lane::master, settings));
        EXPECT_TRUE(models.contains(ModelOption{QStringLiteral("m-1"), QStringLiteral("m-1")}));
        const KeyCheckResult checked =
            QCoro::waitFor(LLMEngine::validateKey(Lane::master, QStringLiteral(" sk-row "), settings));
        EXPECT_EQ(checked.check, KeyCheck::valid);
        EXPECT_EQ(checked.models, models); // the check's answer is the same list
        ASSERT_EQ(server.requestCount(), before + 2);
        for (int i = before; i < before + 2; ++i) {
            const RecordedRequest& r = server.request(i);
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.path, info.modelsPath);
            expectKeyIn(r, info);
            EXPECT_EQ(r.hasHeader("anthropic-version"), info.client == ClientKind::anthropicMessages);
        }

        AppSettings byDefault = settings;
        byDefault.useDefaultBaseURL.master = true;
        EXPECT_EQ(byDefault.effectiveBaseURL(Lane::master), info.defaultBaseURL);
        EXPECT_EQ(LLMEngine::modelsURL(Lane::master, byDefault), info.defaultBaseURL + info.modelsPath);
    }
}

// DeepSeek stands for two rules: no installed app (key only) and no proxy. Each backend's rows
// keep the rules it had, and the code follows the row.
TEST_F(BackendTableTest, KeyOnlyAndProxyExemptRowsAreFollowed) {
    struct Case {
        Backend backend;
        bool keyOnly;
        bool proxyExempt;
    };
    const Case cases[] = {
        {Backend::claude, false, false},
        {Backend::codex, false, false},
        {Backend::deepseek, true, true},
    };
    ASSERT_EQ(std::size(cases), size_t(allCases<Backend>().size()));

    LoopbackServer proxy(LoopbackServer::Mode::proxy);
    settings.proxyMode = ProxyMode::custom;
    settings.proxyUrl = proxy.baseUrl();
    settings.proxyScope = ProxyScope::master;
    const LLMEngine engine;
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.backend));
        const BackendInfo& info = backendInfo(c.backend);
        EXPECT_EQ(info.keyOnly(), c.keyOnly);
        EXPECT_EQ(info.proxyExempt, c.proxyExempt);
        settings.masterBackend = c.backend;

        for (ConnectMethod stored : {ConnectMethod::app, ConnectMethod::key}) {
            settings.storedConnectMethod.master = stored;
            EXPECT_EQ(settings.connectMethod(Lane::master), info.keyOnly() ? ConnectMethod::key : stored);
        }

        // A chat stream and a model list, each through the proxy unless the row exempts it.
        const int proxied = proxy.requestCount();
        ChatRequest request;
        request.backend = c.backend;
        request.lane = Lane::master;
        request.messages = {{LLMRole::user, QStringLiteral("hello")}};
        request.maxTokens = 100;
        StreamRecorder rec(engine.stream(request, settings));
        ASSERT_TRUE(rec.waitFinished());
        EXPECT_EQ(rec.text(), "Hi");
        QCoro::waitFor(LLMEngine::listModels(Lane::master, settings));
        EXPECT_EQ(proxy.requestCount(), proxied + (info.proxyExempt ? 0 : 2));
    }
}

// A row alone makes a backend: a sixth OpenAI-compatible one, added here and nowhere else,
// streams from its own chat path with its own key header and answer limit and without asking for
// a usage chunk, lists its models through its own filter and order, checks a key, and is priced by
// its own rows.
TEST_F(BackendTableTest, ARowAloneMakesABackend) {
    const Backend sixth = static_cast<Backend>(allCases<Backend>().size());
    const ScopedBackendRow added(BackendInfo{
        .backend = sixth,
        .name = QStringLiteral("Moonfield"),
        .client = ClientKind::chatCompletions,
        .app = AppTool::none,
        .provider = {QStringLiteral("月野"), QStringLiteral("Moonfield Labs")},
        .defaultBaseURL = QStringLiteral("https://api.moonfield.invalid"),
        .chatPath = QStringLiteral("/api/v3/chat/completions"),
        .streamUsage = false,
        .modelsPath = QStringLiteral("/api/v3/models"),
        .keyHeader = "X-Moon-Key",
        .keyPrefix = "",
        .proxyExempt = false,
        .keyPlaceholder = QStringLiteral("mf-…"),
        .prices = {{{QStringLiteral("lite")}, 0.1, 0.2}, {{}, 1, 4}},
        .models = {.curated = {{QStringLiteral("moon-1"), QStringLiteral("Moon 1")}},
                   .curatedFirst = false,
                   .keep = QStringLiteral("^moon-"),
                   .ascending = true},
        .defaultModel = QStringLiteral("moon-1"),
        .smallModel = QStringLiteral("moon-1-lite"),
        .maxAnswerTokens = 4096,
        .reasoningLimitKey = false,
    });
    EXPECT_EQ(backendRows().size(), allCases<Backend>().size() + 1);
    EXPECT_EQ(backendName(sixth), "Moonfield");
    settings.masterBackend = sixth;
    server.setFallback([](const RecordedRequest& r) {
        if (r.method == "GET")
            return Reply::models(
                {QStringLiteral("moon-2"), QStringLiteral("whisper-1"), QStringLiteral("moon-1-lite")});
        return Reply::stream(sse::chat({QStringLiteral("Hi")}, 3, 4, true, QStringLiteral("stop")));
    });

    ChatRequest request;
    request.backend = sixth;
    request.lane = Lane::master;
    request.messages = {{LLMRole::user, QStringLiteral("hello")}};
    request.maxTokens = 16000;
    StreamRecorder rec(LLMEngine().stream(request, settings));
    ASSERT_TRUE(rec.waitFinished());
    EXPECT_EQ(rec.result(), std::nullopt);
    EXPECT_EQ(rec.text(), "Hi");
    EXPECT_EQ(rec.usages(), QList<StreamEvent>{StreamEvent::usage(3, 4)});
    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest& sent = server.request(0);
    EXPECT_EQ(sent.path, "/api/v3/chat/completions");
    EXPECT_EQ(sent.header("x-moon-key"), "sk-row");
    EXPECT_FALSE(sent.hasHeader("authorization"));
    EXPECT_EQ(sent.json()["model"].toString(), "moon-1");
    EXPECT_EQ(sent.json()["max_tokens"].toInt(), 4096);
    EXPECT_FALSE(sent.json().contains("stream_options"));

    const QList<ModelOption> listed{{QStringLiteral("moon-1-lite"), QStringLiteral("moon-1-lite")},
                                    {QStringLiteral("moon-2"), QStringLiteral("moon-2")}};
    EXPECT_EQ(QCoro::waitFor(LLMEngine::listModels(Lane::master, settings)), listed);
    EXPECT_EQ(QCoro::waitFor(LLMEngine::validateKey(Lane::master, QStringLiteral("sk-row"), settings)),
              (KeyCheckResult{KeyCheck::valid, listed}));
    ASSERT_EQ(server.requestCount(), 3);
    for (int i : {1, 2}) {
        EXPECT_EQ(server.request(i).path, "/api/v3/models");
        EXPECT_EQ(server.request(i).header("x-moon-key"), "sk-row");
    }
    settings.apiKeys[sixth].clear();
    EXPECT_EQ(QCoro::waitFor(LLMEngine::listModels(Lane::master, settings)),
              (QList<ModelOption>{{QStringLiteral("moon-1"), QStringLiteral("Moon 1")}}));

    EXPECT_EQ(Pricing::rate(sixth, QStringLiteral("Moon-1-Lite")), (Pricing::Rate{0.1, 0.2}));
    EXPECT_EQ(Pricing::rate(sixth, QStringLiteral("moon-2")), (Pricing::Rate{1, 4}));
}

// Every model a picker offers has the window of its family; a model no row knows (what a relay
// may offer) gets the small safe window, so a request cut to it fits.
TEST(BackendWindows, EachModelHasAContextWindow) {
    struct Row {
        Backend backend;
        const char* model;
        qint64 tokens;
    } rows[] = {
        {Backend::claude, "", 200000},
        {Backend::claude, "claude-haiku-4-5", 200000},
        {Backend::codex, "", 128000},
        {Backend::codex, "GPT-4o-mini", 128000},
        {Backend::codex, "o3", 128000},
        {Backend::deepseek, "deepseek-v4-flash", 128000},
        {Backend::codex, "qwen-max", kUnknownModelWindow},
        {Backend::deepseek, "relay-model", kUnknownModelWindow},
    };
    for (const Row& r : rows)
        EXPECT_EQ(contextWindow(r.backend, QString::fromLatin1(r.model)), r.tokens) << r.model;
    for (const BackendInfo* row : backendRows())
        for (const ModelOption& m : row->models.curated)
            EXPECT_GT(contextWindow(row->backend, m.id), kUnknownModelWindow) << m.id.toStdString();
}
