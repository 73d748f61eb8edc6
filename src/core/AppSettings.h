#pragma once

// The user's settings as one value, with its file form. API keys are part of the value in
// memory only: the file form never holds them (they live in the key store). A key belongs to a
// provider, not to a pane, so that a pane switched to another provider never sends it there.

#include "BackendInfo.h"
#include "Types.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tv {

// The base URL a backend uses unless the lane sets its own.
QString defaultBaseURL(Backend backend);

struct AppSettings {
    ProxyMode proxyMode = ProxyMode::system;
    QString proxyUrl;
    ProxyScope proxyScope = ProxyScope::both;
    ThemeMode theme = ThemeMode::system;
    Backend masterBackend = Backend::claude;
    Backend slaveBackend = Backend::codex;
    // The user's stored choice per lane (JSON key "connectMethod"); connectMethod(lane) is the
    // method in force, which differs for DeepSeek.
    PerLane<ConnectMethod> storedConnectMethod{ConnectMethod::app, ConnectMethod::app};
    // The providers' keys as known in memory during this run; never written to the settings file.
    PerBackend<QString> apiKeys;
    PerLane<QString> baseURLs{kAnthropicBaseURL, kOpenAIBaseURL};
    PerLane<bool> useDefaultBaseURL{true, true};
    bool autoMemory = true;
    Lang language = Lang::zh;
    double monthlyBudgetUSD = 0;

    bool operator==(const AppSettings&) const = default;

    Backend backend(Lane lane) const { return lane == Lane::master ? masterBackend : slaveBackend; }
    Backend& backend(Lane lane) { return lane == Lane::master ? masterBackend : slaveBackend; }

    // The lane's effective connection method: always "key" for a backend without an app (DeepSeek),
    // else the stored choice.
    ConnectMethod connectMethod(Lane lane) const;
    // The key of the lane's current provider, trimmed of white space and line breaks at both ends
    // (possibly empty).
    QString apiKey(Lane lane) const;
    // The base URL the backends append their endpoint paths to; one trailing "/" removed.
    QString effectiveBaseURL(Lane lane) const;
};

size_t qHash(const AppSettings& s, size_t seed = 0) noexcept;

// The file form: exactly the twelve keys, never "apiKeys".
QJsonValue toJson(const AppSettings& s);
// Strict reading: a missing or null key takes its default; a present key with an invalid value
// fails the whole value. Unknown keys (also "apiKeys") are ignored; apiKeys stays empty.
bool readJson(const QJsonValue& v, AppSettings& out);

// The settings file's bytes: pretty-printed with sorted keys. Fails (with a description in
// *error) when the value has no JSON form, which is the case for a budget that is not finite.
std::optional<QByteArray> encodeSettingsFile(const AppSettings& s, QString* error = nullptr);
// Decodes the settings file's bytes; nullopt with a description in *error on any failure.
std::optional<AppSettings> decodeSettingsFile(const QByteArray& bytes, QString* error = nullptr);

} // namespace tv
