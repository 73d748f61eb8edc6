#include "SettingsRules.h"

#include <algorithm>
#include <cmath>

namespace tv::SettingsRules {

namespace {
// Amounts below one dollar get three decimals, from one dollar on two, whatever the locale.
QString amount(double dollars) {
    return dollars < 1 ? QString::asprintf("%.3f", dollars) : QString::asprintf("%.2f", dollars);
}
} // namespace

BudgetLook budgetLook(double budget, double fraction, bool overBudget) {
    BudgetLook look;
    look.barShown = budget > 0;
    look.barValue = std::clamp(fraction, 0.0, 1.0);
    look.barTint = overBudget ? Tint::red : fraction >= 0.8 ? Tint::orange : Tint::green;
    look.estimateTint = overBudget ? Tint::red : Tint::primary;
    return look;
}

QString estimateText(double monthCost) { return QStringLiteral("≈$") + amount(monthCost); }

QString totalText(double totalCost, Lang lang) {
    const QString a = amount(totalCost);
    return pick(lang, QStringLiteral("累计 ") + a + QStringLiteral(" 美元"),
                QStringLiteral("Spent $") + a + QStringLiteral(" total"));
}

QString formatBudget(double value, const QLocale& locale) {
    // As many fraction digits as the value has: a budget of 0.001 reads as set, never as "0",
    // which would say there is none.
    QString text = locale.toString(value, 'f', QLocale::FloatingPointShortest);
    // "-0" reads as plain zero.
    if (text == QStringLiteral("-") + locale.zeroDigit())
        text = locale.zeroDigit();
    return text;
}

std::optional<double> parseBudget(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace tv::SettingsRules
