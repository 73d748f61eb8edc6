// One agent turn: a pending message in the pane, the request through the pane's route (provider
// API, Claude Code tool or Codex tool), the answer growing in place, and the final post; on a
// writing turn the file blocks of an API answer are written and a checkpoint follows.

#include "AppController.h"

#include "AgentTurn.h"
#include "AppSettings.h"
#include "ClaudeCLI.h"
#include "CodexCLI.h"
#include "MemoryStore.h"
#include "OffMain.h"
#include "ProjectFiles.h"
#include "Prompts.h"
#include "ProviderStream.h"

#include <qcoro/qcorosignal.h>

namespace tv {

namespace {

// A provider conversation is sent with at most this many earlier messages.
constexpr qsizetype kConvoWindow = 40;
constexpr int kTurnMaxTokens = 16000;
constexpr qsizetype kContextBudget = 48000;

struct WrittenFiles {
    QString prose;
    QStringList paths;
    std::optional<QString> unclosed;
};

} // namespace

bool AppController::showsPending(const QString& id, AgentKind kind) const {
    const auto row = m_messageRow.constFind(id);
    if (row == m_messageRow.constEnd())
        return false;
    const ChatMessage& m = m_messages.at(*row);
    return m.lane == kind && m.pending.value_or(false);
}

QCoro::Task<AppController::TurnResult> AppController::laneTurn(AgentKind kind, QString prompt, QString system,
                                                                QString phase, bool write, CancelTokenPtr token) {
    using AgentTurn::Route;
    if (!token)
        token = CancelToken::create();

    const AppSettings startSettings = settings();
    const Lane lane = laneOf(kind);
    const Backend backend = startSettings.backend(lane);
    const ConnectMethod method = startSettings.connectMethod(lane);
    const std::optional<QString> model =
        m_models[kind].isEmpty() ? std::nullopt : std::optional<QString>(m_models[kind]);
    const QString modelName = model.value_or(LLMEngine::defaultModel(backend));
    const Lang lang = startSettings.language;
    const QString agentName = backendName(backend);
    const Role author = kind == AgentKind::claude ? Role::claude : Role::codex;
    const MsgKind liveKind = write ? MsgKind::progress : MsgKind::text;
    // The folder is fixed for the whole turn: an answer made for one project is never written
    // into another that was opened meanwhile.
    const std::optional<QString> cwd = m_project.cwd;
    // The provider conversation belongs to the folder too: another one opened meanwhile starts
    // its own, with nothing of this turn.
    const quint64 epoch = m_projectEpoch;
    const bool fileBlocks = AgentTurn::writesFileBlocks(write, backend, method);

    const QString pendingId =
        post(author, liveKind, AgentTurn::pendingText(agentName, write, lang), true, std::nullopt, kind, agentName);
    setActivity(kind, phase);

    // Closures are named before they meet co_await: g++ 12 destroys a capturing lambda temporary
    // twice inside a co_await expression.
    auto readMemory = [cwd] { return MemoryStore::context(cwd); };
    const QString preamble = co_await offMain(std::move(readMemory));
    const QString role = fileBlocks ? Prompts::fileExecutor(lang) : system;
    const QString systemText = Prompts::systemPrompt(preamble, role, Prompts::identity(backend, modelName, lang));

    QString text;
    std::optional<QString> error;
    // How the model ended an API answer it did not finish.
    StopReason stopReason = StopReason::none;
    LiveUpdate live(m_turnClock);
    auto liveUpdate = [&] {
        if (live.due() && showsPending(pendingId, kind))
            post(author, liveKind, text, true, pendingId, kind, agentName);
    };
    // Status texts replace the phase; an empty one would mark the pane idle mid-turn.
    auto showStatus = [&](const QString& status) {
        if (!status.isEmpty())
            setActivity(kind, status);
    };

    const Route route = AgentTurn::route(backend, method, cwd.has_value());
    QString promptSent = prompt;
    if (route == Route::api) {
        if (write && cwd) {
            auto readContext = [folder = *cwd] { return ProjectFiles::projectContext(folder, kContextBudget); };
            const QString context = co_await offMain(std::move(readContext));
            promptSent = Prompts::withFileContext(prompt, context);
        }
        const QList<LLMMessage>& convo = m_convo[kind];
        QList<LLMMessage> messages = convo.mid(std::max<qsizetype>(0, convo.size() - kConvoWindow));
        messages.append(LLMMessage{LLMRole::user, promptSent});

        ChatRequest request;
        request.backend = backend;
        request.lane = lane;
        request.model = model;
        request.systemPrompt = systemText;
        request.messages = messages;
        request.maxTokens = kTurnMaxTokens;

        qint64 input = 0;
        qint64 output = 0;
        live.restart();
        std::unique_ptr<ProviderStream> stream = m_engine.stream(request, settings());
        {
            QObject receiver;
            QObject::connect(stream.get(), &ProviderStream::event, &receiver, [&](const StreamEvent& e) {
                if (token->isCancelled())
                    return;
                switch (e.kind) {
                case StreamEvent::Kind::delta:
                    text += e.text;
                    liveUpdate();
                    break;
                case StreamEvent::Kind::status:
                    showStatus(e.text);
                    break;
                case StreamEvent::Kind::usage:
                    input = e.input;
                    output = e.output;
                    break;
                case StreamEvent::Kind::stop:
                    stopReason = e.reason;
                    break;
                }
            });
            auto stop = token->cancels(stream.get());
            const std::optional<StreamFailure> failure = co_await stream->wait();
            if (failure && !token->isCancelled())
                error = failure->displayText(lang);
        }
        recordUsage(backend, modelName, input, output);
    } else if (route == Route::claudeCode) {
        live.restart();
        std::unique_ptr<ClaudeRun> run = ClaudeCLI::run(prompt, systemText, model, m_claudeSessions[kind], *cwd, write,
                                                        lane, settings(), m_cliBackoff);
        auto stop = token->cancels(run.get());
        if (!run->isDone())
            co_await qCoro(run.get(), &ClaudeRun::done);
        const CLIResult result = run->result().value_or(CLIResult{});
        if (result.resumeId)
            m_claudeSessions[kind] = result.resumeId;
        text = result.text;
        if (result.ok)
            liveUpdate();
        else
            error = result.error.value_or(AgentTurn::toolErrorFallback(route));
    } else {
        live.restart();
        std::unique_ptr<CodexRun> run =
            CodexCLI::run(prompt, *cwd, write ? CodexCLI::Sandbox::workspaceWrite : CodexCLI::Sandbox::readOnly, model,
                          m_codexThreads[kind], lane, settings(), m_cliBackoff);
        {
            QObject receiver;
            QObject::connect(run.get(), &CodexRun::delta, &receiver, [&](const QString& whole) {
                if (token->isCancelled())
                    return;
                text = whole;
                liveUpdate();
            });
            QObject::connect(run.get(), &CodexRun::status, &receiver, [&](const QString& status) {
                if (!token->isCancelled())
                    showStatus(status);
            });
            auto stop = token->cancels(run.get());
            if (!run->isDone())
                co_await qCoro(run.get(), &CodexRun::done);
        }
        const CLIResult result = run->result().value_or(CLIResult{});
        if (result.resumeId)
            m_codexThreads[kind] = result.resumeId;
        if (!token->isCancelled()) {
            text = result.text;
            if (!result.ok)
                error = result.error.value_or(AgentTurn::toolErrorFallback(route));
        }
    }

    // A stop means stop: whatever arrived, nothing is written and no checkpoint is taken.
    if (token->isCancelled())
        error = AgentTurn::stopText(lang);

    // A refused exchange stays out of the conversation: sent again, it is refused again.
    if (route == Route::api && !error && !text.isEmpty() && m_projectEpoch == epoch &&
        stopReason != StopReason::refusal) {
        m_convo[kind].append(LLMMessage{LLMRole::user, promptSent});
        m_convo[kind].append(LLMMessage{LLMRole::assistant, text});
    }

    auto finalPost = [&](Role r, MsgKind k, const QString& t) {
        if (showsPending(pendingId, kind))
            post(r, k, t, false, pendingId, kind, agentName);
    };

    if (error || text.isEmpty()) {
        setActivity(kind, QString());
        finalPost(Role::system, MsgKind::error, error.value_or(AgentTurn::noAnswerText(stopReason, lang)));
        co_return TurnResult{false, text};
    }

    const bool sameProject = cwd && m_project.cwd == cwd;
    if (fileBlocks && sameProject) {
        setActivity(kind, AgentTurn::writingFilesText(lang));
        auto writeFiles = [folder = *cwd, answer = text] {
            const ProjectFiles::FileBlocks blocks = ProjectFiles::parseFileBlocks(answer);
            return WrittenFiles{blocks.prose, ProjectFiles::applyFiles(folder, blocks.files), blocks.unclosed};
        };
        const WrittenFiles written = co_await offMain(std::move(writeFiles));
        setActivity(kind, QString());
        const QString shown = AgentTurn::writtenAnswer(written.prose, written.paths, lang);
        finalPost(author, MsgKind::text, shown + AgentTurn::stopNote(stopReason, written.unclosed, lang));
        if (!written.paths.isEmpty()) {
            const QString source = written.prose.isEmpty() ? text : written.prose;
            co_await captureCheckpoint(AgentTurn::checkpointLabel(source, lang), *cwd);
        }
        co_return TurnResult{true, shown};
    }

    setActivity(kind, QString());
    finalPost(author, MsgKind::text, text + AgentTurn::stopNote(stopReason, std::nullopt, lang));
    if (write && sameProject)
        co_await captureCheckpoint(AgentTurn::checkpointLabel(text, lang), *cwd);
    co_return TurnResult{true, text};
}

} // namespace tv

