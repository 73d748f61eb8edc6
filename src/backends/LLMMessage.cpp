/*
 * Converts a chat message to and from a JSON object holding its role's stored text and its
 * content.
 */
#include "LLMMessage.h"

#include <QJsonObject>

namespace tv {

QJsonValue toJson(const LLMMessage& m) {
    QJsonObject o;
    o.insert(QStringLiteral("role"), toJson(m.role));
    o.insert(QStringLiteral("content"), m.content);
    return o;
}

bool readJson(const QJsonValue& v, LLMMessage& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    LLMMessage m;
    if (!readKey(o, QStringLiteral("role"), m.role) || !readKey(o, QStringLiteral("content"), m.content))
        return false;
    // Assigned only after both keys were read, so a failed read leaves out untouched.
    out = std::move(m);
    return true;
}

} // namespace tv
