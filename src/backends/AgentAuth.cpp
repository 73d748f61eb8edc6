#include "AgentAuth.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tv::AgentAuth {

namespace {
AuthStatus notConnected() { return {}; }
AuthStatus connected(const std::optional<QString>& detail) { return AuthStatus{true, detail}; }
} // namespace

AuthStatus readClaudeStatus(const QString& stdoutText, const QString& stderrText) {
    QString text = stdoutText.trimmed();
    if (text.isEmpty())
        text = stderrText.trimmed();
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < open)
        return notConnected();
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8());
    if (!doc.isObject())
        return notConnected();
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("loggedIn")) != QJsonValue(true))
        return notConnected();
    const QJsonValue email = o.value(QStringLiteral("email"));
    if (email.isString())
        return connected(email.toString());
    const QJsonValue method = o.value(QStringLiteral("authMethod"));
    if (method.isString())
        return connected(method.toString());
    return connected(std::nullopt);
}

AuthStatus readCodexStatus(const QString& stdoutText, const QString& stderrText) {
    const QString text = (stdoutText + QLatin1Char('\n') + stderrText).trimmed();
    // "." of these patterns never crosses a line end, "\r" included.
    static const QRegularExpression loggedOut(
        QStringLiteral("not logged in|no (?:stored )?credentials|please [^\\r\\n]*log ?in"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression loggedIn(QStringLiteral("logged in(?: using ([^\\r\\n]+))?"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (loggedOut.match(text).hasMatch())
        return notConnected();
    const QRegularExpressionMatch m = loggedIn.match(text);
    if (m.hasMatch())
        return connected(m.captured(0));
    // A login made with an API key.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("API key configured"), Qt::CaseInsensitive))
            return connected(trimmed);
    }
    return notConnected();
}

std::optional<QString> findLoginUrl(const QString& line) {
    static const QRegularExpression address(QStringLiteral("https?://[^\\s'\"]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = address.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

} // namespace tv::AgentAuth
