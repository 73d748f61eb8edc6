#include "AppSettings.h"

#include <QHashFunctions>
#include <QJsonDocument>

#include <cmath>

namespace tv {

namespace {

const QString kProxyMode = QStringLiteral("proxyMode");
const QString kProxyUrl = QStringLiteral("proxyUrl");
const QString kProxyScope = QStringLiteral("proxyScope");
const QString kTheme = QStringLiteral("theme");
const QString kMasterBackend = QStringLiteral("masterBackend");
const QString kSlaveBackend = QStringLiteral("slaveBackend");
const QString kConnectMethod = QStringLiteral("connectMethod");
const QString kBaseURLs = QStringLiteral("baseURLs");
const QString kUseDefaultBaseURL = QStringLiteral("useDefaultBaseURL");
const QString kAutoMemory = QStringLiteral("autoMemory");
const QString kLanguage = QStringLiteral("language");
const QString kMonthlyBudgetUSD = QStringLiteral("monthlyBudgetUSD");

// Missing or null keeps the default already in `out`; anything else must read.
template <typename T>
bool readOrDefault(const QJsonObject& o, const QString& key, T& out, QString& error) {
    auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined())
        return true;
    T value{};
    if (!readJson(*it, value)) {
        error = QStringLiteral("invalid value for \"%1\"").arg(key);
        return false;
    }
    out = std::move(value);
    return true;
}

bool decodeObject(const QJsonValue& v, AppSettings& out, QString& error) {
    if (!v.isObject()) {
        error = QStringLiteral("settings are not a JSON object");
        return false;
    }
    const QJsonObject o = v.toObject();
    AppSettings s;
    const bool ok = readOrDefault(o, kProxyMode, s.proxyMode, error)
                    && readOrDefault(o, kProxyUrl, s.proxyUrl, error)
                    && readOrDefault(o, kProxyScope, s.proxyScope, error)
                    && readOrDefault(o, kTheme, s.theme, error)
                    && readOrDefault(o, kMasterBackend, s.masterBackend, error)
                    && readOrDefault(o, kSlaveBackend, s.slaveBackend, error)
                    && readOrDefault(o, kConnectMethod, s.storedConnectMethod, error)
                    && readOrDefault(o, kBaseURLs, s.baseURLs, error)
                    && readOrDefault(o, kUseDefaultBaseURL, s.useDefaultBaseURL, error)
                    && readOrDefault(o, kAutoMemory, s.autoMemory, error)
                    && readOrDefault(o, kLanguage, s.language, error)
                    && readOrDefault(o, kMonthlyBudgetUSD, s.monthlyBudgetUSD, error);
    if (!ok)
        return false;
    out = std::move(s);
    return true;
}

} // namespace

QString defaultBaseURL(Backend backend) { return backendInfo(backend).defaultBaseURL; }

ConnectMethod AppSettings::connectMethod(Lane lane) const {
    return backendInfo(backend(lane)).keyOnly() ? ConnectMethod::key : storedConnectMethod[lane];
}

QString AppSettings::apiKey(Lane lane) const { return apiKeys[backend(lane)].trimmed(); }

QString AppSettings::effectiveBaseURL(Lane lane) const {
    QString url;
    if (!useDefaultBaseURL[lane])
        url = baseURLs[lane].trimmed();
    if (url.isEmpty())
        url = defaultBaseURL(backend(lane));
    if (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

size_t qHash(const AppSettings& s, size_t seed) noexcept {
    seed = qHashMulti(seed, s.proxyMode, s.proxyUrl, s.proxyScope, s.theme, s.masterBackend, s.slaveBackend);
    for (Lane lane : {Lane::master, Lane::slave})
        seed = qHashMulti(seed, s.storedConnectMethod[lane], s.baseURLs[lane], s.useDefaultBaseURL[lane]);
    for (Backend backend : allCases<Backend>())
        seed = qHashMulti(seed, s.apiKeys[backend]);
    return qHashMulti(seed, s.autoMemory, s.language, s.monthlyBudgetUSD);
}

QJsonValue toJson(const AppSettings& s) {
    QJsonObject o;
    o.insert(kProxyMode, toJson(s.proxyMode));
    o.insert(kProxyUrl, toJson(s.proxyUrl));
    o.insert(kProxyScope, toJson(s.proxyScope));
    o.insert(kTheme, toJson(s.theme));
    o.insert(kMasterBackend, toJson(s.masterBackend));
    o.insert(kSlaveBackend, toJson(s.slaveBackend));
    o.insert(kConnectMethod, toJson(s.storedConnectMethod));
    o.insert(kBaseURLs, toJson(s.baseURLs));
    o.insert(kUseDefaultBaseURL, toJson(s.useDefaultBaseURL));
    o.insert(kAutoMemory, toJson(s.autoMemory));
    o.insert(kLanguage, toJson(s.language));
    o.insert(kMonthlyBudgetUSD, toJson(s.monthlyBudgetUSD));
    return o;
}

bool readJson(const QJsonValue& v, AppSettings& out) {
    QString ignored;
    return decodeObject(v, out, ignored);
}

std::optional<QByteArray> encodeSettingsFile(const AppSettings& s, QString* error) {
    // JSON has no form for NaN or infinity (Qt would quietly write null).
    if (!std::isfinite(s.monthlyBudgetUSD)) {
        if (error)
            *error = QStringLiteral("monthlyBudgetUSD is not a finite number");
        return std::nullopt;
    }
    // QJsonObject keeps its keys sorted, so the indented form lists them in ascending order.
    return QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Indented);
}

std::optional<AppSettings> decodeSettingsFile(const QByteArray& bytes, QString* error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    QString err;
    AppSettings s;
    if (parseError.error != QJsonParseError::NoError) {
        err = parseError.errorString();
    } else if (!doc.isObject()) {
        err = QStringLiteral("settings are not a JSON object");
    } else if (decodeObject(doc.object(), s, err)) {
        return s;
    }
    if (error)
        *error = err;
    return std::nullopt;
}

} // namespace tv
