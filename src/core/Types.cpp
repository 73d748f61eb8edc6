/*
 * Maps each of the five per-pane choices to the backend and connection method it stands for, and
 * back. It also writes ModelOption and ChatMessage to JSON objects and reads them back, key by
 * key.
 */
#include "Types.h"

#include "BackendInfo.h"

namespace tv {

QString backendName(Backend b) { return backendInfo(b).name; }

QString laneOptionLabel(LaneOption option) {
    switch (option) {
    case LaneOption::claudeApi: return QStringLiteral("Claude API");
    case LaneOption::openAI: return QStringLiteral("OpenAI");
    case LaneOption::deepseek: return QStringLiteral("DeepSeek");
    case LaneOption::claudeCode: return QStringLiteral("Claude Code");
    case LaneOption::codex: return QStringLiteral("Codex");
    }
    // This is reached only for a value outside the enumerators; the label is then empty.
    return {};
}

Backend backendOf(LaneOption option) {
    switch (option) {
    case LaneOption::claudeApi:
    // Both Claude options share one backend and differ only in connectMethodOf.
    case LaneOption::claudeCode: return Backend::claude;
    case LaneOption::openAI:
    case LaneOption::codex: return Backend::codex;
    case LaneOption::deepseek: return Backend::deepseek;
    }
    return Backend::claude;
}

ConnectMethod connectMethodOf(LaneOption option) {
    switch (option) {
    case LaneOption::claudeApi:
    case LaneOption::openAI:
    case LaneOption::deepseek: return ConnectMethod::key;
    case LaneOption::claudeCode:
    case LaneOption::codex: return ConnectMethod::app;
    }
    return ConnectMethod::key;
}

// This inverts backendOf with connectMethodOf, except for DeepSeek. For example, (deepseek, app)
// gives deepseek, whose method is key, so the round trip does not return app.
LaneOption laneOptionFor(Backend backend, ConnectMethod effectiveMethod) {
    switch (backend) {
    case Backend::claude: return effectiveMethod == ConnectMethod::key ? LaneOption::claudeApi : LaneOption::claudeCode;
    case Backend::codex: return effectiveMethod == ConnectMethod::key ? LaneOption::openAI : LaneOption::codex;
    case Backend::deepseek: return LaneOption::deepseek;
    }
    return LaneOption::claudeApi;
}

QJsonValue toJson(const ModelOption& m) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), m.id);
    o.insert(QStringLiteral("label"), m.label);
    return o;
}

bool readJson(const QJsonValue& v, ModelOption& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    ModelOption m;
    // The values are read into a local and copied to `out` only when every key reads. A failed
    // read leaves `out` untouched.
    if (!readKey(o, QStringLiteral("id"), m.id) || !readKey(o, QStringLiteral("label"), m.label))
        return false;
    out = std::move(m);
    return true;
}

QJsonValue toJson(const ChatMessage& m) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), m.id);
    o.insert(QStringLiteral("n"), m.n);
    o.insert(QStringLiteral("role"), toJson(m.role));
    o.insert(QStringLiteral("kind"), toJson(m.kind));
    o.insert(QStringLiteral("text"), m.text);
    o.insert(QStringLiteral("ts"), m.ts);
    o.insert(QStringLiteral("lane"), toJson(m.lane));
    writeOptionalKey(o, QStringLiteral("agentName"), m.agentName);
    writeOptionalKey(o, QStringLiteral("pending"), m.pending);
    return o;
}

bool readJson(const QJsonValue& v, ChatMessage& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    ChatMessage m;
    // A required key that fails stops the chain at that key, and the later keys are not read.
    const bool ok = readKey(o, QStringLiteral("id"), m.id) && readKey(o, QStringLiteral("n"), m.n) &&
                    readKey(o, QStringLiteral("role"), m.role) && readKey(o, QStringLiteral("kind"), m.kind) &&
                    readKey(o, QStringLiteral("text"), m.text) && readKey(o, QStringLiteral("ts"), m.ts) &&
                    readKey(o, QStringLiteral("lane"), m.lane) &&
                    readOptionalKey(o, QStringLiteral("agentName"), m.agentName) &&
                    readOptionalKey(o, QStringLiteral("pending"), m.pending);
    if (!ok)
        return false;
    out = std::move(m);
    return true;
}

} // namespace tv
