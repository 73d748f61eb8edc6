#pragma once

// One agent turn through the Claude Code command-line tool "claude": its argument list and the
// reading of the one JSON envelope it prints.

#include "CLIResult.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tv::ClaudeCLI {

// The tools a writing turn may use.
const QStringList& writeTools();
// The tools a read-only turn is denied.
const QStringList& allTools();

// The tool's arguments. The prompt goes to standard input, so nothing follows "-p".
QStringList arguments(const QString& system, const std::optional<QString>& model,
                      const std::optional<QString>& resumeId, const QString& cwd, bool write);

// Reads the tool's whole output and exit status into a result (steps always 0).
CLIResult parseEnvelope(const QString& stdoutText, qint32 code, const QString& stderrText);

// The result of a stopped turn: "已停止" / "Stopped".
CLIResult stoppedResult(const AppSettings& settings);

} // namespace tv::ClaudeCLI
