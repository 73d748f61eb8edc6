// What later tests rely on in the loopback server: a dropped reply is a cut for sure, and the
// proxy mode tunnels CONNECT to a loopback target and never reaches beyond loopback.

#include "LoopbackServer.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

using namespace tv::test;

namespace {
// Sends raw bytes to the server and collects what comes back until it closes.
QByteArray exchange(quint16 port, const QList<QByteArray>& writes) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return "not connected";
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    for (const QByteArray& w : writes) {
        socket.write(w);
        spin(20);
    }
    waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
    return received;
}
} // namespace

TEST(LoopbackServerProxy, TunnelsConnectAndRefusesOtherHosts) {
    LoopbackServer origin;
    origin.enqueue(Reply::status(200, "through the tunnel", "text/plain"));
    LoopbackServer proxy(LoopbackServer::Mode::proxy);

    const QByteArray target = "127.0.0.1:" + QByteArray::number(origin.port());
    const QByteArray got = exchange(proxy.port(), {"CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n",
                                                   "GET /x HTTP/1.1\r\nHost: " + target + "\r\n\r\n"});
    EXPECT_TRUE(got.startsWith("HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK")) << got.toStdString();
    EXPECT_TRUE(got.endsWith("through the tunnel"));
    ASSERT_EQ(proxy.requestCount(), 1);
    EXPECT_EQ(proxy.request(0).method, "CONNECT");
    EXPECT_EQ(proxy.request(0).target, target);
    ASSERT_EQ(origin.requestCount(), 1);
    EXPECT_EQ(origin.request(0).path, "/x");

    const QByteArray refused =
        exchange(proxy.port(), {"GET http://example.com/ HTTP/1.1\r\nHost: example.com\r\n\r\n"});
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 502")) << refused.toStdString();
}

// A drop comes after everything written before it has left, however much that is (more than
// the socket buffers hold here), and the body is never ended.
TEST(LoopbackServerReply, DropSendsAllWrittenAndNoEnd) {
    LoopbackServer server;
    const QByteArray body(32 << 20, 'x');
    server.enqueue(Reply::streamHead().write(body).drop());
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
    socket.write("POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
    received += socket.readAll();

    const qsizetype bodyStart = received.indexOf("\r\n\r\n") + 4;
    ASSERT_GT(bodyStart, 4);
    const QByteArray framed = received.mid(bodyStart);
    const QByteArray chunkHead = QByteArray::number(body.size(), 16) + "\r\n";
    ASSERT_TRUE(framed.startsWith(chunkHead));
    EXPECT_EQ(framed.size(), chunkHead.size() + body.size() + 2 + 5);
    EXPECT_TRUE(framed.endsWith("\r\n100\r\n"));
}
