// Routing of the messages typed into a pane, the solo conversation of one pane, and the mode.

#include "AppController.h"

#include "AppSettings.h"
#include "HistoryStore.h"
#include "MemoryStore.h"
#include "Prompts.h"
#include "ScopeGuard.h"

namespace tv {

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

void AppController::send(const QString& rawText, AgentKind target) { sendMessage(rawText, target, true); }

void AppController::sendMessage(const QString& rawText, AgentKind target, bool mayRemember) {
    const QString text = rawText.trimmed();
    if (text.isEmpty() || m_shutDown)
        return;
    const Lang lang = this->lang();

    if (!m_project.cwd) {
        post(Role::system, MsgKind::error,
             pick(lang, QStringLiteral("请先选择一个项目文件夹。"), QStringLiteral("Choose a project folder first.")), false,
             std::nullopt, target);
        return;
    }

    if (budgetBlocked(target))
        return;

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
        m_collabRunner = m_tasks.spawnCancellable([this, text](CancelTokenPtr token) {
            return runOrchestration(text, std::move(token));
        });
    } else {
        m_soloActive[target] = true;
        m_runners[target] = m_tasks.spawnCancellable([this, text, target](CancelTokenPtr token) {
            return handleSolo(text, target, std::move(token));
        });
    }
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

} // namespace tv
