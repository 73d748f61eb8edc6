#pragma once

#include "EnumText.h"
#include "Json.h"

#include <QHash>
#include <QString>

namespace tv {

// The author of a provider message; the stored form is also the text sent to providers.
TV_ENUM(LLMRole, system, user, assistant)

// One provider-neutral chat message.
struct LLMMessage {
    LLMRole role = LLMRole::user;
    QString content;

    bool operator==(const LLMMessage&) const = default;
};

QJsonValue toJson(const LLMMessage& m);
// Both keys are required; a role other than the three stored forms fails the read.
bool readJson(const QJsonValue& v, LLMMessage& out);

inline size_t qHash(const LLMMessage& m, size_t seed = 0) noexcept {
    return qHashMulti(seed, static_cast<int>(m.role), m.content);
}

} // namespace tv
