/*
 * Each HttpSession owns one QNetworkAccessManager through a shared_ptr that every HttpReply it
 * makes also holds. The manager therefore lives until its session and all its replies are gone,
 * and is then removed with deleteLater. send forces same-origin redirects unless the request asked
 * for manual ones, and clears Qt's transfer time-out. It then wraps the QNetworkReply in an
 * HttpReply with two precise single-shot timers: the inactivity timer restarts on every sign of
 * progress, and the total timer never restarts. A normal finish, a cancel and a time-out all end
 * in onFinished. onFinished runs once, stops both timers, picks the outcome and emits finished.
 */
#include "HttpSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tv {

namespace {

std::shared_ptr<QNetworkAccessManager> makeManager(const HttpSessionConfig& config) {
    // deleteLater: the last owner may be a reply dropped from inside one of its own signals.
    std::shared_ptr<QNetworkAccessManager> manager(new QNetworkAccessManager,
                                                   [](QNetworkAccessManager* m) { m->deleteLater(); });
    // A redirect to another origin would carry the request's key headers there.
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    // The session keeps its own clocks; Qt's transfer time-out would look like a stop.
    manager->setTransferTimeout(0);
    // No cache, so no response is kept or answered from storage.
    manager->setCache(nullptr);
    if (config.proxy)
        manager->setProxy(*config.proxy);
    return manager;
}

} // namespace

HttpSession::HttpSession(HttpSessionConfig config) : m_config(std::move(config)), m_manager(makeManager(m_config)) {}

HttpSession::~HttpSession() = default;

HttpReply* HttpSession::send(const QByteArray& verb, QNetworkRequest request, const QByteArray& body,
                             std::optional<int> inactivityTimeoutMs) {
    // A request that explicitly asks for ManualRedirectPolicy keeps it and sees redirects itself.
    // An unset or any other policy becomes same-origin.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    if (!policy.isValid() || policy.toInt() != QNetworkRequest::ManualRedirectPolicy)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // This clears any time-out carried in the caller's request, so only the reply's own timers
    // decide.
    request.setTransferTimeout(0);

    QNetworkReply* reply = nullptr;
    // The verb is compared exactly: "get" in lower case goes through sendCustomRequest.
    if (verb == "GET")
        reply = m_manager->get(request);
    else if (verb == "POST")
        reply = m_manager->post(request, body);
    else
        reply = m_manager->sendCustomRequest(request, verb, body);
    // With the default config and no override, the reply gets 120000 ms of inactivity and 600000
    // ms in total.
    return new HttpReply(m_manager, reply, inactivityTimeoutMs.value_or(m_config.inactivityTimeoutMs),
                         m_config.totalTimeoutMs);
}

HttpReply::HttpReply(std::shared_ptr<QNetworkAccessManager> manager, QNetworkReply* reply, int inactivityMs,
                     int totalMs)
    : m_manager(std::move(manager)), m_reply(reply) {
    // Precise: a coarse timer may fire 5 % early, six seconds before a 120-second limit.
    m_inactivity.setSingleShot(true);
    m_inactivity.setTimerType(Qt::PreciseTimer);
    m_inactivity.setInterval(inactivityMs);
    m_total.setSingleShot(true);
    m_total.setTimerType(Qt::PreciseTimer);
    m_total.setInterval(totalMs);
    connect(&m_inactivity, &QTimer::timeout, this, &HttpReply::onTimeout);
    connect(&m_total, &QTimer::timeout, this, &HttpReply::onTimeout);

    // The arrival of headers counts as progress, so a slow first body chunk is timed from the
    // response head.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        onProgress();
        Q_EMIT headersReceived();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        onProgress();
        Q_EMIT readyRead();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpReply::onProgress);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpReply::onProgress);
    connect(reply, &QNetworkReply::finished, this, &HttpReply::onFinished);
    // TLS errors are never ignored: nothing here calls ignoreSslErrors, so the request fails.

    m_inactivity.start();
    m_total.start();
    // A reply may already be finished when it is wrapped, and its finished signal may have fired
    // before the connect. The queued call runs onFinished after the caller has connected to this
    // object. The m_finished guard drops a second run.
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, &HttpReply::onFinished, Qt::QueuedConnection);
}

HttpReply::~HttpReply() {
    // m_reply is a QPointer and turns null if the QNetworkReply was destroyed elsewhere.
    // Disconnecting first keeps the abort's own signals from reaching this object while it is
    // being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

int HttpReply::statusCode() const {
    if (!m_reply)
        return 0;
    // Before a response head arrives the attribute is invalid, and toInt gives 0.
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray HttpReply::rawHeader(const QByteArray& name) const {
    return m_reply ? m_reply->rawHeader(name) : QByteArray();
}

QByteArray HttpReply::readAll() {
    // A reply that failed or was stopped is closed; it has nothing more to give.
    if (!m_reply || !m_reply->isReadable())
        return {};
    return m_reply->readAll();
}

void HttpReply::cancel() {
    // Once finished, a cancel changes nothing, so an outcome already reported never turns into
    // cancelled.
    if (m_finished || !m_reply)
        return;
    m_cancelled = true;
    m_reply->abort();
}

void HttpReply::onProgress() {
    // Both upload and download progress restart the inactivity window; after the finish nothing
    // restarts it.
    if (!m_finished)
        m_inactivity.start();
}

void HttpReply::onTimeout() {
    if (m_finished || !m_reply)
        return;
    // Flagged before the abort, which reports itself as a cancellation.
    m_timedOut = true;
    m_reply->abort();
}

void HttpReply::onFinished() {
    if (m_finished)
        return;
    m_finished = true;
    m_inactivity.stop();
    m_total.stop();
    // The time-out flag is checked first. Its abort also reports OperationCanceledError, which
    // would otherwise come out as cancelled.
    if (m_timedOut) {
        m_error = {NetErrorKind::timedOut, QStringLiteral("The request timed out.")};
    } else if (m_cancelled) {
        m_error = {NetErrorKind::cancelled, QStringLiteral("The request was stopped.")};
    } else if (m_reply) {
        const NetErrorKind kind = netErrorKindOf(m_reply->error(), statusCode());
        // The text is kept only for real failures. For example, a 404 maps to none and has empty
        // text, and the caller reads the status instead.
        m_error = {kind, kind == NetErrorKind::none ? QString() : m_reply->errorString()};
    } else {
        // Reached when the QNetworkReply was destroyed before it finished.
        m_error = {NetErrorKind::other, QStringLiteral("The request was lost.")};
    }
    Q_EMIT finished();
}

// Maps the transport errors to kinds, with each proxy variant grouped with its direct counterpart.
NetErrorKind netErrorKindOf(int networkReplyError, int httpStatus) {
    using E = QNetworkReply::NetworkError;
    const auto e = static_cast<E>(networkReplyError);
    switch (e) {
    case E::NoError: return NetErrorKind::none;
    case E::TimeoutError:
    case E::ProxyTimeoutError: return NetErrorKind::timedOut;
    case E::HostNotFoundError:
    case E::ProxyNotFoundError: return NetErrorKind::cannotFindHost;
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError: return NetErrorKind::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError: return NetErrorKind::networkConnectionLost;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError: return NetErrorKind::notConnectedToInternet;
    case E::SslHandshakeFailedError: return NetErrorKind::secureConnectionFailed;
    case E::OperationCanceledError: return NetErrorKind::cancelled;
    default: break;
    }
    // Errors that only restate an HTTP status: the caller reads the status itself.
    const bool statusError =
        (networkReplyError >= E::ContentAccessDenied && networkReplyError <= E::UnknownContentError) ||
        (networkReplyError >= E::InternalServerError && networkReplyError <= E::UnknownServerError) ||
        e == E::ProtocolInvalidOperationError;
    // For example, ContentNotFoundError with status 404 gives none, leaving the status to the
    // caller. The same error with status 0 (no head received) gives other.
    if (httpStatus > 0 && statusError)
        return NetErrorKind::none;
    return NetErrorKind::other;
}

} // namespace tv
