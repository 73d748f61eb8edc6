#include "BackendInfo.h"

namespace tv {

namespace {
QStringList any(std::initializer_list<const char*> parts) {
    QStringList out;
    for (const char* p : parts)
        out << QString::fromLatin1(p);
    return out;
}
} // namespace

const BackendInfo& backendInfo(Backend backend) {
    static const BackendInfo claude{
        .backend = Backend::claude,
        .name = QStringLiteral("Claude"),
        .client = ClientKind::anthropicMessages,
        .app = AppTool::claudeCode,
        .defaultBaseURL = kAnthropicBaseURL,
        .modelsPath = QStringLiteral("/v1/models"),
        .keyHeader = "x-api-key",
        .keyPrefix = "",
        .proxyExempt = false,
        .keyPlaceholder = QStringLiteral("sk-ant-…"),
        .prices = {{any({"opus"}), 5, 25}, {any({"sonnet"}), 3, 15}, {any({"haiku"}), 1, 5}, {{}, 5, 25}},
        .defaultModel = QStringLiteral("claude-opus-4-8"),
        .smallModel = QStringLiteral("claude-haiku-4-5"),
        .maxAnswerTokens = 0,
        .reasoningLimitKey = false,
    };
    static const BackendInfo codex{
        .backend = Backend::codex,
        .name = QStringLiteral("Codex"),
        .client = ClientKind::chatCompletions,
        .app = AppTool::codex,
        .defaultBaseURL = kOpenAIBaseURL,
        .modelsPath = QStringLiteral("/models"),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .proxyExempt = false,
        .keyPlaceholder = QStringLiteral("sk-…"),
        .prices = {{any({"mini"}), 0.15, 0.6}, {any({"o1", "o3"}), 15, 60}, {{}, 2.5, 10}},
        .defaultModel = QStringLiteral("gpt-4o"),
        .smallModel = QStringLiteral("gpt-4o-mini"),
        .maxAnswerTokens = 0,
        .reasoningLimitKey = true,
    };
    static const BackendInfo deepseek{
        .backend = Backend::deepseek,
        .name = QStringLiteral("DeepSeek"),
        .client = ClientKind::chatCompletions,
        .app = AppTool::none,
        .defaultBaseURL = kDeepSeekBaseURL,
        .modelsPath = QStringLiteral("/models"),
        .keyHeader = "Authorization",
        .keyPrefix = "Bearer ",
        .proxyExempt = true,
        .keyPlaceholder = QStringLiteral("sk-…"),
        .prices = {{any({"flash"}), 0.27, 1.1}, {{}, 0.55, 2.2}},
        .defaultModel = QStringLiteral("deepseek-v4-pro"),
        .smallModel = QStringLiteral("deepseek-v4-flash"),
        .maxAnswerTokens = 8192,
        .reasoningLimitKey = false,
    };
    // No default: a new Backend without a row is a compiler warning here.
    switch (backend) {
    case Backend::claude: return claude;
    case Backend::codex: return codex;
    case Backend::deepseek: return deepseek;
    }
    return claude; // only for a value outside the enumeration
}

} // namespace tv
