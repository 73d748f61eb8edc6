/*
 * Streams one chat call to the Messages endpoint and turns its payloads into text deltas, a stop
 * reason and token usage. AnthropicStream starts the HTTP request in its constructor, taking path
 * and key header from the backend's table row and the body from requestBody. onPayload handles
 * each streamed payload, and onWholeAnswer handles a complete answer that was not streamed. Both
 * leave the token counts and the stop reason in members rather than emitting them. onComplete
 * turns those members into a stop event and then a usage event.
 */
#include "AnthropicClient.h"

#include "BackendInfo.h"
#include "HttpEventStream.h"
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

namespace {

// Empty when readJson rejects the value, so a missing or non-integer count leaves the earlier
// number in place.
std::optional<qint64> integerOf(const QJsonValue& v) {
    qint64 n = 0;
    if (!readJson(v, n))
        return std::nullopt;
    return n;
}

class AnthropicStream final : public HttpEventStream {
public:
    AnthropicStream(const ResolvedRequest& request, Backend kind) {
        const BackendInfo& info = backendInfo(kind);
        // The key header's value is the row's prefix followed by the key's UTF-8 bytes.
        start(request, info.chatPath,
              {{"Content-Type", "application/json"},
               {info.keyHeader, info.keyPrefix + request.apiKey.toUtf8()},
               {"anthropic-version", AnthropicClient::kVersion}},
              AnthropicClient::requestBody(request));
    }

private:
    // Payloads that are not JSON objects or have no string type are skipped with `more`, as are
    // types not handled below, so reading goes on.
    Next onPayload(const QString& payload) override {
        const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8());
        if (!doc.isObject())
            return Next::more;
        const QJsonObject o = doc.object();
        const QJsonValue type = o.value(QStringLiteral("type"));
        if (!type.isString())
            return Next::more;
        const QString t = type.toString();
        if (t == QLatin1String("message_start")) {
            // message_start carries the first usage numbers; its output count is later replaced by
            // message_delta.
            const QJsonValue usage = o.value(QStringLiteral("message")).toObject().value(QStringLiteral("usage"));
            if (o.value(QStringLiteral("message")).isObject() && usage.isObject()) {
                if (auto n = integerOf(usage.toObject().value(QStringLiteral("input_tokens"))))
                    m_input = *n;
                if (auto n = integerOf(usage.toObject().value(QStringLiteral("output_tokens"))))
                    m_output = *n;
            }
        } else if (t == QLatin1String("content_block_delta")) {
            const QJsonValue delta = o.value(QStringLiteral("delta"));
            if (delta.isObject()) {
                const QJsonObject d = delta.toObject();
                // Only text_delta blocks become text; any other delta type is ignored.
                if (d.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text_delta")) &&
                    d.value(QStringLiteral("text")).isString())
                    emitEvent(StreamEvent::delta(d.value(QStringLiteral("text")).toString()));
            }
        } else if (t == QLatin1String("message_delta")) {
            const QJsonValue usage = o.value(QStringLiteral("usage"));
            // Replaces rather than adds: an output count of 1 at message_start and 87 at
            // message_delta leaves 87.
            if (usage.isObject())
                if (auto n = integerOf(usage.toObject().value(QStringLiteral("output_tokens"))))
                    m_output = *n;
            const QJsonValue reason = o.value(QStringLiteral("delta")).toObject().value(QStringLiteral("stop_reason"));
            if (reason.isString()) {
                // This is the only place m_stopSeen is set, and it feeds sawFinalEvent.
                m_stopSeen = true;
                m_stop = stopReasonOf(reason.toString());
            }
        } else if (t == QLatin1String("error")) {
            const QJsonValue error = o.value(QStringLiteral("error"));
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            // The fixed fallback text is used when the error has no string message or humanWords
            // returns nothing.
            const QString words =
                error.isObject() && message.isString() ? ProviderError::humanWords(message.toString()) : QString();
            const QString text = words.isEmpty() ? QStringLiteral("Anthropic 流式错误") : words;
            const QJsonValue kind = error.toObject().value(QStringLiteral("type"));
            // Mid-answer, what was shown stays, as an answer that did not finish.
            failOrCut(isTemporary(kind) ? ProviderError::transient(text) : ProviderError::other(text),
                      cutReasonOf(kind));
        } else if (t == QLatin1String("message_stop")) {
            // `stop` ends the reading at message_stop.
            return Next::stop;
        }
        return Next::more;
    }

    // The error kinds the provider documents as temporary: worth another attempt.
    static bool isTemporary(const QJsonValue& type) {
        // Built once; the three kinds are the ones treated as transient.
        static const QStringList kinds{QStringLiteral("overloaded_error"), QStringLiteral("rate_limit_error"),
                                       QStringLiteral("api_error")};
        return type.isString() && kinds.contains(type.toString());
    }

    // Any other kind, e.g. "invalid_request_error", is reported as serviceError.
    static StopReason cutReasonOf(const QJsonValue& type) {
        if (type == QJsonValue(QStringLiteral("overloaded_error")))
            return StopReason::overloaded;
        if (type == QJsonValue(QStringLiteral("rate_limit_error")))
            return StopReason::rateLimited;
        return StopReason::serviceError;
    }

    // Only the documented ends of a whole answer leave it whole; every other reason leaves it
    // short. A pause belongs to server tools, which are never sent, so the answer may lack its
    // rest; so does a tool call, and a reason the service added later.
    static StopReason stopReasonOf(const QString& reason) {
        // e.g. "tool_use" or an unknown reason falls to serviceStopped, so the answer counts as
        // short.
        if (reason == QLatin1String("end_turn") || reason == QLatin1String("stop_sequence"))
            return StopReason::none;
        if (reason == QLatin1String("max_tokens"))
            return StopReason::outputLimit;
        if (reason == QLatin1String("refusal"))
            return StopReason::refusal;
        if (reason == QLatin1String("model_context_window_exceeded"))
            return StopReason::contextWindow;
        if (reason == QLatin1String("pause_turn"))
            return StopReason::paused;
        return StopReason::serviceStopped;
    }

    // A whole Messages answer ({"type":"message","content":[{"type":"text","text":…}],…}).
    bool onWholeAnswer(const QJsonObject& answer) override {
        const QJsonValue content = answer.value(QStringLiteral("content"));
        // Returns false unless this is a message object with a content array.
        if (answer.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("message")) || !content.isArray())
            return false;
        // Text blocks are emitted in order, one delta each; blocks of other types are skipped.
        for (const QJsonValue& block : content.toArray()) {
            const QJsonObject b = block.toObject();
            if (b.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text")) &&
                b.value(QStringLiteral("text")).isString())
                emitEvent(StreamEvent::delta(b.value(QStringLiteral("text")).toString()));
        }
        const QJsonObject usage = answer.value(QStringLiteral("usage")).toObject();
        if (auto n = integerOf(usage.value(QStringLiteral("input_tokens"))))
            m_input = *n;
        if (auto n = integerOf(usage.value(QStringLiteral("output_tokens"))))
            m_output = *n;
        // Sets the stop reason but not m_stopSeen, which only a streamed message_delta sets.
        const QJsonValue reason = answer.value(QStringLiteral("stop_reason"));
        if (reason.isString())
            m_stop = stopReasonOf(reason.toString());
        return true;
    }

    bool sawFinalEvent() const override { return m_stopSeen; }

    void onComplete() override {
        // A whole answer (stop none) gives no stop event, and usage is sent only when either count
        // is above zero.
        if (m_stop != StopReason::none)
            emitEvent(StreamEvent::stop(m_stop));
        if (m_input > 0 || m_output > 0)
            emitEvent(StreamEvent::usage(m_input, m_output));
    }

    qint64 m_input = 0;
    qint64 m_output = 0;
    StopReason m_stop = StopReason::none;
    bool m_stopSeen = false; // message_delta named its stop reason
};

} // namespace

// The body always asks for streaming; messages keep their order through toJson, and the system
// prompt is added only when it is present and non-empty.
QJsonObject AnthropicClient::requestBody(const ResolvedRequest& request) {
    QJsonArray messages;
    for (const LLMMessage& m : request.messages)
        messages.append(toJson(m));
    QJsonObject body{
        {QStringLiteral("model"), request.model},
        {QStringLiteral("max_tokens"), request.maxTokens},
        {QStringLiteral("stream"), true},
        {QStringLiteral("messages"), messages},
    };
    if (request.hasSystemPrompt())
        body.insert(QStringLiteral("system"), *request.systemPrompt);
    return body;
}

std::unique_ptr<ProviderStream> AnthropicClient::stream(const ResolvedRequest& request) const {
    // m_kind selects the backendInfo row that supplies the path and key header.
    return std::make_unique<AnthropicStream>(request, m_kind);
}

} // namespace tv
