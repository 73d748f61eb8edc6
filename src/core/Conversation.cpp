/*
 * Converts the history records to and from JSON. Session and SessionMeta share one header layout
 * through writeHeader and readHeader; Session adds a "messages" array. Every reader is all or
 * nothing. It fills a fresh local value and assigns it to `out` only when every required key is
 * present and of the right type. A failed read therefore leaves `out` as it was.
 */
#include "Conversation.h"

namespace tv {

namespace {
// A template because Session and SessionMeta have the same header members but no common base.
template <typename Header>
void writeHeader(QJsonObject& o, const Header& s) {
    o.insert(QStringLiteral("id"), s.id);
    o.insert(QStringLiteral("projectCwd"), s.projectCwd);
    o.insert(QStringLiteral("projectName"), s.projectName);
    o.insert(QStringLiteral("mode"), toJson(s.mode));
    o.insert(QStringLiteral("title"), s.title);
    o.insert(QStringLiteral("createdAt"), s.createdAt);
    o.insert(QStringLiteral("updatedAt"), s.updatedAt);
    o.insert(QStringLiteral("messageCount"), s.messageCount);
}

template <typename Header>
bool readHeader(const QJsonObject& o, Header& s) {
    // The && chain stops at the first missing, null or wrongly typed key. The partly filled value
    // is then thrown away by the caller.
    return readKey(o, QStringLiteral("id"), s.id) && readKey(o, QStringLiteral("projectCwd"), s.projectCwd) &&
           readKey(o, QStringLiteral("projectName"), s.projectName) && readKey(o, QStringLiteral("mode"), s.mode) &&
           readKey(o, QStringLiteral("title"), s.title) && readKey(o, QStringLiteral("createdAt"), s.createdAt) &&
           readKey(o, QStringLiteral("updatedAt"), s.updatedAt) &&
           readKey(o, QStringLiteral("messageCount"), s.messageCount);
}
} // namespace

QJsonValue toJson(const Session& s) {
    QJsonObject o;
    writeHeader(o, s);
    // Each message goes through its own toJson inside the list overload, so the array follows the
    // messages' order.
    o.insert(QStringLiteral("messages"), toJson(s.messages));
    return o;
}

bool readJson(const QJsonValue& v, Session& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    Session s;
    // Extra keys are ignored, so a stored Session also reads as a SessionMeta. A SessionMeta's
    // JSON fails here, however, because it has no "messages" key.
    if (!readHeader(o, s) || !readKey(o, QStringLiteral("messages"), s.messages))
        return false;
    out = std::move(s);
    return true;
}

QJsonValue toJson(const SessionMeta& s) {
    QJsonObject o;
    writeHeader(o, s);
    return o;
}

bool readJson(const QJsonValue& v, SessionMeta& out) {
    if (!v.isObject())
        return false;
    SessionMeta s;
    if (!readHeader(v.toObject(), s))
        return false;
    out = std::move(s);
    return true;
}

QJsonValue toJson(const SearchHit& h) {
    QJsonObject o;
    o.insert(QStringLiteral("sessionId"), h.sessionId);
    o.insert(QStringLiteral("sessionTitle"), h.sessionTitle);
    o.insert(QStringLiteral("projectName"), h.projectName);
    o.insert(QStringLiteral("messageId"), h.messageId);
    // "n" is read back as a qint64 and must be integral. 3.0 reads as 3, while 3.5 or "3" rejects
    // the whole hit.
    o.insert(QStringLiteral("n"), h.n);
    o.insert(QStringLiteral("role"), toJson(h.role));
    o.insert(QStringLiteral("lane"), toJson(h.lane));
    o.insert(QStringLiteral("ts"), h.ts);
    o.insert(QStringLiteral("snippet"), h.snippet);
    return o;
}

bool readJson(const QJsonValue& v, SearchHit& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    SearchHit h;
    const bool ok = readKey(o, QStringLiteral("sessionId"), h.sessionId) &&
                    readKey(o, QStringLiteral("sessionTitle"), h.sessionTitle) &&
                    readKey(o, QStringLiteral("projectName"), h.projectName) &&
                    readKey(o, QStringLiteral("messageId"), h.messageId) && readKey(o, QStringLiteral("n"), h.n) &&
                    readKey(o, QStringLiteral("role"), h.role) && readKey(o, QStringLiteral("lane"), h.lane) &&
                    readKey(o, QStringLiteral("ts"), h.ts) && readKey(o, QStringLiteral("snippet"), h.snippet);
    // A hit missing even its snippet is rejected as a whole; there are no partial hits.
    if (!ok)
        return false;
    out = std::move(h);
    return true;
}

} // namespace tv
