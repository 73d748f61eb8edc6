/*
 * Stateless helpers for one agent turn. They choose the route a request takes, build the texts the
 * user sees (pending, stop and written-files notes) in the interface language, fit a request into
 * a model's context budget, and shrink answers and prompts for the stored record. The budget
 * functions chain together. requestBudget gives a token limit for a cut step, and cutHarder raises
 * the step and caps the next limit below what was last sent. cutBudget takes the smaller of the
 * two, and contextChars and fitRequest spend that budget on file context and history.
 */
#include "AgentTurn.h"

#include "BackendInfo.h"
#include "Text.h"

#include <QRegularExpression>

#include <algorithm>

namespace tv::AgentTurn {

Route route(Backend backend, ConnectMethod effectiveMethod, bool projectOpen) {
    // A key connection, or no open project, always goes to the API; otherwise the backend's app
    // tool decides.
    if (effectiveMethod == ConnectMethod::key || !projectOpen)
        return Route::api;
    switch (backendInfo(backend).app) {
    case AppTool::claudeCode: return Route::claudeCode;
    case AppTool::codex: return Route::codex;
    case AppTool::none: return Route::api;
    }
    return Route::api;
}

bool writesFileBlocks(bool write, Backend backend, ConnectMethod effectiveMethod) {
    // Only a writing turn writes file blocks, and only over a key connection or for a backend
    // whose info reports keyOnly().
    return write && (effectiveMethod == ConnectMethod::key || backendInfo(backend).keyOnly());
}

QString pendingText(const QString& agentName, bool write, Lang lang) {
    // A read-only turn shows no pending text.
    if (!write)
        return {};
    return agentName + QLatin1Char(' ') + pick(lang, QStringLiteral("正在处理…"), QStringLiteral("is working…"));
}

QString stopText(Lang lang) { return pick(lang, QStringLiteral("已停止"), QStringLiteral("Stopped")); }

QString emptyAnswerText(Lang lang) {
    return pick(lang, QStringLiteral("出错了"), QStringLiteral("Something went wrong"));
}

QString toolErrorFallback(Route route) {
    // Every route other than claudeCode gets the codex text, api included.
    return route == Route::claudeCode ? QStringLiteral("claude error") : QStringLiteral("codex error");
}

QString writingFilesText(Lang lang) {
    return pick(lang, QStringLiteral("写入文件中"), QStringLiteral("Writing files"));
}

QString savingCheckpointText(Lang lang) {
    return pick(lang, QStringLiteral("保存检查点中"), QStringLiteral("Saving a checkpoint"));
}

namespace {

// Escapes the characters Markdown reads as emphasis, code or escapes, so a path shows as written:
// "a_b" stays as it is, while "_init_.py" becomes "\_init\_.py".
QString shownAsNamed(const QString& path) {
    QString out;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path[i];
        // An underscore between letters or digits never marks emphasis.
        const bool inWord =
            i > 0 && i + 1 < path.size() && path[i - 1].isLetterOrNumber() && path[i + 1].isLetterOrNumber();
        if (c == u'*' || c == u'`' || c == u'~' || c == u'\\' || (c == u'_' && !inWord))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

QString writtenSuffix(const QStringList& written, Lang lang) {
    QStringList paths;
    for (const QString& path : written)
        paths << shownAsNamed(path);
    // When no path was written, a hint about the <<<FILE>>> format takes the place of the list.
    if (paths.isEmpty())
        return pick(lang, QStringLiteral("\n\n（未解析到文件块——请让执行方按 <<<FILE>>> 格式输出）"),
                    QStringLiteral("\n\n(No file blocks parsed — ask the executor to use the <<<FILE>>> format.)"));
    const QString n = QString::number(paths.size());
    return pick(lang,
                QStringLiteral("\n\n📄 已写入 ") + n + QStringLiteral(" 个文件：") + paths.join(QStringLiteral("、")),
                QStringLiteral("\n\n📄 Wrote ") + n + QStringLiteral(" file(s): ") + paths.join(QStringLiteral(", ")));
}

QString writtenAnswer(const QString& prose, const QStringList& paths, Lang lang) {
    // The same as the four-argument form with no refused files.
    return writtenAnswer(prose, paths, {}, lang);
}

QString writtenAnswer(const QString& prose, const QStringList& paths, const QList<ProjectFiles::NotWritten>& notWritten,
                      Lang lang) {
    // An empty prose still gives the notes a head to follow.
    const QString head = prose.isEmpty() ? pick(lang, QStringLiteral("（已处理）"), QStringLiteral("(done)")) : prose;
    // When every file was refused, the format hint is skipped and the refusal lines follow the
    // head on the next line.
    if (paths.isEmpty() && !notWritten.isEmpty())
        return head + QLatin1Char('\n') + notWrittenNote(notWritten, lang);
    return head + writtenSuffix(paths, lang) + notWrittenNote(notWritten, lang);
}

namespace {

// Maps a refusal to the clause that completes a note line; a value outside the cases gives an
// empty clause.
QString whyNotWritten(ProjectFiles::Refusal why, Lang lang) {
    using ProjectFiles::Refusal;
    switch (why) {
    case Refusal::folder:
        return pick(lang, QStringLiteral("这个路径指的是文件夹，不是文件"),
                    QStringLiteral("the path names a folder, not a file"));
    case Refusal::drive:
        return pick(lang, QStringLiteral("这是某台电脑磁盘上的路径，不是项目里的路径"),
                    QStringLiteral("the path is on a computer's drive, not inside the project"));
    case Refusal::webAddress:
        return pick(lang, QStringLiteral("这是网址，不是项目里的路径"),
                    QStringLiteral("it is a web address, not a path inside the project"));
    case Refusal::name:
        return pick(lang, QStringLiteral("名称里有文件名不能用的字符"),
                    QStringLiteral("the name holds characters no file name has"));
    case Refusal::outside:
        return pick(lang, QStringLiteral("路径指向项目文件夹之外"),
                    QStringLiteral("the path leads outside the project folder"));
    case Refusal::dataFolder:
        return pick(lang, QStringLiteral("它在 Tessarvelon 自己的数据文件夹里"),
                    QStringLiteral("it is inside Tessarvelon's own data folder"));
    case Refusal::gitFolder:
        return pick(lang, QStringLiteral("它在 git 自己的文件夹（.git）里"),
                    QStringLiteral("it is inside git's own folder (.git)"));
    case Refusal::symlink:
        return pick(lang, QStringLiteral("路径经过一个符号链接"),
                    QStringLiteral("the path goes through a symbolic link"));
    case Refusal::patch:
        return pick(
            lang, QStringLiteral("模型发来的是另一种格式的改动（补丁），不是完整的文件，文件保持原样"),
            QStringLiteral("the model sent a change in another format (a patch) instead of the whole file, so the file "
                           "was left as it was"));
    case Refusal::example:
        return pick(lang, QStringLiteral("它放在代码块里，被当作格式示例，所以按文字处理"),
                    QStringLiteral("it stood in a code fence as an example of the format, so it was taken as text"));
    case Refusal::failed: return pick(lang, QStringLiteral("无法保存"), QStringLiteral("it could not be saved"));
    }
    return {};
}

} // namespace

// Builds one line per refused file, each starting with a line feed, so the note can be appended
// straight to other text; an empty list gives an empty note.
QString notWrittenNote(const QList<ProjectFiles::NotWritten>& notWritten, Lang lang) {
    QString note;
    for (const ProjectFiles::NotWritten& file : notWritten) {
        // An empty path would read as nothing at all.
        const QString name = file.path.isEmpty() ? QStringLiteral("\"\"") : shownAsNamed(file.path);
        note += pick(lang,
                     QStringLiteral("\n⚠️ 未写入 ") + name + QStringLiteral("：") +
                         whyNotWritten(file.why, lang) + QStringLiteral("。"),
                     QStringLiteral("\n⚠️ Not written: ") + name + QStringLiteral(" — ") +
                         whyNotWritten(file.why, lang) + QLatin1Char('.'));
    }
    return note;
}

QString refusalText(Lang lang) {
    return pick(lang, QStringLiteral("模型拒绝了这个请求。"), QStringLiteral("The model declined this request."));
}

// Returns text to append to an answer. It is empty for none and the refusal sentence for refusal;
// any other reason gives a warning line, plus a second line naming the file when one was cut off.
QString stopNote(StopReason reason, const std::optional<QString>& cutOffFile, Lang lang) {
    QString line;
    switch (reason) {
    case StopReason::none: return {};
    case StopReason::refusal: return QStringLiteral("\n\n") + refusalText(lang);
    case StopReason::outputLimit:
        line = pick(lang, QStringLiteral("回答达到了模型的输出长度上限，可能不完整。"),
                    QStringLiteral("The answer hit the model's output length limit and may be incomplete."));
        break;
    case StopReason::contextWindow:
        line = pick(lang, QStringLiteral("回答达到了模型的上下文窗口上限，可能不完整。"),
                    QStringLiteral("The answer hit the model's context window and may be incomplete."));
        break;
    case StopReason::contentFilter:
        line = pick(lang, QStringLiteral("服务的内容过滤中止了回答，回答可能不完整。"),
                    QStringLiteral("The service's content filter stopped the answer, so it may be incomplete."));
        break;
    case StopReason::paused:
        line = pick(lang, QStringLiteral("服务暂停了这次回答，回答可能不完整。"),
                    QStringLiteral("The service paused the answer, so it may be incomplete."));
        break;
    case StopReason::overloaded:
        line = pick(lang, QStringLiteral("服务过载，回答没有完成，内容不完整。"),
                    QStringLiteral("The service was overloaded, so the answer is incomplete."));
        break;
    case StopReason::connectionClosed:
        line = pick(lang, QStringLiteral("连接在回答结束前断开，回答不完整。"),
                    QStringLiteral("The connection closed before the answer finished, so it is incomplete."));
        break;
    case StopReason::rateLimited:
        line = pick(lang, QStringLiteral("服务在回答途中限流，回答没有完成，内容不完整。"),
                    QStringLiteral("The service's rate limit stopped the answer midway, so it is incomplete."));
        break;
    case StopReason::serviceError:
        line = pick(lang, QStringLiteral("服务在回答途中出错，回答没有完成，内容不完整。"),
                    QStringLiteral("The service had an error midway through the answer, so it is incomplete."));
        break;
    case StopReason::serviceStopped:
        line = pick(lang, QStringLiteral("服务在回答完成前停止了它，内容不完整。"),
                    QStringLiteral("The service stopped the answer before it was finished, so it is incomplete."));
        break;
    }
    QString note = QStringLiteral("\n\n⚠️ ") + line;
    // cutOffFile is appended as given, without the Markdown escaping that written paths get.
    if (cutOffFile)
        note += QLatin1Char('\n') +
                pick(lang, QStringLiteral("被截断的文件没有写入："),
                     QStringLiteral("A file that was cut off was not written: ")) +
                *cutOffFile;
    return note;
}

// Drops a cut-off file block from the prose. For prose "Done.\n<<<FILE: a.txt\nhal" and path
// "a.txt", the second line matches and names the path, so the result is "Done.".
QString withoutUnclosedBlock(const QString& prose, const QString& path) {
    // The opening line of the cut block: the first line that opens a block and names the path,
    // else the last line that opens one. Everything from its opener on is the cut file's start.
    static const QRegularExpression opener(QStringLiteral("<<<[ \\t]*file[ \\t]*[:：]"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = prose.split(QLatin1Char('\n'));
    QString wanted = path;
    // Backslashes become slashes on both sides, so a path matches whichever separator either side
    // used.
    wanted.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype cut = -1;
    qsizetype at = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = opener.match(lines[i]);
        if (!m.hasMatch())
            continue;
        // Each opener found is remembered, so when no line names the path, the last opener wins.
        cut = i;
        at = m.capturedStart();
        QString line = lines[i];
        if (line.replace(QLatin1Char('\\'), QLatin1Char('/')).contains(wanted))
            break;
    }
    // Without any opener the prose comes back unchanged and untrimmed.
    if (cut < 0)
        return prose;
    QStringList kept = lines.mid(0, cut);
    // Any text before the opener on its own line is kept.
    kept << lines[cut].left(at);
    return kept.join(QLatin1Char('\n')).trimmed();
}

// Gives the text for an answer that came back empty: a generic error when there is no reason, the
// refusal sentence, or the stop note with its leading line feeds trimmed.
QString noAnswerText(StopReason reason, Lang lang) {
    switch (reason) {
    case StopReason::none: return emptyAnswerText(lang);
    case StopReason::refusal: return refusalText(lang);
    default: return stopNote(reason, std::nullopt, lang).trimmed();
    }
}

// Counts a third of a token per ASCII character and one and a half per other character, each
// rounded up: "abcd" gives 2, and two Chinese characters give 3.
qint64 estimateTokens(const QString& text) {
    qint64 ascii = 0;
    qint64 other = 0;
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            ++ascii;
        else if (!c.isLowSurrogate()) // a character outside the BMP counts once
            ++other;
    }
    return (ascii + 2) / 3 + (other * 3 + 1) / 2;
}

// With window 8000, 1000 answer tokens and cut 1, usable is 5000 and the budget is 5000 before the
// shift, so the result is 2500. The quarter-window floor applies before each step halves the
// budget.
qint64 requestBudget(qint64 window, int answerTokens, int cut) {
    // Three quarters of the window: the estimate is conservative, but tokenizers differ, and
    // the service counts its own framing too.
    const qint64 usable = window * 3 / 4 - std::max(answerTokens, 0);
    const qint64 budget = std::max<qint64>(usable, window / 4);
    // cut is clamped to 0..kHardestCut, so a negative step does not shift at all.
    return budget >> std::clamp(cut, 0, kHardestCut);
}

// Each retry moves to the next step and caps the budget at two thirds of what was last sent,
// keeping the lower of that cap and any earlier one: 9000 tokens sent gives a cap of 6000.
RequestCut cutHarder(const RequestCut& cut, qint64 sentTokens) {
    RequestCut harder{std::min(cut.step + 1, kHardestCut), cut.most};
    // The floor of 3 keeps the cap at 2 or more, so it stays positive and cutBudget still treats
    // it as a cap.
    const qint64 most = std::max<qint64>(sentTokens, 3) * 2 / 3;
    if (harder.most <= 0 || most < harder.most)
        harder.most = most;
    return harder;
}

qint64 cutBudget(qint64 window, int answerTokens, const RequestCut& cut) {
    const qint64 budget = requestBudget(window, answerTokens, cut.step);
    // A cap of zero or less means none has been set.
    return cut.most > 0 ? std::min(budget, cut.most) : budget;
}

QString cannotShortenText(Lang lang) {
    return pick(
        lang,
        QStringLiteral("这条消息加上项目里最少的文件内容，已经超出了这个模型能接收的长度，Tessarvelon 无法再缩短了。"
                       "请把要求写短一些或分几次说，或在设置里换一个上下文更大的模型。"),
        QStringLiteral("This message, with the least of the project's files, is already more than this model "
                       "can take, and Tessarvelon cannot shorten it any further. Write the request shorter or "
                       "in parts, or choose a model with a larger context in Settings."));
}

// Budget 3000 with 1500 used gives 1000 characters when that lies between min(most, kLeastContext)
// and most; a spent budget still gives that lower bound, and the result never exceeds most.
qsizetype contextChars(qint64 budget, qint64 used, qsizetype most) {
    // Two characters for every three tokens left holds for any text, Chinese included; a small
    // share still goes when the budget is spent, so the model sees something of the files.
    const qint64 left = std::max<qint64>(budget - used, 0) * 2 / 3;
    return static_cast<qsizetype>(std::clamp<qint64>(left, std::min<qint64>(most, kLeastContext), most));
}

// Keeps the newest history messages that fit in what is left after the system prompt and the
// newest message, walking back from the end, and keeps at most maxHistory of them. The newest
// message is always appended, even when the budget is already spent.
QList<LLMMessage> fitRequest(const QList<LLMMessage>& history, const LLMMessage& newest, const QString& system,
                             qint64 budget, qsizetype maxHistory) {
    qint64 left = budget - estimateTokens(system) - estimateTokens(newest.content);
    qsizetype first = history.size();
    // oldest is the first index that may be kept; a maxHistory of zero or less keeps no history.
    const qsizetype oldest = std::max<qsizetype>(0, history.size() - std::max<qsizetype>(maxHistory, 0));
    while (first > oldest) {
        const qint64 cost = estimateTokens(history[first - 1].content);
        // The walk stops at the first message that does not fit, so a short older message is never
        // taken past a long newer one.
        if (cost > left) {
            // An answer whose question did not fit goes too: the history sent starts with a
            // question, as the services expect.
            if (first < history.size() && history[first].role == LLMRole::assistant)
                ++first;
            break;
        }
        left -= cost;
        --first;
    }
    QList<LLMMessage> out = history.mid(first);
    out.append(newest);
    return out;
}

namespace {

// Joins the paths with duplicates removed, in the order each first appears.
QString namedOnce(const QStringList& paths, Lang lang) {
    QStringList names = paths;
    names.removeDuplicates();
    return names.join(pick(lang, QStringLiteral("、"), QStringLiteral(", ")));
}

} // namespace

// For the stored record, replaces the file blocks of an answer with a note naming the files,
// keeping the prose that parseFileBlocks returns.
QString keptAnswer(const QString& answer, Lang lang) {
    // Every form of an opening line starts with these characters: an answer without them holds no block.
    if (!answer.contains(QLatin1String("<<<")))
        return answer;
    const ProjectFiles::FileBlocks blocks = ProjectFiles::parseFileBlocks(answer);
    // An answer in which no file is parsed is kept whole.
    if (blocks.files.isEmpty())
        return answer;
    QStringList paths;
    for (const ProjectFiles::ParsedFile& f : blocks.files)
        paths << f.path;
    const QString note = pick(lang,
                              QStringLiteral("（此回答写出了这些文件的完整内容，记录中从略：") +
                                  namedOnce(paths, lang) + QStringLiteral("）"),
                              QStringLiteral("(This answer wrote out these files in full; left out of this record: ") +
                                  namedOnce(paths, lang) + QStringLiteral(")"));
    return blocks.prose.isEmpty() ? note : blocks.prose + QStringLiteral("\n\n") + note;
}

// Swaps the first occurrence of the attached text `carried` in the prompt for a note, naming the
// files when paths are given. An empty `carried`, or one that is not found, leaves the prompt as
// it is.
QString keptPrompt(const QString& prompt, const QString& carried, const QStringList& paths, Lang lang) {
    const qsizetype at = carried.isEmpty() ? -1 : prompt.indexOf(carried);
    if (at < 0)
        return prompt;
    const QString note =
        paths.isEmpty() ? pick(lang, QStringLiteral("（此处附上的文件内容，记录中从略）"),
                               QStringLiteral("(The file contents attached here are left out of this record.)"))
                        : pick(lang,
                               QStringLiteral("（此处附上了这些文件的完整内容，记录中从略：") + namedOnce(paths, lang) +
                                   QStringLiteral("）"),
                               QStringLiteral("(These files were attached here in full; left out of this record: ") +
                                   namedOnce(paths, lang) + QStringLiteral(")"));
    return prompt.left(at) + note + prompt.mid(at + carried.size());
}

// Lists the paths that are new or whose signature differs, sorted, then the paths that are gone,
// sorted: before {a:1, b:1} and now {b:2, c:1} gives [b, c, a].
QStringList changedPaths(const ProjectFiles::SignatureMap& before, const ProjectFiles::SignatureMap& now) {
    QStringList changed;
    QStringList removed;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.cend() || *old != *it)
            changed << it.key();
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!now.contains(it.key()))
            removed << it.key();
    std::sort(changed.begin(), changed.end());
    std::sort(removed.begin(), removed.end());
    return changed + removed;
}

// Labels a checkpoint with the first non-empty line of the text, trimmed and without the 📄 marker,
// and passes it to graphemePrefix with 48.
QString checkpointLabel(const QString& text, Lang lang) {
    const QStringList pieces = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString label = pieces.isEmpty() ? QString() : pieces.first().trimmed();
    // A line of only blanks and the marker ends up empty and gets the generic label.
    label = label.remove(QStringLiteral("📄")).trimmed();
    if (label.isEmpty())
        return pick(lang, QStringLiteral("一次改动"), QStringLiteral("A change"));
    return graphemePrefix(label, 48);
}

} // namespace tv::AgentTurn
