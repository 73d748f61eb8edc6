#pragma once

// What each model backend is, one row per Backend: how it is reached, what its key looks like,
// which models it offers, what it costs, what it is called. Code that needs a fact about a
// backend reads its row; what differs in behaviour rather than in data is a switch over the
// row's kinds, listing every case. Texts in two languages (prompts, tooltips) stay with the other
// texts of their sentence; only the names they insert come from the row.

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

// The context window, in tokens, of the model ids containing any of `contains` (lower case). A
// row without substrings matches every id.
struct WindowRow {
    QStringList contains;
    qint64 tokens = 0;
};

// The window assumed for a model no row of its backend knows (a relay may offer anything): small
// enough that a request cut to it fits the models such services commonly offer.
inline constexpr qint64 kUnknownModelWindow = 64000;

// How the model picker is filled from a models endpoint's answer.
struct ModelListing {
    // Offered without a key; with one, also when the endpoint gave nothing.
    QList<ModelOption> curated;
    // The curated models lead the list and the fetched ids not among them follow; otherwise the
    // fetched ids replace them.
    bool curatedFirst = false;
    // The fetched ids kept (a regular expression matched at the start; empty: all). When none
    // matches, all are kept.
    QString keep;
    bool ascending = false; // order of the fetched ids: by code point, ascending or descending
};

// A name in the two interface languages.
struct TwoLangName {
    QString zh;
    QString en;
    QString in(Lang lang) const { return pick(lang, zh, en); }
};

struct BackendInfo {
    Backend backend;
    QString name; // as written in user texts, in every language
    ClientKind client;
    AppTool app;          // none: reached by API key only, whatever the lane's stored choice
    TwoLangName provider; // who provides the models, as the identity note names it
    QString defaultBaseURL;
    QString chatPath;       // appended to the base URL: where answers are streamed from
    bool streamUsage;       // the streamed request asks for a usage chunk ("stream_options")
    QString modelsPath;     // appended to the base URL
    QByteArray keyHeader;   // the request header that carries the API key…
    QByteArray keyPrefix;   // …after this prefix
    bool proxyExempt;       // always reached directly, never through the lane's proxy (the
                            // proxy settings say so of it by name)
    QString keyPlaceholder; // the key field's example
    QList<PriceRow> prices; // first match wins; the last row is the default
    ModelListing models;
    QString defaultModel;
    QString smallModel;       // for short housekeeping calls
    int maxAnswerTokens;      // the most answer tokens the API accepts; 0: no limit of ours
    bool reasoningLimitKey;   // reasoning models take the answer limit as "max_completion_tokens"
    QList<WindowRow> windows; // context windows, first match wins; none: kUnknownModelWindow

    bool keyOnly() const { return app == AppTool::none; }
};

const BackendInfo& backendInfo(Backend backend);
// The context window of a model of the backend, in tokens (an empty id: the backend's default model).
qint64 contextWindow(Backend backend, const QString& model);
// Every row, in the order of the Backend values.
QList<const BackendInfo*> backendRows();

// A row added for the life of this object, for a Backend value outside the enumeration: tests
// check with it that a row alone makes a backend. Main thread, tests only.
class ScopedBackendRow {
public:
    explicit ScopedBackendRow(BackendInfo row);
    ~ScopedBackendRow();
    ScopedBackendRow(const ScopedBackendRow&) = delete;
    ScopedBackendRow& operator=(const ScopedBackendRow&) = delete;
};

} // namespace tv
