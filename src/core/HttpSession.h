#pragma once

// An HTTP session for one provider call (and its retries): its own network access manager with
// the lane's proxy choice, in-memory state only, same-origin redirects only, TLS errors never
// ignored, and time-outs of its own so that a time-out is never mistaken for a stop.

#include "EnumText.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tv {

// How a request failed at the HTTP layer. An HTTP error status is not a failure here.
TV_ENUM(NetErrorKind, none, timedOut, cannotFindHost, cannotConnectToHost, networkConnectionLost,
        notConnectedToInternet, secureConnectionFailed, cancelled, other)

struct NetError {
    NetErrorKind kind = NetErrorKind::none;
    QString text; // the network layer's description (empty for none)
    bool operator==(const NetError&) const = default;
};

struct HttpSessionConfig {
    // nullopt: the system's proxy settings apply; QNetworkProxy::NoProxy: no proxy at all.
    std::optional<QNetworkProxy> proxy;
    int inactivityTimeoutMs = 120'000; // longest wait between two pieces of data
    int totalTimeoutMs = 600'000;      // longest duration of one whole request
};

class HttpReply;

class HttpSession {
public:
    explicit HttpSession(HttpSessionConfig config);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const HttpSessionConfig& config() const { return m_config; }

    // Starts a request. The caller owns the reply (delete it or deleteLater after `finished`).
    // `inactivityTimeoutMs`, when given, replaces the session's limit for this request; the
    // session's total limit always applies. A session is used on the thread that created it.
    HttpReply* send(const QByteArray& verb, QNetworkRequest request, const QByteArray& body = {},
                    std::optional<int> inactivityTimeoutMs = std::nullopt);
    HttpReply* get(const QNetworkRequest& request, std::optional<int> inactivityTimeoutMs = std::nullopt) {
        return send(QByteArrayLiteral("GET"), request, {}, inactivityTimeoutMs);
    }
    HttpReply* post(const QNetworkRequest& request, const QByteArray& body,
                    std::optional<int> inactivityTimeoutMs = std::nullopt) {
        return send(QByteArrayLiteral("POST"), request, body, inactivityTimeoutMs);
    }

private:
    HttpSessionConfig m_config;
    // Shared with the replies, so that the manager outlives every reply it made.
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

// One request in flight. Exactly one `finished` is emitted, after which error() holds the outcome.
class HttpReply : public QObject {
    Q_OBJECT
public:
    ~HttpReply() override;

    // The HTTP status, 0 while no response head has arrived.
    int statusCode() const;
    QByteArray rawHeader(const QByteArray& name) const;
    QByteArray readAll();
    bool isFinished() const { return m_finished; }
    NetError error() const { return m_error; }
    // A stop: aborts the request, which then finishes with `cancelled`.
    void cancel();

Q_SIGNALS:
    void headersReceived();
    void readyRead();
    void finished();

private:
    friend class HttpSession;
    HttpReply(std::shared_ptr<QNetworkAccessManager> manager, QNetworkReply* reply, int inactivityMs, int totalMs);
    void onProgress();
    void onTimeout();
    void onFinished();

    std::shared_ptr<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;
    QTimer m_inactivity;
    QTimer m_total;
    bool m_timedOut = false;
    bool m_cancelled = false;
    bool m_finished = false;
    NetError m_error;
};

// The failure kind of a network reply's error code (the time-out and stop flags decide before it).
NetErrorKind netErrorKindOf(int networkReplyError, int httpStatus);

} // namespace tv
