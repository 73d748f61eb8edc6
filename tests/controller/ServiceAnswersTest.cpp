// What the model services answer, as the pane shows it: rate limits, quotas, overloads, error
// events, cut-off answers and refusals in each protocol, the requests each one costs, and the
// waits a "retry-after" asks for. The answers follow the providers' API references: Anthropic
// Messages events and error bodies, chat-completions chunks and OpenAI / DeepSeek error bodies.

#include "LLMEngine.h"
#include "TurnFixture.h"

#include <QJsonArray>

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

QString httpText(int status, const QByteArray& body) {
    return QStringLiteral("请求失败（HTTP %1）：").arg(status) + QString::fromUtf8(body).left(300);
}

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
         Role::system, MsgKind::error, httpText(429, kRateLimited), false, 0, false},
        {"529, then the answer", Backend::claude, Lang::zh, false,
         {Reply::status(529, kOverloaded), Reply::stream(sse::anthropic({"好"}, 3, 1))}, 2, Role::claude, MsgKind::text, "好",
         true, 4, true},
        {"no credit is not retried", Backend::codex, Lang::en, false, {Reply::status(429, kNoQuota)}, 1, Role::system,
         MsgKind::error, httpText(429, kNoQuota), false, 0, false},
        {"DeepSeek 503 every time", Backend::deepseek, Lang::zh, false, QList<Reply>(5, Reply::status(503, kDeepSeekBusy)),
         5, Role::system, MsgKind::error, httpText(503, kDeepSeekBusy), false, 0, false},

        // Error events.
        {"overloaded_error before any text, then the answer", Backend::claude, Lang::en, false,
         {Reply::stream(sse::data(kOverloadedEvent)), Reply::stream(sse::anthropic({"Hi"}, 1, 1))}, 2, Role::claude,
         MsgKind::text, "Hi", true, 2, true},
        {"overloaded_error every time", Backend::claude, Lang::en, false,
         QList<Reply>(5, Reply::stream(sse::data(kOverloadedEvent))), 5, Role::system, MsgKind::error, "Overloaded", false,
         0, false},
        {"a request error event is not retried", Backend::claude, Lang::en, false,
         {Reply::stream(sse::data(kTooLongEvent))}, 1, Role::system, MsgKind::error, "prompt is too long", false, 0, false},

        // Cut-off answers.
        {"max_tokens", Backend::claude, Lang::en, false, {Reply::stream(sse::anthropic({"Part"}, 5, 16000, true, "max_tokens"))},
         1, Role::claude, MsgKind::text, "Part" + kLimitEn, true, 16005, true},
        {"finish_reason length", Backend::deepseek, Lang::zh, false,
         {Reply::stream(sse::chat({"一半"}, 5, 8192, true, "length"))}, 1, Role::codex, MsgKind::text, "一半" + kLimitZh, true,
         8197, true},
        {"max_tokens inside a file block", Backend::claude, Lang::en, true,
         {Reply::stream(sse::anthropic({kCutInsideABlock}, 5, 16000, true, "max_tokens"))}, 1, Role::claude, MsgKind::text,
         "Made the page.\n\n<<<FILE: src/app.js>>>\nconst x =\n\n📄 Wrote 1 file(s): index.html" + kLimitEn +
             "\nA file that was cut off was not written: src/app.js",
         true, 16005, true},
        {"finish_reason length inside a file block", Backend::deepseek, Lang::zh, true,
         {Reply::stream(sse::chat({kCutInsideABlock}, 5, 8192, true, "length"))}, 1, Role::codex, MsgKind::text,
         "Made the page.\n\n<<<FILE: src/app.js>>>\nconst x =\n\n📄 已写入 1 个文件：index.html" + kLimitZh +
             "\n被截断的文件没有写入：src/app.js",
         true, 8197, true},
        {"max_tokens after whole blocks", Backend::claude, Lang::en, true,
         {Reply::stream(sse::anthropic({"<<<FILE: a.txt>>>\nA\n<<<END FILE>>>\nDone"}, 1, 1, true, "max_tokens"))}, 1,
         Role::claude, MsgKind::text, "Done\n\n📄 Wrote 1 file(s): a.txt" + kLimitEn, true, 2, true},

        // Refusals.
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
    // Cut off inside a block: the file written is only the whole one.
    EXPECT_TRUE(exists(QStringLiteral("index.html")));
    EXPECT_FALSE(exists(QStringLiteral("src/app.js")));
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
    EXPECT_EQ(pane(AgentKind::claude).last().text, httpText(429, kRateLimited));
    EXPECT_EQ(start.msecsTo(now), 0); // no wait at all
    probe().setEngine(LLMEngine([](int) { return 1ms; })); // its clock lives in this test only
}
