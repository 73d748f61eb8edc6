#pragma once

// The login check and the login of the two command-line tools.

#include "Types.h"

#include <QString>

#include <optional>

namespace tv::AgentAuth {

// "claude auth status": the JSON object from the first "{" to the last "}" of its output.
AuthStatus readClaudeStatus(const QString& stdoutText, const QString& stderrText);
// "codex login status": its phrases; "not logged in" is tested first.
AuthStatus readCodexStatus(const QString& stdoutText, const QString& stderrText);
// The first http(s) address in a line of the login's output.
std::optional<QString> findLoginUrl(const QString& line);

} // namespace tv::AgentAuth
