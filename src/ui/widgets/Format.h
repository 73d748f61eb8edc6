#pragma once

// Amounts and token counts as the window prints them, independent of the user's locale.

#include <QString>

namespace tv::ui {

// "%.3f" below 1, "%.2f" otherwise, always with a decimal point: 0 → "0.000", 0.42 → "0.420",
// 0.9996 → "1.000", 1.004 → "1.00", 12.5 → "12.50". No prefix: callers add "≈$" or "$".
QString formatUSD(double amount);

// Below 1,000 the plain number; below 1,000,000 thousands with one decimal and "K"; else
// millions with one decimal and "M" (999 → "999", 1500 → "1.5K", 999999 → "1000.0K").
QString formatTokens(qint64 count);

} // namespace tv::ui
