#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tv {
namespace detail {
inline QStringList splitEnumNames(const char* joined) {
    QStringList out;
    for (const QString& part : QString::fromLatin1(joined).split(QLatin1Char(',')))
        out << part.trimmed();
    return out;
}
} // namespace detail

// Declares an enum class whose stored form (JSON string and text form) is each case's name,
// in declared order. Reading from text is exact: no trimming, no case folding.
#define TV_ENUM(Name, ...)                                                                                             \
    enum class Name { __VA_ARGS__ };                                                                                   \
    inline const QStringList& enumNames(Name) {                                                                        \
        static const QStringList names = ::tv::detail::splitEnumNames(#__VA_ARGS__);                                   \
        return names;                                                                                                  \
    }

template <typename E>
QString toString(E value) {
    return enumNames(E{}).value(static_cast<int>(value));
}

template <typename E>
std::optional<E> enumFromString(QStringView text) {
    const QStringList& names = enumNames(E{});
    for (int i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return static_cast<E>(i);
    return std::nullopt;
}

template <typename E>
QList<E> allCases() {
    QList<E> out;
    for (int i = 0; i < enumNames(E{}).size(); ++i)
        out << static_cast<E>(i);
    return out;
}

// JSON form of an enumeration: its stored form as a JSON string.
template <typename E>
requires std::is_enum_v<E> QJsonValue toJson(E value) { return QJsonValue(toString(value)); }

template <typename E>
requires std::is_enum_v<E>
bool readJson(const QJsonValue& v, E& out) {
    if (!v.isString())
        return false;
    auto e = enumFromString<E>(v.toString());
    if (!e)
        return false;
    out = *e;
    return true;
}

} // namespace tv
