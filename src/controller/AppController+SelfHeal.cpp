// Self-heal: the run's problems go to the right pane as fix requests, round by round.

#include "AppController.h"

#include "Prompts.h"
#include "ScopeGuard.h"

#include <QPointer>

namespace tv {

QCoro::Task<> AppController::selfHeal() {
    return m_tasks.track([this](CancelTokenPtr token) { return healRounds(std::move(token)); });
}

QCoro::Task<> AppController::healRounds(CancelTokenPtr token) {
    constexpr AgentKind right = AgentKind::codex;
    // Any work under way, also between its turns, keeps the right pane from getting a second turn.
    const bool workUnderWay = m_busy.claude || m_busy.codex || m_collabActive || m_soloActive.claude || m_soloActive.codex;
    if (m_healing || m_runIssues.isEmpty() || !m_project.cwd || !m_sessionAuth[right].connected || workUnderWay)
        co_return;
    if (budgetBlocked(right))
        co_return;

    QPointer<AppController> self(this);
    setHealing(true);
    // The heal is the right pane's running work: its stop button ends it, also during the wait.
    auto handle = std::make_shared<TaskHandle>(token);
    m_healRunner = handle;
    auto done = ScopeGuard([self, handle] {
        handle->markFinished();
        if (self)
            self->setHealing(false);
    });
    const Lang l = lang();
    // It fixes the folder it started in: once another one is open, it ends without a word.
    const quint64 epoch = m_projectEpoch;
    auto gone = [&] { return !self || token->isCancelled() || m_projectEpoch != epoch; };

    for (int round = 1; round <= maxHealRounds; ++round) {
        const QList<RunIssue> issues = m_runIssues;
        QStringList report;
        for (const RunIssue& issue : issues)
            report << QStringLiteral("- [") + RunIssue::label(issue.kind, l) + QStringLiteral("] ") + issue.message;
        post(Role::system, MsgKind::text,
             pick(l, QStringLiteral("🩹 正在自动修复 %1 个运行时问题…（第 %2 轮）"),
                  QStringLiteral("🩹 Auto-fixing %1 runtime issue(s)… (round %2)"))
                 .arg(issues.size())
                 .arg(round),
             false, std::nullopt, right);

        const QString prompt = withIntervene(Prompts::fixIssues(report.join(QLatin1Char('\n')), l), right);
        const QString phase = pick(l, QStringLiteral("修复中"), QStringLiteral("Fixing"));
        const TurnResult turn = co_await laneTurn(right, prompt, Prompts::executor(l), phase, true, token);
        if (gone())
            co_return; // the turn has shown the stop
        if (!turn.ok)
            break;

        setRunIssues({});
        RunState next = m_run;
        ++next.reloadNonce;
        setRun(next);
        const bool waited = co_await sleepUnlessCancelled(m_healWait, token);
        if (!waited || gone())
            co_return;
        if (m_runIssues.isEmpty()) {
            post(Role::system, MsgKind::text,
                 pick(l, QStringLiteral("✅ 自动修复完成，未再检测到运行时报错。"),
                      QStringLiteral("✅ Auto-fix complete — no runtime errors detected.")),
                 false, std::nullopt, right);
            co_return;
        }
    }
    if (!m_runIssues.isEmpty())
        post(Role::system, MsgKind::text,
             pick(l, QStringLiteral("仍有问题未解决，请在对话里补充说明，或手动查看。"),
                  QStringLiteral("Some issues remain — add guidance in chat, or take a look manually.")),
             false, std::nullopt, right);
}

} // namespace tv
