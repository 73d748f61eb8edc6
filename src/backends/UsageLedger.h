#pragma once

// The usage ledger: metered tokens, estimated cost and calls per local calendar day.

#include <QJsonValue>
#include <QMap>
#include <QString>

namespace tv {

struct DayUsage {
    qint64 input = 0;
    qint64 output = 0;
    double cost = 0;
    qint64 calls = 0;
    // Adds another day's totals; the counts stop at the largest integer instead of wrapping.
    DayUsage& operator+=(const DayUsage& other);
    bool operator==(const DayUsage&) const = default;
};
QJsonValue toJson(const DayUsage& d);
// Strict: all four keys, each of its own type, none negative.
bool readJson(const QJsonValue& v, DayUsage& out);

struct UsageLedger {
    // Day key ("yyyy-MM-dd") to that day's totals.
    QMap<QString, DayUsage> days;

    // Sum of the cost over the days whose key begins with `prefix` (in practice a month key).
    double cost(const QString& prefix) const;
    // The four fields summed over all days.
    DayUsage total() const;

    bool operator==(const UsageLedger&) const = default;
};
QJsonValue toJson(const UsageLedger& l);
// Strict: one bad day makes the whole ledger unreadable.
bool readJson(const QJsonValue& v, UsageLedger& out);

} // namespace tv
