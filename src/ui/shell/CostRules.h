#pragma once

// What the cost chip and the usage popover show, as pure functions of the ledger, the budget
// and the clock (tested without a window).

#include "Theme.h"
#include "UsageLedger.h"

#include <QDateTime>

namespace tv::ui {

struct UsageFigures {
    double today = 0;
    double month = 0;
    double allTime = 0;
    qint64 tokens = 0; // input + output over all days
};

UsageFigures usageFigures(const UsageLedger& ledger, const QDateTime& now);

// The budget state the chip and the bar are coloured by.
struct BudgetState {
    double budget = 0;   // monthly budget in dollars; ≤ 0 means none
    bool over = false;   // this month's cost has reached the budget
    double fraction = 0; // month cost / budget, at most 1; 0 without a budget
};

// The chip: red over budget, orange from 80 %, otherwise the secondary label colour.
Tok chipColor(const BudgetState& state);
// The budget bar: red over budget, orange from 80 %, green otherwise.
Tok barColor(const BudgetState& state);

} // namespace tv::ui
