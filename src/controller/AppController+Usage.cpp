// Usage metering and the monthly budget.

#include "AppController.h"

#include "AppSettings.h"
#include "SettingsStore.h"
#include "UsageMeter.h"

#include <algorithm>

namespace tv {

namespace {
// Amounts below one dollar get three decimals, from one dollar on two.
QString amount(double dollars) {
    return dollars < 1 ? QString::asprintf("%.3f", dollars) : QString::asprintf("%.2f", dollars);
}
} // namespace

const UsageLedger& AppController::usage() const { return m_services.usage->ledger(); }

void AppController::recordUsage(Backend backend, const QString& model, qint64 inputTokens, qint64 outputTokens) {
    m_services.usage->record(backend, model, inputTokens, outputTokens);
}

void AppController::resetUsage() { m_services.usage->reset(); }

double AppController::budgetFraction() const {
    const double budget = settings().monthlyBudgetUSD;
    if (!(budget > 0))
        return 0;
    return std::min(1.0, m_services.usage->monthCost() / budget);
}

bool AppController::overBudget() const {
    const double budget = settings().monthlyBudgetUSD;
    if (!(budget > 0))
        return false;
    return m_services.usage->monthCost() >= budget;
}

void AppController::updateBudget() {
    const double fraction = budgetFraction();
    const bool over = overBudget();
    if (fraction == m_lastBudgetFraction && over == m_lastOverBudget)
        return;
    m_lastBudgetFraction = fraction;
    m_lastOverBudget = over;
    Q_EMIT budgetChanged();
}

bool AppController::budgetBlocked(AgentKind pane) {
    if (!overBudget())
        return false;
    const QString cost = amount(m_services.usage->monthCost());
    const QString budget = amount(settings().monthlyBudgetUSD);
    const QString text = pick(lang(),
                              QStringLiteral("已达本月预算上限（约 $") + cost + QStringLiteral(" / $") + budget +
                                  QStringLiteral("）。可在「设置」里调高或关闭预算。"),
                              QStringLiteral("Monthly budget reached (≈$") + cost + QStringLiteral(" / $") + budget +
                                  QStringLiteral("). Raise or turn it off in Settings."));
    post(Role::system, MsgKind::error, text, false, std::nullopt, pane);
    return true;
}

} // namespace tv
