#pragma once

#include <QMap>
#include <QProcessEnvironment>
#include <QString>

namespace tv {

// A process environment as name → value. Children get exactly such a map; nothing else is
// inherited.
using EnvMap = QMap<QString, QString>;

// The application's own environment.
EnvMap appEnvironment();

QProcessEnvironment toProcessEnvironment(const EnvMap& env);
EnvMap fromProcessEnvironment(const QProcessEnvironment& env);

} // namespace tv
