#pragma once

// The parts of one agent turn that are plain text and choice: which route a turn takes, the
// texts it shows while it runs and when it ends, and the label of the checkpoint after it.

#include "EnumText.h"
#include "StreamEvent.h"
#include "Types.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tv::AgentTurn {

TV_ENUM(Route, api, claudeCode, codex)

// The provider API when the pane connects with a key (DeepSeek always does) or when there is no
// project folder for a command-line tool to work in; otherwise the pane's own tool.
Route route(Backend backend, ConnectMethod effectiveMethod, bool projectOpen);

// A writing turn on the API route: the answer's file blocks are written into the project.
bool writesFileBlocks(bool write, Backend backend, ConnectMethod effectiveMethod);

// The pending message: "<agent> 正在处理…" for a writing turn, empty for a read-only one.
QString pendingText(const QString& agentName, bool write, Lang lang);
// Shown when the turn was stopped: "已停止" / "Stopped".
QString stopText(Lang lang);
// Shown when no answer text arrived: "出错了" / "Something went wrong".
QString emptyAnswerText(Lang lang);
// A failed command-line result that names no error: "claude error" / "codex error".
QString toolErrorFallback(Route route);
// The activity while the file blocks are written.
QString writingFilesText(Lang lang);

// What follows the prose of a writing API turn: the files written, or the hint that the
// answer held no file block. The message is shown as Markdown: the characters of a path that
// would read as emphasis there ("__init__.py") are escaped, so that each shows as it is named.
QString writtenSuffix(const QStringList& paths, Lang lang);
// The answer shown after the file blocks were written: the prose ("（已处理）" when empty)
// followed by the suffix.
QString writtenAnswer(const QString& prose, const QStringList& paths, Lang lang);

// Shown when the model declined and no answer text arrived: "模型拒绝了这个请求。" /
// "The model declined this request.".
QString refusalText(Lang lang);
// What follows an answer that did not finish ("" after a complete one): a warning that says why
// (output limit, context window, content filter, pause, overload, connection closed), and on a
// writing turn the file whose block was cut off (so not written); or, after a refusal, the
// refusal text.
QString stopNote(StopReason reason, const std::optional<QString>& cutOffFile, Lang lang);

// Shown when an answer ended with no text at all: why, when the stream said (the refusal text, or
// the warning of stopNote on its own), else emptyAnswerText().
QString noAnswerText(StopReason reason, Lang lang);

// The label of the checkpoint after a writing turn: the answer's first non-empty line without
// "📄", cut to 48 characters; "一次改动" / "A change" when nothing is left.
QString checkpointLabel(const QString& text, Lang lang);

} // namespace tv::AgentTurn
