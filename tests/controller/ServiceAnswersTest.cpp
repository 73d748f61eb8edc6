// What the model services answer, as the pane shows it: rate limits, quotas, overloads, error
// events, cut-off answers and refusals in each protocol, the requests each one costs, and the
// waits a "retry-after" asks for. The answers follow the providers' API references: Anthropic
// Messages events and error bodies, chat-completions chunks and OpenAI / DeepSeek error bodies.

#include "LLMEngine.h"
#include "TurnFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;
using namespace std::chrono_literals;

namespace {

// Error body for a rate limit in the Anthropic form; the pane quotes its message under the HTTP
// 429 explanation.
const QByteArray kRateLimited =
    R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of request tokens has exceeded your per-minute rate limit"}})";
// Overloaded error body in the Anthropic form; the rows retry it both as a status body and as a
// stream event.
const QByteArray kOverloaded = R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})";
// The same bytes, sent as an event inside a stream instead of as a status body.
const QByteArray kOverloadedEvent = kOverloaded;
// An invalid_request_error event saying the prompt is too long; the rows treat it as an overflow
// that is not retried.
const QByteArray kTooLongEvent =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})";
// Quota error in the OpenAI form; the rows expect the no-credit explanation without a retry,
// whether it comes with 429 or with 200.
const QByteArray kNoQuota =
    R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})";
// Overload body sent with 503; the rows retry it to five requests and then give the busy
// explanation.
const QByteArray kDeepSeekBusy =
    R"({"error":{"message":"Server overloaded, please try again later.","type":"service_unavailable_error","param":null,"code":"server_overloaded"}})";

// A balance error with a generic type and code; the row that sends it expects the no-credit
// explanation followed by its message.
const QByteArray kNoBalance =
    R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})";
// Authentication error body; with 401 it costs one request, and the pane points to the key in
// Settings.
const QByteArray kBadKey = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
// Context-length error in the OpenAI form, with the limit and the count in its message.
const QByteArray kOpenAITooLong =
    R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 131072 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})";
// The same overflow in the Anthropic form, with a request_id beside the error object.
const QByteArray kAnthropicTooLong =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 208310 tokens > 200000 maximum"},"request_id":"req_011CVQe1dLrGNMJyE1ghG1av"})";
// Overflow whose code is the generic invalid_request_error rather than context_length_exceeded;
// its row still expects the cannot-shorten text.
const QByteArray kDeepSeekTooLong =
    R"({"error":{"message":"This model's maximum context length is 131072 tokens. However, you requested 131134 tokens (122942 in the messages, 8192 in the completion). Please reduce the length of the messages or completion.","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})";
// A 413 body; its row expects the same cannot-shorten text as the explicit overflows.
const QByteArray kTooLarge = R"({"error":{"type":"request_too_large","message":"Request exceeds the maximum size"}})";

// Builds the HTML error page a gateway returns, with `title` in both the title and the heading and
// `server` below a rule. The pane must show only the title line, such as "502 Bad Gateway".
QByteArray gatewayPage(const QByteArray& title, const QByteArray& server) {
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n<hr><center>" + server + "</center>\r\n</body>\r\n</html>\r\n";
}

// The start of an Anthropic answer: its input count, then the text, and nothing after it.
QByteArray anthropicStart(const QString& text, int input) {
    // message_start carries the input count and an output count of 1, then one text delta follows
    // and no stop event. Recorded usage is therefore input + 1: an input of 5 records 6.
    return sse::data(QJsonObject{
               {"type", "message_start"},
               {"message", QJsonObject{{"usage", QJsonObject{{"input_tokens", input}, {"output_tokens", 1}}}}}}) +
           sse::data(QJsonObject{{"type", "content_block_delta"},
                                 {"index", 0},
                                 {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
}

// A chat-completions refusal, sent as refusal text in the deltas.
QByteArray chatRefusal(const QStringList& pieces, int prompt, int completion) {
    // Each piece goes as its own delta, with a "refusal" field in place of "content".
    QByteArray body;
    for (const QString& piece : pieces)
        body += sse::data(QJsonObject{
            {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"refusal", piece}}}}}}});
    // Closing chunk with an empty delta and finish_reason "stop".
    body += sse::data(QJsonObject{
        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", "stop"}}}}});
    // Usage chunk with empty choices, sent last; 9 prompt and 4 completion tokens record 13.
    body +=
        sse::data(QJsonObject{{"choices", QJsonArray{}},
                              {"usage", QJsonObject{{"prompt_tokens", prompt}, {"completion_tokens", completion}}}});
    // The [DONE] marker ends the chat stream.
    return body + "data: [DONE]\n\n";
}

// Shown after an overflow when the next request can still be made smaller; the kCannotShorten
// texts are shown when nothing is left to cut.
const QString kTooLongZh = QStringLiteral(
    "这段对话太长了，模型装不下。Tessarvelon 已经缩短了下一次发送的内容；如果还是不行，请点「新建项目」并选择同一个文件夹，开始新的对话。");
const QString kTooLongEn = QStringLiteral(
    "This conversation is too long for the model. Tessarvelon has shortened what it sends next time; if that still "
    "fails, choose New Project and pick the same folder to start a fresh conversation.");
const QString kCannotShortenZh = QStringLiteral(
    "这条消息加上项目里最少的文件内容，已经超出了这个模型能接收的长度，Tessarvelon 无法再缩短了。请把要求写短一些或分几次说，或在设置里换一个上下文更大的模型。");
const QString kCannotShortenEn = QStringLiteral(
    "This message, with the least of the project's files, is already more than this model can take, and Tessarvelon "
    "cannot shorten it any further. Write the request shorter or in parts, or choose a model with a larger context in "
    "Settings.");
// Explanation added to 502, 503 and 504 answers once retries run out.
const QString kBusyZh = QStringLiteral("服务或中转站暂时不可用，请稍后再试。");
const QString kBusyEn =
    QStringLiteral("The service or the relay in front of it is unavailable right now; try again later.");
// Explanation for quota and balance errors, which go without a retry.
const QString kNoCreditZh = QStringLiteral("账户余额或额度不足，请到服务商或中转站充值后再试。");
const QString kNoCreditEn =
    QStringLiteral("The account has no balance or quota left; top it up with the service or relay, then try again.");
// Suffixes start with two newlines because they are appended to answer text that is already shown.
const QString kClosedZh = QStringLiteral("\n\n⚠️ 连接在回答结束前断开，回答不完整。");
const QString kClosedEn =
    QStringLiteral("\n\n⚠️ The connection closed before the answer finished, so it is incomplete.");
const QString kOverloadedZh = QStringLiteral("\n\n⚠️ 服务过载，回答没有完成，内容不完整。");
const QString kOverloadedEn = QStringLiteral("\n\n⚠️ The service was overloaded, so the answer is incomplete.");
// Unlike the other suffixes, this one has no leading newlines: a row adds them after text, and
// with no text it stands alone as the error.
const QString kFilteredZh = QStringLiteral("⚠️ 服务的内容过滤中止了回答，回答可能不完整。");
// Suffix for the model_context_window_exceeded stop reason.
const QString kWindowEn = QStringLiteral("\n\n⚠️ The answer hit the model's context window and may be incomplete.");
const QString kPausedZh = QStringLiteral("\n\n⚠️ 服务暂停了这次回答，回答可能不完整。");
const QString kDeclinedEn = QStringLiteral("\n\nThe model declined this request.");
const QString kDeclinedZh = QStringLiteral("\n\n模型拒绝了这个请求。");

// Suffix for max_tokens and for finish_reason "length".
const QString kLimitEn =
    QStringLiteral("\n\n⚠️ The answer hit the model's output length limit and may be incomplete.");
const QString kLimitZh = QStringLiteral("\n\n⚠️ 回答达到了模型的输出长度上限，可能不完整。");

// A writing answer cut off inside its second file block.
const QString kCutInsideABlock = QStringLiteral(
    "Made the page.\n<<<FILE: index.html>>>\n<h1>hi</h1>\n<<<END FILE>>>\n<<<FILE: src/app.js>>>\nconst x = ");

// One answer of a service, what it costs and what the pane shows for it.
struct Row {
    // Label shown through SCOPED_TRACE when a check fails.
    const char* name;
    // A claude backend runs in the claude lane; every other backend runs in the codex lane.
    Backend backend;
    Lang lang;
    // Passed to laneTurn; rows that expect files on disk set it.
    bool write;
    // Queued in order, one reply per request.
    QList<Reply> replies;
    // Requests the turn must send, retries included.
    int requests;
    // Role, kind and text expected on the pane's last message.
    Role role;
    MsgKind kind;
    QString shown;
    // Expected TurnResult.ok.
    bool ok;
    // Input plus output, e.g. 12 + 7 = 19.
    qint64 tokens;                             // recorded usage
    // Checked as two conversation entries when true and none when false.
    bool remembered;                           // the exchange joins the pane's conversation
    QList<QPair<QString, QString>> files = {}; // written by the turn, with their content
    // Paths that must not exist after the turn; they are removed first, so an earlier row cannot
    // satisfy the check.
    QStringList notWritten = {};
};

// Plays one Row at a time against the loopback server, then reads the pane, the token ledger and
// the project files.
class ServiceAnswers : public TurnFixture {
protected:
    // The engine's retry waits pass on `now` at once instead of on the wall clock.
    void useClock(QDateTime& now) {
        // Backoff is 800 ms shifted left by the retry index: 800, 1600, 3200 ms and so on. The
        // Clock reads `now`, and its sleep adds the requested wait to `now` and returns 0ms at
        // once, so each request's offset from the start shows every wait the engine took. `now` is
        // captured by reference and must outlive this engine.
        probe().setEngine(LLMEngine([](int retry) { return std::chrono::milliseconds(800 << retry); },
                                    LLMEngine::Clock{[&now] { return now; },
                                                     [&now](std::chrono::milliseconds wait) {
                                                         // A retry-after of 17 seconds moves `now` 17000 ms
                                                         // forward.
                                                         now = now.addMSecs(wait.count());
                                                         return 0ms;
                                                     }}));
    }
    // Runs one row end to end: it picks the lane, configures it, queues the replies, clears
    // earlier state, runs the turn and checks every expectation.
    void play(const Row& r) {
        SCOPED_TRACE(r.name);
        const AgentKind pane = r.backend == Backend::claude ? AgentKind::claude : AgentKind::codex;
        apiPane(pane, r.backend);
        editSettings([&](AppSettings& s) { s.language = r.lang; });
        // Drops rules left by the previous row, so only this row's queued replies answer.
        server.clearScript();
        for (const Reply& reply : r.replies)
            server.enqueue(reply);
        // Empties the lane's conversation, so `remembered` is measured on this turn alone.
        probe().convo(pane).clear();
        // Removes the files this row lists, so an earlier row cannot make the file checks pass.
        for (const auto& [path, content] : r.files)
            QFile::remove(projectFile(path));
        for (const QString& path : r.notWritten)
            QFile::remove(projectFile(path));
        // Request count and ledger total are read before the turn and compared as differences.
        const int before = server.requestCount();
        const qint64 tokensBefore = tokensRecorded();

        // The turn runs to its end, retries included, before any check.
        const auto result = turn(pane, r.write);

        EXPECT_EQ(server.requestCount() - before, r.requests);
        EXPECT_EQ(result.ok, r.ok);
        // The checks read the pane's last message, which is this turn's answer or error.
        const ChatMessage last = this->pane(pane).last();
        EXPECT_EQ(last.text, r.shown);
        EXPECT_EQ(last.role, r.role);
        EXPECT_EQ(last.kind, r.kind);
        // The message must be finished, not left pending.
        EXPECT_EQ(last.pending, std::optional<bool>(false));
        EXPECT_EQ(tokensRecorded() - tokensBefore, r.tokens);
        EXPECT_EQ(probe().convo(pane).size(), r.remembered ? 2 : 0);
        EXPECT_FALSE(app().busy()[pane]);
        for (const auto& [path, content] : r.files)
            EXPECT_EQ(read(path), content) << path.toStdString();
        for (const QString& path : r.notWritten)
            EXPECT_FALSE(exists(path)) << path.toStdString();
        // Neither the service's markup nor its JSON reaches the pane, nor a block's raw opener.
        EXPECT_FALSE(last.text.contains(
            QRegularExpression(QStringLiteral("<<<\\s*FILE\\s*[:：]"), QRegularExpression::CaseInsensitiveOption)))
            << last.text.toStdString();
        // No raw JSON object may appear, so error bodies must be reduced to their sentence.
        EXPECT_FALSE(last.text.contains(QLatin1String("{\""))) << last.text.toStdString();
        // Nor may a gateway page's HTML, matched case-insensitively.
        EXPECT_FALSE(last.text.contains(QLatin1String("<html"), Qt::CaseInsensitive)) << last.text.toStdString();
    }

    // Runs one lane turn with a fixed prompt, role and phase and waits for it; `write` is passed
    // through unchanged.
    ControllerProbe::TurnResult turn(AgentKind kind, bool write) {
        return QCoro::waitFor(
            probe().laneTurn(kind, QStringLiteral("Build it"), QStringLiteral("ROLE"), QStringLiteral("Phase"), write));
    }
    // Input plus output tokens over the whole ledger; play compares the totals before and after a
    // turn.
    qint64 tokensRecorded() const {
        const DayUsage total = meter->ledger().total();
        return total.input + total.output;
    }
};

} // namespace

// Each row is one service answer: plain answers, network drops, statuses, error bodies sent with
// 200, overflows, error events, cuts on the wire, stop reasons and refusals. Each is checked for
// its cost, its pane text and its recorded usage.
TEST_F(ServiceAnswers, PaneShowsWhatTheServiceAnswered) {
    // A network drop: the stream head and an SSE comment go out, then the connection is cut before
    // any event.
    const Reply drop = Reply::streamHead().write(": nothing yet\n").drop();
    // Rows worth tracing: five drops or five 429s cost five requests, and the last one fails; a
    // no-quota 429 costs one. "529, then the answer" records 3 + 1 = 4 tokens. Failed rows record
    // 0, except "content_filter before any text", which keeps its 5 input tokens. Refusals show
    // their text but leave remembered false. An answer made only of file blocks shows "(done)"
    // before the file summary.
    const QList<Row> rows = {
        // Answers that end normally are unchanged.
        {"Anthropic answer",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::anthropic({"Hi", " there"}, 12, 7))},
         1,
         Role::claude,
         MsgKind::text,
         "Hi there",
         true,
         19,
         true},
        {"chat answer",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({"你好"}, 9, 2, true, "stop"))},
         1,
         Role::codex,
         MsgKind::text,
         "你好",
         true,
         11,
         true},
        {"network drops, then the answer",
         Backend::codex,
         Lang::en,
         false,
         {drop, Reply::stream(sse::chat({"Hi"}, 9, 2))},
         2,
         Role::codex,
         MsgKind::text,
         "Hi",
         true,
         11,
         true},
        {"network drops every time", Backend::claude, Lang::en, false, QList<Reply>(5, drop), 5, Role::system,
         MsgKind::error, "网络连接被反复中断，已重试 4 次仍失败，请稍后再试。", false, 0, false},

        // Statuses: retried, then told as the service answered.
        {"429 every time", Backend::claude, Lang::en, false, QList<Reply>(5, Reply::status(429, kRateLimited)), 5,
         Role::system, MsgKind::error,
         "Request failed (HTTP 429): The service is limiting requests right now; wait a moment and try again.\n"
         "Number of request tokens has exceeded your per-minute rate limit",
         false, 0, false},
        {"529, then the answer",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::status(529, kOverloaded), Reply::stream(sse::anthropic({"好"}, 3, 1))},
         2,
         Role::claude,
         MsgKind::text,
         "好",
         true,
         4,
         true},
        {"no credit is not retried",
         Backend::codex,
         Lang::en,
         false,
         {Reply::status(429, kNoQuota)},
         1,
         Role::system,
         MsgKind::error,
         "Request failed (HTTP 429): " + kNoCreditEn +
             "\nYou exceeded your current quota, please check your plan and billing details.",
         false,
         0,
         false},
        {"DeepSeek 503 every time", Backend::deepseek, Lang::zh, false,
         QList<Reply>(5, Reply::status(503, kDeepSeekBusy)), 5, Role::system, MsgKind::error,
         "请求失败（HTTP 503）：" + kBusyZh + "\nServer overloaded, please try again later.", false, 0, false},

        // Gateways' pages and what the key or the address is told as, never markup.
        {"nginx 502 every time", Backend::claude, Lang::zh, false,
         QList<Reply>(5, Reply::status(502, gatewayPage("502 Bad Gateway", "nginx"), "text/html")), 5, Role::system,
         MsgKind::error, "请求失败（HTTP 502）：" + kBusyZh + "\n502 Bad Gateway", false, 0, false},
        {"openresty 504 every time", Backend::deepseek, Lang::en, false,
         QList<Reply>(5, Reply::status(504, gatewayPage("504 Gateway Time-out", "openresty"), "text/html")), 5,
         Role::system, MsgKind::error, "Request failed (HTTP 504): " + kBusyEn + "\n504 Gateway Time-out", false, 0,
         false},
        {"401",
         Backend::claude,
         Lang::en,
         false,
         {Reply::status(401, kBadKey)},
         1,
         Role::system,
         MsgKind::error,
         "Request failed (HTTP 401): The service did not accept the API key (wrong, expired or without access); check it in "
         "Settings.\ninvalid x-api-key",
         false,
         0,
         false},

        // Relays that answer 200 with an error body and no event stream.
        {"relay: 200 with the quota error",
         Backend::codex,
         Lang::en,
         false,
         {Reply::status(200, kNoQuota)},
         1,
         Role::system,
         MsgKind::error,
         "Request failed (HTTP 200): " + kNoCreditEn +
             "\nYou exceeded your current quota, please check your plan and billing details.",
         false,
         0,
         false},
        {"relay: 200, chunked, without balance",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(kNoBalance, 200, "application/json")},
         1,
         Role::system,
         MsgKind::error,
         "请求失败（HTTP 200）：" + kNoCreditZh + "\nInsufficient Balance",
         false,
         0,
         false},
        {"relay: 200 overloaded, then the answer",
         Backend::claude,
         Lang::en,
         false,
         {Reply::status(200, kOverloaded), Reply::stream(sse::anthropic({"Hi"}, 1, 1))},
         2,
         Role::claude,
         MsgKind::text,
         "Hi",
         true,
         2,
         true},

        // The conversation is more than the model can take: not retried, and the way out said.
        // (No earlier message went and no project files: nothing is left to cut.)
        {"OpenAI context_length_exceeded",
         Backend::codex,
         Lang::en,
         false,
         {Reply::status(400, kOpenAITooLong)},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenEn,
         false,
         0,
         false},
        {"Anthropic prompt is too long",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::status(400, kAnthropicTooLong)},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenZh,
         false,
         0,
         false},
        {"DeepSeek maximum context length",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::status(400, kDeepSeekTooLong)},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenZh,
         false,
         0,
         false},
        {"413 request_too_large",
         Backend::claude,
         Lang::en,
         false,
         {Reply::status(413, kTooLarge)},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenEn,
         false,
         0,
         false},
        {"a relay's 200 that says so",
         Backend::deepseek,
         Lang::en,
         false,
         {Reply::status(200, kDeepSeekTooLong)},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenEn,
         false,
         0,
         false},

        // Error events.
        {"overloaded_error before any text, then the answer",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::data(kOverloadedEvent)), Reply::stream(sse::anthropic({"Hi"}, 1, 1))},
         2,
         Role::claude,
         MsgKind::text,
         "Hi",
         true,
         2,
         true},
        {"overloaded_error every time", Backend::claude, Lang::en, false,
         QList<Reply>(5, Reply::stream(sse::data(kOverloadedEvent))), 5, Role::system, MsgKind::error, "Overloaded",
         false, 0, false},
        {"a request error event is not retried",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::data(kTooLongEvent))},
         1,
         Role::system,
         MsgKind::error,
         kCannotShortenEn,
         false,
         0,
         false},
        {"overloaded_error after text",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(anthropicStart("Part", 5) + sse::data(kOverloadedEvent)).holdOpen()},
         1,
         Role::claude,
         MsgKind::text,
         "Part" + kOverloadedEn,
         true,
         6,
         true},
        {"overloaded_error after text, in Chinese",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::stream(anthropicStart("一半", 5) + sse::data(kOverloadedEvent)).holdOpen()},
         1,
         Role::claude,
         MsgKind::text,
         "一半" + kOverloadedZh,
         true,
         6,
         true},

        // Answers cut on the wire: the text stays, once.
        {"chunked stream cut after text",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::streamHead().write(anthropicStart("你好", 12)).drop()},
         1,
         Role::claude,
         MsgKind::text,
         "你好" + kClosedZh,
         true,
         13,
         true},
        {"body of declared length without its end",
         Backend::deepseek,
         Lang::en,
         false,
         {Reply::status(200, sse::chat({"Hi"}, 9, 2, false), "text/event-stream")},
         1,
         Role::codex,
         MsgKind::text,
         "Hi" + kClosedEn,
         true,
         11,
         true},
        {"cut inside a file block",
         Backend::claude,
         Lang::en,
         true,
         {Reply::streamHead().write(anthropicStart(kCutInsideABlock, 5)).drop()},
         1,
         Role::claude,
         MsgKind::text,
         "Made the page.\n\n📄 Wrote 1 file(s): index.html" + kClosedEn +
             "\nA file that was cut off was not written: src/app.js",
         true,
         6,
         true},

        // Cut-off answers.
        {"max_tokens",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::anthropic({"Part"}, 5, 16000, true, "max_tokens"))},
         1,
         Role::claude,
         MsgKind::text,
         "Part" + kLimitEn,
         true,
         16005,
         true},
        {"finish_reason length",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({"一半"}, 5, 8192, true, "length"))},
         1,
         Role::codex,
         MsgKind::text,
         "一半" + kLimitZh,
         true,
         8197,
         true},
        {"max_tokens inside a file block",
         Backend::claude,
         Lang::en,
         true,
         {Reply::stream(sse::anthropic({kCutInsideABlock}, 5, 16000, true, "max_tokens"))},
         1,
         Role::claude,
         MsgKind::text,
         "Made the page.\n\n📄 Wrote 1 file(s): index.html" + kLimitEn +
             "\nA file that was cut off was not written: src/app.js",
         true,
         16005,
         true},
        {"finish_reason length inside a file block",
         Backend::deepseek,
         Lang::zh,
         true,
         {Reply::stream(sse::chat({kCutInsideABlock}, 5, 8192, true, "length"))},
         1,
         Role::codex,
         MsgKind::text,
         "Made the page.\n\n📄 已写入 1 个文件：index.html" + kLimitZh + "\n被截断的文件没有写入：src/app.js",
         true,
         8197,
         true},
        {"max_tokens after whole blocks",
         Backend::claude,
         Lang::en,
         true,
         {Reply::stream(sse::anthropic({"<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\nDone"}, 1, 1, true, "max_tokens"))},
         1,
         Role::claude,
         MsgKind::text,
         "Done\n\n📄 Wrote 1 file(s): a.txt" + kLimitEn,
         true,
         2,
         true},

        {"content_filter",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({"一半"}, 5, 3, true, "content_filter"))},
         1,
         Role::codex,
         MsgKind::text,
         "一半\n\n" + kFilteredZh,
         true,
         8,
         true},
        {"content_filter before any text",
         Backend::codex,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({}, 5, 0, true, "content_filter"))},
         1,
         Role::system,
         MsgKind::error,
         kFilteredZh,
         false,
         5,
         false},
        {"model_context_window_exceeded inside a file block",
         Backend::claude,
         Lang::en,
         true,
         {Reply::stream(sse::anthropic({"<<<FILE: style.css>>>\nbody{}\n<<<END FILE>>>\n<<<FILE: page.html>>>\n<h1>"},
                                       7, 9, true, "model_context_window_exceeded"))},
         1,
         Role::claude,
         MsgKind::text,
         "(done)\n\n📄 Wrote 1 file(s): style.css" + kWindowEn + "\nA file that was cut off was not written: page.html",
         true,
         16,
         true},
        {"pause_turn",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::stream(sse::anthropic({"好"}, 3, 1, true, "pause_turn"))},
         1,
         Role::claude,
         MsgKind::text,
         "好" + kPausedZh,
         true,
         4,
         true},

        // Refusals.
        {"refusal text in the deltas",
         Backend::codex,
         Lang::en,
         false,
         {Reply::stream(chatRefusal({"I can't help", " with that."}, 9, 4))},
         1,
         Role::codex,
         MsgKind::text,
         "I can't help with that." + kDeclinedEn,
         true,
         13,
         false},
        {"refusal text in the deltas, in Chinese",
         Backend::codex,
         Lang::zh,
         false,
         {Reply::stream(chatRefusal({"抱歉，我不能帮忙。"}, 9, 4))},
         1,
         Role::codex,
         MsgKind::text,
         "抱歉，我不能帮忙。" + kDeclinedZh,
         true,
         13,
         false},
        {"refusal after text",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::anthropic({"Hel"}, 5, 2, true, "refusal"))},
         1,
         Role::claude,
         MsgKind::text,
         "Hel\n\nThe model declined this request.",
         true,
         7,
         false},
        {"refusal before any text",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::stream(sse::anthropic({}, 5, 0, true, "refusal"))},
         1,
         Role::system,
         MsgKind::error,
         "模型拒绝了这个请求。",
         false,
         5,
         false},
        {"refusal before any text, in English",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::anthropic({}, 5, 0, true, "refusal"))},
         1,
         Role::system,
         MsgKind::error,
         "The model declined this request.",
         false,
         5,
         false},
    };
    // Rows share the project folder, and play removes only the files a row lists; these rows list
    // none, so the files written by earlier rows are still there for the checks below.
    for (const Row& r : rows)
        play(r);
    // Cut off inside a block: the files written are only the whole ones.
    EXPECT_TRUE(exists(QStringLiteral("index.html")));
    // Only the complete blocks of the cut-off rows reached disk.
    EXPECT_FALSE(exists(QStringLiteral("src/app.js")));
    EXPECT_EQ(read(QStringLiteral("style.css")), QStringLiteral("body{}"));
    EXPECT_FALSE(exists(QStringLiteral("page.html")));
}

// The wait before the next attempt follows the service's "retry-after", on an injected clock; a
// service that asks for more than a minute is not waited for, and the pane says what it answered.
TEST_F(ServiceAnswers, RetryAfterDecidesWhenTheNextRequestGoes) {
    // Fixed start for the injected clock; request times are measured from it.
    const QDateTime start(QDate(2026, 12, 16), QTime(23, 0, 0), Qt::UTC);
    QDateTime now = start;
    useClock(now);
    QList<qint64> sentAt;
    // Each request records how far `now` had moved from the start when it arrived.
    QObject::connect(&server, &LoopbackServer::requestReceived, &server, [&](int) { sentAt << start.msecsTo(now); });
    apiPane(AgentKind::claude, Backend::claude);

    // Retry-after in seconds: the second request goes at 17000 ms.
    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "17"));
    // Retry-after as an HTTP date 20 seconds after the start; `now` already stands at 17000, so
    // the engine waits 3000 ms and the third request goes at 20000.
    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "Wed, 16 Dec 2026 23:00:20 GMT"));
    server.enqueue(Reply::stream(sse::anthropic({"Hi"}, 1, 1)));
    EXPECT_TRUE(turn(AgentKind::claude, false).ok);
    // Offsets 0, 17000 and 20000: exactly the two waits asked for, with no backoff added.
    EXPECT_EQ(sentAt, (QList<qint64>{0, 17'000, 20'000}));
    EXPECT_EQ(pane(AgentKind::claude).last().text, QStringLiteral("Hi"));

    sentAt.clear();
    now = start;
    // 61 seconds is more than the engine will wait, so no retry follows, and the pane names the
    // wait as about 1 minute.
    server.enqueue(Reply::status(429, kRateLimited).header("retry-after", "61"));
    EXPECT_FALSE(turn(AgentKind::claude, false).ok);
    EXPECT_EQ(sentAt, QList<qint64>{0});
    EXPECT_EQ(
        pane(AgentKind::claude).last().text,
        "Request failed (HTTP 429): The service asks to wait about 1 minute before the next request, longer than a "
        "turn can wait, so it was not retried.\nNumber of request tokens has exceeded your per-minute rate limit");
    EXPECT_EQ(start.msecsTo(now), 0);                      // no wait at all
    // The replacement engine is built without a clock argument and waits 1 ms per retry.
    probe().setEngine(LLMEngine([](int) { return 1ms; })); // its clock lives in this test only
}

// The command-line tools keep their own sessions and compact them on their own; when one still
// outgrows the model, the pane says what the tool said (as the real tools word it).
TEST_F(ServiceAnswers, ToolsSayWhenTheirSessionOutgrowsTheModel) {
    // The claude tool's own wording when a session outgrows the model; the pane must repeat it
    // unchanged.
    const QString claudeSaid = QStringLiteral(
        "Prompt is too long · the request is ~208310 tokens (limit 200000) but this conversation is only ~2504 tokens — "
        "the rest is system prompt, tool definitions, and attachment content. A single-exchange conversation cannot be "
        "compacted; reduce attached files/tools or start with less context.");
    // Result envelope as the claude tool prints it: the subtype says success, but is_error is true
    // with status 400, and `result` holds the sentence to show.
    const QJsonObject envelope{{"type", "result"},
                               {"subtype", "success"},
                               {"is_error", true},
                               {"api_error_status", 400},
                               {"terminal_reason", "prompt_too_long"},
                               {"result", claudeSaid},
                               {"session_id", "S-long"}};
    cliPane(AgentKind::claude, Backend::claude);
    // The tool prints the envelope as one compact JSON line and exits with code 1.
    fake.push({.tool = "claude",
               .stdoutLines = {QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact))},
               .exitCode = 1});
    // The turn fails, and the pane's last message is the tool's sentence as an error.
    EXPECT_FALSE(turn(AgentKind::claude, false).ok);
    EXPECT_EQ(pane(AgentKind::claude).last().text, claudeSaid);
    EXPECT_EQ(pane(AgentKind::claude).last().kind, MsgKind::error);

    // The codex tool reports this failure twice, as an error event and as turn.failed with the
    // same message.
    const QString codexSaid = QStringLiteral(
        "Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.");
    cliPane(AgentKind::codex, Backend::codex);
    // The lines come in order: thread start, turn start, the error, then turn.failed, followed by
    // exit code 1.
    fake.push(
        {.tool = "codex",
         .stdoutLines = {FakeCli::codexThreadStarted("T-long"), R"({"type":"turn.started"})",
                         FakeCli::codexError(codexSaid),
                         QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "turn.failed"},
                                                                     {"error", QJsonObject{{"message", codexSaid}}}})
                                               .toJson(QJsonDocument::Compact))},
         .exitCode = 1});
    EXPECT_FALSE(turn(AgentKind::codex, false).ok);
    // The pane's last message is the tool's sentence, shown as an error.
    EXPECT_EQ(pane(AgentKind::codex).last().text, codexSaid);
    EXPECT_EQ(pane(AgentKind::codex).last().kind, MsgKind::error);
}

namespace {

// An event stream framed as the standard allows and relays do: each event's JSON spread over
// several "data:" lines (its own pretty-printed lines), CRLF line ends, a comment, the "event" and
// "id" fields, and no blank line after the last event.
QByteArray spreadOverLines(const QByteArray& body) {
    // Opens with an SSE comment line and a blank line, which a reader must skip.
    QByteArray out = ": relay\r\n\r\n";
    int id = 0;
    // Only "event:" and "data: " lines are carried over; the original blank separators are
    // dropped, and each data line gets its own id and blank line after it.
    for (const QByteArray& line : body.split('\n')) {
        if (line.startsWith("event:")) {
            out += line + "\r\n";
        } else if (line.startsWith("data: ")) {
            const QJsonDocument doc = QJsonDocument::fromJson(line.mid(6));
            // JSON objects are pretty-printed so that one event spans several lines; anything
            // else, such as [DONE], stays one line.
            const QByteArray data = doc.isObject() ? doc.toJson(QJsonDocument::Indented).trimmed() : line.mid(6);
            // Each printed line becomes its own data line. Qt indents with four spaces, so "data:
            // {\"a\":1}" becomes "data: {", "data:     \"a\": 1" and "data: }"; a piece that
            // already starts with a space uses it as the separator.
            for (const QByteArray& piece : data.split('\n'))
                out += "data:" + (piece.startsWith(' ') ? piece : " " + piece) + "\r\n";
            // Ids count up from 1 over the data events.
            out += "id: " + QByteArray::number(++id) + "\r\n\r\n";
        }
    }
    // Drops the final CRLF, so the last event ends without its blank line.
    out.chop(2);
    return out;
}

// A non-streamed chat.completion, as a relay returns it when it ignores streaming. total_tokens is
// prompt plus completion, and the rows expect that sum to be recorded, e.g. 20 + 30 = 50.
QByteArray wholeChatAnswer(const QString& content, const QString& finish, int prompt, int completion) {
    return QJsonDocument(QJsonObject{{"id", "chatcmpl-9x"},
                                     {"object", "chat.completion"},
                                     {"created", 1766000000},
                                     {"model", "deepseek-chat"},
                                     {"choices", QJsonArray{QJsonObject{{"index", 0},
                                                                        {"message", QJsonObject{{"role", "assistant"},
                                                                                                {"content", content}}},
                                                                        {"logprobs", QJsonValue()},
                                                                        {"finish_reason", finish}}}},
                                     {"usage", QJsonObject{{"prompt_tokens", prompt},
                                                           {"completion_tokens", completion},
                                                           {"total_tokens", prompt + completion}}}})
        .toJson(QJsonDocument::Compact);
}

// Anthropic error event with the given type and message, as compact JSON.
QByteArray anthropicError(const char* type, const char* message) {
    return QJsonDocument(QJsonObject{{"type", "error"}, {"error", QJsonObject{{"type", type}, {"message", message}}}})
        .toJson(QJsonDocument::Compact);
}

// Suffix for an api_error event, or an in-band error chunk, that arrives after text.
const QString kServiceErrorEn =
    QStringLiteral("\n\n⚠️ The service had an error midway through the answer, so it is incomplete.");
const QString kServiceErrorZh =
    QStringLiteral("\n\n⚠️ 服务在回答途中出错，回答没有完成，内容不完整。");
// Suffix for a rate_limit_error event after text.
const QString kRateLimitedZh =
    QStringLiteral("\n\n⚠️ 服务在回答途中限流，回答没有完成，内容不完整。");
// Suffix for stop and finish reasons the rows call undocumented, such as tool_use and tool_calls.
const QString kStoppedEn =
    QStringLiteral("\n\n⚠️ The service stopped the answer before it was finished, so it is incomplete.");
const QString kStoppedZh = QStringLiteral("\n\n⚠️ 服务在回答完成前停止了它，内容不完整。");

} // namespace

// How the answer streams arrive: an error after text, events over several lines, a relay that
// does not stream, and ends the protocols do not document, each read as what it is.
TEST_F(ServiceAnswers, StreamsReadAsTheWireFormatDefines) {
    // index.html is complete; app.js is opened and then cut.
    const QString pageThenCut = QStringLiteral(
        "Here it is.\n<<<FILE: index.html>>>\n<h1>hi</h1>\n<<<END FILE>>>\n<<<FILE: app.js>>>\nlet a = ");
    // Two complete blocks, so both files are written.
    const QString twoFiles = QStringLiteral(
        "两个文件。\n<<<FILE: home.html>>>\n<h1>你好</h1>\n<<<END FILE>>>\n<<<FILE: home.css>>>\nh1{color:red}\n<<<END FILE>>>");
    // An in-band error: a normal chunk that carries an error object and finish_reason "error".
    const QByteArray openRouterError =
        R"({"id":"gen-1","object":"chat.completion.chunk","error":{"code":502,"message":"Provider returned error","metadata":{"provider_name":"X"}},"choices":[{"index":0,"delta":{"content":""},"finish_reason":"error"}]})";
    // The first data line ends inside the JSON string at "Hel", and the next data line continues
    // it with "lo". The row expects the text read as "Hello", with 3 + 2 = 5 tokens.
    const QByteArray splitInsideAString =
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\n"
        "data: lo\"}}]}\n\n" +
        sse::data(QByteArray(
            R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})")) +
        "data: [DONE]\n\n";
    // A complete, non-streamed Messages answer; 11 + 4 = 15 tokens.
    const QByteArray anthropicMessage =
        R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4-8","content":[{"type":"text","text":"Hello from a relay"}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":11,"output_tokens":4}})";

    // Rows worth tracing: api_error after a finished page keeps index.html, leaves app.js
    // unwritten and records 30 + 1 = 31 tokens. The whole chat.completion after blank keep-alive
    // lines writes both files and records 50. insufficient_system_resource gets the Chinese
    // overloaded suffix and shows "（已处理）" in place of text, since its answer is only file blocks;
    // it records 9 + 40 = 49 tokens. pieces(3) delivers the spread stream three bytes at a time.
    const QList<Row> rows = {
        // 1. An error after text: the text, the finished files and the usage stay; the failure is said.
        {"api_error after a finished page",
         Backend::claude,
         Lang::en,
         true,
         {Reply::stream(anthropicStart(pageThenCut, 30) +
                        sse::data(anthropicError("api_error", "Internal server error")))
              .holdOpen()},
         1,
         Role::claude,
         MsgKind::text,
         "Here it is.\n\n📄 Wrote 1 file(s): index.html" + kServiceErrorEn +
             "\nA file that was cut off was not written: app.js",
         true,
         31,
         true,
         {{"index.html", "<h1>hi</h1>"}},
         {"app.js"}},
        {"rate_limit_error after a plan, in Chinese",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::stream(anthropicStart(QStringLiteral("计划：\n1. 首页"), 40) +
                        sse::data(anthropicError("rate_limit_error",
                                                 "Number of request tokens has exceeded your per-minute rate limit")))
              .holdOpen()},
         1,
         Role::claude,
         MsgKind::text,
         QStringLiteral("计划：\n1. 首页") + kRateLimitedZh,
         true,
         41,
         true},
        {"an in-band error chunk after text (OpenRouter)",
         Backend::codex,
         Lang::en,
         true,
         {Reply::stream(sse::chat({QStringLiteral("Part one.\n<<<FILE: b.txt>>>\nB\n<<<END FILE>>>\n")}, 7, 3, false) +
                        sse::data(openRouterError) + "data: [DONE]\n\n")},
         1,
         Role::codex,
         MsgKind::text,
         "Part one.\n\n📄 Wrote 1 file(s): b.txt" + kServiceErrorEn,
         true,
         10,
         true,
         {{"b.txt", "B"}}},
        {"an in-band error chunk after text, in Chinese",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({QStringLiteral("一半")}, 7, 3, false) + sse::data(openRouterError))},
         1,
         Role::codex,
         MsgKind::text,
         QStringLiteral("一半") + kServiceErrorZh,
         true,
         10,
         true},

        // 2. One event's data over several lines, and the other framings the standard allows.
        {"events over several data lines, CRLF",
         Backend::claude,
         Lang::zh,
         false,
         {Reply::stream(spreadOverLines(sse::anthropic({QStringLiteral("你"), QStringLiteral("好")}, 12, 7)))},
         1,
         Role::claude,
         MsgKind::text,
         QStringLiteral("你好"),
         true,
         19,
         true},
        {"chunks over several data lines, in pieces of 3 bytes",
         Backend::codex,
         Lang::en,
         false,
         {Reply::stream(spreadOverLines(sse::chat({"Hi", " there"}, 9, 2, true, "stop"))).pieces(3)},
         1,
         Role::codex,
         MsgKind::text,
         "Hi there",
         true,
         11,
         true},
        {"a chunk cut inside a string",
         Backend::deepseek,
         Lang::en,
         false,
         {Reply::stream(splitInsideAString)},
         1,
         Role::codex,
         MsgKind::text,
         "Hello",
         true,
         5,
         true},

        // 3. A relay that ignores "stream": true and sends the whole answer.
        {"a whole chat.completion after keep-alive lines",
         Backend::deepseek,
         Lang::zh,
         true,
         {Reply::streamHead(200, "application/json")
              .write("\n\n")
              .write("\n\n")
              .write(wholeChatAnswer(twoFiles, "stop", 20, 30))},
         1,
         Role::codex,
         MsgKind::text,
         QStringLiteral("两个文件。\n\n📄 已写入 2 个文件：home.html、home.css"),
         true,
         50,
         true,
         {{"home.html", QStringLiteral("<h1>你好</h1>")}, {"home.css", "h1{color:red}"}}},
        {"a whole chat.completion of declared length, cut by its limit",
         Backend::codex,
         Lang::en,
         false,
         {Reply::status(200, wholeChatAnswer("Half", "length", 5, 16000))},
         1,
         Role::codex,
         MsgKind::text,
         "Half" + kLimitEn,
         true,
         16005,
         true},
        {"a whole Anthropic message",
         Backend::claude,
         Lang::en,
         false,
         {Reply::status(200, anthropicMessage)},
         1,
         Role::claude,
         MsgKind::text,
         "Hello from a relay",
         true,
         15,
         true},
        {"the whole answer as one chunk",
         Backend::deepseek,
         Lang::zh,
         false,
         {Reply::stream(
             sse::data(QByteArray(
                 R"({"choices":[{"index":0,"message":{"role":"assistant","content":"一次到齐"},"finish_reason":"stop"}],"usage":{"prompt_tokens":4,"completion_tokens":3}})")) +
             "data: [DONE]\n\n")},
         1,
         Role::codex,
         MsgKind::text,
         QStringLiteral("一次到齐"),
         true,
         7,
         true},

        // 4. Ends the protocols do not document are cut-offs, and no block is left raw.
        {"insufficient_system_resource after a file and a half",
         Backend::deepseek,
         Lang::zh,
         true,
         {Reply::stream(
             sse::chat({QStringLiteral("<<<FILE: style.css>>>\nbody{}\n<<<END FILE>>>\n<<<FILE: index.html>>>\n<h1>")},
                       9, 40, true, "insufficient_system_resource"))},
         1,
         Role::codex,
         MsgKind::text,
         QStringLiteral("（已处理）\n\n📄 已写入 1 个文件：style.css") + kOverloadedZh +
             QStringLiteral("\n被截断的文件没有写入：index.html"),
         true,
         49,
         true,
         {{"style.css", "body{}"}},
         {"index.html"}},
        {"an Anthropic stop reason it does not document",
         Backend::claude,
         Lang::en,
         false,
         {Reply::stream(sse::anthropic({"Let me check"}, 5, 3, true, "tool_use"))},
         1,
         Role::claude,
         MsgKind::text,
         "Let me check" + kStoppedEn,
         true,
         8,
         true},
        {"a finish reason it does not document",
         Backend::codex,
         Lang::zh,
         false,
         {Reply::stream(sse::chat({QStringLiteral("好的")}, 5, 3, true, "tool_calls"))},
         1,
         Role::codex,
         MsgKind::text,
         QStringLiteral("好的") + kStoppedZh,
         true,
         8,
         true},
        {"overloaded_error inside a block",
         Backend::claude,
         Lang::en,
         true,
         {Reply::stream(anthropicStart(kCutInsideABlock, 5) + sse::data(kOverloadedEvent)).holdOpen()},
         1,
         Role::claude,
         MsgKind::text,
         "Made the page.\n\n📄 Wrote 1 file(s): index.html" + kOverloadedEn +
             "\nA file that was cut off was not written: src/app.js",
         true,
         6,
         true,
         {{"index.html", "<h1>hi</h1>"}},
         {"src/app.js"}},
    };
    // Each row goes through the same checks as the answers test.
    for (const Row& r : rows)
        play(r);
}

// What a failed request is told as: a 403 by its cause, the waits a service names (honoured when
// a turn can wait them, else told with their length), and the service's sentence wherever its
// error body nests it, never the body's JSON or markup. The retry waits run on an injected clock.
TEST_F(ServiceAnswers, ErrorsToldAsTheyAre) {
    // Same injected clock as the retry-after test, so every named wait shows up as a request
    // offset.
    const QDateTime start(QDate(2026, 12, 16), QTime(23, 0, 0), Qt::UTC);
    QDateTime now = start;
    useClock(now);
    QList<qint64> sentAt;
    // Offset of `now` from the start when each request arrives.
    QObject::connect(&server, &LoopbackServer::requestReceived, &server, [&](int) { sentAt << start.msecsTo(now); });

    // A 403 body for an unsupported region; its rows expect the region explanation, not the key
    // one.
    const QByteArray region =
        R"({"error":{"code":"unsupported_country_region_territory","message":"Country, region, or territory not supported","param":null,"type":"request_forbidden"}})";
    // A browser-check HTML page sent with 403; the pane shows its title and says the key is not
    // the problem.
    const QByteArray challenge =
        "<!DOCTYPE html><html lang=\"en-US\"><head><title>Just a moment...</title><meta http-equiv=\"refresh\" content=\"390\">"
        "</head><body><div id=\"challenge-running\">Checking if the site connection is secure</div>"
        "<script src=\"/cdn-cgi/challenge-platform/h/g/orchestrate/chl_page/v1\"></script></body></html>";
    // Anthropic permission_error; with 403 it is told as a key problem.
    const QByteArray permission =
        R"({"type":"error","error":{"type":"permission_error","message":"Your API key does not have permission to use the specified resource."}})";
    // A per-minute limit that names no wait in its text; with retry-after-ms 5000 the retry goes
    // at 5000 ms.
    const QByteArray perMinute =
        R"({"error":{"message":"Rate limit reached for gpt-4o in organization org-abc on requests per min (RPM): Limit 3, Used 3, Requested 1.","type":"requests","param":null,"code":"rate_limit_exceeded"}})";
    const QString perMinuteWords = QStringLiteral(
        "Rate limit reached for gpt-4o in organization org-abc on requests per min (RPM): Limit 3, Used 3, Requested 1.");
    // A message that names its wait in seconds; 86400 seconds is told as about 24 hours, too long
    // to wait. The pane quotes at most the message's first 300 characters, as the row's left(300)
    // shows.
    const QString azureWords = QStringLiteral(
        "Requests to the ChatCompletions_Create Operation under Azure OpenAI API version 2024-02-01 have exceeded call rate "
        "limit of your current OpenAI S0 pricing tier. Please retry after 86400 seconds. Please go here: "
        "https://aka.ms/oai/quotaincrease if you would like to further increase the default rate limit.");
    // Here the code is the string "429", and the body is indented JSON.
    const QByteArray azure =
        QJsonDocument(QJsonObject{{"error", QJsonObject{{"code", "429"}, {"message", azureWords}}}}).toJson();
    // A per-day limit with no time to wait, told as a used-up daily limit and not retried.
    const QString perDayWords = QStringLiteral(
        "Rate limit reached for gpt-4o in organization org-abc on requests per day (RPD): Limit 200, Used 200, Requested 1. "
        "Visit https://platform.openai.com/account/rate-limits to learn more.");
    const QByteArray perDay =
        QJsonDocument(
            QJsonObject{{"error",
                         QJsonObject{{"message", perDayWords}, {"type", "requests"}, {"code", "rate_limit_exceeded"}}}})
            .toJson();
    // "try again in 20s" in the message: the retry goes at 20000 ms.
    const QByteArray tryAgainIn =
        R"({"error":{"message":"Rate limit reached for gpt-4o in organization org-abc on tokens per min (TPM): Limit 30000, Used 29000, Requested 2000. Please try again in 20s.","type":"tokens","param":null,"code":"rate_limit_exceeded"}})";
    // The message is itself a JSON error body; the pane shows only the inner message.
    const QByteArray jsonInJson =
        R"({"error":{"message":"{\"error\":{\"message\":\"The model `gpt-9` does not exist or you do not have access to it.\",\"type\":\"invalid_request_error\",\"code\":\"model_not_found\"}}","type":"upstream_error","code":400}})";
    // A top-level array holding one error object; the pane shows its message.
    const QByteArray arrayOfErrors =
        R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}}])";
    // A Python bytes literal of an upstream JSON body with escaped bytes; the pane shows the
    // sentence inside it, as the row gives it.
    const QByteArray byteString =
        R"({"error":{"message":"b'{\"error\":{\"message\":\"\\xe4\\xbd\\x99\\xe9\\xa2\\x9d\\xe4\\xb8\\x8d\\xe8\\xb6\\xb3\",\"type\":\"unknown_error\"}}'","type":"new_api_error"}})";
    // A Python dict repr embedded in the message, saying the context is too long; it is told as
    // the cannot-shorten overflow.
    const QByteArray pythonDict =
        R"({"error":{"message":"litellm.BadRequestError: OpenAIException - Error code: 400 - {'error': {'message': \"This model's maximum context length is 8192 tokens. However, your messages resulted in 9000 tokens.\", 'type': 'invalid_request_error', 'param': 'messages', 'code': 'context_length_exceeded'}}","type":null,"param":null,"code":"400"}})";
    const QString filterWords = QStringLiteral(
        "The response was filtered due to the prompt triggering Azure OpenAI's content management policy. Please modify your "
        "prompt and retry. To learn more about our content filtering policies please read our documentation: "
        "https://go.microsoft.com/fwlink/?linkid=2198766");
    // A content-filter body with nested innererror details; the pane gives the filter explanation
    // and the first 300 characters of the message.
    const QByteArray contentFilter =
        QJsonDocument(
            QJsonObject{
                {"error", QJsonObject{{"message", filterWords},
                                      {"type", QJsonValue()},
                                      {"param", "prompt"},
                                      {"code", "content_filter"},
                                      {"status", 400},
                                      {"innererror",
                                       QJsonObject{{"code", "ResponsibleAIPolicyViolation"},
                                                   {"content_filter_result",
                                                    QJsonObject{{"sexual", QJsonObject{{"filtered", true},
                                                                                       {"severity", "medium"}}}}}}}}}})
            .toJson();
    // An error event whose message is a whole error event; the pane shows the innermost message.
    const QByteArray eventJsonInJson =
        R"({"type":"error","error":{"type":"invalid_request_error","message":"{\"type\":\"error\",\"error\":{\"type\":\"invalid_request_error\",\"message\":\"model: claude-9 not found\"}}"}})";

    // Prefix shared by the 403 rows about the key.
    const QString keyEn = QStringLiteral(
        "Request failed (HTTP 403): The service did not accept the API key (wrong, expired or without access); check it in Settings.");
    // A successful stream used as the second reply in rows that retry: 9 + 2 = 11 tokens.
    const Reply chatOk = Reply::stream(sse::chat({"Hi"}, 9, 2, true, "stop"));
    // Pairs a Row with the request offsets it must produce.
    struct Timed {
        Row row;
        QList<qint64> sentAt; // when each request went, on the injected clock
    };
    // In "OpenAI's reset header", the requests limit is at 0 with a reset of 6m0s, while the
    // tokens limit still has 29000 left with a 2ms reset. The told wait is about 6 minutes, so the
    // reset of the used-up limit decides it. "Anthropic's reset header" names a reset two hours
    // after the start. Neither row retries, so both send only at 0.
    const QList<Timed> rows = {
        // 6. A 403 by its cause.
        {{"403: not offered in the region",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(403, region)},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 403): The service is not offered in the country or region you connect from (judged by your "
          "network); use another network, proxy or relay, then try again.\nCountry, region, or territory not supported",
          false,
          0,
          false},
         {0}},
        {{"403: not offered in the region, in Chinese",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(403, region)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral(
              "请求失败（HTTP 403）：服务不向你当前所在的国家或地区提供（按网络出口判断），请换一个网络、代理节点或中转站后再试。\n"
              "Country, region, or territory not supported"),
          false,
          0,
          false},
         {0}},
        {{"403: a browser check in front of the service",
          Backend::claude,
          Lang::zh,
          false,
          {Reply::status(403, challenge, "text/html; charset=UTF-8")},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral(
              "请求失败（HTTP 403）：请求被服务前面的一个网页拦下了（多半是防火墙或浏览器验证），并不是 API Key 的问题；"
              "请检查 Base URL、代理或网络，或换一个中转站再试。\nJust a moment..."),
          false,
          0,
          false},
         {0}},
        {{"403: a browser check, in English",
          Backend::deepseek,
          Lang::en,
          false,
          {Reply::status(403, challenge, "text/html; charset=UTF-8")},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 403): The request was stopped by a web page in front of the service (most likely a firewall "
          "or a browser check), not by the service, so the API key is not the problem; check the Base URL, the proxy or the "
          "network, or try another relay.\nJust a moment...",
          false,
          0,
          false},
         {0}},
        {{"403: the key",
          Backend::claude,
          Lang::en,
          false,
          {Reply::status(403, permission)},
          1,
          Role::system,
          MsgKind::error,
          keyEn + "\nYour API key does not have permission to use the specified resource.",
          false,
          0,
          false},
         {0}},

        // 7. Waits the service names.
        {{"retry-after-ms",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(429, perMinute).header("retry-after-ms", "5000"), chatOk},
          2,
          Role::codex,
          MsgKind::text,
          "Hi",
          true,
          11,
          true},
         {0, 5'000}},
        {{"a wait in the message",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(429, tryAgainIn), chatOk},
          2,
          Role::codex,
          MsgKind::text,
          "Hi",
          true,
          11,
          true},
         {0, 20'000}},
        {{"OpenAI's reset header of a used-up limit",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(429, perMinute)
               .header("x-ratelimit-remaining-requests", "0")
               .header("x-ratelimit-reset-requests", "6m0s")
               .header("x-ratelimit-remaining-tokens", "29000")
               .header("x-ratelimit-reset-tokens", "2ms")},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral(
              "请求失败（HTTP 429）：服务要求等待约 6 分钟后再发请求，超出了一次对话能等的时间，所以没有自动重试。\n") +
              perMinuteWords,
          false,
          0,
          false},
         {0}},
        {{"Anthropic's reset header",
          Backend::claude,
          Lang::en,
          false,
          {Reply::status(429, kRateLimited)
               .header("anthropic-ratelimit-tokens-remaining", "0")
               .header("anthropic-ratelimit-tokens-reset", "2026-12-17T01:00:00Z")},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 429): The service asks to wait about 2 hours before the next request, longer than a turn can "
          "wait, so it was not retried.\nNumber of request tokens has exceeded your per-minute rate limit",
          false,
          0,
          false},
         {0}},
        {{"a day in the message",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(429, azure)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral(
              "请求失败（HTTP 429）：服务要求等待约 24 小时后再发请求，超出了一次对话能等的时间，所以没有自动重试。\n") +
              azureWords.left(300),
          false,
          0,
          false},
         {0}},
        {{"a daily limit without a time",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(429, perDay)},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 429): The service's daily limit is used up, so Tessarvelon does not retry; try again "
          "tomorrow, or use another key or relay.\n" +
              perDayWords,
          false,
          0,
          false},
         {0}},
        {{"a daily limit, in Chinese",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(429, perDay)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral(
              "请求失败（HTTP 429）：已用完服务的每日额度，Tessarvelon 不再自动重试；请明天再试，或换一个 Key 或中转站。\n") +
              perDayWords,
          false,
          0,
          false},
         {0}},

        // 8. The sentence wherever it nests, and every sentence in both languages.
        {{"JSON in a JSON string",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(400, jsonInJson)},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 400): The model `gpt-9` does not exist or you do not have access to it.",
          false,
          0,
          false},
         {0}},
        {{"an upstream's body in OpenRouter's metadata",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(
              400,
              R"({"error":{"message":"Provider returned error","code":400,"metadata":{"raw":"{\"error\":{\"message\":\"max_tokens is too large: 16000. This model supports at most 8192 completion tokens.\"}}","provider_name":"OpenAI"}},"user_id":"u-1"})")},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 400): max_tokens is too large: 16000. This model supports at most 8192 completion tokens.",
          false,
          0,
          false},
         {0}},
        {{"an array of errors",
          Backend::deepseek,
          Lang::zh,
          false,
          {Reply::status(400, arrayOfErrors)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral("请求失败（HTTP 400）：API key not valid. Please pass a valid API key."),
          false,
          0,
          false},
         {0}},
        {{"a Python byte string of the upstream's body",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(400, byteString)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral("请求失败（HTTP 400）：余额不足"),
          false,
          0,
          false},
         {0}},
        {{"a Python dict in a relay's words, saying the context is too long",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(400, pythonDict)},
          1,
          Role::system,
          MsgKind::error,
          kCannotShortenEn,
          false,
          0,
          false},
         {0}},
        {{"Azure's content_filter, in Chinese",
          Backend::codex,
          Lang::zh,
          false,
          {Reply::status(400, contentFilter)},
          1,
          Role::system,
          MsgKind::error,
          QStringLiteral("请求失败（HTTP 400）：服务的内容过滤拦下了这个请求，请换一种说法再试。\n") +
              filterWords.left(300),
          false,
          0,
          false},
         {0}},
        {{"Azure's content_filter",
          Backend::codex,
          Lang::en,
          false,
          {Reply::status(400, contentFilter)},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 400): The service's content filter blocked this request; put it another way and try again.\n" +
              filterWords.left(300),
          false,
          0,
          false},
         {0}},
        {{"JSON without a sentence",
          Backend::claude,
          Lang::en,
          false,
          {Reply::status(400, R"({"id":"e-1","object":"error"})")},
          1,
          Role::system,
          MsgKind::error,
          "Request failed (HTTP 400)",
          false,
          0,
          false},
         {0}},
        {{"an error event whose message is JSON",
          Backend::claude,
          Lang::en,
          false,
          {Reply::stream(sse::data(eventJsonInJson))},
          1,
          Role::system,
          MsgKind::error,
          "model: claude-9 not found",
          false,
          0,
          false},
         {0}},
    };
    // Each row restarts the clock and the offsets.
    for (const Timed& t : rows) {
        now = start;
        sentAt.clear();
        play(t.row);
        // The offsets must match the row's list exactly; the row name labels a mismatch.
        EXPECT_EQ(sentAt, t.sentAt) << t.row.name;
    }
    probe().setEngine(LLMEngine([](int) { return 1ms; })); // its clock lives in this test only
}

// After the service says a request was too long, each next one is smaller than the one that was,
// the project's files included, until one fits; when nothing is left to cut, the pane says so.
TEST_F(ServiceAnswers, AfterAnOverflowEachRequestIsSmallerUntilOneFits) {
    // The codex lane over API; every turn below writes files.
    apiPane(AgentKind::codex, Backend::codex);
    // A project whose files fill most of a request, sent to a service whose window is much
    // smaller than the model's is known to be (a relay's deployment).
    for (int f = 0; f < 20; ++f)
        ASSERT_TRUE(writeFile(projectFile(QStringLiteral("part%1.html").arg(f)),
                              QByteArray("<section>\n") + QByteArray("  <p>A line of the page.</p>\n").repeated(40) +
                                  "</section>\n"));
    // Context-length body returned for any request over the limit.
    const QByteArray tooLong = kOpenAITooLong;
    // The answer for a request that fits; it writes notes.txt.
    const Reply fits =
        Reply::stream(sse::chat({QStringLiteral("<<<FILE: notes.txt>>>\nok\n<<<END FILE>>>")}, 9, 2, true, "stop"));
    qsizetype limit = 0; // requests of more bytes do not fit
    // Each reply is chosen by request size alone, so `limit` is the only control over what fits.
    server.setFallback(
        [&](const RecordedRequest& r) { return r.body.size() > limit ? Reply::status(400, tooLong) : fits; });

    // Each part file is 10 + 40 × 29 + 11 = 1181 bytes, about 23,600 for all 20, so the first
    // request is far over 3000 and has to shrink over several turns.
    limit = 3'000;
    int overflows = 0;
    // Each failed turn shows kTooLongEn; the loop ends at the first success or after 8 overflows.
    while (overflows < 8 && !turn(AgentKind::codex, true).ok) {
        EXPECT_EQ(pane(AgentKind::codex).last().text, kTooLongEn);
        ++overflows;
    }
    // At least two overflows: the request shrinks in steps, not in one cut.
    EXPECT_GE(overflows, 2);
    const QList<RecordedRequest> sent = server.requests();
    // One request per turn, so an overflow is never retried within its turn.
    ASSERT_EQ(sent.size(), overflows + 1);
    // The first request carried well over 20000 bytes, mostly project files.
    EXPECT_GT(sent[0].body.size(), 20'000);
    // Each request is strictly smaller than the one before.
    for (qsizetype i = 1; i < sent.size(); ++i)
        EXPECT_LT(sent[i].body.size(), sent[i - 1].body.size()) << i;
    // The request that went through fits the limit.
    EXPECT_LE(sent.last().body.size(), limit);
    // Each carried some of the project's files.
    for (const RecordedRequest& r : sent)
        EXPECT_TRUE(r.lastUserText().contains(QStringLiteral("part"))) << r.body.size();
    // The answer to the fitting request was applied.
    EXPECT_EQ(read(QStringLiteral("notes.txt")), QStringLiteral("ok"));

    // Nothing left to cut (no earlier message goes, and no more than the least of the files):
    // the pane says so, in either language.
    limit = 0;
    probe().convo(AgentKind::codex).clear();
    // Later checks look only at the requests sent from here on.
    const qsizetype before = server.requestCount();
    int turns = 0;
    // With limit 0 nothing fits; turns keep shrinking the request until the cannot-shorten text
    // appears, within 8 turns.
    while (turns < 8 && pane(AgentKind::codex).last().text != kCannotShortenEn) {
        EXPECT_FALSE(turn(AgentKind::codex, true).ok);
        ++turns;
    }
    // The dead end is shown as an error.
    EXPECT_EQ(pane(AgentKind::codex).last().text, kCannotShortenEn);
    EXPECT_EQ(pane(AgentKind::codex).last().kind, MsgKind::error);
    // The requests of this phase still shrink strictly, one after another.
    const QList<RecordedRequest> last = server.requests().mid(before);
    for (qsizetype i = 1; i < last.size(); ++i)
        EXPECT_LT(last[i].body.size(), last[i - 1].body.size()) << i;
    // One more turn in Chinese gives the same dead end, in Chinese.
    editSettings([&](AppSettings& s) { s.language = Lang::zh; });
    EXPECT_FALSE(turn(AgentKind::codex, true).ok);
    EXPECT_EQ(pane(AgentKind::codex).last().text, kCannotShortenZh);
}
