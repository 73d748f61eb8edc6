/*
 * Builds the chat-completions request body and starts a stream that turns each event payload, or
 * one whole non-streamed answer, into delta, usage and stop events. An error object inside the
 * stream becomes a failure whose kind, taken from its type or code, decides whether it counts as
 * transient. The finish reason is held while text arrives and is reported only when the stream
 * completes, with a refusal taking its place. Only the first choice of each chunk is read.
 */
#include "OpenAICompatibleClient.h"

#include "BackendInfo.h"
#include "HttpEventStream.h"
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

namespace {

// A count that readJson cannot read as an integer is taken as 0.
qint64 countOf(const QJsonValue& v) {
    qint64 n = 0;
    return readJson(v, n) ? n : 0;
}

// One streamed call: the constructor starts the POST to the row's chat path with the row's key
// header, whose value is the row's prefix followed by the key.
class ChatCompletionsStream final : public HttpEventStream {
public:
    ChatCompletionsStream(const ResolvedRequest& request, Backend kind, const QJsonObject& body) : m_kind(kind) {
        const BackendInfo& info = backendInfo(kind);
        start(request, info.chatPath,
              {{"Content-Type", "application/json"}, {info.keyHeader, info.keyPrefix + request.apiKey.toUtf8()}}, body);
    }

private:
    Next onPayload(const QString& payload) override {
        if (payload == QLatin1String("[DONE]"))
            return Next::stop;
        const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
        // A payload that is not a JSON object is skipped instead of failing the stream.
        if (!doc.isObject())
            return Next::more;
        const QJsonObject o = doc.object();
        const QJsonValue error = o.value(QStringLiteral("error"));
        if (error.isObject()) {
            // An error in the stream (OpenRouter sends one mid-answer, with finish_reason "error").
            // Usage the same chunk carries was counted all the same.
            readUsage(o);
            const QJsonObject e = error.toObject();
            const QJsonValue message = e.value(QStringLiteral("message"));
            // When the message is absent or gives no words, the text falls back to the backend's
            // name followed by a fixed stream-error label.
            const QString words = message.isString() ? ProviderError::humanWords(message.toString()) : QString();
            const QString text = words.isEmpty() ? backendName(m_kind) + QStringLiteral(" 流式错误") : words;
            const ErrorKind kind = errorKindOf(e);
            // The kind also picks the stop reason: code 503 gives a transient failure with
            // overloaded, 429 one with rateLimited, 500 one with serviceError, and an unknown code
            // an other failure, also with serviceError.
            failOrCut(kind == ErrorKind::other ? ProviderError::other(text) : ProviderError::transient(text),
                      kind == ErrorKind::overloaded    ? StopReason::overloaded
                      : kind == ErrorKind::rateLimited ? StopReason::rateLimited
                                                       : StopReason::serviceError);
            return Next::more;
        }
        const QJsonValue choices = o.value(QStringLiteral("choices"));
        // Chunks with no or empty choices still reach readUsage, as a final usage-only chunk
        // needs.
        if (choices.isArray() && !choices.toArray().isEmpty())
            readChoice(choices.toArray().first(), QStringLiteral("delta"));
        readUsage(o);
        return Next::more;
    }

    // The first choice of a chunk ("delta") or of a whole answer ("message"; some relays send
    // the whole answer as one chunk, so a chunk's choice may carry it too).
    void readChoice(const QJsonValue& choice, const QString& field) {
        if (!choice.isObject())
            return;
        const QJsonObject first = choice.toObject();
        QJsonValue delta = first.value(field);
        if (!delta.isObject())
            delta = first.value(QStringLiteral("message"));
        if (delta.isObject()) {
            const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
            // Empty content emits no delta, so sentText stays false until real text arrives.
            if (content.isString() && !content.toString().isEmpty())
                emitEvent(StreamEvent::delta(content.toString()));
            // A refusal comes as its own text, in place of the answer.
            const QJsonValue refusal = delta.toObject().value(QStringLiteral("refusal"));
            // A refusal marks the stream so that onComplete reports a refusal whatever the finish
            // reason says.
            if (refusal.isString() && !refusal.toString().isEmpty()) {
                emitEvent(StreamEvent::delta(refusal.toString()));
                m_refused = true;
            }
        }
        const QJsonValue finish = first.value(QStringLiteral("finish_reason"));
        // A null finish_reason is not a string and is ignored; a later string overwrites an
        // earlier one.
        if (finish.isString()) {
            m_finishSeen = true;
            m_stop = stopReasonOf(finish.toString());
        }
    }

    // Only "stop" is the documented end of a whole answer; "length" and "content_filter" are the
    // documented cut-offs; every other reason leaves the answer short (DeepSeek's
    // "insufficient_system_resource", a relay's "error", a tool call that was never asked for).
    static StopReason stopReasonOf(const QString& reason) {
        if (reason == QLatin1String("stop"))
            return StopReason::none;
        if (reason == QLatin1String("length"))
            return StopReason::outputLimit;
        if (reason == QLatin1String("content_filter"))
            return StopReason::contentFilter;
        if (reason == QLatin1String("insufficient_system_resource"))
            return StopReason::overloaded;
        if (reason == QLatin1String("error"))
            return StopReason::serviceError;
        return StopReason::serviceStopped;
    }

    enum class ErrorKind { other, overloaded, rateLimited, temporary };

    // The error kinds the services document as temporary: worth another attempt before any text.
    static ErrorKind errorKindOf(const QJsonObject& error) {
        const QString type = error.value(QStringLiteral("type")).toString();
        const QJsonValue codeValue = error.value(QStringLiteral("code"));
        // A numeric code is compared as its integer text, so 503 and "503" match alike.
        const QString code = codeValue.isDouble() ? QString::number(codeValue.toInteger()) : codeValue.toString();
        // Each name is tried against both type and code, and the lists are checked in order: type
        // "server_error" with code 503 is overloaded.
        auto is = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (type == QLatin1String(n) || code == QLatin1String(n))
                    return true;
            return false;
        };
        if (is({"server_overloaded", "overloaded_error", "529", "503"}))
            return ErrorKind::overloaded;
        if (is({"rate_limit_exceeded", "rate_limit_error", "429"}))
            return ErrorKind::rateLimited;
        if (is({"server_error", "api_error", "500", "502", "504"}))
            return ErrorKind::temporary;
        return ErrorKind::other;
    }

    void readUsage(const QJsonObject& o) {
        const QJsonValue usage = o.value(QStringLiteral("usage"));
        if (usage.isObject()) {
            const qint64 input = countOf(usage.toObject().value(QStringLiteral("prompt_tokens")));
            const qint64 output = countOf(usage.toObject().value(QStringLiteral("completion_tokens")));
            // One non-zero count is enough; both zero emits nothing.
            if (input >= 1 || output >= 1)
                emitEvent(StreamEvent::usage(input, output));
        }
    }

    // A whole chat.completion ({"choices":[{"message":{"content":…},"finish_reason":…}],"usage":…}).
    bool onWholeAnswer(const QJsonObject& answer) override {
        const QJsonArray choices = answer.value(QStringLiteral("choices")).toArray();
        // Returning false says the object is not a whole answer this stream can read.
        if (choices.isEmpty() || !choices.first().toObject().value(QStringLiteral("message")).isObject())
            return false;
        readChoice(choices.first(), QStringLiteral("message"));
        readUsage(answer);
        return true;
    }

    bool sawFinalEvent() const override { return m_finishSeen; }

    void onComplete() override {
        // A plain "stop" leaves none, so a whole answer ends with no stop event at all.
        const StopReason stop = m_refused ? StopReason::refusal : m_stop;
        if (stop != StopReason::none)
            emitEvent(StreamEvent::stop(stop));
    }

    Backend m_kind;
    StopReason m_stop = StopReason::none;
    bool m_refused = false;
    bool m_finishSeen = false; // a choice named its finish reason
};

} // namespace

QJsonObject OpenAICompatibleClient::requestBody(const ResolvedRequest& request) const {
    QJsonArray messages;
    // The system prompt, when present, goes before the conversation as a system message.
    if (request.hasSystemPrompt())
        messages.append(toJson(LLMMessage{LLMRole::system, *request.systemPrompt}));
    for (const LLMMessage& m : request.messages)
        messages.append(toJson(m));
    const BackendInfo& info = backendInfo(m_kind);
    int maxTokens = request.maxTokens;
    // A row cap of 0 or less means no cap; a cap of 8192 turns a requested 32000 into 8192.
    if (info.maxAnswerTokens > 0 && maxTokens > info.maxAnswerTokens)
        maxTokens = info.maxAnswerTokens;
    // Only backends whose row sets reasoningLimitKey switch the name; the others always send
    // max_tokens.
    const QString limitKey = info.reasoningLimitKey && isReasoningModel(request.model)
                                 ? QStringLiteral("max_completion_tokens")
                                 : QStringLiteral("max_tokens");
    QJsonObject body{
        {QStringLiteral("model"), request.model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("stream"), true},
        {limitKey, maxTokens},
    };
    // Asks for a final usage chunk, which readUsage turns into a usage event.
    if (info.streamUsage)
        body.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    return body;
}

bool OpenAICompatibleClient::isReasoningModel(const QString& model) {
    const QString id = model.toLower();
    // "O3-mini" lowercases to "o3-mini" and matches; "omni" fails on its non-digit second
    // character; "gpt-5-mini" matches by prefix; "gpt-4o" matches neither.
    return (id.size() >= 2 && id[0] == u'o' && id[1] >= u'0' && id[1] <= u'9') || id.startsWith(QLatin1String("gpt-5"));
}

std::unique_ptr<ProviderStream> OpenAICompatibleClient::stream(const ResolvedRequest& request) const {
    // The constructor starts the POST, so the returned handle is already in flight.
    return std::make_unique<ChatCompletionsStream>(request, m_kind, requestBody(request));
}

} // namespace tv
