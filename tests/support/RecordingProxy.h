#pragma once

// A tiny HTTP proxy on 127.0.0.1 (a free port) that records every request it receives and then
// either forwards it (absolute-form requests to their origin, CONNECT as a tunnel) or answers it
// itself with a fixed status.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <optional>

namespace tv::test {

class RecordingProxy : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;                               // "GET", "POST", "CONNECT", ...
        QByteArray target;                               // "http://host:port/path" or "host:port"
        QList<QPair<QByteArray, QByteArray>> headers;    // in the order received
        QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
    };

    explicit RecordingProxy(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    QString url() const;

    // Answers every request with this status (and body) instead of forwarding it.
    void answerWith(int status, const QByteArray& body = {});
    // Forwards requests (the default).
    void forward() { m_answer.reset(); }

    QList<Request> requests() const { return m_requests; }

Q_SIGNALS:
    void requestSeen();

private:
    void onConnection();

    struct Answer {
        int status;
        QByteArray body;
    };
    QTcpServer m_server;
    std::optional<Answer> m_answer;
    QList<Request> m_requests;
};

} // namespace tv::test
