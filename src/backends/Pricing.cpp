#include "Pricing.h"

#include <initializer_list>

namespace tv::Pricing {

namespace {
struct Row {
    std::initializer_list<const char*> contains; // any one of them matches
    Rate rate;
};

Rate firstMatch(const QString& id, std::initializer_list<Row> rows, Rate fallback) {
    for (const Row& row : rows)
        for (const char* part : row.contains)
            if (id.contains(QLatin1String(part)))
                return row.rate;
    return fallback;
}
} // namespace

Rate rate(Backend backend, const QString& model) {
    const QString id = model.toLower();
    switch (backend) {
    case Backend::claude:
        return firstMatch(id, {{{"opus"}, {5, 25}}, {{"sonnet"}, {3, 15}}, {{"haiku"}, {1, 5}}}, {5, 25});
    case Backend::codex:
        return firstMatch(id, {{{"mini"}, {0.15, 0.6}}, {{"o1", "o3"}, {15, 60}}}, {2.5, 10});
    case Backend::deepseek:
        return firstMatch(id, {{{"flash"}, {0.27, 1.1}}}, {0.55, 2.2});
    }
    return {};
}

} // namespace tv::Pricing
