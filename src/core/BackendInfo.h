#pragma once

// What each model backend is, one row per Backend: how it is reached, what its key looks like,
// what it costs. Code that needs a fact about a backend reads its row; what differs in
// behaviour rather than in data is a switch over the row's kinds, listing every case.
// Texts in two languages (prompts, tooltips) stay with the other texts of their sentence.

#include "Types.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tv {

// The public API roots of the three providers; none ends in "/".
inline const QString kAnthropicBaseURL = QStringLiteral("https://api.anthropic.com");
inline const QString kOpenAIBaseURL = QStringLiteral("https://api.openai.com/v1");
inline const QString kDeepSeekBaseURL = QStringLiteral("https://api.deepseek.com");

// The wire protocol of a backend's API; one ProviderClient serves each.
enum class ClientKind { anthropicMessages, chatCompletions };

// The installed command-line app a lane can connect through instead of an API key.
enum class AppTool { none, claudeCode, codex };

// List prices for the model ids containing any of `contains` (lower case), in US dollars per one
// million tokens. A row without substrings matches every id.
struct PriceRow {
    QStringList contains;
    double input = 0;
    double output = 0;
};

struct BackendInfo {
    Backend backend;
    QString name;            // as written in user texts, in every language
    ClientKind client;
    AppTool app;             // none: reached by API key only, whatever the lane's stored choice
    QString defaultBaseURL;
    QString modelsPath;      // appended to the base URL
    QByteArray keyHeader;    // the request header that carries the API key…
    QByteArray keyPrefix;    // …after this prefix
    bool proxyExempt;        // always reached directly, never through the lane's proxy
    QString keyPlaceholder;  // the key field's example
    QList<PriceRow> prices;  // first match wins; the last row is the default
    QString defaultModel;
    QString smallModel;      // for short housekeeping calls
    int maxAnswerTokens;     // the most answer tokens the API accepts; 0: no limit of ours
    bool reasoningLimitKey;  // reasoning models take the answer limit as "max_completion_tokens"

    bool keyOnly() const { return app == AppTool::none; }
};

const BackendInfo& backendInfo(Backend backend);

} // namespace tv
