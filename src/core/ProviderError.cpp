#include "ProviderError.h"

#include "Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tv {

namespace {

// At most this much of what a service said is quoted.
constexpr qsizetype kQuoted = 300;

// What an error body says, read the way services and the relays in front of them write it: a
// JSON error object ({"error":{"message","type","code"}}, Anthropic's {"type":"error","error":…},
// {"error":"text"}, {"message":…}), an HTML page (nginx, openresty, Cloudflare), or plain text.
struct BodyWords {
    bool json = false;
    bool html = false;
    QString message; // the service's own words; for a page its title
    QString type;
    QString code;
};

QString stringOrNumber(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

QString decodeEntities(QString text) {
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

BodyWords readBody(const QString& body) {
    BodyWords w;
    const QString trimmed = body.trimmed();
    if (trimmed.startsWith(QLatin1Char('{'))) {
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8());
        if (doc.isObject()) {
            w.json = true;
            const QJsonObject o = doc.object();
            const QJsonValue error = o.value(QStringLiteral("error"));
            if (error.isObject()) {
                const QJsonObject e = error.toObject();
                w.message = e.value(QStringLiteral("message")).toString();
                w.type = e.value(QStringLiteral("type")).toString();
                w.code = stringOrNumber(e.value(QStringLiteral("code")));
            } else if (error.isString()) {
                w.message = error.toString();
            }
            if (w.message.isEmpty())
                w.message = o.value(QStringLiteral("message")).toString();
            w.message = w.message.trimmed();
            return w;
        }
    }
    if (trimmed.startsWith(QLatin1Char('<'))) {
        w.html = true;
        static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = title.match(trimmed);
        if (m.hasMatch())
            w.message = decodeEntities(m.captured(1).simplified());
        return w;
    }
    w.message = trimmed;
    return w;
}

bool saysTooLong(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("context_length_exceeded|maximum context length|prompt is too long|context (window|limit)|"
                       "request_too_large"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

bool saysNoCreditIn(const BodyWords& w) {
    static const QRegularExpression pattern(
        QStringLiteral("insufficient_quota|insufficient balance|exceeded your current quota"),
        QRegularExpression::CaseInsensitiveOption);
    return w.code == QLatin1String("insufficient_quota") || w.type == QLatin1String("insufficient_quota") ||
           (w.json && pattern.match(w.message).hasMatch());
}

QString tooLongText(Lang lang) {
    return pick(lang,
                QStringLiteral("这段对话太长了，模型装不下。Tessarvelon 已经缩短了下一次发送的内容；如果还是不行，"
                               "请点「新建项目」并选择同一个文件夹，开始新的对话。"),
                QStringLiteral("This conversation is too long for the model. Tessarvelon has shortened what it sends "
                               "next time; if that still fails, choose New Project and pick the same folder to start a "
                               "fresh conversation."));
}

// A plain sentence for the statuses people meet most, saying what to do about them.
QString statusSentence(int status, bool noCredit, Lang lang) {
    if (noCredit || status == 402)
        return pick(lang, QStringLiteral("账户余额或额度不足，请到服务商或中转站充值后再试。"),
                    QStringLiteral("The account has no balance or quota left; top it up with the service or relay, "
                                   "then try again."));
    switch (status) {
    case 401:
    case 403:
        return pick(lang, QStringLiteral("服务没有接受这个 API Key（填错、过期或没有权限），请在设置里检查。"),
                    QStringLiteral("The service did not accept the API key (wrong, expired or without access); "
                                   "check it in Settings."));
    case 404:
        return pick(lang, QStringLiteral("找不到所选的模型或接口地址，请在设置里检查模型和 Base URL。"),
                    QStringLiteral("The model or the address was not found; check the model and the Base URL in "
                                   "Settings."));
    case 429:
        return pick(lang, QStringLiteral("请求太频繁，服务暂时限流，请稍后再试。"),
                    QStringLiteral("The service is limiting requests right now; wait a moment and try again."));
    case 500:
        return pick(lang, QStringLiteral("服务内部出错，请稍后再试。"),
                    QStringLiteral("The service had an internal error; try again later."));
    case 502:
    case 503:
    case 504:
    case 520:
    case 521:
    case 522:
    case 523:
    case 524:
    case 529:
        return pick(lang, QStringLiteral("服务或中转站暂时不可用，请稍后再试。"),
                    QStringLiteral("The service or the relay in front of it is unavailable right now; try again "
                                   "later."));
    default:
        return {};
    }
}

} // namespace

QString ProviderError::userText() const {
    switch (kind) {
    case Kind::missingKey:
        return QStringLiteral("请先在设置里填写 ") + backendName(backend) + QStringLiteral(" 的 API Key。");
    case Kind::http: {
        QString t = QStringLiteral("请求失败（HTTP ") + QString::number(status) + QStringLiteral("）");
        if (!body.isEmpty())
            t += QStringLiteral("：") + graphemePrefix(body, kQuoted);
        return t;
    }
    case Kind::transient: return QStringLiteral("网络连接被中断：") + text;
    case Kind::other: return text;
    case Kind::cancelled: return QStringLiteral("已停止");
    case Kind::empty: return QStringLiteral("模型返回为空");
    }
    return text;
}

bool ProviderError::isContextOverflow() const {
    switch (kind) {
    case Kind::http:
    case Kind::transient:
    case Kind::other: break;
    default: return false;
    }
    if (status == 413)
        return true;
    if (!body.isEmpty()) {
        const BodyWords w = readBody(body);
        if (w.json ? saysTooLong(w.message + u' ' + w.type + u' ' + w.code) : saysTooLong(body))
            return true;
    }
    return kind != Kind::http && saysTooLong(text);
}

bool ProviderError::saysNoCredit() const {
    return !body.isEmpty() && saysNoCreditIn(readBody(body));
}

QString ProviderError::displayText(Lang lang) const {
    if (isContextOverflow())
        return tooLongText(lang);
    if (status <= 0 || (kind != Kind::http && kind != Kind::transient))
        return userText();
    const BodyWords w = readBody(body);
    QString quoted = graphemePrefix(w.message, kQuoted);
    // A JSON body that names no message is still the service's answer; a page without a title
    // says nothing a person can use.
    if (quoted.isEmpty() && w.json)
        quoted = graphemePrefix(body.trimmed(), kQuoted);
    const QString head = pick(lang, QStringLiteral("请求失败（HTTP %1）"), QStringLiteral("Request failed (HTTP %1)"))
                             .arg(status);
    const QString colon = pick(lang, QStringLiteral("："), QStringLiteral(": "));
    const QString sentence = statusSentence(status, saysNoCreditIn(w), lang);
    if (!sentence.isEmpty())
        return head + colon + sentence + (quoted.isEmpty() ? QString() : QLatin1Char('\n') + quoted);
    return quoted.isEmpty() ? head : head + colon + quoted;
}

} // namespace tv
