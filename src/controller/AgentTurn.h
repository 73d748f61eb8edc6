#pragma once

// The parts of one agent turn that are plain text and choice: which route a turn takes, the
// texts it shows while it runs and when it ends, and the label of the checkpoint after it.

#include "EnumText.h"
#include "LLMMessage.h"
#include "ProjectFiles.h"
#include "StreamEvent.h"
#include "Types.h"

#include <QList>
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
// The activity while the checkpoint after a writing turn is taken.
QString savingCheckpointText(Lang lang);

// What follows the prose of a writing API turn: the files written, or the hint that the
// answer held no file block. The message is shown as Markdown: the characters of a path that
// would read as emphasis there ("__init__.py") are escaped, so that each shows as it is named.
QString writtenSuffix(const QStringList& paths, Lang lang);
// The answer shown after the file blocks were written: the prose ("（已处理）" when empty)
// followed by the suffix.
QString writtenAnswer(const QString& prose, const QStringList& paths, Lang lang);
// The same when files of the answer were not written: after the written ones, each is named with
// why ("⚠️ 未写入 css/：…"); the hint that the answer held no file block is left out then.
QString writtenAnswer(const QString& prose, const QStringList& paths, const QList<ProjectFiles::NotWritten>& notWritten,
                      Lang lang);
// The lines naming the files that were not written and why, each after a line break ("" for none).
QString notWrittenNote(const QList<ProjectFiles::NotWritten>& notWritten, Lang lang);

// Shown when the model declined and no answer text arrived: "模型拒绝了这个请求。" /
// "The model declined this request.".
QString refusalText(Lang lang);
// What follows an answer that did not finish ("" after a complete one): a warning that says why
// (output limit, context window, content filter, pause, overload, connection closed), and on a
// writing turn the file whose block was cut off (so not written); or, after a refusal, the
// refusal text.
QString stopNote(StopReason reason, const std::optional<QString>& cutOffFile, Lang lang);

// The prose of an answer cut off inside a file block without that block's opening line and the
// part of the file after it (it was not written, and the note after the answer names it).
QString withoutUnclosedBlock(const QString& prose, const QString& path);

// Shown when an answer ended with no text at all: why, when the stream said (the refusal text, or
// the warning of stopNote on its own), else emptyAnswerText().
QString noAnswerText(StopReason reason, Lang lang);
// A conservative estimate of the tokens a text takes: one for every three ASCII characters, and
// more than one for every other character (Chinese takes about one a character, some models more).
qint64 estimateTokens(const QString& text);

// How hard a conversation's requests are cut: none until the service says one was too long, then
// each such answer halves what is sent, up to the hardest cut, where only the newest message and
// a small share of the project's files go.
inline constexpr int kHardestCut = 4;

// The tokens a request's system text and messages may take of a model's context window: well
// under the window, with room left for the answer; halved for every harder cut.
qint64 requestBudget(qint64 window, int answerTokens, int cut);

// How hard one pane's requests are cut after the service said one was too long: the step of
// requestBudget, and the most tokens a request may take, below the last one that overflowed
// (0 while none did). The model's window may be smaller than it is known to be (a relay's model,
// a deployment with a lower limit), so a request is made smaller than the one that overflowed,
// not only than the known window.
struct RequestCut {
    int step = 0;
    qint64 most = 0;
    bool operator==(const RequestCut&) const = default;
};
// The cut after a request of `sentTokens` was too long: a step harder, and what follows at most
// two thirds of that request.
RequestCut cutHarder(const RequestCut& cut, qint64 sentTokens);
// The request budget under the cut.
qint64 cutBudget(qint64 window, int answerTokens, const RequestCut& cut);
// The least characters of project files a writing request carries when the project has that many.
inline constexpr qsizetype kLeastContext = 2000;
// Shown when a request that was too long had nothing left to cut: only the newest message and
// the least of the project's files went.
QString cannotShortenText(Lang lang);

// The characters of project files the newest message may carry when the system text and the
// user's own words take `used` tokens of the budget: at most `most`, at least a small share.
qsizetype contextChars(qint64 budget, qint64 used, qsizetype most);

// The messages of one request: as much of the recent history as fits the budget beside the system
// text and the newest message (the oldest dropped first, at most `maxHistory` of them), then the
// newest, which always goes.
QList<LLMMessage> fitRequest(const QList<LLMMessage>& history, const LLMMessage& newest, const QString& system,
                             qint64 budget, qsizetype maxHistory);

// What a pane's provider conversation keeps of its exchanges, which is what later requests send
// of them: each request carries a file's content once, in its newest message (the project's files
// as they are now, or the changes a review looks at), and the older messages keep their words and
// name the files they carried.
//
// An answer as the conversation keeps it: its words, with its file blocks replaced by a line
// that names the files they held (the answer itself when it holds none).
QString keptAnswer(const QString& answer, Lang lang);
// A prompt that carried `carried` (files in full, such as the changes a review looks at) as the
// conversation keeps it: that part replaced by a line that names `paths`.
QString keptPrompt(const QString& prompt, const QString& carried, const QStringList& paths, Lang lang);
// The files that differ between two walks of a project: those added or changed, then those
// removed, each sorted.
QStringList changedPaths(const ProjectFiles::SignatureMap& before, const ProjectFiles::SignatureMap& now);

// The label of the checkpoint after a writing turn: the answer's first non-empty line without
// "📄", cut to 48 characters; "一次改动" / "A change" when nothing is left.
QString checkpointLabel(const QString& text, Lang lang);

} // namespace tv::AgentTurn
