/*
 * Adds up and stores usage per day. DayUsage values add with saturating counts, and the ledger
 * totals them or sums their cost by key prefix. Reading JSON builds a whole value before it
 * replaces the target, so a failed read leaves `out` untouched.
 */
#include "UsageLedger.h"

#include "Json.h"

#include <QJsonObject>

#include <limits>

namespace tv {

QJsonValue toJson(const DayUsage& d) {
    QJsonObject o;
    o.insert(QStringLiteral("input"), toJson(d.input));
    o.insert(QStringLiteral("output"), toJson(d.output));
    o.insert(QStringLiteral("cost"), toJson(d.cost));
    o.insert(QStringLiteral("calls"), toJson(d.calls));
    return o;
}

bool readJson(const QJsonValue& v, DayUsage& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    DayUsage d;
    if (!readKey(o, QStringLiteral("input"), d.input) || !readKey(o, QStringLiteral("output"), d.output) ||
        !readKey(o, QStringLiteral("cost"), d.cost) || !readKey(o, QStringLiteral("calls"), d.calls))
        return false;
    // `!(d.cost >= 0)` also rejects NaN, which fails every comparison.
    if (d.input < 0 || d.output < 0 || d.calls < 0 || !(d.cost >= 0))
        return false;
    out = d;
    return true;
}

double UsageLedger::cost(const QString& prefix) const {
    double sum = 0;
    // An empty prefix matches every key and gives the ledger's whole cost.
    for (auto it = days.cbegin(); it != days.cend(); ++it)
        if (it.key().startsWith(prefix))
            sum += it->cost;
    return sum;
}

namespace {
qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    // On overflow the sign of b gives the direction: max + 1 stays at max, and min + (-1) stays at
    // min.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}
} // namespace

DayUsage& DayUsage::operator+=(const DayUsage& other) {
    input = saturatingAdd(input, other.input);
    output = saturatingAdd(output, other.output);
    // Cost is a double and is added plainly; only the three integer counts saturate.
    cost += other.cost;
    calls = saturatingAdd(calls, other.calls);
    return *this;
}

DayUsage UsageLedger::total() const {
    DayUsage sum;
    for (const DayUsage& d : days)
        sum += d;
    return sum;
}

QJsonValue toJson(const UsageLedger& l) {
    QJsonObject days;
    for (auto it = l.days.cbegin(); it != l.days.cend(); ++it)
        days.insert(it.key(), toJson(*it));
    QJsonObject o;
    o.insert(QStringLiteral("days"), days);
    return o;
}

bool readJson(const QJsonValue& v, UsageLedger& out) {
    if (!v.isObject())
        return false;
    const QJsonValue daysValue = v.toObject().value(QStringLiteral("days"));
    if (!daysValue.isObject())
        return false;
    const QJsonObject days = daysValue.toObject();
    // The days go into a fresh ledger that is assigned only at the end, so one bad day leaves
    // `out` as it was.
    UsageLedger l;
    for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
        DayUsage d;
        if (!readJson(it.value(), d))
            return false;
        l.days.insert(it.key(), d);
    }
    out = std::move(l);
    return true;
}

} // namespace tv
