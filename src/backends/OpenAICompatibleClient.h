#pragma once

#include "ProviderClient.h"

namespace tv {

// The client of chat-completions APIs: OpenAI ("codex") and DeepSeek ("deepseek") with an API
// key. One streamed POST to the base URL + the row's chat path per call; the key header, the
// answer limit and its name, and whether usage is asked for come from the backend's row.
class OpenAICompatibleClient : public ProviderClient {
public:
    explicit OpenAICompatibleClient(Backend kind) : m_kind(kind) {}

    Backend kind() const { return m_kind; }
    std::unique_ptr<ProviderStream> stream(const ResolvedRequest& request) const override;

    // OpenAI's reasoning models ("o" and a digit, or "gpt-5…"): they take the answer limit as
    // "max_completion_tokens" and answer "max_tokens" with HTTP 400.
    static bool isReasoningModel(const QString& model);

    // The request body (exposed for tests of its form).
    QJsonObject requestBody(const ResolvedRequest& request) const;

private:
    Backend m_kind;
};

} // namespace tv
