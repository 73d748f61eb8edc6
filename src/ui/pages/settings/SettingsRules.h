#pragma once

// What the settings page shows for the usage and budget figures, and how its budget field reads
// and writes a number. Pure, so the tables are tested without a window.

#include "Types.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tv::SettingsRules {

// Colours of the budget row, named by meaning; the page maps them to the theme.
enum class Tint { primary, red, orange, green };

struct BudgetLook {
    bool barShown = false; // only with a budget above 0
    double barValue = 0;   // 0 … 1
    Tint barTint = Tint::green;
    Tint estimateTint = Tint::primary;
};

// The bar and the month estimate for a budget, the controller's fraction and its over-budget flag.
BudgetLook budgetLook(double budget, double fraction, bool overBudget);

// "≈$" and this month's amount.
QString estimateText(double monthCost);
// The all-time line: "累计 0.000 美元" / "Spent $0.000 total".
QString totalText(double totalCost, Lang lang);

// The budget as the field shows it: the locale's decimal form with the fraction digits of the
// value and no trailing zeros ("12.345", "0.001", "1,5", "0").
QString formatBudget(double value, const QLocale& locale = QLocale());
// The typed text read as a decimal of the locale; nothing for text that is not a finite number.
std::optional<double> parseBudget(const QString& text, const QLocale& locale = QLocale());

} // namespace tv::SettingsRules
