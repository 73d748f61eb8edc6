/*
 * Session repeats SessionMeta's header fields in the same order and adds the messages. meta()
 * copies the header out by brace initialisation. The defaulted == on each struct compares every
 * field, messages included.
 */
#pragma once

// The records of the conversation history: a stored conversation, its header, a search hit.

#include "Types.h"

#include <QList>
#include <QString>

namespace tv {

struct SessionMeta {
    QString id;
    QString projectCwd;
    QString projectName;
    Mode mode = Mode::solo;
    QString title;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // Neither struct ties messageCount to messages.size(); it is stored and compared as its own
    // field.
    qint64 messageCount = 0;
    bool operator==(const SessionMeta&) const = default;
};

struct Session {
    QString id;
    QString projectCwd;
    QString projectName;
    Mode mode = Mode::solo;
    QString title;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 messageCount = 0;
    QList<ChatMessage> messages;
    bool operator==(const Session&) const = default;

    // The brace list follows SessionMeta's declaration order. A new header field must go into both
    // structs, here, and into writeHeader and readHeader.
    SessionMeta meta() const { return {id, projectCwd, projectName, mode, title, createdAt, updatedAt, messageCount}; }
};

struct SearchHit {
    QString sessionId;
    QString sessionTitle;
    QString projectName;
    QString messageId;
    qint64 n = 0;
    Role role = Role::user;
    AgentKind lane = AgentKind::claude;
    qint64 ts = 0;
    QString snippet;
    bool operator==(const SearchHit&) const = default;

    // For example, session "s1" and message "m7" give "s1#m7".
    QString identity() const { return sessionId + QLatin1Char('#') + messageId; }
};

QJsonValue toJson(const Session& s);
bool readJson(const QJsonValue& v, Session& out);
QJsonValue toJson(const SessionMeta& s);
bool readJson(const QJsonValue& v, SessionMeta& out);
QJsonValue toJson(const SearchHit& h);
bool readJson(const QJsonValue& v, SearchHit& out);

} // namespace tv
