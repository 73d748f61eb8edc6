#pragma once

// One agent turn through the Claude Code command-line tool "claude": its argument list and the
// reading of the one JSON envelope it prints.

#include "CLIResult.h"
#include "CliRun.h"
#include "EnvMap.h"
#include "ProviderError.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace tv {
class ProcessRun;
}

namespace tv::ClaudeCLI {

// The tools a writing turn may use.
const QStringList& writeTools();
// The tools a read-only turn is denied.
const QStringList& allTools();

// The options that keep the settings a project folder brings (hooks, an apiKeyHelper, its
// .mcp.json servers) out of a run: only the user's own settings are loaded. They go before any
// subcommand.
const QStringList& userSettingsOnly();

// The tool's arguments. The prompt goes to standard input, so nothing follows "-p".
QStringList arguments(const QString& system, const std::optional<QString>& model,
                      const std::optional<QString>& resumeId, const QString& cwd, bool write);

// Reads the tool's whole output and exit status into a result (steps always 0).
CLIResult parseEnvelope(const QString& stdoutText, qint32 code, const QString& stderrText);

// The result of a stopped turn: "已停止" / "Stopped".
CLIResult stoppedResult(const AppSettings& settings);

} // namespace tv::ClaudeCLI

namespace tv {

// One Claude Code turn in progress, on the thread that made it (which needs an event loop). It
// starts once control returns to the event loop, so connect first; `done` comes exactly once.
// A transient failure is run again silently, at most three runs in all, with the waits of the
// given back-off.
//
// cancel() stops the child's process group and ends the turn with "已停止" / "Stopped"; no run
// starts after it, also not from a retry wait. Idempotent; destroying the handle cancels it
// without any further signal.
class ClaudeRun : public CliRun {
    Q_OBJECT
public:
    ClaudeRun(const QString& prompt, const QString& system, const std::optional<QString>& model,
              const std::optional<QString>& resumeId, const QString& cwd, bool write, Lane lane,
              const AppSettings& settings, CliBackoff backoff = cliBackoffMs, QObject* parent = nullptr);

private:
    void startAttempt() override;
    CLIResult stoppedResult() const override;
    void onEnded(const std::optional<ProviderError>& error);

    CLIResult m_last;
};

namespace ClaudeCLI {
std::unique_ptr<ClaudeRun> run(const QString& prompt, const QString& system, const std::optional<QString>& model,
                               const std::optional<QString>& resumeId, const QString& cwd, bool write, Lane lane,
                               const AppSettings& settings, CliBackoff backoff = cliBackoffMs);
} // namespace ClaudeCLI

} // namespace tv
