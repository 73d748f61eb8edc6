/*
 * Builds the "codex exec" argument list, turns each JSON line the tool prints into answer text,
 * activity texts, a thread id and a step count, and reads the model list the tool caches. CodexRun
 * drives one turn on top of CliRun. Each attempt gets a fresh AttemptReader that is seeded with
 * the last known thread id. The reader is fed every output line through readLine and the exit
 * status through finished. onEnded then picks success, a retry or a final failure. The thread id
 * an attempt finds carries into the next attempt's reader and into a stopped result.
 */
#include "CodexCLI.h"

#include "CliEnv.h"
#include "PathResolver.h"
#include "ProcessRun.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace tv::CodexCLI {

QString sandboxArgument(Sandbox sandbox) {
    return sandbox == Sandbox::readOnly ? QStringLiteral("read-only") : QStringLiteral("workspace-write");
}

QStringList arguments(Sandbox sandbox, const std::optional<QString>& model, const std::optional<QString>& threadId) {
    // Only a non-empty thread id resumes; an empty string starts a new thread, just as a missing
    // one does.
    const bool resuming = threadId && !threadId->isEmpty();
    QStringList args{QStringLiteral("exec")};
    if (resuming)
        args << QStringLiteral("resume") << *threadId;
    args << QStringLiteral("--json") << QStringLiteral("--skip-git-repo-check");
    args << QStringLiteral("-c") << QStringLiteral("features.memories=false");
    args << QStringLiteral("-c") << QStringLiteral("features.goals=false");
    args << QStringLiteral("-c") << QStringLiteral("features.chronicle=false");
    // Resuming, read-only with no model gives "exec resume ID --json --skip-git-repo-check", the
    // three feature overrides, "-c sandbox_mode=read-only", then "-"; a new thread gets "-s
    // read-only" instead of that override.
    if (resuming)
        args << QStringLiteral("-c") << QStringLiteral("sandbox_mode=") + sandboxArgument(sandbox);
    else
        args << QStringLiteral("-s") << sandboxArgument(sandbox);
    if (model && !model->isEmpty())
        args << QStringLiteral("-m") << *model;
    args << QStringLiteral("-");
    return args;
}

std::optional<QString> itemStatus(const std::optional<QJsonObject>& item) {
    if (!item)
        return std::nullopt;
    const QJsonValue typeValue = item->value(QStringLiteral("type"));
    if (!typeValue.isString())
        return std::nullopt;
    const QString type = typeValue.toString();
    if (type == QStringLiteral("reasoning"))
        return QStringLiteral("思考中");
    if (type == QStringLiteral("command_execution")) {
        // Runs of any whitespace, newlines included, become single spaces before the 36-grapheme
        // cut, so "ls\n   -la" shows as "ls -la".
        static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
        QString command = item->value(QStringLiteral("command")).toString();
        command = command.replace(blanks, QStringLiteral(" ")).trimmed();
        if (command.isEmpty())
            return QStringLiteral("运行命令中");
        return QStringLiteral("运行命令：") + graphemePrefix(command, 36);
    }
    if (type == QStringLiteral("file_change"))
        return QStringLiteral("修改文件中");
    if (type == QStringLiteral("mcp_tool_call"))
        return QStringLiteral("调用工具中");
    if (type == QStringLiteral("web_search"))
        return QStringLiteral("联网搜索中");
    if (type == QStringLiteral("agent_message"))
        return QStringLiteral("整理结果中");
    // Any other string type still gets a generic text; only a missing or non-string type gives
    // none.
    return QStringLiteral("执行中");
}

namespace {
// Where the tool keeps its files: $CODEX_HOME, else "~/.codex".
QString codexHome() {
    // As the tool sees it: its environment is ours overlaid with the login shell's. The login
    // shell is not waited for here (this runs on the main thread).
    const QString name = QStringLiteral("CODEX_HOME");
    // The login shell's value wins only when that environment is already known and the value is
    // non-empty; an empty one falls through to our own environment.
    if (const std::optional<EnvMap> login = PathResolver::loginEnvIfKnown(); login && !login->value(name).isEmpty())
        return login->value(name);
    if (const QString own = qEnvironmentVariable("CODEX_HOME"); !own.isEmpty())
        return own;
    return QDir::homePath() + QStringLiteral("/.codex");
}
} // namespace

QList<ModelOption> cachedModels() {
    QFile file(codexHome() + QStringLiteral("/models_cache.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return {};
    const QJsonValue models = doc.object().value(QStringLiteral("models"));
    if (!models.isArray())
        return {};
    const QJsonArray list = models.toArray();
    // A single non-object entry rejects the whole file and gives an empty list, instead of that
    // entry being skipped.
    for (const QJsonValue& entry : list)
        if (!entry.isObject())
            return {};
    QList<ModelOption> out;
    for (const QJsonValue& entry : list) {
        const QJsonObject o = entry.toObject();
        const QJsonValue slug = o.value(QStringLiteral("slug"));
        // An entry counts only when "visibility" is exactly the string "list" and "slug" is a
        // string; the label falls back to the slug.
        if (o.value(QStringLiteral("visibility")) != QJsonValue(QStringLiteral("list")) || !slug.isString())
            continue;
        const QJsonValue label = o.value(QStringLiteral("display_name"));
        out << ModelOption{slug.toString(), label.isString() ? label.toString() : slug.toString()};
    }
    return out;
}

AttemptReader::Update AttemptReader::readLine(const QString& rawLine) {
    // Trimming makes blank lines, and lines with only whitespace, return an empty Update.
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonObject o = doc.object();
    const QJsonValue typeValue = o.value(QStringLiteral("type"));
    if (!typeValue.isString())
        return {};
    const QString type = typeValue.toString();
    const QJsonValue itemValue = o.value(QStringLiteral("item"));
    const std::optional<QJsonObject> item =
        itemValue.isObject() ? std::optional<QJsonObject>(itemValue.toObject()) : std::nullopt;

    Update update;
    if (type == QStringLiteral("thread.started")) {
        const QJsonValue id = o.value(QStringLiteral("thread_id"));
        // A string id replaces the id carried over from the previous attempt; a non-string id
        // leaves it unchanged.
        if (id.isString())
            m_threadId = id.toString();
    } else if (type == QStringLiteral("item.started")) {
        update.status = itemStatus(item);
    } else if (type == QStringLiteral("item.completed")) {
        if (!item)
            return {};
        const QJsonValue itemType = item->value(QStringLiteral("type"));
        const QJsonValue text = item->value(QStringLiteral("text"));
        if (itemType == QJsonValue(QStringLiteral("agent_message")) && text.isString()) {
            // Messages are joined with newlines and the delta is the whole join, so "A" followed
            // by "B" sends delta "A" and then "A\nB".
            if (!m_answer.isEmpty())
                m_answer += QLatin1Char('\n');
            m_answer += text.toString();
            update.delta = m_answer;
        } else if (item->contains(QStringLiteral("type"))) {
            ++m_steps;
            update.status = itemStatus(item);
        }
    } else if (type == QStringLiteral("error")) {
        const QJsonValue message = o.value(QStringLiteral("message"));
        if (message.isString())
            m_error = message.toString();
    } else if (type == QStringLiteral("turn.failed") && !m_error) {
        // The turn's own failure says the same as an error event before it, when there is one.
        const QJsonValue message = o.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
        if (message.isString())
            m_error = message.toString();
    }
    return update;
}

void AttemptReader::finished(qint32 code, const QString& stderrText) {
    // The exit status matters only when there is neither an answer nor an error. For example, code
    // 2 with empty stderr gives "codex 退出码 2".
    if (m_error || !m_answer.isEmpty() || code == 0)
        return;
    const QString err = stderrText.trimmed();
    m_error = err.isEmpty() ? QStringLiteral("codex 退出码 ") + QString::number(code) : err;
}

CLIResult AttemptReader::success() const {
    CLIResult r;
    r.ok = true;
    // An empty answer becomes "（已完成）". Three steps add "\n\n（执行了 3 步操作）"; zero steps add nothing.
    r.text = m_answer.isEmpty() ? QStringLiteral("（已完成）") : m_answer;
    if (m_steps >= 1)
        r.text += QStringLiteral("\n\n（执行了 ") + QString::number(m_steps) + QStringLiteral(" 步操作）");
    r.resumeId = m_threadId;
    r.steps = m_steps;
    return r;
}

CLIResult AttemptReader::failure() const {
    CLIResult r;
    r.error = m_error;
    r.resumeId = m_threadId;
    r.steps = m_steps;
    return r;
}

} // namespace tv::CodexCLI

namespace tv {

CodexRun::CodexRun(const QString& prompt, const QString& cwd, CodexCLI::Sandbox sandbox,
                   const std::optional<QString>& model, const std::optional<QString>& threadId, Lane lane,
                   const AppSettings& settings, CliBackoff backoff, QObject* parent)
    : CliRun(QStringLiteral("codex"), QStringLiteral("codex 未找到（PATH）。请确认已安装 Codex CLI。"), prompt, cwd,
             CodexCLI::arguments(sandbox, model, threadId), lane, settings, std::move(backoff), parent),
      m_threadId(threadId) {}

void CodexRun::startAttempt() {
    // A fresh reader per attempt resets the answer, steps and error, but keeps the thread id from
    // the previous attempt or the constructor.
    m_reader.emplace(m_threadId);
    // false picks runProcess, so lines arrive as events while the tool runs instead of all at its
    // end.
    ProcessRun* proc = launch(false);
    connect(proc, &ProcessRun::event, this, [this](const ProcEvent& e) {
        if (stale())
            return;
        // A non-line event carries the exit code and stderr text; it reaches the reader before
        // `ended` is handled.
        if (!e.isLine()) {
            m_reader->finished(e.code, e.stderrText);
            return;
        }
        const CodexCLI::AttemptReader::Update u = m_reader->readLine(e.text);
        if (u.delta)
            emit delta(*u.delta);
        if (u.status)
            emit status(*u.status);
    });
    connect(proc, &ProcessRun::ended, this, &CodexRun::onEnded);
}

void CodexRun::onEnded(const std::optional<ProviderError>& error) {
    if (stale())
        return;
    // A start failure becomes the reader's error, so it goes through the same retry or
    // final-failure path as an error the tool printed.
    if (error)
        m_reader->failedToStart(error->userText());
    // Saved before the branch, so a retry's new reader and stoppedResult keep the id this attempt
    // found.
    m_threadId = m_reader->threadId();
    const CodexCLI::AttemptReader& r = *m_reader;
    // Any answer means success even when an error was also seen. Only an error without an answer
    // is retried or failed, and neither gives success with the placeholder text.
    if (!r.answer().isEmpty()) {
        finish(r.success());
    } else if (r.error() && retryIfTransient(r.error())) {
        emit status(pick(settings().language, QStringLiteral("重连中…"), QStringLiteral("Reconnecting…")));
    } else if (r.error()) {
        finishFailed(r.failure());
    } else {
        finish(r.success());
    }
}

CLIResult CodexRun::stoppedResult() const {
    CLIResult stopped;
    stopped.error = pick(settings().language, QStringLiteral("已停止"), QStringLiteral("Stopped"));
    // Before the first attempt (while the tool lookup is still pending) there is no reader, so the
    // constructor's thread id and 0 steps are used.
    stopped.resumeId = m_reader ? m_reader->threadId() : m_threadId;
    stopped.steps = m_reader ? m_reader->steps() : 0;
    return stopped;
}

namespace CodexCLI {
std::unique_ptr<CodexRun> run(const QString& prompt, const QString& cwd, Sandbox sandbox,
                              const std::optional<QString>& model, const std::optional<QString>& threadId, Lane lane,
                              const AppSettings& settings, CliBackoff backoff) {
    return std::make_unique<CodexRun>(prompt, cwd, sandbox, model, threadId, lane, settings, std::move(backoff));
}
} // namespace CodexCLI

} // namespace tv
