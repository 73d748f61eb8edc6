// Messages and routing: the one way a chat message enters a pane and the pane activity that
// follows, where a typed message goes (a memory note, an addition queued for busy work, a solo
// conversation or the collab run), the solo conversation and the collab run themselves, the
// stop buttons, and the mode.

#include "AppController.h"

#include "AgentTurn.h"
#include "AppSettings.h"
#include "HistoryStore.h"
#include "MemoryStore.h"
#include "OffMain.h"
#include "ProjectFiles.h"
#include "Prompts.h"
#include "ScopeGuard.h"

#include <QDateTime>
#include <QThread>

namespace tv {

namespace {
bool running(const TaskHandlePtr& handle) { return handle && !handle->isFinished(); }
void cancel(const TaskHandlePtr& handle) {
    if (handle)
        handle->cancel();
}
} // namespace

QList<ChatMessage> AppController::messagesOf(AgentKind pane) const {
    QList<ChatMessage> out;
    for (const ChatMessage& m : m_messages)
        if (m.lane == pane)
            out << m;
    return out;
}

QString AppController::post(Role role, MsgKind kind, const QString& text, bool pending, std::optional<QString> id,
                            AgentKind lane, std::optional<QString> agentName, bool record) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString messageId =
        id ? *id : QStringLiteral("m%1_%2").arg(m_msgSeq).arg(QDateTime::currentMSecsSinceEpoch());

    qint64 n = 0;
    if (auto known = m_msgN.constFind(messageId); known != m_msgN.constEnd()) {
        n = *known;
    } else {
        n = ++m_msgSeq;
        m_msgN.insert(messageId, n);
    }

    ChatMessage message;
    message.id = messageId;
    message.n = n;
    message.role = role;
    message.kind = kind;
    message.text = text;
    message.ts = QDateTime::currentMSecsSinceEpoch();
    message.lane = lane;
    message.agentName = std::move(agentName);
    message.pending = pending;

    if (auto row = m_messageRow.constFind(messageId); row != m_messageRow.constEnd()) {
        m_messages[*row] = message;
        Q_EMIT messageReplaced(*row);
    } else {
        m_messageRow.insert(messageId, int(m_messages.size()));
        m_messages.append(message);
        Q_EMIT messageAdded(int(m_messages.size()) - 1);
    }
    if (record)
        recordInHistory(message);
    return messageId;
}

void AppController::recordInHistory(const ChatMessage& message) {
    HistoryStore* history = m_services.history;
    if (!history)
        return;
    m_tasks.spawn([history, window = m_window, message]() -> QCoro::Task<> {
        history->recordMessage(window, message);
        co_return;
    });
}

void AppController::replaceMessages(QList<ChatMessage> messages) {
    if (messages.isEmpty() && m_messages.isEmpty())
        return;
    m_messages = std::move(messages);
    m_messageRow.clear();
    for (int row = 0; row < m_messages.size(); ++row)
        if (!m_messageRow.contains(m_messages[row].id))
            m_messageRow.insert(m_messages[row].id, row);
    Q_EMIT messagesReset();
}

void AppController::setActivity(AgentKind pane, const QString& text) {
    Q_ASSERT(QThread::currentThread() == thread());
    m_ownActivity[pane] = text;
    showActivity(pane);
}

void AppController::showActivity(AgentKind pane) {
    // A rollback shows itself in the right pane without taking the pane from a turn that runs
    // there: once it is over the pane shows the turn's own text again, and stays busy.
    const QString text =
        pane == AgentKind::codex && !m_rollbackActivity.isEmpty() ? m_rollbackActivity : m_ownActivity[pane];
    if (text != m_activity[pane]) {
        m_activity[pane] = text;
        Q_EMIT activityChanged(pane);
    }
    const bool busy = !text.isEmpty();
    if (busy != m_busy[pane]) {
        m_busy[pane] = busy;
        Q_EMIT busyChanged(pane);
    }
}

void AppController::send(const QString& rawText, AgentKind target) { sendMessage(rawText, target, true); }

void AppController::sendMessage(const QString& rawText, AgentKind target, bool mayRemember) {
    const QString text = rawText.trimmed();
    if (text.isEmpty() || m_shutDown)
        return;
    const Lang lang = this->lang();

    // A refused message goes back to the composer it came from: what was typed is not lost.
    if (!m_project.cwd) {
        post(Role::system, MsgKind::error,
             pick(lang, QStringLiteral("请先选择一个项目文件夹。"), QStringLiteral("Choose a project folder first.")),
             false, std::nullopt, target);
        setComposerSeed(text, target);
        return;
    }

    if (budgetBlocked(target)) {
        setComposerSeed(text, target);
        return;
    }

    if (const std::optional<QString> fact = mayRemember ? Prompts::rememberFact(text) : std::nullopt) {
        const MemoryStore::Project project = m_project.cwd;
        const MemoryStore::Appended appended = MemoryStore::appendCurated(project, *fact);
        post(Role::user, MsgKind::text, text, false, std::nullopt, target);
        const QString scope = project ? pick(lang, QStringLiteral("项目记忆"), QStringLiteral("project memory"))
                                      : pick(lang, QStringLiteral("全局记忆"), QStringLiteral("global memory"));
        QString said = pick(lang, QStringLiteral("🧠 已记住（") + scope + QStringLiteral("）：") + *fact,
                            QStringLiteral("🧠 Saved to ") + scope + QStringLiteral(": ") + *fact);
        // Added to a note that came with the folder: it reaches no conversation until saved.
        if (appended == MemoryStore::Appended::waiting)
            said += QLatin1Char('\n') + MemoryStore::notOwnNotice(lang);
        post(Role::system, MsgKind::text, said, false, std::nullopt, target);
        return;
    }

    if (meetsBusyWork(target)) {
        if (m_mode == Mode::solo) {
            post(Role::user, MsgKind::text, text, false, std::nullopt, target);
            queueAddition(target, text);
        } else if (onlyHealing()) {
            // Self-heal works in the right pane alone: the text is for its next round, and must
            // not wait in the left pane for a later, unrelated plan.
            post(Role::user, MsgKind::text, text, false, std::nullopt, AgentKind::codex);
            queueAddition(AgentKind::codex, text);
        } else {
            post(Role::user, MsgKind::text, text, false, std::nullopt, AgentKind::claude);
            for (AgentKind pane : kPanes)
                queueAddition(pane, text);
        }
        return;
    }

    // The flags are set before the work starts (it starts after this call returns), and the
    // work clears them on every exit path.
    if (m_mode == Mode::collab) {
        m_collabActive = true;
        m_collabRunner = m_tasks.spawnCancellable(
            [this, text](CancelTokenPtr token) { return runOrchestration(text, std::move(token)); });
    } else {
        m_soloActive[target] = true;
        m_runners[target] = m_tasks.spawnCancellable(
            [this, text, target](CancelTokenPtr token) { return handleSolo(text, target, std::move(token)); });
    }
}

bool AppController::meetsBusyWork(AgentKind target) const {
    // A conversation or run that has started counts as busy between its turns too, so that a
    // second message then is queued for it instead of starting work beside it.
    // Self-heal is the right pane's work, also while it waits for the page between its rounds.
    if (m_mode == Mode::solo)
        return m_busy[target] || m_soloActive[target] || m_collabActive || (target == AgentKind::codex && m_healing);
    return m_busy.claude || m_busy.codex || m_collabActive || m_soloActive.claude || m_soloActive.codex || m_healing;
}

bool AppController::onlyHealing() const {
    return m_healing && !m_collabActive && !m_soloActive.claude && !m_soloActive.codex && !m_busy.claude;
}

void AppController::queueAddition(AgentKind pane, const QString& text) {
    const QString old = m_intervene[pane];
    setIntervene(pane, old.isEmpty() ? text : old + QLatin1Char('\n') + text);
}

QString AppController::withIntervene(const QString& prompt, AgentKind pane) {
    const QString additions = m_intervene[pane];
    if (additions.isEmpty())
        return prompt;
    setIntervene(pane, QString());
    return Prompts::withAdditions(additions, prompt, lang());
}

void AppController::setIntervene(AgentKind pane, const QString& text) {
    if (text == m_intervene[pane])
        return;
    m_intervene[pane] = text;
    Q_EMIT interveneChanged(pane);
}

QCoro::Task<> AppController::handleSolo(QString text, AgentKind target, CancelTokenPtr token) {
    QString lastAnswer;
    {
        // Cleared when the turns are over: a message during the memory extraction starts anew.
        auto active = ScopeGuard([this, target] { m_soloActive[target] = false; });

        post(Role::user, MsgKind::text, text, false, std::nullopt, target);
        if (token->isCancelled())
            co_return;

        QString prompt = text;
        for (;;) {
            const TurnResult turn =
                co_await laneTurn(target, prompt, Prompts::soloAgent(lang()),
                                  pick(lang(), QStringLiteral("处理中"), QStringLiteral("Working")), true, token);
            if (!turn.ok)
                break;
            const QString addition = m_intervene[target];
            setIntervene(target, QString());
            lastAnswer = turn.text;
            if (addition.isEmpty() || token->isCancelled())
                break;
            prompt = addition;
        }
    }

    if (!lastAnswer.isEmpty())
        co_await autoExtractMemory(Prompts::soloTranscript(text, lastAnswer), laneOf(target), token);
}

// The collab run of one request: the left pane plans, the right pane implements, the left pane
// reviews the changed files, and the right pane revises until the review passes or the round
// limit is reached.
QCoro::Task<> AppController::runOrchestration(QString goal, CancelTokenPtr token) {
    constexpr AgentKind left = AgentKind::claude;
    constexpr AgentKind right = AgentKind::codex;
    auto phase = [this](const char16_t* zh, const char16_t* en) {
        return pick(lang(), QString::fromUtf16(zh), QString::fromUtf16(en));
    };

    QString transcript;
    {
        // Set by send before this run started; cleared once its turns are over.
        auto active = ScopeGuard([this] { m_collabActive = false; });
        m_cancelOrchestration = false;
        post(Role::user, MsgKind::text, goal, false, std::nullopt, left);

        const TurnResult plan =
            co_await laneTurn(left, withIntervene(Prompts::plan(goal, lang()), left), Prompts::planner(lang()),
                              phase(u"规划中", u"Planning"), false, token);
        if (stopped(token) || !plan.ok)
            co_return;

        const QString cwd = m_project.cwd.value_or(QString());
        auto signatures = [cwd] { return ProjectFiles::fileSignatures(cwd); };
        const ProjectFiles::SignatureMap before = co_await offMain(std::move(signatures));

        const TurnResult executed =
            co_await laneTurn(right, withIntervene(Prompts::execute(plan.text, lang()), right),
                              Prompts::executor(lang()), phase(u"执行中", u"Working"), true, token);
        if (stopped(token) || !executed.ok)
            co_return;

        for (int round = 0;; ++round) {
            // Always against the map taken before the executing turn: each review sees every
            // change of this request, not only those of the last revision.
            auto listChanges = [before, cwd] {
                return std::pair{ProjectFiles::changesSince(before, cwd),
                                 AgentTurn::changedPaths(before, ProjectFiles::fileSignatures(cwd))};
            };
            const std::pair<QString, QStringList> changes = co_await offMain(std::move(listChanges));
            const QString& diff = changes.first;
            // The review carries the changed files; the left pane's conversation keeps their names.
            const QString ask = withIntervene(Prompts::review(goal, diff, lang()), left);
            const TurnResult review =
                co_await laneTurn(left, ask, Prompts::reviewer(lang()), phase(u"审查中", u"Reviewing"), false, token,
                                  AgentTurn::keptPrompt(ask, diff, changes.second, lang()));
            if (stopped(token) || !review.ok)
                co_return;

            if (Prompts::verdictPass(review.text)) {
                const QString name = backendName(settings().masterBackend);
                post(Role::system, MsgKind::text,
                     pick(lang(), QStringLiteral("✅ 完成：") + name + QStringLiteral(" 审查通过。"),
                          QStringLiteral("✅ Done: ") + name + QStringLiteral(" approved the review.")),
                     false, std::nullopt, left);
                transcript = Prompts::passTranscript(goal, plan.text, review.text);
                break;
            }
            if (round == maxRevise - 1) {
                const QString n = QString::number(maxRevise);
                post(Role::system, MsgKind::text,
                     pick(lang(),
                          QStringLiteral("已自动修改 ") + n + QStringLiteral(" 轮仍未通过，请人工查看或补充说明。"),
                          QStringLiteral("Auto-revised ") + n +
                              QStringLiteral(" rounds without passing — please review or add guidance.")),
                     false, std::nullopt, left);
                transcript = Prompts::giveUpTranscript(goal, plan.text, review.text);
                break;
            }

            const TurnResult revised =
                co_await laneTurn(right, withIntervene(Prompts::revise(review.text, lang()), right),
                                  Prompts::executor(lang()), phase(u"修订中", u"Revising"), true, token);
            if (stopped(token) || !revised.ok)
                co_return;
        }
    }

    co_await autoExtractMemory(transcript, Lane::master, token);
}

void AppController::abort(AgentKind pane) {
    // A collab run works in both panes, so either stop button ends it; also after the mode was
    // switched to solo while it ran.
    if (m_mode == Mode::collab || running(m_collabRunner)) {
        m_cancelOrchestration = true;
        cancel(m_collabRunner);
    }
    if (m_mode == Mode::collab) {
        for (AgentKind p : kPanes)
            cancel(m_runners[p]);
        cancel(m_healRunner);
        return;
    }
    cancel(m_runners[pane]);
    if (pane == AgentKind::codex)
        cancel(m_healRunner);
}

bool AppController::stopped(const CancelTokenPtr& token) {
    if (!m_cancelOrchestration && !(token && token->isCancelled()))
        return false;
    post(Role::system, MsgKind::text, pick(lang(), QStringLiteral("⏹ 已停止。"), QStringLiteral("⏹ Stopped.")),
         false, std::nullopt, AgentKind::claude);
    return true;
}

void AppController::setMode(Mode mode) {
    setModeValue(mode);
    HistoryStore* history = m_services.history;
    if (!history)
        return;
    m_tasks.spawn([history, window = m_window, mode]() -> QCoro::Task<> {
        history->setMode(window, mode);
        co_return;
    });
}

void AppController::setModeValue(Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

} // namespace tv
