// What the model services answer, as the pane shows it: rate limits, quotas, overloads, error
// events, cut-off answers and refusals in each protocol, the requests each one costs, and the
// waits a "retry-after" asks for. The answers follow the providers' API references: Anthropic
// Messages events and error bodies, chat-completions chunks and OpenAI / DeepSeek error bodies.

#include "LLMEngine.h"
#include "TurnFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

const QByteArray kRateLimited =
    R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})";
const QByteArray kOverloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
const QByteArray kOverloadedEvent = kOverloaded;
const QByteArray kTooLongEvent = R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})";
const QByteArray kNoQuota =
    R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
const QByteArray kDeepSeekBusy =
    R"({"error":{"message":"Server overloaded, please try again later.","type":"service_unavailable_error","param":null,"code":"server_overloaded"}})";

const QByteArray kNoBalance =
    R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})";
const QByteArray kBadKey = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
const QByteArray kOpenAITooLong =
    R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 131072 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})";
const QByteArray kAnthropicTooLong =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 208310 tokens > 200000 maximum"},"request_id":"req_011CVQe1dLrGNMJyE1ghG1av"})";
const QByteArray kDeepSeekTooLong =
    R"({"error":{"message":"This model's maximum context length is 131072 tokens. However, you requested 131134 tokens (122942 in the messages, 8192 in the completion). Please reduce the length of the messages or completion.","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})";
const QByteArray kTooLarge = R"({"error":{"type":"request_too_large","message":"Request exceeds the maximum size"}})";

QByteArray gatewayPage(const QByteArray& title, const QByteArray& server) {
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n<hr><center>" + server + "</center>\r\n</body>\r\n</html>\r\n";
}

// The start of an Anthropic answer: its input count, then the text, and nothing after it.
QByteArray anthropicStart(const QString& text, int input) {
    return sse::data(QJsonObject{{"type", "message_start"},
                                 {"message", QJsonObject{{"usage", QJsonObject{{"input_tokens", input}, {"output_tokens", 1}}}}}}) +
           sse::data(QJsonObject{{"type", "content_block_delta"},
                                 {"index", 0},
                                 {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
}

// A chat-completions refusal, sent as refusal text in the deltas.
QByteArray chatRefusal(const QStringList& pieces, int prompt, int completion) {
    QByteArray body;
    for (const QString& piece : pieces)
        body += sse::data(QJsonObject{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"refusal", piece}}}}}}});
    body += sse::data(QJsonObject{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", "stop"}}}}});
    body += sse::data(QJsonObject{{"choices", QJsonArray{}},
                                  {"usage", QJsonObject{{"prompt_tokens", prompt}, {"completion_tokens", completion}}}});
    return body + "data: [DONE]\n\n";
}

const QString kTooLongZh = QStringLiteral(
    "这段对话太长了，模型装不下。Tessarvelon 已经缩短了下一次发送的内容；如果还是不行，请点「新建项目」并选择同一个文件夹，开始新的对话。");
const QString kTooLongEn = QStringLiteral(
    "This conversation is too long for the model. Tessarvelon has shortened what it sends next time; if that still "
    "fails, choose New Project and pick the same folder to start a fresh conversation.");
const QString kBusyZh = QStringLiteral("服务或中转站暂时不可用，请稍后再试。");
const QString kBusyEn = QStringLiteral("The service or the relay in front of it is unavailable right now; try again later.");
const QString kNoCreditZh = QStringLiteral("账户余额或额度不足，请到服务商或中转站充值后再试。");
const QString kNoCreditEn =
    QStringLiteral("The account has no balance or quota left; top it up with the service or relay, then try again.");
const QString kClosedZh = QStringLiteral("\n\n⚠️ 连接在回答结束前断开，回答不完整。");
const QString kClosedEn = QStringLiteral("\n\n⚠️ The connection closed before the answer finished, so it is incomplete.");
const QString kOverloadedZh = QStringLiteral("\n\n⚠️ 服务过载，回答没有完成，内容不完整。");
const QString kOverloadedEn = QStringLiteral("\n\n⚠️ The service was overloaded, so the answer is incomplete.");
const QString kFilteredZh = QStringLiteral("⚠️ 服务的内容过滤中止了回答，回答可能不完整。");
const QString kWindowEn = QStringLiteral("\n\n⚠️ The answer hit the model's context window and may be incomplete.");
const QString kPausedZh = QStringLiteral("\n\n⚠️ 服务暂停了这次回答，回答可能不完整。");
const QString kDeclinedEn = QStringLiteral("\n\nThe model declined this request.");
const QString kDeclinedZh = QStringLiteral("\n\n模型拒绝了这个请求。");

const QString kLimitEn = QStringLiteral("\n\n⚠️ The answer hit the model's output length limit and may be incomplete.");
const QString kLimitZh = QStringLiteral("\n\n⚠️ 回答达到了模型的输出长度上限，可能不完整。");

// A writing answer cut off inside its second file block.
const QString kCutInsideABlock = QStringLiteral(
    "Made the page.\n<<<FILE: index.html>>>\n<h1>hi</h1>\n<<<END FILE>>>\n<<<FILE: src/app.js>>>\nconst x = ");

class ServiceAnswers : public TurnFixture {
protected:
    ControllerProbe::TurnResult turn(AgentKind kind, bool write) {
        return QCoro::waitFor(
            probe().laneTurn(kind, QStringLiteral("Build it"), QStringLiteral("ROLE"), QStringLiteral("Phase"), write));
    }
    qint64 tokensRecorded() const {
        const DayUsage total = meter->ledger().total();
        return total.input + total.output;
    }
};

} // namespace

TEST_F(ServiceAnswers, PaneShowsWhatTheServiceAnswered) {
    const Reply drop = Reply::streamHead().write(": nothing yet\n").drop();
    struct Row {
        const char* name;
        Backend backend;
        Lang lang;
        bool write;
        QList<Reply> replies;
        int requests;
        Role role;
        MsgKind kind;
        QString shown;
        bool ok;
        qint64 tokens;     // recorded usage
        bool remembered;   // the exchange joins the pane's conversation
    };
    const QList<Row> rows = {
        // Answers that end normally are unchanged.
        {"Anthropic answer", Backend::claude, Lang::en, false, {Reply::stream(sse::anthropic({"Hi", " there"}, 12, 7))}, 1,
         Role::claude, MsgKind::text, "Hi there", true, 19, true},
        {"chat answer", Backend::deepseek, Lang::zh, false, {Reply::stream(sse::chat({"你好"}, 9, 2, true, "stop"))}, 1,
         Role::codex, MsgKind::text, "你好", true, 11, true},
        {"network drops, then the answer", Backend::codex, Lang::en, false,
         {drop, Reply::stream(sse::chat({"Hi"}, 9, 2))}, 2, Role::codex, MsgKind::text, "Hi", true, 11, true},
        {"network drops every time", Backend::claude, Lang::en, false, QList<Reply>(5, drop), 5, Role::system,
         MsgKind::error, "网络连接被反复中断，已重试 4 次仍失败，请稍后再试。", false, 0, false},

        // Statuses: retried, then told as the service answered.
        {"429 every time", Backend::claude, Lang::en, false, QList<Reply>(5, Reply::status(429, kRateLimited)), 5,
         Role::system, MsgKind::error,
         "Request failed (HTTP 429): The service is limiting requests right now; wait a moment and try again.\n"
         "Number of request tokens has exceeded your per-minute rate limit",
         false, 0, false},
        {"529, then the answer", Backend::claude, Lang::zh, false,
         {Reply::status(529, kOverloaded), Reply::stream(sse::anthropic({"好"}, 3, 1))}, 2, Role::claude, MsgKind::text, "好",
         true, 4, true},
        {"no credit is not retried", Backend::codex, Lang::en, false, {Reply::status(429, kNoQuota)}, 1, Role::system,
         MsgKind::error,
         "Request failed (HTTP 429): " + kNoCreditEn + "\nYou exceeded your current quota, please check your plan and billing details.",
         false, 0, false},
        {"DeepSeek 503 every time", Backend::deepseek, Lang::zh, false, QList<Reply>(5, Reply::status(503, kDeepSeekBusy)),
         5, Role::system, MsgKind::error, "请求失败（HTTP 503）：" + kBusyZh + "\nServer overloaded, please try again later.", false,
         0, false},

        // Gateways' pages and what the key or the address is told as, never markup.
        {"nginx 502 every time", Backend::claude, Lang::zh, false,
         QList<Reply>(5, Reply::status(502, gatewayPage("502 Bad Gateway", "nginx"), "text/html")), 5, Role::system,
         MsgKind::error, "请求失败（HTTP 502）：" + kBusyZh + "\n502 Bad Gateway", false, 0, false},
        {"openresty 504 every time", Backend::deepseek, Lang::en, false,
         QList<Reply>(5, Reply::status(504, gatewayPage("504 Gateway Time-out", "openresty"), "text/html")), 5, Role::system,
         MsgKind::error, "Request failed (HTTP 504): " + kBusyEn + "\n504 Gateway Time-out", false, 0, false},
        {"401", Backend::claude, Lang::en, false, {Reply::status(401, kBadKey)}, 1, Role::system, MsgKind::error,
         "Request failed (HTTP 401): The service did not accept the API key (wrong, expired or without access); check it in "
         "Settings.\ninvalid x-api-key",
         false, 0, false},

        // Relays that answer 200 with an error body and no event stream.
        {"relay: 200 with the quota error", Backend::codex, Lang::en, false, {Reply::status(200, kNoQuota)}, 1, Role::system,
         MsgKind::error,
         "Request failed (HTTP 200): " + kNoCreditEn + "\nYou exceeded your current quota, please check your plan and billing details.",
         false, 0, false},
        {"relay: 200, chunked, without balance", Backend::deepseek, Lang::zh, false,
         {Reply::stream(kNoBalance, 200, "application/json")}, 1, Role::system, MsgKind::error,
         "请求失败（HTTP 200）：" + kNoCreditZh + "\nInsufficient Balance", false, 0, false},
        {"relay: 200 overloaded, then the answer", Backend::claude, Lang::en, false,
         {Reply::status(200, kOverloaded), Reply::stream(sse::anthropic({"Hi"}, 1, 1))}, 2, Role::claude, MsgKind::text, "Hi",
         true, 2, true},

        // The conversation is more than the model can take: not retried, and the way out said.
        {"OpenAI context_length_exceeded", Backend::codex, Lang::en, false, {Reply::status(400, kOpenAITooLong)}, 1,
         Role::system, MsgKind::error, kTooLongEn, false, 0, false},
        {"Anthropic prompt is too long", Backend::claude, Lang::zh, false, {Reply::status(400, kAnthropicTooLong)}, 1,
         Role::system, MsgKind::error, kTooLongZh, false, 0, false},
        {"DeepSeek maximum context length", Backend::deepseek, Lang::zh, false, {Reply::status(400, kDeepSeekTooLong)}, 1,
         Role::system, MsgKind::error, kTooLongZh, false, 0, false},
        {"413 request_too_large", Backend::claude, Lang::en, false, {Reply::status(413, kTooLarge)}, 1, Role::system,
         MsgKind::error, kTooLongEn, false, 0, false},
        {"a relay's 200 that says so", Backend::deepseek, Lang::en, false, {Reply::status(200, kDeepSeekTooLong)}, 1,
         Role::system, MsgKind::error, kTooLongEn, false, 0, false},

        // Error events.
        {"overloaded_error before any text, then the answer", Backend::claude, Lang::en, false,
         {Reply::stream(sse::data(kOverloadedEvent)), Reply::stream(sse::anthropic({"Hi"}, 1, 1))}, 2, Role::claude,
         MsgKind::text, "Hi", true, 2, true},
        {"overloaded_error every time", Backend::claude, Lang::en, false,
         QList<Reply>(5, Reply::stream(sse::data(kOverloadedEvent))), 5, Role::system, MsgKind::error, "Overloaded", false,
         0, false},
        {"a request error event is not retried", Backend::claude, Lang::en, false,
         {Reply::stream(sse::data(kTooLongEvent))}, 1, Role::system, MsgKind::error, kTooLongEn, false, 0, false},
        {"overloaded_error after text", Backend::claude, Lang::en, false,
         {Reply::stream(anthropicStart("Part", 5) + sse::data(kOverloadedEvent)).holdOpen()}, 1, Role::claude,
         MsgKind::text, "Part" + kOverloadedEn, true, 6, true},
        {"overloaded_error after text, in Chinese", Backend::claude, Lang::zh, false,
         {Reply::stream(anthropicStart("一半", 5) + sse::data(kOverloadedEvent)).holdOpen()}, 1, Role::claude,
         MsgKind::text, "一半" + kOverloadedZh, true, 6, true},

        // Answers cut on the wire: the text stays, once.
        {"chunked stream cut after text", Backend::claude, Lang::zh, false,
         {Reply::streamHead().write(anthropicStart("你好", 12)).drop()}, 1, Role::claude, MsgKind::text, "你好" + kClosedZh,
         true, 13, true},
        {"body of declared length without its end", Backend::deepseek, Lang::en, false,
         {Reply::status(200, sse::chat({"Hi"}, 9, 2, false), "text/event-stream")}, 1, Role::codex, MsgKind::text,
         "Hi" + kClosedEn, true, 11, true},
        {"cut inside a file block", Backend::claude, Lang::en, true,
         {Reply::streamHead().write(anthropicStart(kCutInsideABlock, 5)).drop()}, 1, Role::claude, MsgKind::text,
         "Made the page.\n\n📄 Wrote 1 file(s): index.html" + kClosedEn +
             "\nA file that was cut off was not written: src/app.js",
         true, 6, true},

        // Cut-off answers.
        {"max_tokens", Backend::claude, Lang::en, false, {Reply::stream(sse::anthropic({"Part"}, 5, 16000, true, "max_tokens"))},
         1, Role::claude, MsgKind::text, "Part" + kLimitEn, true, 16005, true},
        {"finish_reason length", Backend::deepseek, Lang::zh, false,
         {Reply::stream(sse::chat({"一半"}, 5, 8192, true, "length"))}, 1, Role::codex, MsgKind::text, "一半" + kLimitZh, true,
         8197, true},
        {"max_tokens inside a file block", Backend::claude, Lang::en, true,
         {Reply::stream(sse::anthropic({kCutInsideABlock}, 5, 16000, true, "max_tokens"))}, 1, Role::claude, MsgKind::text,
         "Made the page.\n\n📄 Wrote 1 file(s): index.html" + kLimitEn +
             "\nA file that was cut off was not written: src/app.js",
         true, 16005, true},
        {"finish_reason length inside a file block", Backend::deepseek, Lang::zh, true,
         {Reply::stream(sse::chat({kCutInsideABlock}, 5, 8192, true, "length"))}, 1, Role::codex, MsgKind::text,
         "Made the page.\n\n📄 已写入 1 个文件：index.html" + kLimitZh +
             "\n被截断的文件没有写入：src/app.js",
         true, 8197, true},
        {"max_tokens after whole blocks", Backend::claude, Lang::en, true,
         {Reply::stream(sse::anthropic({"<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\nDone"}, 1, 1, true, "max_tokens"))}, 1,
         Role::claude, MsgKind::text, "Done\n\n📄 Wrote 1 file(s): a.txt" + kLimitEn, true, 2, true},

        {"content_filter", Backend::deepseek, Lang::zh, false,
         {Reply::stream(sse::chat({"一半"}, 5, 3, true, "content_filter"))}, 1, Role::codex, MsgKind::text,
         "一半\n\n" + kFilteredZh, true, 8, true},
        {"content_filter before any text", Backend::codex, Lang::zh, false,
         {Reply::stream(sse::chat({}, 5, 0, true, "content_filter"))}, 1, Role::system, MsgKind::error, kFilteredZh, false,
         5, false},
        {"model_context_window_exceeded inside a file block", Backend::claude, Lang::en, true,
         {Reply::stream(sse::anthropic({"<<<FILE: style.css>>>\nbody{}\n<<<END FILE>>>\n<<<FILE: page.html>>>\n<h1>"}, 7, 9,
                                       true, "model_context_window_exceeded"))},
         1, Role::claude, MsgKind::text,
         "(done)\n\n📄 Wrote 1 file(s): style.css" + kWindowEn +
             "\nA file that was cut off was not written: page.html",
         true, 16, true},
        {"pause_turn", Backend::claude, Lang::zh, false, {Reply::stream(sse::anthropic({"好"}, 3, 1, true, "pause_turn"))}, 1,
         Role::claude, MsgKind::text, "好" + kPausedZh, true, 4, true},

        // Refusals.
        {"refusal text in the deltas", Backend::codex, Lang::en, false,
         {Reply::stream(chatRefusal({"I can't help", " with that."}, 9, 4))}, 1, Role::codex, MsgKind::text,
         "I can't help with that." + kDeclinedEn, true, 13, false},
        {"refusal text in the deltas, in Chinese", Backend::codex, Lang::zh, false,
         {Reply::stream(chatRefusal({"抱歉，我不能帮忙。"}, 9, 4))}, 1, Role::codex, MsgKind::text, "抱歉，我不能帮忙。" + kDeclinedZh,
         true, 13, false},
        {"refusal after text", Backend::claude, Lang::en, false,
         {Reply::stream(sse::anthropic({"Hel"}, 5, 2, true, "refusal"))}, 1, Role::claude, MsgKind::text,
         "Hel\n\nThe model declined this request.", true, 7, false},
        {"refusal before any text", Backend::claude, Lang::zh, false,
         {Reply::stream(sse::anthropic({}, 5, 0, true, "refusal"))}, 1, Role::system, MsgKind::error, "模型拒绝了这个请求。",
         false, 5, false},
        {"refusal before any text, in English", Backend::claude, Lang::en, false,
         {Reply::stream(sse::anthropic({}, 5, 0, true, "refusal"))}, 1, Role::system, MsgKind::error,
         "The model declined this request.", false, 5, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const AgentKind pane = r.backend == Backend::claude ? AgentKind::claude : AgentKind::codex;
        apiPane(pane, r.backend);
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        server.clearScript();
        for (const Reply& reply : r.replies)
            server.enqueue(reply);
        probe().convo(pane).clear();
        const int before = server.requestCount();
        const qint64 tokensBefore = tokensRecorded();

        const auto result = turn(pane, r.write);

        EXPECT_EQ(server.requestCount() - before, r.requests);
        EXPECT_EQ(result.ok, r.ok);
        const ChatMessage last = this->pane(pane).last();
        EXPECT_EQ(last.text, r.shown);
        EXPECT_EQ(last.role, r.role);
        EXPECT_EQ(last.kind, r.kind);
        EXPECT_EQ(last.pending, std::optional<bool>(false));
        EXPECT_EQ(tokensRecorded() - tokensBefore, r.tokens);
        EXPECT_EQ(probe().convo(pane).size(), r.remembered ? 2 : 0);
        EXPECT_FALSE(app().busy()[pane]);
    }
    // Cut off inside a block: the files written are only the whole ones.
    EXPECT_TRUE(exists(QStringLiteral("index.html")));
    EXPECT_FALSE(exists(QStringLiteral("src/app.js")));
    EXPECT_EQ(read(QStringLiteral("style.css")), QStringLiteral("body{}"));
    EXPECT_FALSE(exists(QStringLiteral("page.html")));
}

// The wait before the next attempt follows the service's "retry-after", on an injected clock; a
// service that asks for more than a minute is not waited for, and the pane says what it answered.
TEST_F(ServiceAnswers, RetryAfterDecidesWhenTheNextRequestGoes) {
    const QDateTime start(QDate(2026, 12, 16), QTime(23, 0, 0), Qt::UTC);
    QDateTime now = start;
    probe().setEngine(LLMEngine([](int retry) { return std::chrono::milliseconds(800 << retry); },
                                LLMEngine::Clock{[&] { return now; },
                                                 [&](std::chrono::milliseconds wait) {
                                                     now = now.addMSecs(wait.count());
                                                     return 0ms;
                                                 }}));
    QList<qint64> sentAt;
    QObject::connect(&server, &LoopbackServer::requestReceived, &server, [&](int) { sentAt << start.msecsTo(now); });
    apiPane(AgentKind::claude, Backend::claude);

    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "17"));
    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "Wed, 16 Dec 2026 23:00:20 GMT"));
    server.enqueue(Reply::stream(sse::anthropic({"Hi"}, 1, 1)));
    EXPECT_TRUE(turn(AgentKind::claude, false).ok);
    EXPECT_EQ(sentAt, (QList<qint64>{0, 17'000, 20'000}));
    EXPECT_EQ(pane(AgentKind::claude).last().text, QStringLiteral("Hi"));

    sentAt.clear();
    now = start;
    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "61"));
    EXPECT_FALSE(turn(AgentKind::claude, false).ok);
    EXPECT_EQ(sentAt, QList<qint64>{0});
    EXPECT_EQ(pane(AgentKind::claude).last().text,
              "Request failed (HTTP 429): The service asks to wait about 1 minute before the next request, longer than a "
              "turn can wait, so it was not retried.\nNumber of request tokens has exceeded your per-minute rate limit");
    EXPECT_EQ(start.msecsTo(now), 0); // no wait at all
    probe().setEngine(LLMEngine([](int) { return 1ms; })); // its clock lives in this test only
}

// The command-line tools keep their own sessions and compact them on their own; when one still
// outgrows the model, the pane says what the tool said (as the real tools word it).
TEST_F(ServiceAnswers, ToolsSayWhenTheirSessionOutgrowsTheModel) {
    const QString claudeSaid = QStringLiteral(
        "Prompt is too long · the request is ~208310 tokens (limit 200000) but this conversation is only ~2504 tokens — "
        "the rest is system prompt, tool definitions, and attachment content. A single-exchange conversation cannot be "
        "compacted; reduce attached files/tools or start with less context.");
    const QJsonObject envelope{{"type", "result"},      {"subtype", "success"},
                               {"is_error", true},      {"api_error_status", 400},
                               {"terminal_reason", "prompt_too_long"}, {"result", claudeSaid},
                               {"session_id", "S-long"}};
    cliPane(AgentKind::claude, Backend::claude);
    fake.push({.tool = "claude",
               .stdoutLines = {QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact))},
               .exitCode = 1});
    EXPECT_FALSE(turn(AgentKind::claude, false).ok);
    EXPECT_EQ(pane(AgentKind::claude).last().text, claudeSaid);
    EXPECT_EQ(pane(AgentKind::claude).last().kind, MsgKind::error);

    const QString codexSaid = QStringLiteral(
        "Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.");
    cliPane(AgentKind::codex, Backend::codex);
    fake.push({.tool = "codex",
               .stdoutLines = {FakeCli::codexThreadStarted("T-long"), R"({"type":"turn.started"})", FakeCli::codexError(codexSaid),
                               QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "turn.failed"},
                                                                           {"error", QJsonObject{{"message", codexSaid}}}})
                                                     .toJson(QJsonDocument::Compact))},
               .exitCode = 1});
    EXPECT_FALSE(turn(AgentKind::codex, false).ok);
    EXPECT_EQ(pane(AgentKind::codex).last().text, codexSaid);
    EXPECT_EQ(pane(AgentKind::codex).last().kind, MsgKind::error);
}
