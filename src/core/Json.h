#pragma once

// Strict JSON reading helpers: a value of the wrong type is a reading error, never a default.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tv {

// The object a whole file holds; nothing when the bytes are not JSON or hold another value.
inline std::optional<QJsonObject> jsonObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

inline bool readJson(const QJsonValue& v, QString& out) {
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

inline bool readJson(const QJsonValue& v, bool& out) {
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// Integers must be integral JSON numbers (2.0 is accepted, 1.5 and "5" are not).
inline bool readJson(const QJsonValue& v, qint64& out) {
    if (!v.isDouble())
        return false;
    const qint64 a = v.toInteger(0), b = v.toInteger(1);
    if (a != b)
        return false;
    out = a;
    return true;
}

inline bool readJson(const QJsonValue& v, double& out) {
    if (!v.isDouble())
        return false;
    out = v.toDouble();
    return true;
}

inline QJsonValue toJson(const QString& s) { return QJsonValue(s); }
inline QJsonValue toJson(bool b) { return QJsonValue(b); }
inline QJsonValue toJson(qint64 n) { return QJsonValue(n); }
inline QJsonValue toJson(double d) { return QJsonValue(d); }

// A required key: present, not null, and of the right type.
template <typename T>
bool readKey(const QJsonObject& o, const QString& key, T& out) {
    auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined())
        return false;
    return readJson(*it, out);
}

// An optional key: missing or null leaves the value absent; a wrong type is an error.
template <typename T>
bool readOptionalKey(const QJsonObject& o, const QString& key, std::optional<T>& out) {
    out.reset();
    auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull() || it->isUndefined())
        return true;
    T value{};
    if (!readJson(*it, value))
        return false;
    out = std::move(value);
    return true;
}

template <typename T>
void writeOptionalKey(QJsonObject& o, const QString& key, const std::optional<T>& value) {
    if (value)
        o.insert(key, toJson(*value));
}

template <typename T>
bool readJson(const QJsonValue& v, QList<T>& out) {
    if (!v.isArray())
        return false;
    QList<T> items;
    const QJsonArray arr = v.toArray();
    items.reserve(arr.size());
    for (const QJsonValue& e : arr) {
        T item{};
        if (!readJson(e, item))
            return false;
        items << std::move(item);
    }
    out = std::move(items);
    return true;
}

template <typename T>
QJsonValue toJson(const QList<T>& list) {
    QJsonArray arr;
    for (const T& item : list)
        arr.append(toJson(item));
    return arr;
}

// Reads a whole value of a type with a readJson overload; nullopt on any reading error.
template <typename T>
std::optional<T> fromJson(const QJsonValue& v) {
    T out{};
    if (!readJson(v, out))
        return std::nullopt;
    return out;
}

} // namespace tv
