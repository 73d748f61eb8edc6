// What a pane says for an error a model service (or a relay or gateway in front of it) answered:
// the bodies below are the forms the services and common proxies really send.

#include "ProviderError.h"

#include <gtest/gtest.h>

using namespace tv;

namespace {

const QString kTooLongZh = QStringLiteral(
    "这段对话太长了，模型装不下。Tessarvelon 已经缩短了下一次发送的内容；如果还是不行，请点「新建项目」并选择同一个文件夹，开始新的对话。");
const QString kTooLongEn = QStringLiteral(
    "This conversation is too long for the model. Tessarvelon has shortened what it sends next time; if that still "
    "fails, choose New Project and pick the same folder to start a fresh conversation.");

const QString kOpenAITooLong = QStringLiteral(
    R"({"error":{"message":"This model's maximum context length is 128000 tokens. However, your messages resulted in 131072 tokens. Please reduce the length of the messages.","type":"invalid_request_error","param":"messages","code":"context_length_exceeded"}})");
const QString kAnthropicTooLong = QStringLiteral(
    R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 208310 tokens > 200000 maximum"},"request_id":"req_011CVQe1dLrGNMJyE1ghG1av"})");
const QString kDeepSeekTooLong = QStringLiteral(
    R"({"error":{"message":"This model's maximum context length is 131072 tokens. However, you requested 131134 tokens (122942 in the messages, 8192 in the completion). Please reduce the length of the messages or completion.","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})");
const QString kAnthropicTooLarge =
    QStringLiteral(R"({"error":{"type":"request_too_large","message":"Request exceeds the maximum size"}})");

QString nginxPage(const QString& title, const QString& server) {
    return QStringLiteral("<html>\r\n<head><title>%1</title></head>\r\n<body>\r\n<center><h1>%1</h1></center>\r\n"
                          "<hr><center>%2</center>\r\n</body>\r\n</html>\r\n")
        .arg(title, server);
}

} // namespace

TEST(ProviderErrorDisplay, TooLongForTheModel) {
    struct Row {
        const char* name;
        ProviderError error;
        bool tooLong;
    };
    const Row rows[] = {
        {"OpenAI context_length_exceeded", ProviderError::http(400, kOpenAITooLong), true},
        {"Anthropic prompt is too long", ProviderError::http(400, kAnthropicTooLong), true},
        {"DeepSeek maximum context length", ProviderError::http(400, kDeepSeekTooLong), true},
        {"413 request_too_large", ProviderError::http(413, kAnthropicTooLarge), true},
        {"413 from nginx", ProviderError::http(413, nginxPage("413 Request Entity Too Large", "nginx")), true},
        {"a relay's 200 with the OpenAI body", ProviderError::http(200, kOpenAITooLong), true},
        {"an error event in the stream", ProviderError::other("prompt is too long: 208310 tokens > 200000 maximum"),
         true},
        {"another 400",
         ProviderError::http(400,
                             R"({"error":{"type":"invalid_request_error","message":"max_tokens: 64000 > 32000"}})"),
         false},
        {"a 503", ProviderError::transientStatus(503, "upstream connect error"), false},
        {"a network failure", ProviderError::other("网络连接被反复中断，已重试 4 次仍失败，请稍后再试。"), false},
        {"a stop", ProviderError::cancelled(), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.error.isContextOverflow(), r.tooLong);
        if (r.tooLong) {
            EXPECT_EQ(r.error.displayText(Lang::zh), kTooLongZh);
            EXPECT_EQ(r.error.displayText(Lang::en), kTooLongEn);
        }
    }
}

TEST(ProviderErrorDisplay, StatusesInPlainWords) {
    const QString quota = QStringLiteral(
        R"({"error":{"message":"You exceeded your current quota, please check your plan and billing details.","type":"insufficient_quota","param":null,"code":"insufficient_quota"}})");
    const QString balance = QStringLiteral(
        R"({"error":{"message":"Insufficient Balance","type":"unknown_error","param":null,"code":"invalid_request_error"}})");
    const QString badKey =
        QStringLiteral(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
    const QString longMessage(400, QLatin1Char('m'));
    struct Row {
        const char* name;
        ProviderError error;
        QString zh;
        QString en;
    };
    const Row rows[] = {
        {"nginx 502 page: the title, never markup", ProviderError::http(502, nginxPage("502 Bad Gateway", "nginx")),
         "请求失败（HTTP 502）：服务或中转站暂时不可用，请稍后再试。\n502 Bad Gateway",
         "Request failed (HTTP 502): The service or the relay in front of it is unavailable right now; try again later.\n502 Bad Gateway"},
        {"openresty 504 page", ProviderError::http(504, nginxPage("504 Gateway Time-out", "openresty")),
         "请求失败（HTTP 504）：服务或中转站暂时不可用，请稍后再试。\n504 Gateway Time-out",
         "Request failed (HTTP 504): The service or the relay in front of it is unavailable right now; try again later.\n504 Gateway Time-out"},
        {"a page without a title is dropped", ProviderError::http(500, "<html><body><h1>Oops</h1></body></html>"),
         "请求失败（HTTP 500）：服务内部出错，请稍后再试。",
         "Request failed (HTTP 500): The service had an internal error; try again later."},
        {"401: the key, then the service's message", ProviderError::http(401, badKey),
         "请求失败（HTTP 401）：服务没有接受这个 API Key（填错、过期或没有权限），请在设置里检查。\ninvalid x-api-key",
         "Request failed (HTTP 401): The service did not accept the API key (wrong, expired or without access); check it in Settings.\ninvalid x-api-key"},
        {"404 without a body", ProviderError::http(404, ""),
         "请求失败（HTTP 404）：找不到所选的模型或接口地址，请在设置里检查模型和 Base URL。",
         "Request failed (HTTP 404): The model or the address was not found; check the model and the Base URL in Settings."},
        {"429 without credit", ProviderError::http(429, quota),
         "请求失败（HTTP 429）：账户余额或额度不足，请到服务商或中转站充值后再试。\nYou exceeded your current quota, please check your plan and billing details.",
         "Request failed (HTTP 429): The account has no balance or quota left; top it up with the service or relay, then try again.\nYou exceeded your current quota, please check your plan and billing details."},
        {"DeepSeek 402", ProviderError::http(402, balance),
         "请求失败（HTTP 402）：账户余额或额度不足，请到服务商或中转站充值后再试。\nInsufficient Balance",
         "Request failed (HTTP 402): The account has no balance or quota left; top it up with the service or relay, then try again.\nInsufficient Balance"},
        {"a relay's 200 without balance", ProviderError::http(200, balance),
         "请求失败（HTTP 200）：账户余额或额度不足，请到服务商或中转站充值后再试。\nInsufficient Balance",
         "Request failed (HTTP 200): The account has no balance or quota left; top it up with the service or relay, then try again.\nInsufficient Balance"},
        {"an uncommon status: the message alone, cut at 300",
         ProviderError::http(400, R"({"error":{"message":")" + longMessage + R"("}})"),
         "请求失败（HTTP 400）：" + longMessage.left(300), "Request failed (HTTP 400): " + longMessage.left(300)},
        {"a JSON body's detail is its message", ProviderError::http(422, R"({"detail":"bad"})"),
         "请求失败（HTTP 422）：bad", "Request failed (HTTP 422): bad"},
        {"a JSON body without a sentence is never quoted raw", ProviderError::http(422, R"({"id":7,"ok":false})"),
         "请求失败（HTTP 422）", "Request failed (HTTP 422)"},
        {"plain text is quoted", ProviderError::http(400, "  upstream said no \n"),
         "请求失败（HTTP 400）：upstream said no", "Request failed (HTTP 400): upstream said no"},
        // The sentence wherever a service or relay nests it; never the JSON or markup around it.
        {"a validation error's list",
         ProviderError::http(
             422, R"({"detail":[{"loc":["body","messages"],"msg":"field required","type":"value_error.missing"}]})"),
         "请求失败（HTTP 422）：field required", "Request failed (HTTP 422): field required"},
        {"a list of errors", ProviderError::http(400, R"({"errors":[{"code":"E1","message":"model is required"}]})"),
         "请求失败（HTTP 400）：model is required", "Request failed (HTTP 400): model is required"},
        {"a Python dict with None and True",
         ProviderError::http(400,
                             R"(Error code: 400 - {'error': {'message': 'bad model', 'param': None, 'retry': True}})"),
         "请求失败（HTTP 400）：bad model", "Request failed (HTTP 400): bad model"},
        {"a double-quoted byte string", ProviderError::http(400, R"(b"{"error": {"message": "upstream refused"}}")"),
         "请求失败（HTTP 400）：upstream refused", "Request failed (HTTP 400): upstream refused"},
        {"JSON cut at the read limit",
         ProviderError::http(
             400,
             R"({"error":{"message":"the prompt is not valid UTF-8","type":"invalid_request_error","param":"messages","deta)"),
         "请求失败（HTTP 400）：the prompt is not valid UTF-8",
         "Request failed (HTTP 400): the prompt is not valid UTF-8"},
        {"words in brackets are words", ProviderError::http(400, "[error] upstream refused the model"),
         "请求失败（HTTP 400）：[error] upstream refused the model",
         "Request failed (HTTP 400): [error] upstream refused the model"},
        {"a page inside a JSON message",
         ProviderError::http(400,
                             R"({"error":{"message":"<html><body>oops</body></html>","code":"bad_gateway_page"}})"),
         "请求失败（HTTP 400）：bad_gateway_page", "Request failed (HTTP 400): bad_gateway_page"},
        {"kinds without a status read as before", ProviderError::other("无响应"), "无响应", "无响应"},
        {"a missing key in the interface's language", ProviderError::missingKey(Backend::deepseek),
         "请先在设置里填写 DeepSeek 的 API Key。", "Enter the DeepSeek API key in Settings first."},
        {"a stream's temporary error in the interface's language", ProviderError::transient("Overloaded"),
         "网络连接被中断：Overloaded", "The network connection was interrupted: Overloaded"},
        {"an empty answer in the interface's language", ProviderError::empty(), "模型返回为空",
         "The model returned nothing"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.error.displayText(Lang::zh), r.zh);
        EXPECT_EQ(r.error.displayText(Lang::en), r.en);
        EXPECT_FALSE(r.error.displayText(Lang::en).contains(QLatin1Char('<')));
    }
    EXPECT_TRUE(ProviderError::http(429, quota).saysNoCredit());
    EXPECT_TRUE(ProviderError::http(200, balance).saysNoCredit());
    EXPECT_FALSE(
        ProviderError::http(429, R"({"error":{"type":"rate_limit_error","message":"slow down"}})").saysNoCredit());
}
