#include "Format.h"

namespace tv::ui {

// QString::number never looks at the C locale, which QCoreApplication sets from the user's
// environment (printf would write "0,420" under a German LC_NUMERIC).
QString formatUSD(double amount) { return QString::number(amount, 'f', amount < 1 ? 3 : 2); }

QString formatTokens(qint64 count) {
    if (count < 1000)
        return QString::number(count);
    if (count < 1000000)
        return QString::number(double(count) / 1000.0, 'f', 1) + QLatin1Char('K');
    return QString::number(double(count) / 1000000.0, 'f', 1) + QLatin1Char('M');
}

} // namespace tv::ui
