#pragma once

#include "LLMMessage.h"
#include "Types.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tv {

class HttpSession;

// What the controller asks of a model backend. The backend picks the protocol and the default
// model; the lane picks key, base URL and proxy.
struct ChatRequest {
    Backend backend = Backend::claude;
    Lane lane = Lane::master;
    std::optional<QString> model;        // absent or empty: the backend's default model
    std::optional<QString> systemPrompt; // absent or empty: none is sent
    QList<LLMMessage> messages;          // oldest first
    int maxTokens = 4096;
};

// The same call made ready for a provider client by the engine.
struct ResolvedRequest {
    QString model; // never empty
    std::optional<QString> systemPrompt;
    QList<LLMMessage> messages;
    int maxTokens = 4096;
    QString apiKey;  // never empty
    QString baseURL; // the client appends its endpoint path as text
    // The session the call goes through, set up with the lane's proxy choice. Shared by the
    // engine's retries of one call.
    std::shared_ptr<HttpSession> session;

    bool hasSystemPrompt() const { return systemPrompt && !systemPrompt->isEmpty(); }
};

} // namespace tv
