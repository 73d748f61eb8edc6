#include "AppSettings.h"

#include <QHashFunctions>
#include <QJsonDocument>

#include <cmath>

namespace tv {

namespace {

// The settings file's keys with their members, in one place: reading, writing and hashing all
// walk this list, so a setting added here is read, written and hashed alike. (Equality is the
// struct's defaulted one, which sees every member; the keys, kept only in memory, are hashed
// beside the list.)
template <typename Settings, typename Visit>
void forEachFileSetting(Settings& s, Visit&& visit) {
    visit(QStringLiteral("proxyMode"), s.proxyMode);
    visit(QStringLiteral("proxyUrl"), s.proxyUrl);
    visit(QStringLiteral("proxyScope"), s.proxyScope);
    visit(QStringLiteral("theme"), s.theme);
    visit(QStringLiteral("masterBackend"), s.masterBackend);
    visit(QStringLiteral("slaveBackend"), s.slaveBackend);
    visit(QStringLiteral("connectMethod"), s.storedConnectMethod);
    visit(QStringLiteral("baseURLs"), s.baseURLs);
    visit(QStringLiteral("useDefaultBaseURL"), s.useDefaultBaseURL);
    visit(QStringLiteral("autoMemory"), s.autoMemory);
    visit(QStringLiteral("language"), s.language);
    visit(QStringLiteral("monthlyBudgetUSD"), s.monthlyBudgetUSD);
}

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
    bool ok = true;
    forEachFileSetting(s, [&](const QString& key, auto& member) { ok = ok && readOrDefault(o, key, member, error); });
    if (!ok)
        return false;
    out = std::move(s);
    return true;
}

template <typename T>
size_t hashValue(size_t seed, const T& v) {
    return qHashMulti(seed, v);
}

template <typename T>
size_t hashValue(size_t seed, const PerLane<T>& v) {
    return qHashMulti(seed, v.master, v.slave);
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
    forEachFileSetting(s, [&](const QString&, const auto& member) { seed = hashValue(seed, member); });
    for (Backend backend : allCases<Backend>())
        seed = qHashMulti(seed, s.apiKeys[backend]);
    return seed;
}

QJsonValue toJson(const AppSettings& s) {
    QJsonObject o;
    forEachFileSetting(s, [&](const QString& key, const auto& member) { o.insert(key, toJson(member)); });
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
