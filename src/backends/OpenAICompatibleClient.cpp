#include "OpenAICompatibleClient.h"

#include "BackendInfo.h"
#include "HttpEventStream.h"
#include "Json.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tv {

namespace {

qint64 countOf(const QJsonValue& v) {
    qint64 n = 0;
    return readJson(v, n) ? n : 0;
}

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
        if (!doc.isObject())
            return Next::more;
        const QJsonObject o = doc.object();
        const QJsonValue error = o.value(QStringLiteral("error"));
        if (error.isObject()) {
            const QJsonValue message = error.toObject().value(QStringLiteral("message"));
            fail(ProviderError::other(message.isString() ? message.toString()
                                                         : backendName(m_kind) + QStringLiteral(" 流式错误")));
            return Next::more;
        }
        const QJsonValue choices = o.value(QStringLiteral("choices"));
        if (choices.isArray() && !choices.toArray().isEmpty()) {
            const QJsonValue first = choices.toArray().first();
            const QJsonValue delta = first.toObject().value(QStringLiteral("delta"));
            const QJsonValue content = delta.toObject().value(QStringLiteral("content"));
            if (first.isObject() && delta.isObject() && content.isString() && !content.toString().isEmpty())
                emitEvent(StreamEvent::delta(content.toString()));
            // A refusal comes as its own text, in place of the answer.
            const QJsonValue refusal = delta.toObject().value(QStringLiteral("refusal"));
            if (first.isObject() && delta.isObject() && refusal.isString() && !refusal.toString().isEmpty()) {
                emitEvent(StreamEvent::delta(refusal.toString()));
                m_refused = true;
            }
            const QJsonValue finish = first.toObject().value(QStringLiteral("finish_reason"));
            if (finish.isString()) {
                m_finishSeen = true;
                if (finish == QJsonValue(QStringLiteral("length")))
                    m_stop = StopReason::outputLimit;
                else if (finish == QJsonValue(QStringLiteral("content_filter")))
                    m_stop = StopReason::contentFilter;
            }
        }
        const QJsonValue usage = o.value(QStringLiteral("usage"));
        if (usage.isObject()) {
            const qint64 input = countOf(usage.toObject().value(QStringLiteral("prompt_tokens")));
            const qint64 output = countOf(usage.toObject().value(QStringLiteral("completion_tokens")));
            if (input >= 1 || output >= 1)
                emitEvent(StreamEvent::usage(input, output));
        }
        return Next::more;
    }

    bool sawFinalEvent() const override { return m_finishSeen; }

    void onComplete() override {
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
    if (request.hasSystemPrompt())
        messages.append(toJson(LLMMessage{LLMRole::system, *request.systemPrompt}));
    for (const LLMMessage& m : request.messages)
        messages.append(toJson(m));
    const BackendInfo& info = backendInfo(m_kind);
    int maxTokens = request.maxTokens;
    if (info.maxAnswerTokens > 0 && maxTokens > info.maxAnswerTokens)
        maxTokens = info.maxAnswerTokens;
    const QString limitKey = info.reasoningLimitKey && isReasoningModel(request.model)
                                 ? QStringLiteral("max_completion_tokens")
                                 : QStringLiteral("max_tokens");
    QJsonObject body{
        {QStringLiteral("model"), request.model},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("stream"), true},
        {limitKey, maxTokens},
    };
    if (info.streamUsage)
        body.insert(QStringLiteral("stream_options"), QJsonObject{{QStringLiteral("include_usage"), true}});
    return body;
}

bool OpenAICompatibleClient::isReasoningModel(const QString& model) {
    const QString id = model.toLower();
    return (id.size() >= 2 && id[0] == u'o' && id[1] >= u'0' && id[1] <= u'9') || id.startsWith(QLatin1String("gpt-5"));
}

std::unique_ptr<ProviderStream> OpenAICompatibleClient::stream(const ResolvedRequest& request) const {
    return std::make_unique<ChatCompletionsStream>(request, m_kind, requestBody(request));
}

} // namespace tv
