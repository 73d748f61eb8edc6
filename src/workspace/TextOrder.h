#pragma once

#include <QString>

namespace tv {

// Orders texts by Unicode code points (QString's own operator< compares UTF-16 units, which puts
// characters beyond U+FFFF before U+E000…U+FFFF).
bool codePointLess(const QString& a, const QString& b);

} // namespace tv
