// The model engine against the loopback server: resolution, retries with their notices, stops
// during a wait, the final texts, proxy routing, one-shot completions, model lists and key checks.

#include "LLMEngine.h"
#include "LoopbackServer.h"
#include "StreamRecorder.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

QString reconnecting(int n) { return QStringLiteral("重连中（第 %1 次重试）").arg(n); }

QString repeatedInterruption(int n) {
    return QStringLiteral("网络连接被反复中断，已重试 %1 次仍失败，请稍后再试。").arg(n);
}

ChatRequest chatRequest(Backend backend, Lane lane = Lane::master) {
    ChatRequest r;
    r.backend = backend;
    r.lane = lane;
    r.systemPrompt = QStringLiteral("system text");
    r.messages = {{LLMRole::user, QStringLiteral("hello")}};
    r.maxTokens = 2048;
    return r;
}

class EngineTest : public TempEnv {
protected:
    void SetUp() override {
        TempEnv::SetUp();
        settings.proxyMode = ProxyMode::none;
        for (Lane lane : {Lane::master, Lane::slave}) {
            settings.useDefaultBaseURL[lane] = false;
            settings.baseURLs[lane] = server.baseUrl() + (lane == Lane::master ? "" : "/");
            settings.storedConnectMethod[lane] = ConnectMethod::key;
        }
        settings.apiKeys = {QStringLiteral(" sk-ant\n"), QStringLiteral("sk-openai"), QStringLiteral("sk-ds")};
        settings.masterBackend = Backend::claude;
        settings.slaveBackend = Backend::codex;
    }

    // Runs a stream to its end with short injected waits.
    StreamRecorder run(const ChatRequest& request) {
        StreamRecorder rec(engine.stream(request, settings));
        EXPECT_TRUE(rec.waitFinished());
        return rec;
    }

    LoopbackServer server;
    AppSettings settings;
    QList<int> waitsAsked;
    LLMEngine engine{[this](int retry) {
        waitsAsked << retry;
        return 1ms;
    }};
};

// Answers as the providers document them.
const QByteArray kOverloadedEvent = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
const QByteArray kRateLimited =
    R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})";
const QByteArray kNoQuota =
    R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";

Reply ok(Backend backend, const QString& text = QStringLiteral("Hi")) {
    return Reply::stream(backend == Backend::claude ? sse::anthropic({text}, 12, 7) : sse::chat({text}, 12, 7));
}

} // namespace

TEST_F(EngineTest, RetriesTransientFailuresOnlyBeforeAnyText) {
    const Reply s503 = Reply::status(503, "busy");
    struct Case {
        const char* name;
        Backend backend;
        QList<Reply> replies;
        int requests;
        QStringList statuses;
        QString text;
        std::optional<StreamFailure> result;
    };
    const QList<Case> cases = {
        {"503, 503, then the answer",
         Backend::claude,
         {s503, s503, ok(Backend::claude)},
         3,
         {reconnecting(1), reconnecting(2)},
         "Hi",
         std::nullopt},
        {"429 then the answer, chat completions",
         Backend::codex,
         {Reply::status(429), ok(Backend::codex)},
         2,
         {reconnecting(1)},
         "Hi",
         std::nullopt},
        {"connection lost before any text",
         Backend::deepseek,
         {Reply::streamHead().write(": nothing yet\n").drop(), ok(Backend::deepseek)},
         2,
         {reconnecting(1)},
         "Hi",
         std::nullopt},
        {"five 503s: four retries, then the service's answer",
         Backend::claude,
         {s503, s503, s503, s503, s503},
         5,
         {reconnecting(1), reconnecting(2), reconnecting(3), reconnecting(4)},
         "",
         StreamFailure(ProviderError::http(503, "busy"))},
        {"five dropped connections: four retries, then the network text",
         Backend::claude,
         QList<Reply>(5, Reply::streamHead().write(": nothing yet\n").drop()),
         5,
         {reconnecting(1), reconnecting(2), reconnecting(3), reconnecting(4)},
         "",
         StreamFailure(ProviderError::other(repeatedInterruption(4)))},
        {"an account without credit is not retried",
         Backend::codex,
         {Reply::status(429, kNoQuota)},
         1,
         {},
         "",
         StreamFailure(ProviderError::http(429, kNoQuota))},
        {"an overloaded_error event before any text is retried like a 529",
         Backend::claude,
         {Reply::stream(sse::data(kOverloadedEvent)), ok(Backend::claude)},
         2,
         {reconnecting(1)},
         "Hi",
         std::nullopt},
        {"five overloaded_error events end with the service's words",
         Backend::claude,
         QList<Reply>(5, Reply::stream(sse::data(kOverloadedEvent))),
         5,
         {reconnecting(1), reconnecting(2), reconnecting(3), reconnecting(4)},
         "",
         StreamFailure(ProviderError::other("Overloaded"))},
        // Once text was shown, an answer that breaks off is kept as it is, never asked for again.
        {"an overloaded_error event after text ends the answer",
         Backend::claude,
         {Reply::stream(sse::anthropic({"Hi"}, 1, 1, false) + sse::data(kOverloadedEvent))},
         1,
         {},
         "Hi",
         std::nullopt},
        {"text, then the connection drops: no retry",
         Backend::codex,
         {Reply::streamHead().write(sse::chat({"Hi"}, 1, 1, false)).drop()},
         1,
         {},
         "Hi",
         std::nullopt},
        {"a relay's 200 that says the account has no credit is not retried",
         Backend::codex,
         {Reply::status(200, kNoQuota)},
         1,
         {},
         "",
         StreamFailure(ProviderError::http(200, kNoQuota))},
        {"401 is not retried",
         Backend::claude,
         {Reply::status(401, R"({"error":"bad key"})")},
         1,
         {},
         "",
         StreamFailure(ProviderError::http(401, R"({"error":"bad key"})"))},
        {"a 400 whose body speaks of the network counts as transient",
         Backend::codex,
         QList<Reply>(5, Reply::status(400, "upstream connection reset")),
         5,
         {reconnecting(1), reconnecting(2), reconnecting(3), reconnecting(4)},
         "",
         StreamFailure(ProviderError::http(400, "upstream connection reset"))},
        {"an error event is not retried",
         Backend::claude,
         {Reply::stream(sse::data(QByteArray(R"({"type":"error","error":{"message":"Overloaded"}})")))},
         1,
         {},
         "",
         StreamFailure(ProviderError::other("Overloaded"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScript();
        const int before = server.requestCount();
        waitsAsked.clear();
        for (const Reply& r : c.replies)
            server.enqueue(r);
        StreamRecorder rec = run(chatRequest(c.backend, c.backend == Backend::claude ? Lane::master : Lane::slave));
        EXPECT_EQ(rec.result(), c.result);
        EXPECT_EQ(rec.statuses(), c.statuses);
        EXPECT_EQ(rec.text(), c.text);
        EXPECT_EQ(server.requestCount() - before, c.requests);
        // Each retry waits once, with the retry's number.
        QList<int> expectedWaits;
        for (int i = 0; i < c.statuses.size(); ++i)
            expectedWaits << i;
        EXPECT_EQ(waitsAsked, expectedWaits);
        // A notice always comes before the attempt it announces, never after the answer.
        if (!c.statuses.isEmpty() && !c.text.isEmpty()) {
            EXPECT_EQ(rec.events().first().kind, StreamEvent::Kind::status);
        }
    }
}

TEST_F(EngineTest, UnreachableHostIsRetriedThenReported) {
    settings.baseURLs.master = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::closedPort());
    StreamRecorder rec = run(chatRequest(Backend::claude));
    EXPECT_EQ(rec.statuses().size(), LLMEngine::kMaxRetries);
    EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::other(repeatedInterruption(4))));
}

// A stop during the back-off ends the stream with the stop result at once and starts no attempt.
TEST_F(EngineTest, StopDuringBackoffMakesNoFurtherConnection) {
    LLMEngine slowEngine([](int) { return 10s; });
    server.enqueue(Reply::status(503));
    server.enqueue(ok(Backend::claude));
    StreamRecorder rec(slowEngine.stream(chatRequest(Backend::claude), settings));
    ASSERT_TRUE(rec.waitEvents(1));
    EXPECT_EQ(rec.statuses(), QStringList{reconnecting(1)});
    rec.stream()->cancel();
    // Without the stop the wait would end in a second attempt and its answer.
    ASSERT_TRUE(rec.waitFinished());
    EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::cancelled()));
    EXPECT_EQ(rec.result()->userText(), "已停止");
    spin(300);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(rec.finishedCount(), 1);
    EXPECT_EQ(rec.eventsAfterFinish(), 0);
}

// A stop while an attempt is streaming closes its connection and ends with the stop result.
TEST_F(EngineTest, StopMidAnswer) {
    server.enqueue(Reply::streamHead().write(sse::anthropic({"Hi"}, 1, 1, false)).holdOpen());
    StreamRecorder rec(engine.stream(chatRequest(Backend::claude), settings));
    ASSERT_TRUE(rec.waitEvents(1));
    rec.stream()->cancel();
    ASSERT_TRUE(rec.waitFinished());
    EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::cancelled()));
    EXPECT_TRUE(server.waitForOpenConnections(0));
    EXPECT_TRUE(rec.statuses().isEmpty());
}

TEST_F(EngineTest, MissingKeyMakesNoRequest) {
    for (Backend backend : allCases<Backend>()) {
        SCOPED_TRACE(toString(backend).toStdString());
        settings.apiKeys[backend] = QStringLiteral(" \n");
        StreamRecorder rec(engine.stream(chatRequest(backend), settings));
        EXPECT_FALSE(rec.stream()->isFinished()); // the end still comes from the event loop
        ASSERT_TRUE(rec.waitFinished());
        EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::missingKey(backend)));
        EXPECT_EQ(rec.result()->userText(), "请先在设置里填写 " + backendName(backend) + " 的 API Key。");
        EXPECT_TRUE(rec.events().isEmpty());
    }
    spin(100);
    EXPECT_EQ(server.connectionCount(), 0);
}

// The backend decides the protocol and the default model; the lane decides key and base URL.
TEST_F(EngineTest, ResolvesModelKeyAndEndpoint) {
    struct Case {
        Backend backend;
        Lane lane;
        std::optional<QString> model;
        int maxTokens;
        QString sentModel;
        int sentMaxTokens;
        QString path;
        QByteArray keyHeader;
        QByteArray keyValue;
    };
    const Case cases[] = {
        // Whichever lane asks, a provider receives its own key only.
        {Backend::claude, Lane::master, std::nullopt, 16000, "claude-opus-4-8", 16000, "/v1/messages", "x-api-key",
         "sk-ant"},
        {Backend::codex, Lane::slave, QString(), 16000, "gpt-4o", 16000, "/chat/completions", "authorization",
         "Bearer sk-openai"},
        {Backend::deepseek, Lane::slave, std::nullopt, 16000, "deepseek-v4-pro", 8192, "/chat/completions",
         "authorization", "Bearer sk-ds"},
        {Backend::deepseek, Lane::master, QStringLiteral("deepseek-v4-flash"), 4096, "deepseek-v4-flash", 4096,
         "/chat/completions", "authorization", "Bearer sk-ds"},
        {Backend::claude, Lane::slave, QStringLiteral("claude-haiku-4-5"), 100, "claude-haiku-4-5", 100, "/v1/messages",
         "x-api-key", "sk-ant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.backend).toStdString() + " on " + toString(c.lane).toStdString());
        server.enqueue(ok(c.backend));
        ChatRequest req = chatRequest(c.backend, c.lane);
        req.model = c.model;
        req.maxTokens = c.maxTokens;
        StreamRecorder rec = run(req);
        EXPECT_EQ(rec.result(), std::nullopt);
        const RecordedRequest& r = server.request(server.requestCount() - 1);
        EXPECT_EQ(r.path, c.path); // the slave lane's base URL ends in "/", which is dropped once
        EXPECT_EQ(r.header(c.keyHeader), c.keyValue);
        EXPECT_EQ(r.json()["model"].toString(), c.sentModel);
        EXPECT_EQ(r.json()["max_tokens"].toInt(), c.sentMaxTokens);
        EXPECT_EQ(r.systemText(), "system text");
    }
}

// A custom proxy carries the lanes' requests, except DeepSeek's, which always go direct.
TEST_F(EngineTest, CustomProxyRoutesAllButDeepSeek) {
    LoopbackServer proxy(LoopbackServer::Mode::proxy);
    settings.proxyMode = ProxyMode::custom;
    settings.proxyUrl = proxy.baseUrl() + "/";
    settings.proxyScope = ProxyScope::both;
    server.setFallback([](const RecordedRequest& r) { return Reply::answer(r, QStringLiteral("Hi")); });

    struct Case {
        Backend backend;
        Lane lane;
        bool viaProxy;
    };
    const Case cases[] = {
        {Backend::claude, Lane::master, true},
        {Backend::deepseek, Lane::slave, false},
        {Backend::codex, Lane::slave, true},
        {Backend::deepseek, Lane::master, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.backend).toStdString());
        const int proxied = proxy.requestCount();
        const int direct = server.requestCount();
        StreamRecorder rec = run(chatRequest(c.backend, c.lane));
        EXPECT_EQ(rec.result(), std::nullopt);
        EXPECT_EQ(rec.text(), "Hi");
        EXPECT_EQ(server.requestCount(), direct + 1);
        EXPECT_EQ(proxy.requestCount(), proxied + (c.viaProxy ? 1 : 0));
        if (c.viaProxy) {
            const QString endpoint = c.backend == Backend::claude ? "/v1/messages" : "/chat/completions";
            EXPECT_EQ(proxy.request(proxied).target, (server.baseUrl() + endpoint).toLatin1());
        }
    }

    // With the proxy scoped to the other lane, the left lane goes direct.
    settings.proxyScope = ProxyScope::slave;
    const int proxied = proxy.requestCount();
    StreamRecorder rec = run(chatRequest(Backend::claude, Lane::master));
    EXPECT_EQ(rec.text(), "Hi");
    EXPECT_EQ(proxy.requestCount(), proxied);
}

TEST_F(EngineTest, FinalTextNamesTheProxyWithoutItsPassword) {
    LoopbackServer proxy(LoopbackServer::Mode::proxy);
    settings.proxyMode = ProxyMode::custom;
    settings.proxyUrl = proxy.baseUrl();
    server.setFallback([](const RecordedRequest&) { return Reply::streamHead().write(": nothing yet\n").drop(); });
    StreamRecorder rec = run(chatRequest(Backend::claude));
    const QString p = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
    EXPECT_EQ(rec.result()->userText(), "网络连接被反复中断 —— 多半是本地代理（" + p +
                                            "）此刻不稳定。已自动重试 4 次仍失败，建议切换代理节点/模式后再发一次。");

    // Credentials in the proxy text never reach the message.
    settings.proxyUrl = QStringLiteral("http://user:secret@proxy.invalid:8080");
    const StreamFailure masked =
        LLMEngine::finalError(NetError{NetErrorKind::timedOut, "timed out"}, settings, Lane::master, 2);
    EXPECT_FALSE(masked.userText().contains("secret"));
    EXPECT_FALSE(masked.userText().contains("user"));
    EXPECT_TRUE(masked.userText().contains("已自动重试 2 次")) << masked.userText().toStdString();
}

TEST(EngineRules, TransientFailures) {
    struct Case {
        const char* name;
        StreamFailure failure;
        bool transient;
    };
    const Case cases[] = {
        {"transient status", ProviderError::transientStatus(503, "busy"), true},
        {"temporary error event", ProviderError::transient("Overloaded"), true},
        {"no credit", ProviderError::http(429, QString::fromUtf8(kNoQuota)), false},
        {"time-out", NetError{NetErrorKind::timedOut, "The request timed out."}, true},
        {"host not found", NetError{NetErrorKind::cannotFindHost, "Host x not found"}, true},
        {"refused", NetError{NetErrorKind::cannotConnectToHost, "Connection refused"}, true},
        {"lost", NetError{NetErrorKind::networkConnectionLost, "Remote host closed"}, true},
        {"offline", NetError{NetErrorKind::notConnectedToInternet, "Temporary failure"}, true},
        {"TLS handshake", NetError{NetErrorKind::secureConnectionFailed, "SSL handshake failed"}, true},
        {"other layer error whose text matches", NetError{NetErrorKind::other, "Socket operation timed out"}, true},
        {"other layer error", NetError{NetErrorKind::other, "Protocol \"ftp\" is unknown"}, false},
        {"a stop is never retried", NetError{NetErrorKind::cancelled, "Operation canceled: connection closed"}, false},
        {"stopped", ProviderError::cancelled(), false},
        {"missing key", ProviderError::missingKey(Backend::claude), false},
        {"http 401", ProviderError::http(401, "unauthorized"), false},
        {"http 400 about a timeout", ProviderError::http(400, "gateway TIMEOUT"), true},
        {"http 400 about a time out", ProviderError::http(400, "upstream timed out"), true},
        {"error event about a reset", ProviderError::other("stream reset by peer"), true},
        {"error event", ProviderError::other("Overloaded"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LLMEngine::isTransient(c.failure), c.transient) << c.name;

    // The final failure: stops and non-transient failures pass unchanged.
    AppSettings s;
    EXPECT_EQ(LLMEngine::finalError(ProviderError::cancelled(), s, Lane::master, 3),
              StreamFailure(ProviderError::cancelled()));
    EXPECT_EQ(LLMEngine::finalError(ProviderError::http(401, "x"), s, Lane::master, 0),
              StreamFailure(ProviderError::http(401, "x")));
    const StreamFailure other = NetError{NetErrorKind::other, "Protocol unknown"};
    EXPECT_EQ(LLMEngine::finalError(other, s, Lane::master, 0), other);
    EXPECT_EQ(LLMEngine::finalError(NetError{NetErrorKind::timedOut, "t"}, s, Lane::slave, 1),
              StreamFailure(ProviderError::other(repeatedInterruption(1))));
    // What the service answered is told as it is: its status and body, or its words.
    EXPECT_EQ(LLMEngine::finalError(ProviderError::transientStatus(529, "overloaded", "3"), s, Lane::master, 4),
              StreamFailure(ProviderError::http(529, "overloaded")));
    EXPECT_EQ(LLMEngine::finalError(ProviderError::http(400, "upstream timed out"), s, Lane::master, 4),
              StreamFailure(ProviderError::http(400, "upstream timed out")));
    EXPECT_EQ(LLMEngine::finalError(ProviderError::transient("Overloaded"), s, Lane::master, 4),
              StreamFailure(ProviderError::other("Overloaded")));
    const QString body(500, QLatin1Char('b'));
    EXPECT_EQ(LLMEngine::finalError(ProviderError::transientStatus(503, body), s, Lane::master, 4).userText(),
              "请求失败（HTTP 503）：" + body.left(300));
}

TEST(EngineRules, RetryAfterHeader) {
    const QDateTime now(QDate(2026, 12, 16), QTime(23, 0, 0), Qt::UTC);
    struct Case {
        const char* header;
        std::optional<std::chrono::milliseconds> wait;
    };
    const Case cases[] = {
        {"17", 17s},
        {" 0 ", 0ms},
        {"61", 61s},
        {"99999999999999999999999", std::chrono::milliseconds::max()},
        {"Wed, 16 Dec 2026 23:00:30 GMT", 30s},
        {"Wed, 16 Dec 2026 22:59:00 GMT", 0ms}, // already past
        {"1.5", std::nullopt},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LLMEngine::retryAfterWait(QString::fromLatin1(c.header), now), c.wait) << c.header;
}

// Lengths of time as services write them in headers and in their words.
TEST(EngineRules, DurationsAsServicesWriteThem) {
    struct Case {
        const char* text;
        std::optional<std::chrono::milliseconds> wait;
    };
    const Case cases[] = {
        {"17", 17s},
        {"1.5", 1500ms},
        {"20ms", 20ms},
        {"6m0s", 360s},
        {"1h2m3.5s", 3723500ms},
        {"7m12.345s", 432345ms},
        {"86400 seconds", 86400s},
        {"5 minutes", 300s},
        {"2 hours", 7200s},
        {"1m 30s", 90s},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"2026-12-17T01:00:00Z", std::nullopt},
        {"3 4", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LLMEngine::durationOf(QString::fromLatin1(c.text)), c.wait) << c.text;
}

TEST(EngineRules, RealRetryDelays) {
    for (int retry = 0; retry < 6; ++retry) {
        const double base = std::min(8.0, 0.8 * std::pow(2.0, retry));
        for (int i = 0; i < 50; ++i) {
            const auto ms = LLMEngine::realRetryDelay(retry).count();
            EXPECT_GE(ms, base * 1000 - 1);
            EXPECT_LT(ms, (base + 0.4) * 1000);
        }
    }
}

// The one test on the real clock: each attempt waits at least the delay of its retry (the delays
// themselves are checked above; a loaded machine may add to a wait, never take from it).
TEST_F(EngineTest, RealWaitsBetweenAttempts) {
    LLMEngine realEngine;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    QObject::connect(&server, &LoopbackServer::requestReceived, &server, [&](int) { arrivals << clock.elapsed(); });
    server.enqueue(Reply::status(503));
    server.enqueue(Reply::status(503));
    server.enqueue(ok(Backend::claude));
    StreamRecorder rec(realEngine.stream(chatRequest(Backend::claude), settings));
    ASSERT_TRUE(rec.waitFinished());
    EXPECT_EQ(rec.statuses(), (QStringList{reconnecting(1), reconnecting(2)}));
    EXPECT_EQ(rec.text(), "Hi");
    ASSERT_EQ(arrivals.size(), 3);
    EXPECT_GE(arrivals[1] - arrivals[0], 800);
    EXPECT_GE(arrivals[2] - arrivals[1], 1600);
}

// The wait before a retry is the larger of the back-off and what the service asked for in its
// "retry-after"; a service that asks for more than a minute is not waited for. Times are those of
// an injected clock that moves by each wait at once.
namespace {
ProviderError longWait(ProviderError e, qint64 seconds) {
    e.longWaitSeconds = seconds;
    return e;
}
} // namespace

TEST_F(EngineTest, RetryAfterSetsTheWait) {
    const QDateTime start(QDate(2026, 12, 16), QTime(23, 0, 0), Qt::UTC);
    QDateTime now = start;
    QList<std::chrono::milliseconds> timers;
    LLMEngine clocked([](int retry) { return std::chrono::milliseconds(800 << retry); },
                      LLMEngine::Clock{[&] { return now; },
                                       [&](std::chrono::milliseconds wait) {
                                           timers << wait;
                                           now = now.addMSecs(wait.count());
                                           return 0ms;
                                       }});
    QList<qint64> arrivals; // in milliseconds of the injected clock since the first request
    QObject::connect(&server, &LoopbackServer::requestReceived, &server, [&](int) { arrivals << start.msecsTo(now); });

    const Reply limited = Reply::status(429, kRateLimited);
    struct Case {
        const char* name;
        Backend backend;
        QList<Reply> replies;
        QList<qint64> arrivals;
        std::optional<StreamFailure> result;
    };
    const QList<Case> cases = {
        {"seconds",
         Backend::claude,
         {Reply(limited).header("retry-after", "17"), ok(Backend::claude)},
         {0, 17'000},
         std::nullopt},
        {"shorter than the back-off",
         Backend::codex,
         {Reply::status(503).header("Retry-After", "0"), Reply::status(503).header("Retry-After", "1"),
          ok(Backend::codex)},
         {0, 800, 2'400},
         std::nullopt},
        {"an HTTP date",
         Backend::claude,
         {Reply(limited).header("retry-after", "Wed, 16 Dec 2026 23:00:30 GMT"), ok(Backend::claude)},
         {0, 30'000},
         std::nullopt},
        {"exactly a minute is waited for",
         Backend::deepseek,
         {Reply::status(503).header("retry-after", "60"), ok(Backend::deepseek)},
         {0, 60'000},
         std::nullopt},
        {"more than a minute ends at once, naming the wait",
         Backend::claude,
         {Reply(limited).header("retry-after", "61")},
         {0},
         StreamFailure(longWait(ProviderError::http(429, QString::fromUtf8(kRateLimited)), 61))},
        {"after a retry, more than a minute ends at once",
         Backend::codex,
         {Reply::status(503, "busy"), Reply::status(429, "slow").header("retry-after", "3600")},
         {0, 800},
         StreamFailure(longWait(ProviderError::http(429, "slow"), 3600))},
        {"unreadable: the back-off",
         Backend::claude,
         {Reply(limited).header("retry-after", "soon"), ok(Backend::claude)},
         {0, 800},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScript();
        for (const Reply& r : c.replies)
            server.enqueue(r);
        now = start;
        arrivals.clear();
        StreamRecorder rec(clocked.stream(
            chatRequest(c.backend, c.backend == Backend::claude ? Lane::master : Lane::slave), settings));
        ASSERT_TRUE(rec.waitFinished());
        EXPECT_EQ(rec.result(), c.result);
        EXPECT_EQ(arrivals, c.arrivals);
        EXPECT_EQ(rec.statuses().size(), c.arrivals.size() - 1);
        EXPECT_EQ(rec.text(), c.result ? "" : "Hi");
    }
}

TEST_F(EngineTest, CompleteCollectsTheAnswer) {
    struct Case {
        const char* name;
        Reply reply;
        LLMEngine::Completion expected;
        QStringList progress;
    };
    const Case cases[] = {
        {"answer with usage",
         Reply::stream(sse::anthropic({"A", "B"}, 3, 4)),
         {true, "AB", std::nullopt, 3, 4},
         {"A", "AB"}},
        {"whitespace only is still an answer",
         Reply::stream(sse::anthropic({" ", "\n"})),
         {true, " \n", std::nullopt, 0, 0},
         {" ", " \n"}},
        {"usage but no text is empty",
         Reply::stream(sse::anthropic({}, 9, 9)),
         {false, "", QString("模型返回为空"), 0, 0},
         {}},
        {"failure after text keeps the text, with its usage, and not whole",
         Reply::stream(sse::anthropic({"part"}, 2, 2, false) +
                       sse::data(QByteArray(R"({"type":"error","error":{"message":"Overloaded"}})"))),
         {false, "part", QString("服务在回答途中出错，回答不完整。"), 2, 2},
         {"part"}},
        {"401", Reply::status(401), {false, "", QString("请求失败（HTTP 401）"), 0, 0}, {}},
        {"cut on the wire after text: kept, with its usage, and not whole",
         Reply::streamHead()
             .write(sse::data(QByteArray(
                        R"({"type":"message_start","message":{"usage":{"input_tokens":2,"output_tokens":1}}})")) +
                    sse::data(QByteArray(
                        R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"part"}})")))
             .drop(),
         {false, "part", QString("连接在回答结束前断开，回答不完整。"), 2, 1},
         {"part"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        QStringList progress;
        const LLMEngine::Completion got = QCoro::waitFor(
            engine.complete(chatRequest(Backend::claude), settings, [&](const QString& t) { progress << t; }));
        EXPECT_EQ(got, c.expected) << got.text.toStdString() << " / " << got.error.value_or("-").toStdString();
        EXPECT_EQ(progress, c.progress);
    }

    settings.apiKeys.deepseek.clear();
    const LLMEngine::Completion missing =
        QCoro::waitFor(engine.complete(chatRequest(Backend::deepseek, Lane::slave), settings));
    EXPECT_EQ(missing, (LLMEngine::Completion{false, "", QString("请先在设置里填写 DeepSeek 的 API Key。"), 0, 0}));
}

TEST_F(EngineTest, ModelLists) {
    const QList<ModelOption> claudeCurated = LLMEngine::curatedModels(Backend::claude);
    const QList<ModelOption> deepseekCurated = LLMEngine::curatedModels(Backend::deepseek);
    ASSERT_EQ(claudeCurated.size(), 5);
    ASSERT_EQ(deepseekCurated,
              (QList<ModelOption>{{"deepseek-v4-flash", "DeepSeek V4 Flash"}, {"deepseek-v4-pro", "DeepSeek V4 Pro"}}));
    auto ids = [](const QStringList& list) {
        QList<ModelOption> out;
        for (const QString& id : list)
            out.append({id, id});
        return out;
    };
    struct Case {
        const char* name;
        Backend backend;
        bool withKey;
        std::optional<Reply> reply; // none: no request expected
        QList<ModelOption> expected;
    };
    const QList<Case> cases = {
        {"codex without a key", Backend::codex, false, std::nullopt, {}},
        {"codex keeps model ids, descending", Backend::codex, true,
         Reply::models({"whisper-1", "gpt-4o", "o3-mini", "chatgpt-4o-latest"}),
         ids({"o3-mini", "gpt-4o", "chatgpt-4o-latest"})},
        {"codex keeps everything when nothing matches", Backend::codex, true, Reply::models({"tts-1", "whisper-1"}),
         ids({"whisper-1", "tts-1"})},
        {"codex whose fetch fails", Backend::codex, true, Reply::status(500), {}},
        {"claude without a key", Backend::claude, false, std::nullopt, claudeCurated},
        {"claude whose fetch fails", Backend::claude, true, Reply::status(401), claudeCurated},
        {"claude adds unknown ids, descending", Backend::claude, true,
         Reply::models({"claude-3-haiku", "claude-opus-4-8", "claude-3-opus"}),
         claudeCurated + ids({"claude-3-opus", "claude-3-haiku"})},
        {"deepseek without a key", Backend::deepseek, false, std::nullopt, deepseekCurated},
        {"deepseek ascending", Backend::deepseek, true, Reply::models({"deepseek-v4-pro", "deepseek-chat"}),
         ids({"deepseek-chat", "deepseek-v4-pro"})},
        {"deepseek whose fetch fails", Backend::deepseek, true, Reply::status(200, "not json"), deepseekCurated},
        {"ids that are not strings are skipped", Backend::codex, true,
         Reply::status(200, R"({"data":[{"id":"gpt-5"},{"id":7},{"name":"x"}]})"), ids({"gpt-5"})},
        {"data of non-objects is no list",
         Backend::codex,
         true,
         Reply::status(200, R"({"data":[{"id":"gpt-5"},"gpt-6"]})"),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.slaveBackend = c.backend;
        settings.apiKeys[c.backend] = c.withKey ? QStringLiteral("sk-slave") : QString();
        if (c.reply)
            server.enqueue(*c.reply);
        const int before = server.requestCount();
        EXPECT_EQ(QCoro::waitFor(LLMEngine::listModels(Lane::slave, settings)), c.expected);
        ASSERT_EQ(server.requestCount(), before + (c.reply ? 1 : 0));
        if (c.reply) {
            const RecordedRequest& r = server.request(before);
            EXPECT_EQ(r.method, "GET");
            if (c.backend == Backend::claude) {
                EXPECT_EQ(r.path, "/v1/models");
                EXPECT_EQ(r.header("x-api-key"), "sk-slave");
                EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
            } else {
                EXPECT_EQ(r.path, "/models");
                EXPECT_EQ(r.header("authorization"), "Bearer sk-slave");
            }
        }
    }
}

TEST_F(EngineTest, KeyChecks) {
    struct Case {
        const char* name;
        Backend backend;
        QString key;
        std::optional<Reply> reply;
        KeyCheck expected;
    };
    const QList<Case> cases = {
        {"200", Backend::codex, "k", Reply::models({"gpt-4o"}), KeyCheck::valid},
        {"no models yet", Backend::deepseek, "k", Reply::models({}), KeyCheck::valid},
        // A success that is not the service's list says nothing about the key.
        {"204", Backend::claude, "k", Reply::status(204), KeyCheck::unverified},
        {"welcome page", Backend::claude, "k",
         Reply::status(200,
                       "<!DOCTYPE html><html><head><title>Welcome to nginx!</title></head>"
                       "<body><h1>Welcome to nginx!</h1></body></html>",
                       "text/html"),
         KeyCheck::unverified},
        {"other JSON", Backend::codex, "k", Reply::status(200, R"({"status":"ok"})"), KeyCheck::unverified},
        {"data not a list of objects", Backend::codex, "k", Reply::status(200, R"({"data":["gpt-4o"]})"),
         KeyCheck::unverified},
        {"401", Backend::deepseek, "k", Reply::status(401), KeyCheck::rejected},
        {"403", Backend::claude, "k", Reply::status(403), KeyCheck::rejected},
        {"empty key", Backend::claude, "", std::nullopt, KeyCheck::rejected},
        {"blank key", Backend::codex, " \n", std::nullopt, KeyCheck::rejected},
        {"404", Backend::codex, "k", Reply::status(404), KeyCheck::unverified},
        {"405", Backend::claude, "k", Reply::status(405), KeyCheck::unverified},
        {"429", Backend::codex, "k", Reply::status(429), KeyCheck::failed},
        {"500", Backend::claude, "k", Reply::status(500), KeyCheck::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.masterBackend = c.backend;
        if (c.reply)
            server.enqueue(*c.reply);
        const int before = server.requestCount();
        EXPECT_EQ(QCoro::waitFor(LLMEngine::validateKey(Lane::master, c.key, settings)).check, c.expected);
        ASSERT_EQ(server.requestCount(), before + (c.reply ? 1 : 0));
        if (c.reply) {
            EXPECT_EQ(server.request(before).header(c.backend == Backend::claude ? "x-api-key" : "authorization"),
                      c.backend == Backend::claude ? "k" : "Bearer k");
        }
    }

    // A status that is no answer about the key is a failed check that keeps the status.
    server.enqueue(Reply::status(502));
    EXPECT_EQ(QCoro::waitFor(LLMEngine::validateKey(Lane::master, "k", settings)),
              (KeyCheckResult{KeyCheck::failed, {}, 502, NetErrorKind::none}));

    // Where nothing answers, the check fails with the reason: never a connection to trust.
    settings.masterBackend = Backend::claude;
    // A server that speaks plain HTTP at once, where the check expects TLS.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        while (QTcpSocket* peer = plain.nextPendingConnection())
            peer->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    });
    struct Unanswered {
        const char* name;
        QString url;
        NetErrorKind network;
    };
    const Unanswered unanswered[] = {
        {"refused", QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::closedPort()),
         NetErrorKind::cannotConnectToHost},
        {"TLS", QStringLiteral("https://127.0.0.1:%1").arg(plain.serverPort()), NetErrorKind::secureConnectionFailed},
        {"not an address", QStringLiteral("http://a b"), NetErrorKind::other},
    };
    for (const Unanswered& u : unanswered) {
        SCOPED_TRACE(u.name);
        settings.baseURLs.master = u.url;
        EXPECT_EQ(QCoro::waitFor(LLMEngine::validateKey(Lane::master, "k", settings)),
                  (KeyCheckResult{KeyCheck::failed, {}, 0, u.network}));
    }
}

// Whole turns are driven by rules that recognise what a request is for, in either protocol.
TEST_F(EngineTest, ServerAnswersByRules) {
    server.addRule(Match::systemContains("reviewer"), Reply::answering("✅ 通过"));
    server.addRule(Match::lastUserContains("plan"), Reply::answering("1. build it"), 1);
    server.setFallback([](const RecordedRequest& r) { return Reply::answer(r, "fallback"); });

    auto ask = [&](Backend backend, Lane lane, const QString& system, const QString& user) {
        ChatRequest req = chatRequest(backend, lane);
        req.systemPrompt = system;
        req.messages = {{LLMRole::user, user}};
        return QCoro::waitFor(engine.complete(req, settings)).text;
    };
    EXPECT_EQ(ask(Backend::claude, Lane::master, "You are the reviewer.", "look"), "✅ 通过");
    EXPECT_EQ(ask(Backend::deepseek, Lane::slave, "You are the reviewer.", "look"), "✅ 通过");
    EXPECT_EQ(ask(Backend::codex, Lane::slave, "builder", "make a plan"), "1. build it");
    EXPECT_EQ(ask(Backend::codex, Lane::slave, "builder", "make a plan"), "fallback"); // the rule was for one use
    EXPECT_EQ(server.unscriptedCount(), 1);
}
