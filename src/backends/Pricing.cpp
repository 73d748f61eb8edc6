/*
 * Looks up a model's list price by scanning its backend's price rows in order.
 */
#include "Pricing.h"

#include "BackendInfo.h"

#include <algorithm>

namespace tv::Pricing {

Rate rate(Backend backend, const QString& model) {
    const QString id = model.toLower();
    const QList<PriceRow>& rows = backendInfo(backend).prices;
    for (const PriceRow& row : rows) {
        // A row with no substrings matches any id, so rows after it are never reached; no match
        // returns a zero rate.
        const bool matches =
            row.contains.isEmpty() || std::any_of(row.contains.cbegin(), row.contains.cend(),
                                                  [&](const QString& part) { return id.contains(part); });
        if (matches)
            return {row.input, row.output};
    }
    return {};
}

} // namespace tv::Pricing
