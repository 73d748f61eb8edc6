/*
 * Runs a loopback HTTP proxy that records each request head it parses, then either answers with
 * the status set by answerWith or forwards the request. Each accepted socket gets a readyRead
 * handler that buffers bytes until the blank line ending the head, then appends the parsed Request
 * to m_requests and emits requestSeen before any reply. When forwarding, that handler is
 * disconnected and pipe joins the client and upstream sockets. CONNECT opens a tunnel, and
 * absolute-form requests are rewritten to origin form. Only the first head on each connection is
 * parsed.
 */
#include "RecordingProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace tv::test {

namespace {

// Pipes bytes both ways until either side closes, then closes the other.
void pipe(QTcpSocket* client, QTcpSocket* upstream) {
    // Bytes are passed on as they arrive, with no parsing. Each connection's receiver is the
    // socket written to, so a handler is dropped once that socket is destroyed.
    QObject::connect(client, &QTcpSocket::readyRead, upstream,
                     [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    // Bytes still buffered when the origin closes are flushed to the client before it is closed.
    QObject::connect(upstream, &QTcpSocket::disconnected, client, [client, upstream] {
        client->write(upstream->readAll());
        client->disconnectFromHost();
    });
    // A failed upstream connect, such as a refused port, closes the client instead of leaving it
    // waiting.
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
}

QByteArray reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

} // namespace

QByteArray RecordingProxy::Request::header(const QByteArray& name) const {
    // With a repeated header, the first one received is returned.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

RecordingProxy::RecordingProxy(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingProxy::onConnection);
    // Port 0 lets the system pick a free port, which port() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString RecordingProxy::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void RecordingProxy::answerWith(int status, const QByteArray& body) { m_answer = Answer{status, body}; }

void RecordingProxy::onConnection() {
    while (QTcpSocket* client = m_server.nextPendingConnection()) {
        // The upstream socket is made a child of the client, so it is deleted along with it.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // Held by shared_ptr so that the bytes and the flag persist across every readyRead call on
        // this one socket.
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, handled] {
            // After the first head, this handler reads nothing more, leaving the bytes to the
            // pipe.
            if (*handled)
                return;
            buffer->append(client->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            *handled = true;
            // Splitting on '\n' leaves a '\r' on each line, which trimmed() removes below.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            // Bytes that already came after the head: a body, or for CONNECT the first bytes meant
            // for the tunnel.
            const QByteArray rest = buffer->mid(end + 4);
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            Request request;
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            const QByteArray version = requestLine.value(2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no colon, or with a colon first, are dropped.
                if (colon > 0)
                    request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            // Recorded before either kind of reply, so tests also see requests that were answered
            // with a fixed status.
            m_requests.append(request);
            Q_EMIT requestSeen();

            if (m_answer) {
                // Content-Length together with the close headers tells the client where the reply
                // ends.
                client->write("HTTP/1.1 " + QByteArray::number(m_answer->status) + ' ' + reasonFor(m_answer->status) +
                              "\r\nContent-Length: " + QByteArray::number(m_answer->body.size()) +
                              "\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n" + m_answer->body);
                client->disconnectFromHost();
                return;
            }

            auto* upstream = new QTcpSocket(client);
            // The proxy itself always connects directly, whatever the proxy environment says.
            upstream->setProxy(QNetworkProxy::NoProxy);
            // Removes the parsing handler, so from here on only the pipe's handlers take the
            // client's bytes.
            disconnect(client, &QTcpSocket::readyRead, this, nullptr);
            if (request.method == "CONNECT") {
                const QList<QByteArray> hostPort = request.target.split(':');
                // The 200 is sent only once the origin is reached. Any early bytes in `rest` then
                // go into the tunnel.
                connect(upstream, &QTcpSocket::connected, client, [client, upstream, rest] {
                    client->write("HTTP/1.1 200 Connection Established\r\n\r\n");
                    if (!rest.isEmpty())
                        upstream->write(rest);
                });
                pipe(client, upstream);
                // A target "example.com:443" splits into host "example.com" and port 443.
                upstream->connectToHost(QString::fromLatin1(hostPort.value(0)), hostPort.value(1).toUShort());
                return;
            }
            // An absolute-form request goes to its origin in origin form, one request per connection.
            const QUrl target(QString::fromLatin1(request.target));
            QByteArray head = request.method + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
            if (target.hasQuery())
                head += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            head += ' ' + version + "\r\n";
            for (const auto& [key, value] : request.headers) {
                const QByteArray lower = key.toLower();
                // Hop-by-hop headers and proxy credentials are not passed on. A single
                // "Connection: close" replaces them below.
                if (lower == "proxy-connection" || lower == "connection" || lower == "proxy-authorization")
                    continue;
                head += key + ": " + value + "\r\n";
            }
            head += "Connection: close\r\n\r\n";
            connect(upstream, &QTcpSocket::connected, client, [upstream, head, rest] { upstream->write(head + rest); });
            pipe(client, upstream);
            // A URL with no port goes to port 80.
            upstream->connectToHost(target.host(), static_cast<quint16>(target.port(80)));
        });
    }
}

} // namespace tv::test
