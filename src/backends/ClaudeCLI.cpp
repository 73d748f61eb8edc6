/*
 * Builds the claude command line for one turn, reads its JSON envelope into a CLIResult, and runs
 * turns through ClaudeRun. ClaudeRun leaves lookup, launch and retries to CliRun. Each attempt
 * connects the launched process's end to onEnded, which parses the output and then finishes,
 * retries a transient failure, or finishes as failed.
 */
#include "ClaudeCLI.h"

#include "CliEnv.h"
#include "PathResolver.h"
#include "ProcessRun.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tv::ClaudeCLI {

const QStringList& writeTools() {
    // Write mode pre-approves only these file tools; Bash is not among them.
    static const QStringList tools{"Edit", "Write", "MultiEdit", "Read", "Glob", "Grep", "LS", "TodoWrite"};
    return tools;
}

const QStringList& allTools() {
    // Read-only mode forbids every tool here, Bash included.
    static const QStringList tools{"Bash", "Edit", "Write", "MultiEdit", "NotebookEdit", "Read",     "Glob",
                                   "Grep", "Task", "Agent", "WebFetch",  "WebSearch",    "TodoWrite"};
    return tools;
}

const QStringList& userSettingsOnly() {
    static const QStringList options{"--setting-sources", "user"};
    return options;
}

QStringList arguments(const QString& system, const std::optional<QString>& model,
                      const std::optional<QString>& resumeId, const QString& cwd, bool write) {
    QStringList args{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("json")};
    // The folder may come from anywhere; its .claude/settings.json would run commands at once.
    args << userSettingsOnly();
    if (!system.isEmpty())
        args << QStringLiteral("--append-system-prompt") << system;
    if (model && !model->isEmpty())
        args << QStringLiteral("--model") << *model;
    if (resumeId && !resumeId->isEmpty())
        args << QStringLiteral("--resume") << *resumeId;
    args << QStringLiteral("--add-dir") << cwd;
    if (write)
        args << QStringLiteral("--permission-mode") << QStringLiteral("acceptEdits") << QStringLiteral("--allowedTools")
             << writeTools();
    else
        args << QStringLiteral("--disallowedTools") << allTools();
    return args;
}

namespace {
QString exitText(qint32 code) { return QStringLiteral("claude 退出码 ") + QString::number(code); }
} // namespace

CLIResult parseEnvelope(const QString& stdoutText, qint32 code, const QString& stderrText) {
    CLIResult r;
    const QString out = stdoutText.trimmed();
    // No stdout: the error is standard error, or "exit code N" text when that is blank too; ok
    // stays false.
    if (out.isEmpty()) {
        const QString err = stderrText.trimmed();
        r.error = err.isEmpty() ? exitText(code) : err;
        return r;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(out.toUtf8());
    if (!doc.isObject()) {
        r.text = out;
        // Plain non-JSON output, e.g. "hello" with code 0, is an ok result with that text.
        r.ok = code == 0;
        if (!r.ok)
            r.error = exitText(code);
        return r;
    }
    const QJsonObject o = doc.object();
    const QJsonValue result = o.value(QStringLiteral("result"));
    const QJsonValue session = o.value(QStringLiteral("session_id"));
    const QJsonValue error = o.value(QStringLiteral("error"));
    r.text = result.isString() ? result.toString() : QString();
    // The session id is kept even when the turn failed.
    if (session.isString())
        r.resumeId = session.toString();
    // is_error wins over the exit code; its text falls back from the error field to the result
    // text, and then to a fixed message.
    if (o.value(QStringLiteral("is_error")) == QJsonValue(true)) {
        r.error = error.isString() ? error.toString() : !r.text.isEmpty() ? r.text : QStringLiteral("claude 出错");
    } else if (code != 0) {
        r.error = exitText(code);
    } else {
        r.ok = true;
    }
    return r;
}

// Not ok, empty text, with the error in the settings' language.
CLIResult stoppedResult(const AppSettings& settings) {
    CLIResult r;
    r.error = pick(settings.language, QStringLiteral("已停止"), QStringLiteral("Stopped"));
    return r;
}

} // namespace tv::ClaudeCLI

namespace tv {

ClaudeRun::ClaudeRun(const QString& prompt, const QString& system, const std::optional<QString>& model,
                     const std::optional<QString>& resumeId, const QString& cwd, bool write, Lane lane,
                     const AppSettings& settings, CliBackoff backoff, QObject* parent)
    : CliRun(QStringLiteral("claude"), QStringLiteral("claude 未找到（PATH）。请确认已安装 Claude Code CLI。"), prompt,
             cwd, ClaudeCLI::arguments(system, model, resumeId, cwd, write), lane, settings, std::move(backoff),
             parent) {}

// Each attempt connects its new process's end to onEnded.
void ClaudeRun::startAttempt() { connect(launch(true), &ProcessRun::ended, this, &ClaudeRun::onEnded); }

CLIResult ClaudeRun::stoppedResult() const { return ClaudeCLI::stoppedResult(settings()); }

void ClaudeRun::onEnded(const std::optional<ProviderError>& error) {
    // An end that stale() marks is ignored.
    if (stale())
        return;
    if (error) {
        // A child that could not be started says why, not "exit status -1".
        m_last = CLIResult{};
        m_last.error = error->userText();
    } else {
        const ProcResult out = process()->result();
        m_last = ClaudeCLI::parseEnvelope(out.stdoutText, out.code, out.stderrText);
    }
    // m_last keeps the latest attempt; when retryIfTransient does not retry, the run finishes with
    // that failure.
    if (m_last.ok)
        finish(m_last);
    else if (!retryIfTransient(m_last.error))
        finishFailed(m_last);
}

namespace ClaudeCLI {
// The run is returned unstarted; everything else goes to ClaudeRun's constructor.
std::unique_ptr<ClaudeRun> run(const QString& prompt, const QString& system, const std::optional<QString>& model,
                               const std::optional<QString>& resumeId, const QString& cwd, bool write, Lane lane,
                               const AppSettings& settings, CliBackoff backoff) {
    return std::make_unique<ClaudeRun>(prompt, system, model, resumeId, cwd, write, lane, settings, std::move(backoff));
}
} // namespace ClaudeCLI

} // namespace tv
