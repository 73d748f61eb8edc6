#include "CostRules.h"

#include "CostStore.h"

namespace tv::ui {

UsageFigures usageFigures(const UsageLedger& ledger, const QDateTime& now) {
    UsageFigures f;
    f.today = ledger.cost(CostStore::dayKey(now));
    f.month = ledger.cost(CostStore::monthKey(now));
    const DayUsage total = ledger.total();
    f.allTime = total.cost;
    f.tokens = total.input + total.output;
    return f;
}

Tok chipColor(const BudgetState& s) {
    if (s.over)
        return Tok::red;
    if (s.fraction >= 0.8)
        return Tok::warning;
    return Tok::labelSecondary;
}

Tok barColor(const BudgetState& s) {
    if (s.over)
        return Tok::red;
    if (s.fraction >= 0.8)
        return Tok::warning;
    return Tok::green;
}

} // namespace tv::ui
