#include "ProxyConfig.h"

#include <QStringList>

namespace tv::ProxyConfig {

namespace {

// Steps shared by parse and effective: trim, drop the http(s) schemes wherever they occur,
// trim "/" at both ends.
QString cleaned(const QString& text) {
    QString s = text.trimmed();
    s.remove(QStringLiteral("https://"));
    s.remove(QStringLiteral("http://"));
    qsizetype start = 0, end = s.size();
    while (start < end && s[start] == QLatin1Char('/'))
        ++start;
    while (end > start && s[end - 1] == QLatin1Char('/'))
        --end;
    return s.mid(start, end - start);
}

// A decimal port with an optional sign, in 1-65535. Anything else (blanks, other digits,
// overlong numbers) does not read: QNetworkProxy would silently wrap an out-of-range port.
std::optional<int> readPort(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    const bool negative = i > 0 && text[0] == QLatin1Char('-');
    if (i == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return std::nullopt;
    }
    if (negative || value < 1)
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

std::optional<HostPort> parse(const QString& text) {
    if (text.trimmed().isEmpty())
        return std::nullopt;
    const QStringList pieces = cleaned(text).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto port = readPort(pieces[1]);
    if (!port)
        return std::nullopt;
    return HostPort{pieces[0], *port};
}

bool appliesTo(const AppSettings& settings, Lane lane) {
    switch (settings.proxyScope) {
    case ProxyScope::both: return true;
    case ProxyScope::master: return lane == Lane::master;
    case ProxyScope::slave: return lane == Lane::slave;
    }
    return true;
}

std::optional<QString> effective(const AppSettings& settings, Lane lane) {
    if (settings.proxyMode != ProxyMode::custom || !appliesTo(settings, lane))
        return std::nullopt;
    if (settings.proxyUrl.trimmed().isEmpty())
        return std::nullopt;
    return masked(cleaned(settings.proxyUrl));
}

QString masked(const QString& proxyText) {
    // Everything before the last "@" of the authority is user information. A password may hold
    // "/" or "@" unencoded, so the last "@" of the whole text is taken: masking too much is harmless.
    const qsizetype at = proxyText.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return proxyText;
    qsizetype start = 0;
    const qsizetype scheme = proxyText.indexOf(QStringLiteral("://"));
    if (scheme >= 0 && scheme < at)
        start = scheme + 3;
    return proxyText.left(start) + QStringLiteral("***") + proxyText.mid(at);
}

HttpSessionConfig sessionConfig(const AppSettings& settings, Lane lane, bool direct) {
    HttpSessionConfig config;
    if (direct || settings.proxyMode == ProxyMode::none || !appliesTo(settings, lane)) {
        config.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    } else if (settings.proxyMode == ProxyMode::custom) {
        // One HTTP proxy carries plain requests in absolute form and HTTPS ones through CONNECT.
        if (const auto hp = parse(settings.proxyUrl))
            config.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, hp->host, static_cast<quint16>(hp->port));
    }
    return config;
}

std::shared_ptr<HttpSession> session(const AppSettings& settings, Lane lane, bool direct) {
    return std::make_shared<HttpSession>(sessionConfig(settings, lane, direct));
}

} // namespace tv::ProxyConfig
