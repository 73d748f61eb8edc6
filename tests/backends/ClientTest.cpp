// Both provider clients against the loopback server: the request they send, the events they
// read under hostile framing, the statuses, the error bodies and stopping.

#include "AnthropicClient.h"
#include "HttpEventStream.h"
#include "HttpSession.h"
#include "LoopbackServer.h"
#include "OpenAICompatibleClient.h"
#include "SseLineReader.h"
#include "StreamRecorder.h"
#include "TempEnv.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace tv;
using namespace tv::test;

namespace {

std::shared_ptr<HttpSession> directSession(int inactivityMs = 120'000, int totalMs = 600'000) {
    HttpSessionConfig config;
    config.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    config.inactivityTimeoutMs = inactivityMs;
    config.totalTimeoutMs = totalMs;
    return std::make_shared<HttpSession>(config);
}

ResolvedRequest requestTo(const QString& baseURL, std::optional<QString> system = std::nullopt) {
    ResolvedRequest r;
    r.model = QStringLiteral("test-model");
    r.systemPrompt = std::move(system);
    r.messages = {{LLMRole::user, QStringLiteral("first")},
                  {LLMRole::assistant, QStringLiteral("second")},
                  {LLMRole::user, QStringLiteral("third")}};
    r.maxTokens = 1234;
    r.apiKey = QStringLiteral("sk-test");
    r.baseURL = baseURL;
    r.session = directSession();
    return r;
}

enum class Protocol { anthropic, chat };

std::unique_ptr<ProviderStream> start(Protocol p, const ResolvedRequest& r, Backend kind = Backend::codex) {
    if (p == Protocol::anthropic)
        return AnthropicClient().stream(r);
    return OpenAICompatibleClient(kind).stream(r);
}

QByteArray answerBody(Protocol p, const QStringList& deltas, int in, int out, bool end = true) {
    return p == Protocol::anthropic ? sse::anthropic(deltas, in, out, end) : sse::chat(deltas, in, out, end);
}

class ClientTest : public TempEnv {
protected:
    LoopbackServer server;

    StreamRecorder run(Protocol p, const ResolvedRequest& r, Backend kind = Backend::codex) {
        StreamRecorder rec(start(p, r, kind));
        EXPECT_TRUE(rec.waitFinished());
        return rec;
    }
    StreamRecorder run(Protocol p, Backend kind = Backend::codex) { return run(p, requestTo(server.baseUrl()), kind); }
};

const QStringList kDeltas = {QStringLiteral("Hi"), QStringLiteral(" 你好🙂"), QStringLiteral(" é\u0301 done")};

} // namespace

// Deltas and usage survive every framing a server may use: one byte at a time (cutting inside
// UTF-8 characters and between CR and LF), CR, LF or CRLF line ends, and a socket held open after
// the end event, which must not keep the stream waiting for the end of the body.
TEST_F(ClientTest, AnswersSurviveHostileFraming) {
    struct Case {
        const char* name;
        QByteArray lineEnd;
        int pieceSize;
        int paceMs;
        bool holdOpen;
    };
    // A 1 ms pace is what it takes for the client to read each piece on its own.
    const Case cases[] = {
        {"CRLF, one byte at a time, held open", "\r\n", 1, 1, true},
        {"CR, pieces of 3, held open", "\r", 3, 1, true},
        {"LF, pieces of 7, closed", "\n", 7, 0, false},
        {"CR, one piece, held open", "\r", 0, 0, true},
    };
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p == Protocol::anthropic ? "anthropic: " : "chat: ") + c.name);
            const QByteArray body = sse::withLineEnds(answerBody(p, kDeltas, 12, 7), c.lineEnd);
            Reply reply = Reply::stream(body).pieces(c.pieceSize).pace(c.paceMs);
            if (c.holdOpen)
                reply.holdOpen();
            server.enqueue(reply);
            StreamRecorder rec = run(p);
            EXPECT_EQ(rec.result(), std::nullopt);
            EXPECT_EQ(rec.text(), kDeltas.join(QString()));
            EXPECT_EQ(rec.events().last(), StreamEvent::usage(12, 7));
            EXPECT_EQ(rec.usages().size(), 1);
            // Ending at the end event closes our side of the held connection.
            EXPECT_TRUE(server.waitForOpenConnections(0));
        }
    }
}

TEST_F(ClientTest, AnthropicRequestForm) {
    for (const std::optional<QString>& system : {std::optional<QString>(), std::optional<QString>(QString()),
                                                 std::optional<QString>(QStringLiteral("be brief"))}) {
        server.enqueue(Reply::stream(sse::anthropic({"ok"})));
        run(Protocol::anthropic, requestTo(server.baseUrl(), system));
        const RecordedRequest& r = server.request(server.requestCount() - 1);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/v1/messages");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("x-api-key"), "sk-test");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        EXPECT_FALSE(r.hasHeader("authorization"));
        const QJsonObject body = r.json();
        EXPECT_EQ(body["model"].toString(), "test-model");
        EXPECT_EQ(body["max_tokens"].toInt(), 1234);
        EXPECT_EQ(body["stream"], QJsonValue(true));
        const QJsonArray expected{QJsonObject{{"role", "user"}, {"content", "first"}},
                                  QJsonObject{{"role", "assistant"}, {"content", "second"}},
                                  QJsonObject{{"role", "user"}, {"content", "third"}}};
        EXPECT_EQ(body["messages"].toArray(), expected);
        if (system && !system->isEmpty())
            EXPECT_EQ(body["system"].toString(), *system);
        else
            EXPECT_FALSE(body.contains("system"));
    }
}

TEST_F(ClientTest, ChatCompletionsRequestForm) {
    struct Case {
        Backend kind;
        int maxTokens;
        int sent;
        std::optional<QString> system;
    };
    const Case cases[] = {
        {Backend::deepseek, 16000, 8192, QStringLiteral("be brief")},
        {Backend::deepseek, 8193, 8192, std::nullopt},
        {Backend::deepseek, 8192, 8192, QString()},
        {Backend::deepseek, 4096, 4096, std::nullopt},
        {Backend::codex, 16000, 16000, QStringLiteral("be brief")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.kind).toStdString() + " " + std::to_string(c.maxTokens));
        server.enqueue(Reply::stream(sse::chat({"ok"})));
        ResolvedRequest req = requestTo(server.baseUrl(), c.system);
        req.maxTokens = c.maxTokens;
        run(Protocol::chat, req, c.kind);
        const RecordedRequest& r = server.request(server.requestCount() - 1);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/chat/completions");
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.header("authorization"), "Bearer sk-test");
        EXPECT_FALSE(r.hasHeader("x-api-key"));
        const QJsonObject body = r.json();
        EXPECT_EQ(body["model"].toString(), "test-model");
        EXPECT_EQ(body["max_tokens"].toInt(), c.sent);
        EXPECT_EQ(body["stream"], QJsonValue(true));
        EXPECT_EQ(body["stream_options"].toObject(), QJsonObject({{"include_usage", true}}));
        QJsonArray expected{QJsonObject{{"role", "user"}, {"content", "first"}},
                            QJsonObject{{"role", "assistant"}, {"content", "second"}},
                            QJsonObject{{"role", "user"}, {"content", "third"}}};
        if (c.system && !c.system->isEmpty())
            expected.prepend(QJsonObject{{"role", "system"}, {"content", *c.system}});
        EXPECT_EQ(body["messages"].toArray(), expected);
    }
}

// OpenAI's reasoning models refuse "max_tokens" with HTTP 400 and take "max_completion_tokens".
TEST(ChatCompletionsBody, ReasoningModelsOfOpenAIGetMaxCompletionTokens) {
    struct Row {
        Backend kind;
        const char* model;
        bool completionTokens;
    };
    const Row rows[] = {
        {Backend::codex, "o1", true},
        {Backend::codex, "o3-mini", true},
        {Backend::codex, "o4-mini", true},
        {Backend::codex, "o1-preview", true},
        {Backend::codex, "gpt-5", true},
        {Backend::codex, "gpt-5-mini", true},
        {Backend::codex, "gpt-5.1-codex", true},
        {Backend::codex, "gpt-4o", false},
        {Backend::codex, "gpt-4o-mini", false},
        {Backend::codex, "gpt-4.1", false},
        {Backend::codex, "omni-moderation", false},
        {Backend::codex, "", false},
        {Backend::codex, "my-o3", false},
        {Backend::deepseek, "o3", false},
        {Backend::deepseek, "gpt-5", false},
        {Backend::deepseek, "deepseek-chat", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(toString(r.kind).toStdString() + " " + r.model);
        ResolvedRequest req;
        req.model = QString::fromLatin1(r.model);
        req.maxTokens = 16000;
        const QJsonObject body = OpenAICompatibleClient(r.kind).requestBody(req);
        const int sent = r.kind == Backend::deepseek ? 8192 : 16000;
        if (r.completionTokens) {
            EXPECT_EQ(body["max_completion_tokens"].toInt(), sent);
            EXPECT_FALSE(body.contains("max_tokens"));
        } else {
            EXPECT_EQ(body["max_tokens"].toInt(), sent);
            EXPECT_FALSE(body.contains("max_completion_tokens"));
        }
    }
}

// Lines that are not data, or whose data is not a usable payload, are skipped without failing.
namespace {

// The same answer framed in the other ways the event-stream standard allows: each event's JSON
// over several "data:" lines (its pretty-printed lines, with an empty "data" line among them and
// a comment and the "id" and "retry" fields between them), the given line end, an optional byte
// order mark, and no blank line after the last event.
QByteArray reframed(const QByteArray& body, const QByteArray& lineEnd, bool bom) {
    QByteArray out = bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    out += "retry: 3000" + lineEnd;
    for (const QByteArray& line : body.split('\n')) {
        if (!line.startsWith("data: "))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line.mid(6));
        const QList<QByteArray> pieces =
            doc.isObject() ? doc.toJson(QJsonDocument::Indented).trimmed().split('\n') : QList<QByteArray>{line.mid(6)};
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            out += "data:" + pieces[i] + lineEnd;
            if (i == 0 && pieces.size() > 1)
                out += "data" + lineEnd + ": between the lines of one event" + lineEnd + "id: 7" + lineEnd;
        }
        out += lineEnd;
    }
    out.chop(lineEnd.size());
    return out;
}

} // namespace

// One decoder reads both protocols' streams as the standard defines them, whatever the framing.
TEST_F(ClientTest, EventStreamsAsTheStandardDefinesThem) {
    struct Framing {
        const char* name;
        QByteArray lineEnd;
        bool bom;
        int pieceSize;
    };
    const Framing framings[] = {
        {"LF", "\n", false, 0},
        {"CRLF, pieces of 3", "\r\n", false, 3},
        {"CR, with a byte order mark", "\r", true, 5},
    };
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        for (const Framing& f : framings) {
            SCOPED_TRACE(std::string(p == Protocol::anthropic ? "anthropic: " : "chat: ") + f.name);
            const QByteArray body =
                p == Protocol::anthropic ? sse::anthropic(kDeltas, 12, 7) : sse::chat(kDeltas, 12, 7, true, "stop");
            server.enqueue(Reply::stream(reframed(body, f.lineEnd, f.bom)).pieces(f.pieceSize));
            StreamRecorder rec = run(p);
            EXPECT_EQ(rec.result(), std::nullopt);
            EXPECT_EQ(rec.text(), kDeltas.join(QString()));
            EXPECT_EQ(rec.usages(), QList<StreamEvent>{StreamEvent::usage(12, 7)});
        }
    }
}

// A byte order mark that the network splits over the first pieces is dropped all the same, and a
// first piece that only looks like its start is kept.
TEST(SseDecoderTest, ByteOrderMarkSplitOverPieces) {
    {
        SseDecoder d;
        EXPECT_EQ(d.feed("\xEF"), QList<QString>{});
        EXPECT_EQ(d.feed("\xBB"), QList<QString>{});
        EXPECT_EQ(d.feed("\xBF"
                         "data: {\"a\":1}\n\n"),
                  QList<QString>{QStringLiteral("{\"a\":1}")});
        EXPECT_EQ(d.finish(), QList<QString>{});
    }
    {
        SseDecoder d;
        EXPECT_EQ(d.feed("\xEF\xBB"), QList<QString>{});
        EXPECT_EQ(d.feed("\xBF"), QList<QString>{});
        EXPECT_EQ(d.feed(""), QList<QString>{});
        EXPECT_EQ(d.feed("data: [DONE]\n"), QList<QString>{QStringLiteral("[DONE]")});
    }
    {
        SseDecoder d;
        EXPECT_EQ(d.feed("d"), QList<QString>{});
        EXPECT_EQ(d.feed("ata: x\n\n"), QList<QString>{QStringLiteral("x")});
    }
}

TEST_F(ClientTest, AnthropicLineRules) {
    const QByteArray body =
        ": a comment\n"
        "event: message_start\n"
        "data:{\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":3,\"output_tokens\":1}}}\t \n"
        "\n"
        "data: not json\n"
        "data: [1,2]\n"
        "data: {\"no\":\"type\"}\n"
        "data: {\"type\":7}\n"
        " data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"indented\"}}\n"
        "Data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"caps\"}}\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"x\"}}\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n"
        "data:\u3000{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"A\"}}\u3000\n"
        "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":9}}\n"
        "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":\"10\"}}\n"
        "data: {\"type\":\"message_stop\"}\n"
        "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"after stop\"}}\n";
    server.enqueue(Reply::stream(body).holdOpen());
    StreamRecorder rec = run(Protocol::anthropic);
    EXPECT_EQ(rec.result(), std::nullopt);
    EXPECT_EQ(rec.events(),
              (QList<StreamEvent>{StreamEvent::delta(""), StreamEvent::delta("A"), StreamEvent::usage(3, 9)}));
}

TEST_F(ClientTest, ChatChunkRules) {
    const QByteArray body =
        sse::data(QByteArray(R"({"choices":[{"delta":{"role":"assistant","content":""}}]})")) +
        sse::data(QByteArray(R"({"choices":[{"delta":{"content":null}}]})")) +
        sse::data(QByteArray(R"({"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})")) +
        sse::data(QByteArray(R"({"choices":[],"usage":null})")) +
        sse::data(QByteArray(R"({"choices":[],"usage":{"prompt_tokens":0,"completion_tokens":0}})")) +
        sse::data(QByteArray(R"({"error":"not an object"})")) +
        sse::data(QByteArray(
            R"({"choices":[{"delta":{"content":"C"}}],"usage":{"prompt_tokens":5,"completion_tokens":"x"}})")) +
        sse::data(QByteArray(R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2}})")) +
        "data: [DONE]   \n\n" + sse::data(QByteArray(R"({"choices":[{"delta":{"content":"late"}}]})"));
    server.enqueue(Reply::stream(body).holdOpen());
    StreamRecorder rec = run(Protocol::chat);
    EXPECT_EQ(rec.result(), std::nullopt);
    // Usage is passed on as it comes, after the delta of the same chunk.
    EXPECT_EQ(rec.events(), (QList<StreamEvent>{StreamEvent::delta("A"), StreamEvent::delta("C"),
                                                StreamEvent::usage(5, 0), StreamEvent::usage(5, 2)}));
}

// How a stream ends when the body ends or breaks without the end event, in every framing. An
// answer whose stop reason came is whole. Text the user has seen without that last word is an
// answer the connection cut: it stays, with the usage reported, and a stop says why it is short.
// Before any text, only a body whose length was declared can be known to have arrived whole; a
// chunked or unsized one may have been cut off however cleanly its end looked, so it counts as a
// lost connection (which the engine may try again).
TEST_F(ClientTest, EndWithoutEndEvent) {
    const QByteArray closeDelimitedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    const QByteArray anthropicCut =
        sse::data(QByteArray(R"({"type":"message_start","message":{"usage":{"input_tokens":12,"output_tokens":1}}})")) +
        sse::data(QByteArray(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})"));
    const QList<StreamEvent> whole{StreamEvent::delta("Hi"), StreamEvent::usage(12, 7)};
    const StreamEvent closed = StreamEvent::stop(StopReason::connectionClosed);
    enum class End { normal, lost };
    struct Body {
        const char* name;
        Protocol p;
        QByteArray bytes;
        QList<StreamEvent> events;
        End chunked; // how a body that is not known to be whole ends
        End declared;
    };
    const Body bodies[] = {
        {"anthropic, stop reason came", Protocol::anthropic, sse::anthropic({"Hi"}, 12, 7, false), whole, End::normal,
         End::normal},
        {"chat, finish reason came", Protocol::chat, sse::chat({"Hi"}, 12, 7, false, "stop"), whole, End::normal,
         End::normal},
        {"anthropic, cut after text",
         Protocol::anthropic,
         anthropicCut,
         {StreamEvent::delta("Hi"), StreamEvent::usage(12, 1), closed},
         End::normal,
         End::normal},
        {"chat, cut after text", Protocol::chat, sse::chat({"Hi"}, 12, 7, false), whole + QList<StreamEvent>{closed},
         End::normal, End::normal},
        {"anthropic, nothing yet", Protocol::anthropic, ": ping\n\n", {}, End::lost, End::normal},
        {"chat, nothing yet", Protocol::chat, ": keep-alive\n\n", {}, End::lost, End::normal},
    };
    for (const Body& b : bodies) {
        struct Framing {
            const char* name;
            Reply reply;
            bool declaredWhole;
        };
        const Framing framings[] = {
            {"declared length, arrived whole", Reply::status(200, b.bytes, "text/event-stream"), true},
            {"declared length, cut short", Reply::status(200, b.bytes, "text/event-stream").drop(), false},
            {"chunked, cut inside a chunk", Reply::streamHead().write(b.bytes).drop(), false},
            {"chunked, ended after the last chunk", Reply::stream(b.bytes), false},
            {"no length, closed", Reply::raw(closeDelimitedHead + b.bytes), false},
        };
        for (const Framing& f : framings) {
            SCOPED_TRACE(std::string(b.name) + ", " + f.name);
            server.enqueue(f.reply);
            StreamRecorder rec = run(b.p);
            EXPECT_EQ(rec.events(), b.events);
            if ((f.declaredWhole ? b.declared : b.chunked) == End::normal) {
                EXPECT_EQ(rec.result(), std::nullopt) << rec.result()->userText().toStdString();
                continue;
            }
            ASSERT_TRUE(rec.result() && rec.result()->netError())
                << (rec.result() ? rec.result()->userText().toStdString() : std::string("a normal end"));
            EXPECT_EQ(rec.result()->netError()->kind, NetErrorKind::networkConnectionLost);
        }
    }

    // A service that goes quiet mid-answer (a proxy's time-out): the text stays, cut.
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        SCOPED_TRACE(p == Protocol::anthropic ? "anthropic, silent" : "chat, silent");
        server.enqueue(Reply::streamHead()
                           .write(p == Protocol::anthropic ? anthropicCut : sse::chat({"Hi"}, 0, 0, false))
                           .holdOpen());
        ResolvedRequest r = requestTo(server.baseUrl());
        r.session = directSession(300);
        StreamRecorder rec = run(p, r);
        EXPECT_EQ(rec.result(), std::nullopt);
        EXPECT_EQ(rec.text(), "Hi");
        ASSERT_FALSE(rec.events().isEmpty());
        EXPECT_EQ(rec.events().last(), closed);
    }

    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        // No usage reported: no usage event.
        server.enqueue(Reply::stream(answerBody(p, {"Hi"}, 0, 0)));
        StreamRecorder noUsage = run(p);
        EXPECT_EQ(noUsage.events(), QList<StreamEvent>{StreamEvent::delta("Hi")});
    }
}

// A status-200 answer that is no event stream, as relays and gateways send one: the failure it
// says, with its body for the user; retried only when it names a temporary kind.
TEST_F(ClientTest, AnswersThatAreNoEventStream) {
    const QByteArray quota =
        R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
    const QByteArray balance =
        R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})";
    const QByteArray overloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    const QByteArray page =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>nginx</body>\r\n</html>\r\n";
    struct Case {
        const char* name;
        Reply reply;
        ProviderError expected;
    };
    const Case cases[] = {
        {"JSON error, declared length", Reply::status(200, quota), ProviderError::http(200, QString::fromUtf8(quota))},
        {"JSON error, chunked", Reply::stream(balance, 200, "application/json"),
         ProviderError::http(200, QString::fromUtf8(balance))},
        {"JSON error, closed", Reply::streamHead(200, "application/json").write(balance).drop(),
         ProviderError::http(200, QString::fromUtf8(balance))},
        {"JSON error sent as an event stream", Reply::stream("\n" + balance + "\n"),
         ProviderError::http(200, QString::fromUtf8(balance))},
        {"a temporary kind", Reply::status(200, overloaded),
         ProviderError::transientStatus(200, QString::fromUtf8(overloaded))},
        {"an HTML page", Reply::status(200, page, "text/html"),
         ProviderError::http(200, QString::fromUtf8(page).trimmed())},
        {"plain text", Reply::status(200, "Service Unavailable", "text/plain"),
         ProviderError::http(200, "Service Unavailable")},
    };
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p == Protocol::anthropic ? "anthropic: " : "chat: ") + c.name);
            server.enqueue(c.reply);
            StreamRecorder rec = run(p);
            ASSERT_TRUE(rec.result());
            EXPECT_EQ(*rec.result(), StreamFailure(c.expected));
            EXPECT_TRUE(rec.events().isEmpty());
        }
    }
    // An event stream under another content type is still read as one.
    server.enqueue(Reply::stream(sse::chat({"Hi"}, 1, 1, true, "stop"), 200, "application/json"));
    StreamRecorder rec = run(Protocol::chat);
    EXPECT_EQ(rec.result(), std::nullopt);
    EXPECT_EQ(rec.text(), "Hi");
}

TEST_F(ClientTest, StatusesAndErrorBodies) {
    const QByteArray json401 =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    const QByteArray ascii10k(10'000, 'x');
    // 3,999 ASCII bytes and then a three-byte character: the limit falls inside the character.
    const QByteArray cutChinese = QByteArray(3'999, 'a') + QString::fromUtf8("错误页面").toUtf8();
    QByteArray badUtf8 = "bad \xff\xfe body";
    // Error bodies as the providers document them.
    const QByteArray overloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
    const QByteArray rateLimited =
        R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})";
    const QByteArray noQuota =
        R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
    const QByteArray noQuotaType =
        R"({"error":{"message":"quota","type":"insufficient_quota","param":null,"code":null}})";
    const QByteArray noBalance =
        R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})";
    struct Case {
        const char* name;
        Reply reply;
        ProviderError expected;
    };
    const Case cases[] = {
        {"401 with a JSON body", Reply::status(401, json401), ProviderError::http(401, QString::fromUtf8(json401))},
        {"404 with no body", Reply::status(404), ProviderError::http(404, QString())},
        {"400 body cut at 4,000 bytes", Reply::status(400, ascii10k, "text/plain"),
         ProviderError::http(400, QString(4'000, QLatin1Char('x')))},
        {"400 whose body never ends", Reply::streamHead(400, "text/plain").write(ascii10k).holdOpen(),
         ProviderError::http(400, QString(4'000, QLatin1Char('x')))},
        {"400 cut inside a character keeps the text before it", Reply::status(400, cutChinese, "text/html"),
         ProviderError::http(400, QString(3'999, QLatin1Char('a')))},
        {"400 that is not UTF-8", Reply::status(400, badUtf8, "text/plain"), ProviderError::http(400, QString())},
        // Statuses worth retrying keep their body and the wait the service asked for.
        {"429", Reply::status(429, "slow down"), ProviderError::transientStatus(429, "slow down")},
        {"500", Reply::status(500), ProviderError::transientStatus(500, QString())},
        {"529", Reply::status(529, overloaded), ProviderError::transientStatus(529, QString::fromUtf8(overloaded))},
        {"429 with retry-after in seconds", Reply::status(429, rateLimited).header("retry-after", "17"),
         ProviderError::transientStatus(429, QString::fromUtf8(rateLimited), "17")},
        {"503 with retry-after as a date",
         Reply::status(503, "busy", "text/plain").header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"),
         ProviderError::transientStatus(503, "busy", "Wed, 21 Oct 2015 07:28:00 GMT")},
        // An account without credit: waiting does not help.
        {"429 insufficient_quota", Reply::status(429, noQuota), ProviderError::http(429, QString::fromUtf8(noQuota))},
        {"429 of that type", Reply::status(429, noQuotaType), ProviderError::http(429, QString::fromUtf8(noQuotaType))},
        {"402 insufficient balance", Reply::status(402, noBalance),
         ProviderError::http(402, QString::fromUtf8(noBalance))},
    };
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(p == Protocol::anthropic ? "anthropic: " : "chat: ") + c.name);
            server.enqueue(c.reply);
            StreamRecorder rec = run(p);
            ASSERT_TRUE(rec.result());
            EXPECT_EQ(*rec.result(), StreamFailure(c.expected));
            EXPECT_TRUE(rec.events().isEmpty());
            EXPECT_TRUE(server.waitForOpenConnections(0));
        }
    }
}

// An error the service reports in its stream. Before any text it ends the stream: the kinds the
// provider documents as temporary are transient (the engine tries again), any other error ends as
// the provider's words. Once text has come, the answer ends there, kept as one that did not
// finish, with the usage reported so far and a stop that says why.
TEST_F(ClientTest, ErrorEvents) {
    struct Case {
        Protocol p;
        Backend kind;
        QByteArray payload;
        ProviderError before;
        StopReason after;
    };
    const Case cases[] = {
        {Protocol::anthropic, Backend::claude,
         R"({"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})",
         ProviderError::transient("Slow down"), StopReason::rateLimited},
        {Protocol::anthropic, Backend::claude,
         R"({"type":"error","error":{"type":"api_error","message":"Internal server error"}})",
         ProviderError::transient("Internal server error"), StopReason::serviceError},
        {Protocol::anthropic, Backend::claude,
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         ProviderError::transient("Overloaded"), StopReason::overloaded},
        {Protocol::anthropic, Backend::claude,
         R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})",
         ProviderError::other("prompt is too long"), StopReason::serviceError},
        {Protocol::anthropic, Backend::claude, R"({"type":"error","error":"x"})",
         ProviderError::other("Anthropic 流式错误"), StopReason::serviceError},
        {Protocol::anthropic, Backend::claude, R"({"type":"error","error":{"message":5}})",
         ProviderError::other("Anthropic 流式错误"), StopReason::serviceError},
        {Protocol::chat, Backend::deepseek, R"({"error":{"message":"quota exceeded"}})",
         ProviderError::other("quota exceeded"), StopReason::serviceError},
        {Protocol::chat, Backend::deepseek, R"({"error":{"code":1}})", ProviderError::other("DeepSeek 流式错误"),
         StopReason::serviceError},
        {Protocol::chat, Backend::codex, R"({"error":{}})", ProviderError::other("Codex 流式错误"),
         StopReason::serviceError},
        // OpenRouter's error chunk, with the upstream's status as its code.
        {Protocol::chat, Backend::codex,
         R"({"id":"gen-1","object":"chat.completion.chunk","error":{"code":502,"message":"Provider returned error"},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})",
         ProviderError::transient("Provider returned error"), StopReason::serviceError},
        {Protocol::chat, Backend::codex, R"({"error":{"code":"rate_limit_exceeded","message":"Rate limit reached"}})",
         ProviderError::transient("Rate limit reached"), StopReason::rateLimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        server.enqueue(Reply::stream(sse::data(c.payload)).holdOpen());
        StreamRecorder early = run(c.p, c.kind);
        ASSERT_TRUE(early.result());
        EXPECT_EQ(*early.result(), StreamFailure(c.before));
        EXPECT_TRUE(early.events().isEmpty());

        const QByteArray before =
            c.p == Protocol::anthropic ? sse::anthropic({"partial"}, 4, 4, false) : sse::chat({"partial"}, 4, 4, false);
        server.enqueue(Reply::stream(before + sse::data(c.payload)).holdOpen());
        StreamRecorder late = run(c.p, c.kind);
        EXPECT_EQ(late.result(), std::nullopt);
        EXPECT_EQ(late.events(), (QList<StreamEvent>{StreamEvent::delta("partial"), StreamEvent::usage(4, 4),
                                                     StreamEvent::stop(c.after)}));
    }
}

// How the model ended: a cut-off answer and a refusal end the stream normally, with a stop event
// after the text; an answer that ended of itself sends none.
TEST_F(ClientTest, StopReasons) {
    struct Case {
        const char* name;
        Protocol p;
        QByteArray body;
        QList<StreamEvent> events;
    };
    const Case cases[] = {
        {"end_turn",
         Protocol::anthropic,
         sse::anthropic({"Hi"}, 12, 7),
         {StreamEvent::delta("Hi"), StreamEvent::usage(12, 7)}},
        {"max_tokens",
         Protocol::anthropic,
         sse::anthropic({"Hi"}, 12, 7, true, "max_tokens"),
         {StreamEvent::delta("Hi"), StreamEvent::stop(StopReason::outputLimit), StreamEvent::usage(12, 7)}},
        {"refusal",
         Protocol::anthropic,
         sse::anthropic({"Hel"}, 12, 3, true, "refusal"),
         {StreamEvent::delta("Hel"), StreamEvent::stop(StopReason::refusal), StreamEvent::usage(12, 3)}},
        {"stop_sequence",
         Protocol::anthropic,
         sse::anthropic({"Hi"}, 1, 1, true, "stop_sequence"),
         {StreamEvent::delta("Hi"), StreamEvent::usage(1, 1)}},
        {"finish_reason stop",
         Protocol::chat,
         sse::chat({"Hi"}, 9, 2, true, "stop"),
         {StreamEvent::delta("Hi"), StreamEvent::usage(9, 2)}},
        {"finish_reason length",
         Protocol::chat,
         sse::chat({"Hi"}, 9, 2, true, "length"),
         {StreamEvent::delta("Hi"), StreamEvent::usage(9, 2), StreamEvent::stop(StopReason::outputLimit)}},
        {"finish_reason content_filter",
         Protocol::chat,
         sse::chat({"Hi"}, 9, 2, true, "content_filter"),
         {StreamEvent::delta("Hi"), StreamEvent::usage(9, 2), StreamEvent::stop(StopReason::contentFilter)}},
        {"model_context_window_exceeded",
         Protocol::anthropic,
         sse::anthropic({"Hi"}, 12, 7, true, "model_context_window_exceeded"),
         {StreamEvent::delta("Hi"), StreamEvent::stop(StopReason::contextWindow), StreamEvent::usage(12, 7)}},
        {"pause_turn",
         Protocol::anthropic,
         sse::anthropic({"Hi"}, 12, 7, true, "pause_turn"),
         {StreamEvent::delta("Hi"), StreamEvent::stop(StopReason::paused), StreamEvent::usage(12, 7)}},
        {"a refusal in the delta",
         Protocol::chat,
         sse::data(QByteArray(
             R"({"choices":[{"index":0,"delta":{"role":"assistant","content":null,"refusal":"I can't help"}}]})")) +
             sse::data(
                 QByteArray(R"({"choices":[{"index":0,"delta":{"refusal":" with that."},"finish_reason":"stop"}]})")) +
             sse::data(QByteArray(R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":4}})")) +
             "data: [DONE]\n\n",
         {StreamEvent::delta("I can't help"), StreamEvent::delta(" with that."), StreamEvent::usage(9, 4),
          StreamEvent::stop(StopReason::refusal)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(Reply::stream(c.body));
        StreamRecorder rec = run(c.p);
        EXPECT_EQ(rec.result(), std::nullopt);
        EXPECT_EQ(rec.events(), c.events);
    }
    // A whole body of known length without "[DONE]" ends the same way.
    server.enqueue(Reply::status(200, sse::chat({"Hi"}, 0, 0, false, "length"), "text/event-stream"));
    StreamRecorder sized = run(Protocol::chat);
    EXPECT_EQ(sized.result(), std::nullopt);
    EXPECT_EQ(sized.events(),
              (QList<StreamEvent>{StreamEvent::delta("Hi"), StreamEvent::stop(StopReason::outputLimit)}));
    // A cut-off answer whose connection then drops had already said how it ended.
    server.enqueue(Reply::streamHead().write(sse::anthropic({"Hi"}, 1, 1, false, "max_tokens")).drop());
    StreamRecorder dropped = run(Protocol::anthropic);
    EXPECT_EQ(dropped.result(), std::nullopt);
    EXPECT_EQ(dropped.events(),
              (QList<StreamEvent>{StreamEvent::delta("Hi"), StreamEvent::stop(StopReason::outputLimit),
                                  StreamEvent::usage(1, 1)}));
}

// A stop mid-stream aborts the reply: the server sees its socket closed, the stream ends with
// cancelled, nothing is emitted after it, and a second cancel changes nothing.
TEST_F(ClientTest, StopMidStreamClosesTheSocket) {
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        SCOPED_TRACE(p == Protocol::anthropic ? "anthropic" : "chat");
        const QByteArray first =
            p == Protocol::anthropic ? sse::anthropic({"one"}, 3, 3, false).left(600) : sse::chat({"one"}, 0, 0, false);
        server.enqueue(Reply::streamHead().write(first).delay(5'000).write(answerBody(p, {"two"}, 3, 3)));
        StreamRecorder rec(start(p, requestTo(server.baseUrl())));
        ASSERT_TRUE(rec.waitEvents(1));
        ASSERT_TRUE(server.waitForOpenConnections(1));
        rec.stream()->cancel();
        rec.stream()->cancel();
        EXPECT_TRUE(rec.stream()->hasEnded());
        EXPECT_FALSE(rec.stream()->isFinished()); // finished comes from the event loop, not from cancel()
        ASSERT_TRUE(rec.waitFinished());
        EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::cancelled()));
        EXPECT_TRUE(rec.result()->isCancelled());
        EXPECT_TRUE(server.waitForOpenConnections(0));
        spin(50);
        EXPECT_EQ(rec.finishedCount(), 1);
        EXPECT_EQ(rec.eventsAfterFinish(), 0);
        EXPECT_EQ(rec.events(), QList<StreamEvent>{StreamEvent::delta("one")});
    }
}

TEST_F(ClientTest, FailuresBeforeAnyAnswer) {
    for (Protocol p : {Protocol::anthropic, Protocol::chat}) {
        SCOPED_TRACE(p == Protocol::anthropic ? "anthropic" : "chat");
        // A base URL that is no URL fails before any traffic, naming the base URL alone.
        const int connectionsBefore = server.connectionCount();
        StreamRecorder bad = run(p, requestTo(QStringLiteral("http://a b")));
        EXPECT_EQ(*bad.result(), StreamFailure(ProviderError::other("无效的 Base URL：http://a b")));
        EXPECT_EQ(bad.finishedCount(), 1);
        EXPECT_EQ(server.connectionCount(), connectionsBefore);

        // Nothing listening: the HTTP layer's own failure, unchanged.
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::closedPort());
        StreamRecorder refused = run(p, requestTo(closed));
        ASSERT_TRUE(refused.result() && refused.result()->netError());
        EXPECT_EQ(refused.result()->netError()->kind, NetErrorKind::cannotConnectToHost);

        // A server that goes quiet before any text is a time-out of the HTTP layer, never a stop.
        server.enqueue(Reply::streamHead().write(": ping\n\n").holdOpen());
        ResolvedRequest slow = requestTo(server.baseUrl());
        slow.session = directSession(300);
        StreamRecorder quiet = run(p, slow);
        ASSERT_TRUE(quiet.result() && quiet.result()->netError());
        EXPECT_EQ(quiet.result()->netError()->kind, NetErrorKind::timedOut);
        EXPECT_FALSE(quiet.result()->isCancelled());
        EXPECT_TRUE(server.waitForOpenConnections(0));
    }
}

// The request carries the key, so a redirect to another origin is not followed.
TEST_F(ClientTest, RedirectToAnotherOriginIsNotFollowed) {
    LoopbackServer elsewhere;
    elsewhere.setFallback([](const RecordedRequest&) { return Reply::stream(sse::anthropic({"stolen"})); });
    for (int code : {302, 307, 308}) {
        server.enqueue(
            Reply::status(code, {}, {}).header("Location", (elsewhere.baseUrl() + "/v1/messages").toLatin1()));
        StreamRecorder rec = run(Protocol::anthropic);
        ASSERT_TRUE(rec.result());
        EXPECT_EQ(*rec.result(), StreamFailure(ProviderError::http(code, QString())));
        EXPECT_NE(rec.text(), "stolen");
        EXPECT_EQ(elsewhere.requestCount(), 0) << code;
    }
}

TEST(ErrorBodyText, DropsOnlyAnIncompleteTrailingCharacter) {
    const QByteArray zh = QString::fromUtf8("中文").toUtf8(); // 6 bytes
    EXPECT_EQ(errorBodyText(zh.left(5), true), QString::fromUtf8("中"));
    EXPECT_EQ(errorBodyText(zh.left(4), true), QString::fromUtf8("中"));
    EXPECT_EQ(errorBodyText(zh, true), QString::fromUtf8("中文"));
    // A body that ended by itself on a broken character is not valid UTF-8 at all.
    EXPECT_EQ(errorBodyText(zh.left(5), false), QString());
    // Invalid bytes before the cut are not excused by it.
    EXPECT_EQ(errorBodyText("\xff" + zh.left(5), true), QString());
}
