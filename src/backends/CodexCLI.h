#pragma once

// One agent turn through the Codex command-line tool "codex": its argument list, the reading of
// the JSON lines it prints, and the model list it caches in the home folder.

#include "CLIResult.h"
#include "EnumText.h"
#include "Types.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tv::CodexCLI {

TV_ENUM(Sandbox, readOnly, workspaceWrite)
// "read-only" or "workspace-write".
QString sandboxArgument(Sandbox sandbox);

// The tool's arguments. The prompt goes to standard input, so "-" stands last in its place.
QStringList arguments(Sandbox sandbox, const std::optional<QString>& model, const std::optional<QString>& threadId);

// The activity text of a tool item, by its "type"; none without a string "type".
std::optional<QString> itemStatus(const std::optional<QJsonObject>& item);

// "~/.codex/models_cache.json": the models marked "list", in the file's order; empty when the
// file is missing or not of that form.
QList<ModelOption> cachedModels();

// What one attempt gathers from the tool's output.
class AttemptReader {
public:
    // The thread id carries over from the previous attempt (or the pane's last thread).
    explicit AttemptReader(std::optional<QString> threadId) : m_threadId(std::move(threadId)) {}

    struct Update {
        std::optional<QString> delta;  // the whole answer so far
        std::optional<QString> status; // an activity text
    };
    // One line of standard output; lines that are not JSON objects with a string "type" do nothing.
    Update readLine(const QString& line);
    // The child ended: without answer or error, a non-zero status becomes the error.
    void finished(qint32 code, const QString& stderrText);
    // The child could not be started.
    void failedToStart(const QString& text) { m_error = text; }

    const QString& answer() const { return m_answer; }
    int steps() const { return m_steps; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& threadId() const { return m_threadId; }

    // The result of a run whose last attempt this was.
    CLIResult success() const;
    CLIResult failure() const;

private:
    QString m_answer;
    int m_steps = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_threadId;
};

} // namespace tv::CodexCLI
