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
    QString text = locale.toString(value, 'f', 2);
    const QString point = locale.decimalPoint();
    const qsizetype at = text.lastIndexOf(point);
    if (at < 0)
        return text;
    qsizetype end = text.size();
    while (end > at + point.size() && text.at(end - 1) == locale.zeroDigit().at(0))
        --end;
    if (end == at + point.size())
        end = at;
    text.truncate(end);
    // "-0" after rounding a tiny negative reads as plain zero.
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
