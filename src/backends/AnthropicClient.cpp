#include "AnthropicClient.h"

#include "BackendInfo.h"
#include "HttpEventStream.h"
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

namespace {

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
        start(request, info.chatPath,
              {{"Content-Type", "application/json"},
               {info.keyHeader, info.keyPrefix + request.apiKey.toUtf8()},
               {"anthropic-version", AnthropicClient::kVersion}},
              AnthropicClient::requestBody(request));
    }

private:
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
                if (d.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("text_delta")) &&
                    d.value(QStringLiteral("text")).isString())
                    emitEvent(StreamEvent::delta(d.value(QStringLiteral("text")).toString()));
            }
        } else if (t == QLatin1String("message_delta")) {
            const QJsonValue usage = o.value(QStringLiteral("usage"));
            if (usage.isObject())
                if (auto n = integerOf(usage.toObject().value(QStringLiteral("output_tokens"))))
                    m_output = *n;
            const QJsonValue reason = o.value(QStringLiteral("delta")).toObject().value(QStringLiteral("stop_reason"));
            if (reason.isString()) {
                m_stopSeen = true;
                m_stop = stopReasonOf(reason.toString());
            }
        } else if (t == QLatin1String("error")) {
            const QJsonValue error = o.value(QStringLiteral("error"));
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            const QString text = error.isObject() && message.isString() ? message.toString()
                                                                        : QStringLiteral("Anthropic 流式错误");
            const QJsonValue kind = error.toObject().value(QStringLiteral("type"));
            // Overloaded mid-answer: what was shown stays, as an answer that did not finish.
            if (sentText() && kind == QJsonValue(QStringLiteral("overloaded_error"))) {
                endIncomplete(StopReason::overloaded);
                return Next::more;
            }
            fail(isTemporary(kind) ? ProviderError::transient(text) : ProviderError::other(text));
        } else if (t == QLatin1String("message_stop")) {
            return Next::stop;
        }
        return Next::more;
    }

    // The error kinds the provider documents as temporary: worth another attempt.
    static bool isTemporary(const QJsonValue& type) {
        static const QStringList kinds{QStringLiteral("overloaded_error"), QStringLiteral("rate_limit_error"),
                                       QStringLiteral("api_error")};
        return type.isString() && kinds.contains(type.toString());
    }

    // The stop reasons that leave an answer short. A pause belongs to server tools, which are
    // never sent, so the answer may lack its rest.
    static StopReason stopReasonOf(const QString& reason) {
        if (reason == QLatin1String("max_tokens"))
            return StopReason::outputLimit;
        if (reason == QLatin1String("refusal"))
            return StopReason::refusal;
        if (reason == QLatin1String("model_context_window_exceeded"))
            return StopReason::contextWindow;
        if (reason == QLatin1String("pause_turn"))
            return StopReason::paused;
        return StopReason::none;
    }

    bool sawFinalEvent() const override { return m_stopSeen; }

    void onComplete() override {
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
    return std::make_unique<AnthropicStream>(request, m_kind);
}

} // namespace tv
