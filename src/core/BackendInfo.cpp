#include "BackendInfo.h"

#include <algorithm>
#include <deque>

namespace tv {

namespace {
QStringList any(std::initializer_list<const char*> parts) {
    QStringList out;
    for (const char* p : parts)
        out << QString::fromLatin1(p);
    return out;
}

// Rows added by tests; a deque keeps the references handed out valid while others are added.
std::deque<BackendInfo>& addedRows() {
    static std::deque<BackendInfo> rows;
    return rows;
}

const BackendInfo& productRow(Backend backend) {
    static const BackendInfo claude{
        .backend = Backend::claude,
        .name = QStringLiteral("Claude"),
        .client = ClientKind::anthropicMessages,
        .app = AppTool::claudeCode,
        .provider = {QStringLiteral("Anthropic（Claude）"), QStringLiteral("Anthropic (Claude)")},
        .defaultBaseURL = kAnthropicBaseURL,
        .chatPath = QStringLiteral("/v1/messages"),
        .streamUsage = false, // the Messages stream reports usage by itself
        .modelsPath = QStringLiteral("/v1/models"),
        .keyHeader = "x-api-key",
        .keyPrefix = "",
        .proxyExempt = false,
        .keyPlaceholder = QStringLiteral("sk-ant-…"),
        .prices = {{any({"opus"}), 5, 25}, {any({"sonnet"}), 3, 15}, {any({"haiku"}), 1, 5}, {{}, 5, 25}},
        .models = {.curated = {{QStringLiteral("claude-opus-4-8"), QStringLiteral("Opus 4.8")},
                               {QStringLiteral("claude-opus-4-7"), QStringLiteral("Opus 4.7")},
                               {QStringLiteral("claude-opus-4-6"), QStringLiteral("Opus 4.6")},
                               {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("Sonnet 4.6")},
                               {QStringLiteral("claude-haiku-4-5"), QStringLiteral("Haiku 4.5")}},
                   .curatedFirst = true,
                   .keep = {},
                   .ascending = false},
        .defaultModel = QStringLiteral("claude-opus-4-8"),
        .smallModel = QStringLiteral("claude-haiku-4-5"),
        .maxAnswerTokens = 0,
        .reasoningLimitKey = false,
        .windows = {{any({"claude"}), 200000}},
    };
    static const BackendInfo codex{
        .backend = Backend::codex,
        .name = QStringLiteral("Codex"),
        .client = ClientKind::chatCompletions,
        .app = AppTool::codex,
        .provider = {QStringLiteral("OpenAI"), QStringLiteral("OpenAI")},
        .defaultBaseURL = kOpenAIBaseURL,
        .chatPath = QStringLiteral("/chat/completions"),
        .streamUsage = true,
        .modelsPath = QStringLiteral("/models"),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .proxyExempt = false,
        .keyPlaceholder = QStringLiteral("sk-…"),
        .prices = {{any({"mini"}), 0.15, 0.6}, {any({"o1", "o3"}), 15, 60}, {{}, 2.5, 10}},
        // The endpoint also lists embedding, audio and image models.
        .models = {.curated = {},
                   .curatedFirst = false,
                   .keep = QStringLiteral("^(gpt-|o\\d|chatgpt|codex)"),
                   .ascending = false},
        .defaultModel = QStringLiteral("gpt-4o"),
        .smallModel = QStringLiteral("gpt-4o-mini"),
        .maxAnswerTokens = 0,
        .reasoningLimitKey = true,
        .windows = {{any({"gpt-", "o1", "o3", "o4", "chatgpt", "codex"}), 128000}},
    };
    static const BackendInfo deepseek{
        .backend = Backend::deepseek,
        .name = QStringLiteral("DeepSeek"),
        .client = ClientKind::chatCompletions,
        .app = AppTool::none,
        .provider = {QStringLiteral("DeepSeek"), QStringLiteral("DeepSeek")},
        .defaultBaseURL = kDeepSeekBaseURL,
        .chatPath = QStringLiteral("/chat/completions"),
        .streamUsage = true,
        .modelsPath = QStringLiteral("/models"),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .proxyExempt = true,
        .keyPlaceholder = QStringLiteral("sk-…"),
        .prices = {{any({"flash"}), 0.27, 1.1}, {{}, 0.55, 2.2}},
        .models = {.curated = {{QStringLiteral("deepseek-v4-flash"), QStringLiteral("DeepSeek V4 Flash")},
                               {QStringLiteral("deepseek-v4-pro"), QStringLiteral("DeepSeek V4 Pro")}},
                   .curatedFirst = false,
                   .keep = {},
                   .ascending = true},
        .defaultModel = QStringLiteral("deepseek-v4-pro"),
        .smallModel = QStringLiteral("deepseek-v4-flash"),
        .maxAnswerTokens = 8192,
        .reasoningLimitKey = false,
        .windows = {{any({"deepseek"}), 128000}},
    };
    // No default: a new Backend without a row is a compiler warning here.
    switch (backend) {
    case Backend::claude: return claude;
    case Backend::codex: return codex;
    case Backend::deepseek: return deepseek;
    }
    return claude; // only for a value outside the enumeration
}

bool isProductBackend(Backend backend) {
    const int value = static_cast<int>(backend);
    return value >= 0 && value < enumNames(Backend{}).size();
}

} // namespace

const BackendInfo& backendInfo(Backend backend) {
    if (!isProductBackend(backend))
        for (const BackendInfo& row : addedRows())
            if (row.backend == backend)
                return row;
    return productRow(backend);
}

qint64 contextWindow(Backend backend, const QString& model) {
    const BackendInfo& row = backendInfo(backend);
    const QString id = (model.isEmpty() ? row.defaultModel : model).toLower();
    for (const WindowRow& w : row.windows) {
        const bool matches =
            w.contains.isEmpty() ||
            std::any_of(w.contains.cbegin(), w.contains.cend(), [&](const QString& part) { return id.contains(part); });
        if (matches)
            return w.tokens;
    }
    return kUnknownModelWindow;
}

QList<const BackendInfo*> backendRows() {
    QList<const BackendInfo*> out;
    for (Backend b : allCases<Backend>())
        out << &productRow(b);
    for (const BackendInfo& row : addedRows())
        out << &row;
    return out;
}

ScopedBackendRow::ScopedBackendRow(BackendInfo row) {
    Q_ASSERT(!isProductBackend(row.backend));
    addedRows().push_back(std::move(row));
}

ScopedBackendRow::~ScopedBackendRow() { addedRows().pop_back(); }

} // namespace tv
