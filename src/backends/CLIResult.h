#pragma once

// What both command-line agents share: the result of one turn, the transient-failure test, the
// friendly text that replaces a transient error once the retries are used up, and the waits
// between attempts.

#include "AppSettings.h"

#include <QString>

#include <functional>
#include <optional>

namespace tv {

struct CLIResult {
    bool ok = false;
    QString text;                    // empty on failure
    std::optional<QString> error;    // absent when ok
    std::optional<QString> resumeId; // session (claude) or thread (codex) for the pane's next turn
    int steps = 0;                   // codex: completed tool items of the last attempt

    bool operator==(const CLIResult&) const = default;
};

// Whether an error text looks like a dropped connection worth another attempt.
bool cliErrorIsTransient(const std::optional<QString>& error);

// The same result with its error replaced by the friendly text in the settings' language.
CLIResult cliFriendlyError(const CLIResult& result, const AppSettings& settings);

// The wait before attempt `attempt + 1` (attempt counts from 0): min(5, 0.8 × 2^attempt) seconds.
int cliBackoffMs(int attempt);

// Where the agents take their waits between attempts from; tests pass short ones.
using CliBackoff = std::function<int(int attempt)>;

} // namespace tv
