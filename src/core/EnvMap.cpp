#include "EnvMap.h"

namespace tv {

EnvMap appEnvironment() { return fromProcessEnvironment(QProcessEnvironment::systemEnvironment()); }

QProcessEnvironment toProcessEnvironment(const EnvMap& env) {
    // Default-constructed means empty (not inherited), so an empty map gives the child nothing.
    QProcessEnvironment out;
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

EnvMap fromProcessEnvironment(const QProcessEnvironment& env) {
    EnvMap out;
    const QStringList keys = env.keys();
    for (const QString& k : keys)
        out.insert(k, env.value(k));
    return out;
}

} // namespace tv
