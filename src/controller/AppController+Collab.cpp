// The collab run of one request: the left pane plans, the right pane implements, the left pane
// reviews the changed files, and the right pane revises until the review passes or the round
// limit is reached.

#include "AppController.h"

#include "AppSettings.h"
#include "OffMain.h"
#include "ProjectFiles.h"
#include "Prompts.h"
#include "ScopeGuard.h"

namespace tv {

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

        const TurnResult plan = co_await laneTurn(left, withIntervene(Prompts::plan(goal, lang()), left),
                                                  Prompts::planner(lang()), phase(u"规划中", u"Planning"), false, token);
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
            auto listChanges = [before, cwd] { return ProjectFiles::changesSince(before, cwd); };
            const QString diff = co_await offMain(std::move(listChanges));
            const TurnResult review =
                co_await laneTurn(left, withIntervene(Prompts::review(goal, diff, lang()), left),
                                  Prompts::reviewer(lang()), phase(u"审查中", u"Reviewing"), false, token);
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
                     pick(lang(), QStringLiteral("已自动修改 ") + n + QStringLiteral(" 轮仍未通过，请人工查看或补充说明。"),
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

} // namespace tv
