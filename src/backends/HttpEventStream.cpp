#include "HttpEventStream.h"

#include "HttpSession.h"
#include "Text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QUrl>

namespace tv {

namespace {
// A body that stopped short of its end, reported as the HTTP layer reports a connection that the
// peer closed mid-reply.
NetError connectionLost() { return {NetErrorKind::networkConnectionLost, QStringLiteral("Connection closed")}; }
} // namespace

ProviderError classifyHTTP(int status, const QString& body, const QString& retryAfter) {
    // An account without credit: waiting does not help.
    if ((status == 429 && !ProviderError::http(status, body).saysNoCredit()) || status >= 500)
        return ProviderError::transientStatus(status, body, retryAfter);
    return ProviderError::http(status, body);
}

ProviderError classifyAnswerBody(const QString& body) {
    const ProviderError e = ProviderError::http(200, body);
    const QJsonObject o = QJsonDocument::fromJson(body.trimmed().toUtf8()).object();
    const QJsonObject error = o.value(QStringLiteral("error")).toObject();
    // The error kinds the services document as temporary.
    static const QStringList temporary{QStringLiteral("overloaded_error"),  QStringLiteral("rate_limit_error"),
                                       QStringLiteral("api_error"),         QStringLiteral("server_error"),
                                       QStringLiteral("server_overloaded"), QStringLiteral("rate_limit_exceeded")};
    const bool retry = temporary.contains(error.value(QStringLiteral("type")).toString()) ||
                       temporary.contains(error.value(QStringLiteral("code")).toString());
    if (retry && !e.saysNoCredit() && !e.isContextOverflow())
        return ProviderError::transientStatus(200, body);
    return e;
}

QString errorBodyText(const QByteArray& bytes, bool limitReached) {
    QByteArray kept = bytes;
    if (limitReached) {
        // utf8Prefix drops an incomplete trailing sequence only when it cuts; give it one byte to cut.
        kept = utf8Prefix(bytes + '\0', bytes.size());
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(kept);
    if (decoder.hasError())
        return {};
    return text;
}

bool isWellFormedURL(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

HttpEventStream::HttpEventStream(QObject* parent) : ProviderStream(parent) {}

HttpEventStream::~HttpEventStream() { releaseReply(); }

void HttpEventStream::start(const ResolvedRequest& request, const QString& endpointPath,
                            const QList<QPair<QByteArray, QByteArray>>& headers, const QJsonObject& body) {
    const QString urlText = request.baseURL + endpointPath;
    if (!isWellFormedURL(urlText)) {
        finish(ProviderError::other(QStringLiteral("无效的 Base URL：") + request.baseURL));
        return;
    }
    m_session = request.session ? request.session : std::make_shared<HttpSession>(HttpSessionConfig{});
    QNetworkRequest req(QUrl(urlText, QUrl::StrictMode));
    for (const auto& [name, value] : headers)
        req.setRawHeader(name, value);
    // The session's own inactivity limit still applies when it is the shorter one.
    const int timeout = qMin(kRequestTimeoutMs, m_session->config().inactivityTimeoutMs);
    m_reply = m_session->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact), timeout);
    m_reply->setParent(this);
    connect(m_reply, &HttpReply::readyRead, this, &HttpEventStream::onReadyRead);
    connect(m_reply, &HttpReply::finished, this, &HttpEventStream::onFinished);
}

void HttpEventStream::stopWork() { releaseReply(); }

void HttpEventStream::releaseReply() {
    if (!m_reply)
        return;
    HttpReply* reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Aborting closes the connection, so a server that holds it open sees us go.
    reply->cancel();
    reply->setParent(nullptr);
    reply->deleteLater();
}

bool HttpEventStream::checkStatus() {
    if (m_phase != Phase::head)
        return true;
    m_status = m_reply->statusCode();
    if (m_status == 0) {
        finish(ProviderError::other(QStringLiteral("无响应")));
        return false;
    }
    m_phase = m_status == 200 ? Phase::events : Phase::errorBody;
    return true;
}

void HttpEventStream::onReadyRead() {
    if (hasEnded() || !m_reply || !checkStatus())
        return;
    readBody(m_reply->readAll());
}

void HttpEventStream::readBody(const QByteArray& bytes) {
    if (bytes.isEmpty() || hasEnded())
        return;
    m_bodyBytes += bytes.size();
    QByteArray rest = bytes;
    if (m_phase == Phase::events && !m_streamKnown) {
        qsizetype first = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        while (first < bytes.size() && (bytes.at(first) == ' ' || bytes.at(first) == '\t' || bytes.at(first) == '\r' ||
                                        bytes.at(first) == '\n'))
            ++first;
        if (first < bytes.size()) {
            m_streamKnown = true;
            // An event stream's lines start with a field name or a comment; a JSON object, a page
            // or any body its content type says is something else is an answer in one piece.
            const char c = bytes.at(first);
            const bool streamLike = c == 'd' || c == 'e' || c == 'i' || c == 'r' || c == ':';
            const QByteArray type = m_reply->rawHeader("Content-Type").toLower();
            if (c == '{' || c == '[' || c == '<' ||
                (!streamLike && !type.isEmpty() && !type.contains("event-stream"))) {
                m_phase = Phase::answerBody;
                rest = bytes.mid(first);
            }
        }
    }
    if (m_phase == Phase::errorBody || m_phase == Phase::answerBody) {
        m_errorBody += rest;
        const qsizetype limit = m_phase == Phase::answerBody ? kAnswerBodyLimit : kErrorBodyLimit;
        if (m_errorBody.size() >= limit)
            finish(bodyFailure(errorBodyText(m_errorBody.left(kErrorBodyLimit), true)));
        return;
    }
    readPayloads(m_events.feed(bytes));
}

void HttpEventStream::readPayloads(const QList<QString>& payloads) {
    for (const QString& payload : payloads) {
        if (hasEnded())
            return;
        if (onPayload(payload) == Next::stop) {
            complete();
            return;
        }
    }
}

// A status-200 body that came in one piece: the whole answer of a relay that does not stream, or
// the failure it says.
void HttpEventStream::endAnswerBody() {
    const QString body = errorBodyText(m_errorBody, false).trimmed();
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
    if (doc.isObject() && onWholeAnswer(doc.object())) {
        complete();
        return;
    }
    finish(bodyFailure(errorBodyText(m_errorBody.left(kErrorBodyLimit), m_errorBody.size() > kErrorBodyLimit)));
}

void HttpEventStream::failOrCut(const StreamFailure& failure, StopReason afterText) {
    if (sentText())
        endIncomplete(afterText);
    else
        fail(failure);
}

// Whether a body that ended without the protocol's end event is known to be whole. The network
// layer may finish a chunked or unsized body that the peer cut off as if it had ended normally
// (when the close is seen before the missing rest is asked for), so only a declared length,
// counted here, tells a whole body from a cut one.
bool HttpEventStream::bodyArrivedWhole() const {
    if (m_reply->rawHeader("Transfer-Encoding").toLower().contains("chunked"))
        return false;
    bool ok = false;
    const qint64 length = m_reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
    return ok && length >= 0 && m_bodyBytes >= length;
}

ProviderError HttpEventStream::bodyFailure(const QString& body) const {
    if (m_phase == Phase::answerBody)
        return classifyAnswerBody(body.trimmed());
    ProviderError e = classifyHTTP(m_status, body, retryAfter());
    e.waitHeaders = waitHeaders();
    return e;
}

void HttpEventStream::endIncomplete(StopReason reason) {
    if (hasEnded())
        return;
    onComplete();
    emitEvent(StreamEvent::stop(reason));
    finish(std::nullopt);
}

void HttpEventStream::complete() {
    if (hasEnded())
        return;
    onComplete();
    finish(std::nullopt);
}

QString HttpEventStream::retryAfter() const { return QString::fromLatin1(m_reply->rawHeader("Retry-After")).trimmed(); }

// The headers in which services name the wait before the next request besides "retry-after":
// "retry-after-ms" and the rate-limit headers of OpenAI and of Anthropic.
QMap<QString, QString> HttpEventStream::waitHeaders() const {
    static const char* const names[] = {
        "retry-after-ms",
        "x-ratelimit-remaining-requests",
        "x-ratelimit-remaining-tokens",
        "x-ratelimit-reset-requests",
        "x-ratelimit-reset-tokens",
        "anthropic-ratelimit-requests-remaining",
        "anthropic-ratelimit-requests-reset",
        "anthropic-ratelimit-tokens-remaining",
        "anthropic-ratelimit-tokens-reset",
        "anthropic-ratelimit-input-tokens-remaining",
        "anthropic-ratelimit-input-tokens-reset",
        "anthropic-ratelimit-output-tokens-remaining",
        "anthropic-ratelimit-output-tokens-reset",
    };
    QMap<QString, QString> out;
    for (const char* name : names) {
        const QByteArray value = m_reply->rawHeader(name).trimmed();
        if (!value.isEmpty())
            out.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return out;
}

void HttpEventStream::onFinished() {
    if (hasEnded() || !m_reply)
        return;
    const NetError error = m_reply->error();
    if (m_phase == Phase::head) {
        if (m_reply->statusCode() == 0) {
            if (error.kind == NetErrorKind::cancelled)
                finish(ProviderError::cancelled());
            else if (error.kind != NetErrorKind::none)
                finish(error);
            else
                finish(ProviderError::other(QStringLiteral("无响应")));
            return;
        }
        checkStatus();
    }
    // After an abort (a time-out) the reply has nothing more to read.
    if (error.kind != NetErrorKind::timedOut && error.kind != NetErrorKind::cancelled)
        readBody(m_reply->readAll());
    if (hasEnded())
        return;
    if (m_phase == Phase::answerBody) {
        endAnswerBody();
        return;
    }
    if (m_phase == Phase::errorBody) {
        // A read failure is not reported: what was read stands.
        finish(bodyFailure(errorBodyText(m_errorBody, false)));
        return;
    }
    if (error.kind == NetErrorKind::cancelled) {
        finish(ProviderError::cancelled());
        return;
    }
    if (error.kind == NetErrorKind::none) {
        readPayloads(m_events.finish());
        if (hasEnded())
            return;
    }
    // No end event. The answer is whole when its stop reason came; before any text, a body of
    // declared length that arrived whole is an empty answer and anything else a lost connection,
    // worth another attempt. Text the user has seen is kept, as an answer that did not finish:
    // however the body ended, the rest of it is not coming.
    if (sawFinalEvent() || (error.kind == NetErrorKind::none && !sentText() && bodyArrivedWhole())) {
        complete();
        return;
    }
    if (sentText()) {
        endIncomplete(StopReason::connectionClosed);
        return;
    }
    if (error.kind != NetErrorKind::none) {
        finish(error);
        return;
    }
    finish(connectionLost());
}

} // namespace tv
