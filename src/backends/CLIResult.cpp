/*
 * Classifies a CLI error text as transient, replaces it with a fixed friendly text, and computes
 * the waits between attempts.
 */
#include "CLIResult.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tv {

bool cliErrorIsTransient(const std::optional<QString>& error) {
    if (!error)
        return false;
    static const QRegularExpression pattern(
        QStringLiteral("socket|closed|reset|econnreset|etimedout|timed ?out|network|fetch failed|terminated|"
                       "\\beof\\b|connection error|enotfound|getaddrinfo|stream error"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Lowercased first, so "ECONNRESET" matches; "\beof\b" needs word boundaries, so "geofence"
    // does not.
    return pattern.match(error->toLower()).hasMatch();
}

CLIResult cliFriendlyError(const CLIResult& result, const AppSettings& settings) {
    CLIResult out = result;
    out.error = pick(settings.language,
                     QStringLiteral("网络连接被反复中断（已自动重试）。多半是本地代理 / 中转此刻不稳定——"
                                    "可在「设置」里把代理改为自定义 HTTP 代理后重试。"),
                     QStringLiteral("The connection kept dropping (auto-retried). Usually a flaky local "
                                    "proxy/relay — try setting a custom HTTP proxy in Settings and retry."));
    return out;
}

// Attempt 0 gives 800 ms, 1 gives 1600, 2 gives 3200; attempt 3 would be 6.4 s, capped at 5000.
int cliBackoffMs(int attempt) { return int(std::lround(std::min(5.0, 0.8 * std::pow(2.0, attempt)) * 1000)); }

} // namespace tv
