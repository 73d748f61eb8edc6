#pragma once

// What every benchmark program shares: the rounds option and the median of a round's samples.

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace tv::bench {

// "--rounds N" anywhere among the arguments, at least 1; `fallback` without it.
inline int roundsArg(int argc, char** argv, int fallback) {
    int rounds = fallback;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, QByteArray(argv[i + 1]).toInt());
    return rounds;
}

// The middle sample (the upper one of an even count); `whenEmpty` without samples.
inline double median(std::vector<double> v, double whenEmpty = -1) {
    if (v.empty())
        return whenEmpty;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace tv::bench
