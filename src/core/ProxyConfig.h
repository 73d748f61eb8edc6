#pragma once

// Proxy choice per lane: HTTP sessions for provider calls, and the custom proxy in force for a
// lane as text for messages. No state; may be called from any thread with a copy of the settings.

#include "AppSettings.h"
#include "HttpSession.h"

#include <QString>

#include <memory>
#include <optional>

namespace tv::ProxyConfig {

struct HostPort {
    QString host;
    int port = 0;
    bool operator==(const HostPort&) const = default;
};

// Cleans the proxy text (trimmed, every "https://" and "http://" removed, "/" trimmed at both
// ends) and reads it as host and port; the port must be a decimal number in 1-65535.
std::optional<HostPort> parse(const QString& text);

// Whether the proxy settings concern the lane (scope "both" or the lane's own).
bool appliesTo(const AppSettings& settings, Lane lane);

// The custom proxy in force for the lane, cleaned and masked, for messages; absent unless the
// mode is "custom", the proxy applies to the lane and the trimmed URL is not empty. It does not
// check that the text parses.
std::optional<QString> effective(const AppSettings& settings, Lane lane);

// The proxy text with any "user:password@" part replaced by "***@", for showing or messages.
QString masked(const QString& proxyText);

// The configuration of a session for the lane; `direct` asks for no proxy at all.
HttpSessionConfig sessionConfig(const AppSettings& settings, Lane lane, bool direct);
// A new session with that configuration, for use on the calling thread.
std::shared_ptr<HttpSession> session(const AppSettings& settings, Lane lane, bool direct);

} // namespace tv::ProxyConfig
