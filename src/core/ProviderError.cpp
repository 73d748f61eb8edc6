/*
 * Turns a failed model call into words for people and into yes-or-no answers the caller acts on.
 * readBody is the one way into an error body. It sorts the body into a web page, strict JSON, a
 * JSON or Python value quoted inside text, JSON that does not parse, or plain text, and fills a
 * BodyWords. sentenceIn and LiteralReader dig the human sentence and the type and code names out
 * of nested values, and readPage takes a page's title and flags browser checks. The ProviderError
 * methods each call readBody afresh on the stored body, so they share no state and can be called
 * in any order.
 */
#include "ProviderError.h"

#include "Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <optional>

namespace tv {

namespace {

// At most this much of what a service said is quoted.
constexpr qsizetype kQuoted = 300;

// What an error body says, read the way services and the relays in front of them write it: a
// JSON error object ({"error":{"message","type","code"}}, Anthropic's {"type":"error","error":…},
// {"error":"text"}, {"message":…}), an HTML page (nginx, openresty, Cloudflare), or plain text.
struct BodyWords {
    // Set when a JSON or Python value was read, and also for text that starts like JSON but does
    // not parse; isContextOverflow then searches the message and codes instead of the raw body.
    bool json = false;
    // Set only by readPage; displayText and bodyIsPage use it to tell a page in front of the
    // service from the service's own words.
    bool html = false;
    bool challenge = false; // a page that checks the browser or blocks the address (Cloudflare and the like)
    QString message;        // the service's own words; for a page its title
    QStringList codes;      // every "type" and "code" the error names, outermost first
    // An exact, case-sensitive match against the collected codes.
    bool names(const QString& code) const { return codes.contains(code); }
};

// Codes come as strings or numbers; a whole number is written as an integer, so 429 becomes "429".
// Any other kind gives an empty string, which callers skip.
QString stringOrNumber(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

// Only these entities are turned back into characters. &amp; goes last so that "&amp;lt;" becomes
// "&lt;" and not "<".
QString decodeEntities(QString text) {
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// A JSON value, or the same written as a Python literal (single quotes, b'…' byte strings,
// None/True/False, tuples), as relays print the upstream's error when they pass it on. Nothing
// when the text at `i` is neither.
class LiteralReader {
public:
    // Keeps a reference to the text, so the string must outlive the reader; every reader here is
    // built on a string that lives through the whole read.
    explicit LiteralReader(const QString& text) : m_t(text) {}

    // Reads one value starting at i and leaves i just past it. On failure nothing is returned and
    // i may have moved, so callers that try again start from their own saved position. Nesting
    // deeper than 32 levels is refused.
    std::optional<QJsonValue> valueAt(qsizetype& i, int depth = 0) {
        skipSpace(i);
        if (i >= m_t.size() || depth > 32)
            return std::nullopt;
        const QChar c = m_t[i];
        if (c == u'{')
            return object(i, depth);
        if (c == u'[' || c == u'(')
            return array(i, depth);
        if (c == u'"' || c == u'\'' ||
            ((c == u'b' || c == u'u' || c == u'r') && i + 1 < m_t.size() &&
             (m_t[i + 1] == u'"' || m_t[i + 1] == u'\'')))
            return string(i);
        // Keywords match by prefix, so the JSON and Python spellings map to the same null or
        // boolean.
        for (const auto& [word, value] :
             {std::pair{QStringLiteral("null"), QJsonValue()}, std::pair{QStringLiteral("None"), QJsonValue()},
              std::pair{QStringLiteral("true"), QJsonValue(true)}, std::pair{QStringLiteral("True"), QJsonValue(true)},
              std::pair{QStringLiteral("false"), QJsonValue(false)},
              std::pair{QStringLiteral("False"), QJsonValue(false)}}) {
            if (QStringView(m_t).mid(i).startsWith(word)) {
                i += word.size();
                return value;
            }
        }
        return number(i);
    }

private:
    void skipSpace(qsizetype& i) const {
        while (i < m_t.size() && m_t[i].isSpace())
            ++i;
    }

    // Keys must read as strings, so {1: 'a'} fails. After a comma the loop looks for '}' again, so
    // a trailing comma as in {'a': 1,} is accepted. A repeated key keeps its last value. A missing
    // colon, comma or brace, including text cut off at the end, fails the whole object.
    std::optional<QJsonValue> object(qsizetype& i, int depth) {
        QJsonObject o;
        ++i;
        for (;;) {
            skipSpace(i);
            if (i < m_t.size() && m_t[i] == u'}') {
                ++i;
                return o;
            }
            const std::optional<QJsonValue> key = valueAt(i, depth + 1);
            skipSpace(i);
            if (!key || !key->isString() || i >= m_t.size() || m_t[i] != u':')
                return std::nullopt;
            ++i;
            const std::optional<QJsonValue> value = valueAt(i, depth + 1);
            if (!value)
                return std::nullopt;
            o.insert(key->toString(), *value);
            skipSpace(i);
            if (i < m_t.size() && m_t[i] == u',')
                ++i;
            else if (i >= m_t.size() || m_t[i] != u'}')
                return std::nullopt;
        }
    }

    std::optional<QJsonValue> array(qsizetype& i, int depth) {
        // A list opened by '[' closes with ']', and a tuple opened by '(' closes with ')'; both
        // become a JSON array, so ('a', 1) reads as ["a", 1].
        const QChar close = m_t[i] == u'[' ? u']' : u')';
        QJsonArray a;
        ++i;
        for (;;) {
            skipSpace(i);
            if (i < m_t.size() && m_t[i] == close) {
                ++i;
                return a;
            }
            const std::optional<QJsonValue> value = valueAt(i, depth + 1);
            if (!value)
                return std::nullopt;
            a.append(*value);
            skipSpace(i);
            if (i < m_t.size() && m_t[i] == u',')
                ++i;
            else if (i >= m_t.size() || m_t[i] != close)
                return std::nullopt;
        }
    }

    std::optional<QJsonValue> string(qsizetype& i) {
        bool bytes = false;
        // Only b switches to byte mode; u and r are skipped and the string is read the same way.
        if (m_t[i] == u'b' || m_t[i] == u'u' || m_t[i] == u'r') {
            bytes = m_t[i] == u'b';
            ++i;
        }
        const QChar quote = m_t[i++];
        // Byte strings hold UTF-8 written as \xHH escapes; they are decoded as a whole.
        QByteArray raw;
        QString text;
        // Pending bytes become text before any plain character or other escape is added. A UTF-8
        // character written as several \xHH escapes is therefore decoded as one character, and the
        // text keeps its order.
        auto flush = [&] {
            text += QString::fromUtf8(raw);
            raw.clear();
        };
        while (i < m_t.size() && m_t[i] != quote) {
            QChar c = m_t[i++];
            // An ordinary character, or a backslash that is the last character of the text, is
            // copied as it is.
            if (c != u'\\' || i >= m_t.size()) {
                flush();
                text += c;
                continue;
            }
            c = m_t[i++];
            // Reads exactly `digits` hex digits and moves past them only on success. Too few
            // characters left, or digits that are not hex, make the whole string fail.
            auto hex = [&](int digits) -> std::optional<uint> {
                if (i + digits > m_t.size())
                    return std::nullopt;
                bool ok = false;
                const uint v = m_t.mid(i, digits).toUInt(&ok, 16);
                if (!ok)
                    return std::nullopt;
                i += digits;
                return v;
            };
            if (c == u'x') {
                const std::optional<uint> v = hex(2);
                if (!v)
                    return std::nullopt;
                if (bytes) {
                    raw += char(*v);
                } else {
                    flush();
                    // Outside a byte string, \xHH names a code point from 0 to 255 directly.
                    text += QChar(*v);
                }
                continue;
            }
            flush();
            switch (c.unicode()) {
            case 'n': text += u'\n'; break;
            case 't': text += u'\t'; break;
            case 'r': text += u'\r'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'u': {
                const std::optional<uint> v = hex(4);
                if (!v)
                    return std::nullopt;
                text += QChar(char16_t(*v)); // a surrogate pair comes as two escapes in a row
                break;
            }
            default: text += c; break; // \\ \' \" \/
            }
        }
        // Reaching the end without the closing quote fails the read, so a body cut off inside a
        // string gives nothing.
        if (i >= m_t.size())
            return std::nullopt;
        ++i;
        flush();
        return QJsonValue(text);
    }

    std::optional<QJsonValue> number(qsizetype& i) {
        const qsizetype start = i;
        while (i < m_t.size() && (m_t[i].isDigit() || m_t[i] == u'-' || m_t[i] == u'+' || m_t[i] == u'.' ||
                                  m_t[i] == u'e' || m_t[i] == u'E'))
            ++i;
        bool ok = false;
        const double v = m_t.mid(start, i - start).toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return QJsonValue(v);
    }

    const QString& m_t;
};

// The first JSON or Python value in a text that opens with one, or that quotes one after its own
// words ("Error code: 400 - {'error': …}", "b'{…}'"); it must run to the text's end, or to a
// closing word of its own, to count.
std::optional<QJsonValue> embeddedValue(const QString& text) {
    // Each '{' or '[' is a candidate start, and so is a b followed by a quote and a bracket, which
    // marks a quoted byte string. Candidates are tried from left to right. One that does not read,
    // like the '[' of "[error] {…}", is dropped and the next is tried.
    static const QRegularExpression opener(QStringLiteral("[{\\[]|\\bb['\"][{\\[]"));
    for (QRegularExpressionMatchIterator it = opener.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        qsizetype i = m.capturedStart();
        // A match of the byte form starts at its b, so the reader sees the whole b'…' string and
        // not the bracket inside it.
        const bool bytes = text[i] == u'b';
        LiteralReader reader(text);
        std::optional<QJsonValue> value = reader.valueAt(i);
        if (!value)
            continue;
        // For b'{"error": "x"}' the first read yields the text {"error": "x"}, and that text is
        // read again. A byte string that holds no object or array is passed over.
        if (bytes && value->isString()) {
            // A byte string of the upstream's body: read what it holds.
            const QString inner = value->toString();
            qsizetype j = 0;
            LiteralReader innerReader(inner);
            if (std::optional<QJsonValue> v = innerReader.valueAt(j); v && (v->isObject() || v->isArray()))
                return v;
            continue;
        }
        if (value->isObject() || value->isArray())
            return value;
    }
    // No candidate read as an object or array, and callers then treat the text as words.
    return std::nullopt;
}

// A page either opens with markup or carries an html or body tag somewhere, case ignored.
bool looksLikePage(const QString& t) {
    return t.startsWith(u'<') || t.contains(QLatin1String("<html"), Qt::CaseInsensitive) ||
           t.contains(QLatin1String("<body"), Qt::CaseInsensitive);
}

// Markup, or the start of a JSON or Python value (a text in brackets, "[error] …", is words).
bool looksLikeMarkup(const QString& text) {
    const QString t = text.trimmed();
    // A value start is '{' followed by a quote or '}', or '[' followed by a bracket, brace, quote
    // or ']'. So "{}" and "[]" count, but "[error] …" and "{x" do not.
    static const QRegularExpression valueStart(QStringLiteral("^(\\{\\s*[\"'}]|\\[\\s*[\\[{\"'\\]])"));
    return looksLikePage(t) || valueStart.match(t).hasMatch();
}

// The first message string of JSON that does not parse (cut at the read limit, or broken).
QString messageInBrokenJson(const QString& text) {
    // The lookahead lets a key match only when a string value follows, and the match ends just
    // before that value's opening quote, where the reader takes over. The first such key in the
    // text wins, however deep it is nested.
    static const QRegularExpression key(QStringLiteral("\"(?:message|msg|detail|error_description)\"\\s*:\\s*(?=\")"));
    const QRegularExpressionMatch m = key.match(text);
    if (!m.hasMatch())
        return {};
    LiteralReader reader(text);
    qsizetype i = m.capturedEnd();
    const std::optional<QJsonValue> v = reader.valueAt(i);
    // A string cut off before its closing quote reads as nothing, so a truncated message is left
    // out and not shown half.
    return v && v->isString() ? v->toString().trimmed() : QString();
}

// What an error value says: the human sentence wherever it sits (an "error" object or string,
// "message", "msg", "detail", "error_description", the first of "errors", an upstream body in
// OpenRouter's "metadata.raw", a JSON or Python value quoted inside a string), and every "type"
// and "code" on the way.
QString sentenceIn(const QJsonValue& v, QStringList& codes, int depth = 0) {
    // The depth limit stops endless recursion through strings that quote values that quote further
    // values.
    if (depth > 12)
        return {};
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        // A string that quotes a value is searched first; only when that yields no sentence is the
        // string used as it stands.
        if (std::optional<QJsonValue> inner = embeddedValue(s)) {
            const QString found = sentenceIn(*inner, codes, depth + 1);
            if (!found.isEmpty())
                return found;
        }
        // A string that is a page or starts like JSON gives nothing, so markup is never offered as
        // a sentence.
        return looksLikeMarkup(s) ? QString() : s;
    }
    if (v.isArray()) {
        // Only the first element with a sentence counts, but the codes of the elements tried
        // before it are kept.
        for (const QJsonValue& element : v.toArray()) {
            const QString found = sentenceIn(element, codes, depth + 1);
            if (!found.isEmpty())
                return found;
        }
        return {};
    }
    if (!v.isObject())
        return {};
    const QJsonObject o = v.toObject();
    // Codes are gathered before any key is followed, which puts an outer object's codes ahead of
    // the inner ones. {"error":{"message":"Rate limited","type":"rate_limit","code":429}} gives
    // codes ["rate_limit", "429"] and the sentence "Rate limited".
    for (const char* key : {"type", "code", "status"}) {
        const QJsonValue c = o.value(QLatin1String(key));
        // A numeric "status" repeats the HTTP status; the Anthropic envelope's "type" is "error".
        const QString named =
            c.isDouble() && QLatin1String(key) == QLatin1String("status") ? QString() : stringOrNumber(c);
        // A code spelled "error" is dropped; a status given as text is kept as a code.
        if (!named.isEmpty() && named != QLatin1String("error"))
            codes << named;
    }
    // An innererror object is followed only for the codes it adds, and its sentence is thrown
    // away.
    if (o.value(QStringLiteral("innererror")).isObject())
        sentenceIn(o.value(QStringLiteral("innererror")), codes, depth + 1);
    // The upstream's own body, which a relay's generic words ("Provider returned error") wrap.
    const QJsonValue raw = o.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("raw"));
    // metadata.raw is read before the object's own message keys, so a wrapped upstream sentence
    // beats the relay's generic words. A raw string with no readable value inside is ignored.
    if (raw.isString()) {
        if (std::optional<QJsonValue> inner = embeddedValue(raw.toString())) {
            const QString found = sentenceIn(*inner, codes, depth + 1);
            if (!found.isEmpty())
                return found;
        }
    }
    // The keys are tried in this order and the first that yields a sentence wins; a missing key
    // gives an undefined value and so nothing. Because "error" comes first, {"error":"bad
    // key","message":"x"} gives "bad key".
    for (const char* key : {"error", "message", "msg", "detail", "error_description", "errors", "error_msg"}) {
        const QString found = sentenceIn(o.value(QLatin1String(key)), codes, depth + 1);
        if (!found.isEmpty())
            return found;
    }
    // An object that names only codes yields no sentence, and callers then fall back to its first
    // code.
    return {};
}

// A web page (a gateway's, a firewall's): its title, and whether it checks the browser.
BodyWords readPage(const QString& page) {
    BodyWords w;
    w.html = true;
    static const QRegularExpression title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::DotMatchesEverythingOption);
    // The lazy match takes the first title element. Its whitespace is folded into single spaces
    // before entities are decoded.
    const QRegularExpressionMatch m = title.match(page);
    if (m.hasMatch())
        w.message = decodeEntities(m.captured(1).simplified());
    static const QRegularExpression check(
        QStringLiteral("just a moment|attention required|checking your browser|cf-chl|cf_chl|challenge-platform|"
                       "captcha|ddos-guard|access denied|cf-error-details"),
        QRegularExpression::CaseInsensitiveOption);
    // The browser-check markers are searched across the whole page, not just the title.
    w.challenge = check.match(page).hasMatch();
    return w;
}

BodyWords readBody(const QString& body) {
    const QString trimmed = body.trimmed();
    // Anything that opens with '<' is taken as a page, with no attempt to read it as a value.
    if (trimmed.startsWith(QLatin1Char('<')))
        return readPage(trimmed);
    std::optional<QJsonValue> value;
    // Strict JSON is tried first for text that opens with a bracket. When it fails, the looser
    // reader below still gets a chance, as for {'error': None}.
    if (trimmed.startsWith(QLatin1Char('{')) || trimmed.startsWith(QLatin1Char('['))) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError)
            value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    if (!value)
        value = embeddedValue(trimmed);
    // A page whose markup comes after some leading words is recognised only here, once no value
    // was found in it.
    if (!value && looksLikePage(trimmed))
        return readPage(trimmed);
    BodyWords w;
    // Text that starts like JSON but reads as nothing counts as broken JSON: json is set, no codes
    // are named, and the message is whatever messageInBrokenJson recovers, possibly empty.
    if (!value && looksLikeMarkup(trimmed)) {
        w.json = true;
        w.message = messageInBrokenJson(trimmed);
        return w;
    }
    w.json = value.has_value();
    // Plain text goes through sentenceIn as a string and comes back as itself, trimmed, with json
    // left false. A value gives its sentence and fills codes.
    w.message = sentenceIn(value ? *value : QJsonValue(trimmed), w.codes).trimmed();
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
    // The code check is exact. The wording check needs a JSON body, so a plain-text or page body
    // that mentions quota is not enough on its own.
    return w.names(QStringLiteral("insufficient_quota")) || (w.json && pattern.match(w.message).hasMatch());
}

QString tooLongText(Lang lang) {
    return pick(lang,
                QStringLiteral("这段对话太长了，模型装不下。Tessarvelon 已经缩短了下一次发送的内容；如果还是不行，"
                               "请点「新建项目」并选择同一个文件夹，开始新的对话。"),
                QStringLiteral("This conversation is too long for the model. Tessarvelon has shortened what it sends "
                               "next time; if that still fails, choose New Project and pick the same folder to start a "
                               "fresh conversation."));
}

// How long a wait is, in minutes up to an hour and a half, else in hours (rounded up).
QString waitLength(qint64 seconds, Lang lang) {
    // Below 90 minutes the count is rounded to the nearest minute and never below 1: 150 s gives
    // 3, 20 s gives 1, 5340 s gives 89. From 90 minutes on it is whole hours rounded up, so 5400 s
    // gives 2, and the English plural always fits.
    if (seconds < 90 * 60) {
        const qint64 minutes = std::max<qint64>(1, (seconds + 30) / 60);
        return lang == Lang::zh
                   ? QStringLiteral("%1 分钟").arg(minutes)
                   : (minutes == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(minutes));
    }
    const qint64 hours = (seconds + 3599) / 3600;
    return lang == Lang::zh ? QStringLiteral("%1 小时").arg(hours) : QStringLiteral("%1 hours").arg(hours);
}

bool saysRegionRefused(const BodyWords& w) {
    static const QRegularExpression pattern(
        QStringLiteral("unsupported_country|country, region,? or territory|not available in your (country|region)|"
                       "unsupported (country|region|location)|user location is not supported"),
        QRegularExpression::CaseInsensitiveOption);
    // Unlike saysNoCreditIn, the wording check applies to any body, JSON or not; statusSentence
    // uses it only for status 403.
    return w.names(QStringLiteral("unsupported_country_region_territory")) || pattern.match(w.message).hasMatch();
}

// A plain sentence for the statuses people meet most, saying what to do about them.
QString statusSentence(int status, const BodyWords& w, qint64 longWaitSeconds, Lang lang) {
    // The checks run in a fixed order and the first that holds gives the sentence: no credit, a
    // daily limit, a wait too long, a content filter, a region refusal, a blocking page, and then
    // the bare status. So a 429 that carries insufficient_quota reads as a balance problem, not a
    // rate limit.
    if (saysNoCreditIn(w) || status == 402)
        return pick(lang, QStringLiteral("账户余额或额度不足，请到服务商或中转站充值后再试。"),
                    QStringLiteral("The account has no balance or quota left; top it up with the service or relay, "
                                   "then try again."));
    // Zero means a daily limit with no stated time, and it wins over the status. A negative value
    // skips both wait branches.
    if (longWaitSeconds == 0)
        return pick(
            lang, QStringLiteral("已用完服务的每日额度，Tessarvelon 不再自动重试；请明天再试，或换一个 Key 或中转站。"),
            QStringLiteral("The service's daily limit is used up, so Tessarvelon does not retry; try again "
                           "tomorrow, or use another key or relay."));
    if (longWaitSeconds > 0)
        return pick(lang, QStringLiteral("服务要求等待约 %1后再发请求，超出了一次对话能等的时间，所以没有自动重试。"),
                    QStringLiteral("The service asks to wait about %1 before the next request, longer than a turn can "
                                   "wait, so it was not retried."))
            .arg(waitLength(longWaitSeconds, lang));
    if (w.names(QStringLiteral("content_filter")) || w.names(QStringLiteral("ResponsibleAIPolicyViolation")))
        return pick(lang, QStringLiteral("服务的内容过滤拦下了这个请求，请换一种说法再试。"),
                    QStringLiteral("The service's content filter blocked this request; put it another way and try "
                                   "again."));
    if (status == 403 && saysRegionRefused(w))
        return pick(lang,
                    QStringLiteral(
                        "服务不向你当前所在的国家或地区提供（按网络出口判断），请换一个网络、代理节点或中转站后再试。"),
                    QStringLiteral("The service is not offered in the country or region you connect from (judged by "
                                   "your network); use another network, proxy or relay, then try again."));
    // A page body with a browser check, or with status 403, is blamed on what stands in front of
    // the service. This comes before the API-key sentence that 403 would otherwise get, and after
    // the region check.
    if (w.html && (w.challenge || status == 403))
        return pick(lang,
                    QStringLiteral("请求被服务前面的一个网页拦下了（多半是防火墙或浏览器验证），并不是 API Key 的问题；"
                                   "请检查 Base URL、代理或网络，或换一个中转站再试。"),
                    QStringLiteral("The request was stopped by a web page in front of the service (most likely a "
                                   "firewall or a browser check), not by the service, so the API key is not the "
                                   "problem; check the Base URL, the proxy or the network, or try another relay."));
    // A status not listed here, such as 400, gets no sentence, and displayText then shows only the
    // service's own words.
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
    default: return {};
    }
}

} // namespace

// Always Chinese, whatever the interface language; displayText uses it as the Chinese choice for
// the kinds without a status.
QString ProviderError::userText() const {
    switch (kind) {
    case Kind::missingKey:
        return QStringLiteral("请先在设置里填写 ") + backendName(backend) + QStringLiteral(" 的 API Key。");
    case Kind::http: {
        // The body is quoted raw, markup included, through graphemePrefix with kQuoted.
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

// Only kinds that carry a service's answer or words are checked; missingKey, cancelled and empty
// never count as an overflow.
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
        // For a body read as JSON, only its sentence and codes are searched, so wording elsewhere
        // in the body does not match. Other bodies are searched whole.
        if (w.json ? saysTooLong(w.message + u' ' + w.codes.join(u' ')) : saysTooLong(body))
            return true;
    }
    // The text of an http error is never searched; for transient and other kinds it holds the
    // service's or the process's own words.
    return kind != Kind::http && saysTooLong(text);
}

// Reads the body afresh on each call; an empty body means no.
bool ProviderError::saysNoCredit() const { return !body.isEmpty() && saysNoCreditIn(readBody(body)); }

// Prefers the sentence, then the first and outermost code, else empty; a page gives its title.
QString ProviderError::humanWords(const QString& text) {
    const BodyWords w = readBody(text);
    if (!w.message.isEmpty())
        return w.message;
    if (!w.codes.isEmpty())
        return w.codes.first();
    return {};
}

bool ProviderError::bodyIsPage() const { return !body.isEmpty() && readBody(body).html; }

QString ProviderError::serviceMessage() const { return body.isEmpty() ? QString() : readBody(body).message; }

QString ProviderError::displayText(Lang lang) const {
    // An overflow wins over every other wording, because sending the same request again fails the
    // same way.
    if (isContextOverflow())
        return tooLongText(lang);
    // Errors without a positive status, and kinds other than http and transient, are worded by
    // kind alone, and the body is not read.
    if (status <= 0 || (kind != Kind::http && kind != Kind::transient)) {
        switch (kind) {
        case Kind::missingKey:
            return pick(lang, userText(),
                        QStringLiteral("Enter the ") + backendName(backend) +
                            QStringLiteral(" API key in Settings first."));
        case Kind::transient:
            return pick(lang, userText(), QStringLiteral("The network connection was interrupted: ") + text);
        case Kind::cancelled: return pick(lang, userText(), QStringLiteral("Stopped"));
        case Kind::empty: return pick(lang, userText(), QStringLiteral("The model returned nothing"));
        default: return userText();
        }
    }
    const BodyWords w = readBody(body);
    // A JSON body that names no message still names its kind; a page without a title says
    // nothing a person can use; markup and JSON are never quoted.
    QString quoted = graphemePrefix(w.message, kQuoted);
    // {"error":{"code":"model_not_found"}} has no message, so "model_not_found" is quoted instead.
    if (quoted.isEmpty() && !w.codes.isEmpty())
        quoted = w.codes.first();
    const QString head =
        pick(lang, QStringLiteral("请求失败（HTTP %1）"), QStringLiteral("Request failed (HTTP %1)")).arg(status);
    const QString colon = pick(lang, QStringLiteral("："), QStringLiteral(": "));
    // pick is given the Chinese wording first and the English second, here and throughout.
    const QString sentence = statusSentence(status, w, longWaitSeconds, lang);
    if (!sentence.isEmpty())
        return head + colon + sentence + (quoted.isEmpty() ? QString() : QLatin1Char('\n') + quoted);
    // Without a sentence, the service's words follow the head directly, or the head stands alone.
    return quoted.isEmpty() ? head : head + colon + quoted;
}

} // namespace tv
