#pragma once

#include "ProviderClient.h"

namespace tv {

// The client of the Anthropic Messages API ("claude" with an API key): one streamed POST to
// the base URL + the row's chat path per call, the key in the row's header.
class AnthropicClient : public ProviderClient {
public:
    // The API version every request names (also the model list's).
    static constexpr const char* kVersion = "2023-06-01";

    explicit AnthropicClient(Backend kind = Backend::claude) : m_kind(kind) {}

    std::unique_ptr<ProviderStream> stream(const ResolvedRequest& request) const override;

    // The request body (exposed for tests of its form).
    static QJsonObject requestBody(const ResolvedRequest& request);

private:
    Backend m_kind;
};

} // namespace tv
