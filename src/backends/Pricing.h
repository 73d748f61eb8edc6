#pragma once

// List prices by which the cost of metered calls is estimated.

#include "Types.h"

#include <QString>

namespace tv::Pricing {

// US dollars per one million tokens.
struct Rate {
    double input = 0;
    double output = 0;

    // The estimated cost of one call.
    double cost(qint64 inputTokens, qint64 outputTokens) const {
        return double(inputTokens) / 1e6 * input + double(outputTokens) / 1e6 * output;
    }
    bool operator==(const Rate&) const = default;
};

// By the backend's price rows and substrings of the lower-cased model id; the first match wins.
Rate rate(Backend backend, const QString& model);

} // namespace tv::Pricing
