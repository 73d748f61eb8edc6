#pragma once

// The small value types every layer shares: enumerations with their stored forms,
// the per-lane pair, models, chat messages and the panes' state records.

#include "EnumText.h"
#include "Json.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <utility>

namespace tv {

TV_ENUM(Role, user, claude, codex, system)
TV_ENUM(MsgKind, text, plan, diff, review, progress, error)
// Pane identity: "claude" is the left pane (lane master), "codex" the right pane (lane slave).
TV_ENUM(AgentKind, claude, codex)
TV_ENUM(Lane, master, slave)
TV_ENUM(Backend, claude, codex, deepseek)
TV_ENUM(Mode, solo, collab)
TV_ENUM(ProxyMode, system, custom, none)
TV_ENUM(ProxyScope, master, slave, both)
TV_ENUM(ThemeMode, system, light, dark)
TV_ENUM(ConnectMethod, app, key)
TV_ENUM(MemoryScope, global, project)
TV_ENUM(Lang, zh, en)
// The one per-pane choice offered to the user. It has no JSON form; its identity is its name.
TV_ENUM(LaneOption, claudeApi, openAI, deepseek, claudeCode, codex)

inline Lane laneOf(AgentKind pane) { return pane == AgentKind::claude ? Lane::master : Lane::slave; }

// The name of a backend as written in user texts.
QString backendName(Backend b);

QString laneOptionLabel(LaneOption option);
Backend backendOf(LaneOption option);
ConnectMethod connectMethodOf(LaneOption option);
// A pane's option from its backend and effective connection method; DeepSeek is always "deepseek".
LaneOption laneOptionFor(Backend backend, ConnectMethod effectiveMethod);

// Chooses the text of the current interface language.
inline QString pick(Lang lang, const QString& zh, const QString& en) { return lang == Lang::zh ? zh : en; }

template <typename T>
struct PerLane {
    T master{};
    T slave{};

    T& operator[](Lane lane) { return lane == Lane::master ? master : slave; }
    const T& operator[](Lane lane) const { return lane == Lane::master ? master : slave; }
    bool operator==(const PerLane&) const = default;
};

// One value per provider (Claude, OpenAI, DeepSeek), for what belongs to the provider whichever
// pane reaches it: its API key.
template <typename T>
struct PerBackend {
    T claude{};
    T codex{};
    T deepseek{};

    T& operator[](Backend b) { return const_cast<T&>(std::as_const(*this)[b]); }
    const T& operator[](Backend b) const {
        switch (b) {
        case Backend::claude: return claude;
        case Backend::codex: return codex;
        case Backend::deepseek: break;
        }
        return deepseek;
    }
    bool operator==(const PerBackend&) const = default;
};

template <typename T>
QJsonValue toJson(const PerLane<T>& p) {
    QJsonObject o;
    o.insert(QStringLiteral("master"), toJson(p.master));
    o.insert(QStringLiteral("slave"), toJson(p.slave));
    return o;
}

template <typename T>
bool readJson(const QJsonValue& v, PerLane<T>& out) {
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    PerLane<T> p;
    if (!readKey(o, QStringLiteral("master"), p.master) || !readKey(o, QStringLiteral("slave"), p.slave))
        return false;
    out = std::move(p);
    return true;
}

struct ModelOption {
    QString id;
    QString label;
    bool operator==(const ModelOption&) const = default;
};
QJsonValue toJson(const ModelOption& m);
bool readJson(const QJsonValue& v, ModelOption& out);

struct ChatMessage {
    QString id;
    qint64 n = 0;
    Role role = Role::user;
    MsgKind kind = MsgKind::text;
    QString text;
    qint64 ts = 0;
    AgentKind lane = AgentKind::claude;
    std::optional<QString> agentName;
    std::optional<bool> pending;

    bool operator==(const ChatMessage&) const = default;
};
QJsonValue toJson(const ChatMessage& m);
bool readJson(const QJsonValue& v, ChatMessage& out);

struct ProjectInfo {
    std::optional<QString> cwd;
    std::optional<QString> name;
    bool operator==(const ProjectInfo&) const = default;
};

struct AuthStatus {
    bool connected = false;
    std::optional<QString> detail;
    bool operator==(const AuthStatus&) const = default;
};

struct ActivityState {
    QString claude;
    QString codex;
    QString& operator[](AgentKind pane) { return pane == AgentKind::claude ? claude : codex; }
    const QString& operator[](AgentKind pane) const { return pane == AgentKind::claude ? claude : codex; }
    bool operator==(const ActivityState&) const = default;
};

struct BusyState {
    bool claude = false;
    bool codex = false;
    bool& operator[](AgentKind pane) { return pane == AgentKind::claude ? claude : codex; }
    bool operator[](AgentKind pane) const { return pane == AgentKind::claude ? claude : codex; }
    bool operator==(const BusyState&) const = default;
};

template <typename E>
requires std::is_enum_v<E> size_t qHash(E e, size_t seed = 0)
noexcept { return ::qHash(static_cast<int>(e), seed); }

} // namespace tv
