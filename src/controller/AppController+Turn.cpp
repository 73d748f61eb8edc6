// One agent turn: a pending message in the pane, the request through the pane's route (provider
// API, Claude Code tool or Codex tool), the answer growing in place, and the final post; on a
// writing turn the file blocks of an API answer are written and a checkpoint follows.
//
// Each route is a coroutine of its own that asks its agent and returns one LaneAnswer; the
// shared finish (finishTurn) meters it, keeps the provider conversation, and posts it.

#include "AppController.h"

#include "AgentTurn.h"
#include "AppSettings.h"
#include "BackendInfo.h"
#include "ClaudeCLI.h"
#include "CodexCLI.h"
#include "LLMEngine.h"
#include "MemoryStore.h"
#include "OffMain.h"
#include "ProjectFiles.h"
#include "Prompts.h"
#include "ProviderStream.h"

#include <qcoro/qcorosignal.h>

namespace tv {

namespace {

// A provider conversation is sent with at most this many earlier messages (fewer when they do
// not fit the model's budget).
constexpr qsizetype kConvoWindow = 40;
constexpr int kTurnMaxTokens = 16000;
// The most characters of project files a request carries.
constexpr qsizetype kContextBudget = 48000;

struct WrittenFiles {
    QString prose;
    QStringList paths;
    std::optional<QString> unclosed;
    QList<ProjectFiles::NotWritten> notWritten;
};

} // namespace

// Fixed when the turn starts; the route and the finish read it, only `live` changes.
struct AppController::LaneCall {
    AgentKind kind;
    QString prompt; // the caller's words, as they are sent
    QString kept;   // as the pane's conversation keeps them: the files they carried only named
    bool write = false;
    CancelTokenPtr token;
    AgentTurn::Route route = AgentTurn::Route::api;
    Backend backend = Backend::claude;
    Lane lane = Lane::master;
    std::optional<QString> model;
    QString modelName;
    Lang lang = Lang::zh;
    QString agentName;
    Role author = Role::claude;
    MsgKind liveKind = MsgKind::text;
    // The folder is fixed for the whole turn: an answer made for one project is never written
    // into another that was opened meanwhile.
    std::optional<QString> cwd;
    // The provider conversation belongs to the folder too: another one opened meanwhile starts
    // its own, with nothing of this turn.
    quint64 epoch = 0;
    bool fileBlocks = false;
    QString pendingId;
    QString systemText;
    LiveUpdate live;
};

// One route's result: the answer as it arrived, the failure shown instead of it, how the model
// ended an API answer it did not finish, and the tokens the service counted.
struct AppController::LaneAnswer {
    QString text;
    std::optional<QString> error;
    StopReason stopReason = StopReason::none;
    bool metered = false; // an API answer: its usage is recorded, also when it failed
    qint64 input = 0;
    qint64 output = 0;
    // The service said the request was too long for the model.
    bool tooLong = false;
    // An API request: the tokens it took, and whether it held anything to cut (earlier messages,
    // more than the least of the project's files).
    qint64 sentTokens = 0;
    bool cuttable = false;
};

bool AppController::showsPending(const QString& id, AgentKind kind) const {
    const auto row = m_messageRow.constFind(id);
    if (row == m_messageRow.constEnd())
        return false;
    const ChatMessage& m = m_messages.at(*row);
    return m.lane == kind && m.pending.value_or(false);
}

void AppController::showLive(LaneCall& call, const QString& text) {
    if (call.live.due() && showsPending(call.pendingId, call.kind))
        post(call.author, call.liveKind, text, true, call.pendingId, call.kind, call.agentName);
}

QCoro::Task<AppController::TurnResult> AppController::laneTurn(AgentKind kind, QString prompt, QString system,
                                                               QString phase, bool write, CancelTokenPtr token,
                                                               std::optional<QString> kept) {
    using AgentTurn::Route;
    if (!token)
        token = CancelToken::create();

    const AppSettings startSettings = settings();
    const Backend backend = startSettings.backend(laneOf(kind));
    const ConnectMethod method = startSettings.connectMethod(laneOf(kind));
    LaneCall call{
        .kind = kind,
        .prompt = prompt,
        .kept = kept.value_or(prompt),
        .write = write,
        .token = token,
        .route = AgentTurn::route(backend, method, m_project.cwd.has_value()),
        .backend = backend,
        .lane = laneOf(kind),
        .model = m_models[kind].isEmpty() ? std::nullopt : std::optional<QString>(m_models[kind]),
        .modelName = m_models[kind].isEmpty() ? LLMEngine::defaultModel(backend) : m_models[kind],
        .lang = startSettings.language,
        .agentName = backendName(backend),
        .author = kind == AgentKind::claude ? Role::claude : Role::codex,
        .liveKind = write ? MsgKind::progress : MsgKind::text,
        .cwd = m_project.cwd,
        .epoch = m_projectEpoch,
        .fileBlocks = AgentTurn::writesFileBlocks(write, backend, method),
        .pendingId = QString(),
        .systemText = QString(),
        .live = LiveUpdate(m_turnClock),
    };

    call.pendingId = post(call.author, call.liveKind, AgentTurn::pendingText(call.agentName, write, call.lang), true,
                          std::nullopt, kind, call.agentName);
    setActivity(kind, phase);

    // Closures are named before they meet co_await: g++ 12 destroys a capturing lambda temporary
    // twice inside a co_await expression.
    auto readMemory = [cwd = call.cwd] { return MemoryStore::context(cwd); };
    const QString preamble = co_await offMain(std::move(readMemory));
    const QString role = call.fileBlocks ? Prompts::fileExecutor(call.lang) : system;
    call.systemText = Prompts::systemPrompt(preamble, role, Prompts::identity(backend, call.modelName, call.lang));

    call.live.restart();
    LaneAnswer answer;
    switch (call.route) {
    case Route::api: answer = co_await apiRoute(call); break;
    case Route::claudeCode: answer = co_await claudeCodeRoute(call); break;
    case Route::codex: answer = co_await codexRoute(call); break;
    }
    co_return co_await finishTurn(call, std::move(answer));
}

QCoro::Task<AppController::LaneAnswer> AppController::apiRoute(LaneCall& call) {
    const BackendInfo& row = backendInfo(call.backend);
    const int answerTokens = row.maxAnswerTokens > 0 ? std::min(kTurnMaxTokens, row.maxAnswerTokens) : kTurnMaxTokens;
    // The request fits the model it goes to; after the service said one was too long, the
    // pane's requests are cut harder.
    const qint64 budget =
        AgentTurn::cutBudget(contextWindow(call.backend, call.modelName), answerTokens, m_convoCut[call.kind]);

    // Only the newest message carries the project's files, as they are now.
    QString promptSent = call.prompt;
    qsizetype contextSent = 0;
    if (call.write && call.cwd) {
        const qint64 used = AgentTurn::estimateTokens(call.systemText) + AgentTurn::estimateTokens(call.prompt);
        const qsizetype chars = AgentTurn::contextChars(budget, used, kContextBudget);
        auto readContext = [folder = *call.cwd, chars] { return ProjectFiles::projectContext(folder, chars); };
        const QString context = co_await offMain(std::move(readContext));
        promptSent = Prompts::withFileContext(call.prompt, context);
        contextSent = context.size();
    }

    ChatRequest request;
    request.backend = call.backend;
    request.lane = call.lane;
    request.model = call.model;
    request.systemPrompt = call.systemText;
    request.messages = AgentTurn::fitRequest(m_convo[call.kind], LLMMessage{LLMRole::user, promptSent}, call.systemText,
                                             budget, kConvoWindow);
    request.maxTokens = kTurnMaxTokens;

    LaneAnswer answer;
    answer.metered = true;
    answer.sentTokens = AgentTurn::estimateTokens(call.systemText);
    for (const LLMMessage& m : request.messages)
        answer.sentTokens += AgentTurn::estimateTokens(m.content);
    answer.cuttable = request.messages.size() > 1 || contextSent > AgentTurn::kLeastContext;
    const CancelTokenPtr token = call.token;
    std::unique_ptr<ProviderStream> stream = m_engine->stream(request, settings());
    QObject receiver;
    QObject::connect(stream.get(), &ProviderStream::event, &receiver, [&](const StreamEvent& e) {
        if (token->isCancelled())
            return;
        switch (e.kind) {
        case StreamEvent::Kind::delta:
            answer.text += e.text;
            showLive(call, answer.text);
            break;
        case StreamEvent::Kind::status:
            // Status texts replace the phase; an empty one would mark the pane idle mid-turn.
            if (!e.text.isEmpty())
                setActivity(call.kind, e.text);
            break;
        case StreamEvent::Kind::usage:
            answer.input = e.input;
            answer.output = e.output;
            break;
        case StreamEvent::Kind::stop: answer.stopReason = e.reason; break;
        }
    });
    auto stop = token->cancels(stream.get());
    const std::optional<StreamFailure> failure = co_await stream->wait();
    if (failure && !token->isCancelled()) {
        answer.error = failure->displayText(call.lang);
        if (const ProviderError* e = failure->providerError())
            answer.tooLong = e->requestTooLong();
    }
    co_return answer;
}

QCoro::Task<AppController::LaneAnswer> AppController::claudeCodeRoute(LaneCall& call) {
    std::unique_ptr<ClaudeRun> run =
        ClaudeCLI::run(call.prompt, call.systemText, call.model, m_claudeSessions[call.kind], *call.cwd, call.write,
                       call.lane, settings(), m_cliBackoff);
    auto stop = call.token->cancels(run.get());
    if (!run->isDone())
        co_await qCoro(run.get(), &ClaudeRun::done);
    const CLIResult result = run->result().value_or(CLIResult{});
    if (result.resumeId)
        m_claudeSessions[call.kind] = result.resumeId;
    LaneAnswer answer;
    answer.text = result.text;
    if (result.ok)
        showLive(call, answer.text);
    else
        answer.error = result.error.value_or(AgentTurn::toolErrorFallback(call.route));
    co_return answer;
}

QCoro::Task<AppController::LaneAnswer> AppController::codexRoute(LaneCall& call) {
    std::unique_ptr<CodexRun> run = CodexCLI::run(
        call.prompt, *call.cwd, call.write ? CodexCLI::Sandbox::workspaceWrite : CodexCLI::Sandbox::readOnly,
        call.model, m_codexThreads[call.kind], call.lane, settings(), m_cliBackoff);
    const CancelTokenPtr token = call.token;
    LaneAnswer answer;
    {
        QObject receiver;
        QObject::connect(run.get(), &CodexRun::delta, &receiver, [&](const QString& whole) {
            if (token->isCancelled())
                return;
            answer.text = whole;
            showLive(call, answer.text);
        });
        QObject::connect(run.get(), &CodexRun::status, &receiver, [&](const QString& status) {
            if (!token->isCancelled() && !status.isEmpty())
                setActivity(call.kind, status);
        });
        auto stop = token->cancels(run.get());
        if (!run->isDone())
            co_await qCoro(run.get(), &CodexRun::done);
    }
    const CLIResult result = run->result().value_or(CLIResult{});
    if (result.resumeId)
        m_codexThreads[call.kind] = result.resumeId;
    if (!token->isCancelled()) {
        answer.text = result.text;
        if (!result.ok)
            answer.error = result.error.value_or(AgentTurn::toolErrorFallback(call.route));
    }
    co_return answer;
}

QCoro::Task<AppController::TurnResult> AppController::finishTurn(LaneCall& call, LaneAnswer answer) {
    using AgentTurn::Route;
    const AgentKind kind = call.kind;
    const Lang lang = call.lang;

    // 1. Metering: what the service counted is paid for, whatever became of the answer.
    if (answer.metered)
        recordUsage(call.backend, call.modelName, answer.input, answer.output);

    // 2. A stop means stop: whatever arrived, nothing is written and no checkpoint is taken.
    if (call.token->isCancelled())
        answer.error = AgentTurn::stopText(lang);

    // 3. The provider conversation. Too long for the model: its next request is cut harder.
    const bool sameEpoch = m_projectEpoch == call.epoch;
    if (answer.tooLong && sameEpoch) {
        m_convoCut[kind] = AgentTurn::cutHarder(m_convoCut[kind], answer.sentTokens);
        if (!answer.cuttable && answer.error)
            answer.error = AgentTurn::cannotShortenText(lang);
    }
    // It keeps what later requests send of this exchange: the words of both sides, naming the
    // files they carried; the files' contents go with the newest message only. A refused
    // exchange stays out: sent again, it is refused again.
    if (call.route == Route::api && !answer.error && !answer.text.isEmpty() && sameEpoch &&
        answer.stopReason != StopReason::refusal) {
        m_convo[kind].append(LLMMessage{LLMRole::user, call.kept});
        m_convo[kind].append(LLMMessage{LLMRole::assistant, AgentTurn::keptAnswer(answer.text, lang)});
    }

    auto finalPost = [&](Role r, MsgKind k, const QString& t) {
        if (showsPending(call.pendingId, kind))
            post(r, k, t, false, call.pendingId, kind, call.agentName);
    };

    // 4. A failure, or nothing to show.
    if (answer.error || answer.text.isEmpty()) {
        setActivity(kind, QString());
        finalPost(Role::system, MsgKind::error,
                  answer.error.value_or(AgentTurn::noAnswerText(answer.stopReason, lang)));
        co_return TurnResult{false, answer.text};
    }

    // 5. The answer, with the note of how it ended, and on a writing turn its checkpoint. The
    // pane stays busy until the checkpoint is taken: a message sent meanwhile is routed as one
    // for work under way, which it is.
    const bool sameProject = call.cwd && m_project.cwd == call.cwd;
    if (call.fileBlocks && sameProject) {
        setActivity(kind, AgentTurn::writingFilesText(lang));
        auto writeFiles = [folder = *call.cwd, text = answer.text] {
            const ProjectFiles::FileBlocks blocks = ProjectFiles::parseFileBlocks(text);
            ProjectFiles::WriteReport report = ProjectFiles::applyFileBlocks(folder, blocks);
            return WrittenFiles{blocks.prose, std::move(report.written), blocks.unclosed, std::move(report.notWritten)};
        };
        WrittenFiles written = co_await offMain(std::move(writeFiles));
        // A cut-off answer's unfinished block is not shown raw: the note names the file instead.
        if (written.unclosed && answer.stopReason != StopReason::none && answer.stopReason != StopReason::refusal)
            written.prose = AgentTurn::withoutUnclosedBlock(written.prose, *written.unclosed);
        const QString shown = AgentTurn::writtenAnswer(written.prose, written.paths, written.notWritten, lang);
        if (written.paths.isEmpty())
            setActivity(kind, QString());
        finalPost(call.author, MsgKind::text, shown + AgentTurn::stopNote(answer.stopReason, written.unclosed, lang));
        if (!written.paths.isEmpty()) {
            const QString source = written.prose.isEmpty() ? answer.text : written.prose;
            setActivity(kind, AgentTurn::savingCheckpointText(lang));
            co_await captureCheckpoint(AgentTurn::checkpointLabel(source, lang), *call.cwd);
            setActivity(kind, QString());
        }
        co_return TurnResult{true, shown};
    }

    const bool checkpoint = call.write && sameProject;
    if (!checkpoint)
        setActivity(kind, QString());
    finalPost(call.author, MsgKind::text, answer.text + AgentTurn::stopNote(answer.stopReason, std::nullopt, lang));
    if (checkpoint) {
        setActivity(kind, AgentTurn::savingCheckpointText(lang));
        co_await captureCheckpoint(AgentTurn::checkpointLabel(answer.text, lang), *call.cwd);
        setActivity(kind, QString());
    }
    co_return TurnResult{true, answer.text};
}

} // namespace tv
