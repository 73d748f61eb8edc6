#include "ProxyConfig.h"
#include "RecordingProxy.h"
#include "TempEnv.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

using namespace tv;

namespace {

// A loopback origin server that answers every request the same way.
class Origin : public QObject {
public:
    enum class Behaviour {
        respond, // the status and body at once
        silent,  // accepts and reads, never answers
        dribble, // a head, then one body byte every 50 ms, never ending
        redirect // 302 to `location`
    };

    explicit Origin(Behaviour b = Behaviour::respond, const QHostAddress& address = QHostAddress::LocalHost)
        : m_behaviour(b) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
        m_server.listen(address, 0);
    }

    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://%1:%2%3")
            .arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort())
            .arg(path);
    }
    QList<QByteArray> requestLines() const { return m_lines; }

    int status = 200;
    QByteArray body = "hello";
    QString location;

private:
    void serve(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_lines << buffer->left(buffer->indexOf("\r\n"));
            buffer->clear();
            switch (m_behaviour) {
            case Behaviour::respond:
                socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->disconnectFromHost();
                break;
            case Behaviour::redirect:
                if (!m_lines.last().contains(" /start ")) {
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                    break;
                }
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + location.toUtf8() +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                break;
            case Behaviour::silent: break;
            case Behaviour::dribble: {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n");
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                timer->start(50);
                break;
            }
            }
        });
    }

    Behaviour m_behaviour;
    QTcpServer m_server;
    QList<QByteArray> m_lines;
};

struct Outcome {
    NetError error;
    int status = 0;
    QByteArray body;
};

// Sends a GET through the session and waits for its one end.
Outcome fetch(HttpSession& session, const QString& url, const std::function<void(HttpReply*)>& whileRunning = {}) {
    std::unique_ptr<HttpReply> reply(session.get(QNetworkRequest(QUrl(url))));
    QByteArray body;
    int finishedCount = 0;
    QObject::connect(reply.get(), &HttpReply::readyRead, [&] { body += reply->readAll(); });
    QObject::connect(reply.get(), &HttpReply::finished, [&] { ++finishedCount; });
    if (whileRunning)
        whileRunning(reply.get());
    EXPECT_TRUE(test::waitFor([&] { return finishedCount > 0; }));
    test::drainEvents();
    EXPECT_EQ(finishedCount, 1);
    body += reply->readAll();
    return {reply->error(), reply->statusCode(), body};
}

HttpSessionConfig shortLimits(int inactivityMs, int totalMs) {
    HttpSessionConfig config;
    config.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    config.inactivityTimeoutMs = inactivityMs;
    config.totalTimeoutMs = totalMs;
    return config;
}

using HttpSessionTest = test::TempEnv;

} // namespace

TEST_F(HttpSessionTest, CustomProxyCarriesPlainAndTlsRequests) {
    Origin origin;
    test::RecordingProxy proxy;
    AppSettings settings;
    settings.proxyMode = ProxyMode::custom;
    settings.proxyUrl = proxy.url() + QStringLiteral("/\n");

    auto session = ProxyConfig::session(settings, Lane::master, false);
    const Outcome plain = fetch(*session, origin.url(QStringLiteral("/v1/models")));
    EXPECT_EQ(plain.error.kind, NetErrorKind::none) << plain.error.text.toStdString();
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, "hello");
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0].method, "GET");
    EXPECT_EQ(proxy.requests()[0].target, origin.url(QStringLiteral("/v1/models")).toUtf8());

    // HTTPS goes through the same proxy as a tunnel; the proxy refuses it here.
    proxy.answerWith(502);
    const Outcome tls = fetch(*session, QStringLiteral("https://127.0.0.1:1/v1/messages"));
    EXPECT_NE(tls.error.kind, NetErrorKind::none);
    ASSERT_EQ(proxy.requests().size(), 2);
    EXPECT_EQ(proxy.requests()[1].method, "CONNECT");
    EXPECT_EQ(proxy.requests()[1].target, "127.0.0.1:1");
}

TEST_F(HttpSessionTest, ProxyEnvironmentReachesOnlyNonDirectSessions) {
    // Qt never asks the system's settings about a loopback host, so the origin listens on an
    // address of this machine that is not loopback (the traffic stays on the machine).
    QHostAddress local;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal()) {
            local = a;
            break;
        }
    if (local.isNull())
        GTEST_SKIP() << "no address other than loopback on this machine";
    Origin origin(Origin::Behaviour::respond, local);
    test::RecordingProxy proxy;
    setEnv("http_proxy", proxy.url().toUtf8());
    setEnv("HTTP_PROXY", proxy.url().toUtf8());
    struct Case {
        const char* name;
        AppSettings settings;
        Lane lane;
        bool direct;
        bool viaProxy;
    };
    AppSettings system;
    AppSettings none;
    none.proxyMode = ProxyMode::none;
    AppSettings otherLane;
    otherLane.proxyMode = ProxyMode::custom;
    otherLane.proxyUrl = QStringLiteral("http://127.0.0.1:1");
    otherLane.proxyScope = ProxyScope::slave;
    const Case cases[] = {
        {"system settings follow the environment", system, Lane::master, false, true},
        {"a direct session ignores it", system, Lane::master, true, false},
        {"mode none ignores it", none, Lane::slave, false, false},
        {"a lane outside the scope ignores it", otherLane, Lane::master, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype proxied = proxy.requests().size();
        const qsizetype direct = origin.requestLines().size();
        auto session = ProxyConfig::session(c.settings, c.lane, c.direct);
        const Outcome got = fetch(*session, origin.url(QStringLiteral("/ping")));
        EXPECT_EQ(got.status, 200) << got.error.text.toStdString();
        EXPECT_EQ(proxy.requests().size() - proxied, c.viaProxy ? 1 : 0);
        // Forwarded or not, the origin answers once; only a direct request arrives in origin form.
        ASSERT_EQ(origin.requestLines().size() - direct, 1);
        EXPECT_EQ(origin.requestLines().last(), "GET /ping HTTP/1.1");
    }
}

TEST_F(HttpSessionTest, TimeOutsAreToldApartFromStops) {
    struct Case {
        const char* name;
        Origin::Behaviour behaviour;
        int inactivityMs;
        int totalMs;
        int cancelAfterMs; // -1: never
        NetErrorKind expected;
    };
    const Case cases[] = {
        {"silence past the inactivity limit", Origin::Behaviour::silent, 300, 60'000, -1, NetErrorKind::timedOut},
        {"steady data past the total limit", Origin::Behaviour::dribble, 2'000, 600, -1, NetErrorKind::timedOut},
        {"a stop while waiting", Origin::Behaviour::silent, 60'000, 60'000, 100, NetErrorKind::cancelled},
        {"a stop while data flows", Origin::Behaviour::dribble, 60'000, 60'000, 200, NetErrorKind::cancelled},
        {"a stop just before the time-out", Origin::Behaviour::silent, 400, 60'000, 300, NetErrorKind::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Origin origin(c.behaviour);
        HttpSession session(shortLimits(c.inactivityMs, c.totalMs));
        const Outcome got = fetch(session, origin.url(), [&](HttpReply* reply) {
            if (c.cancelAfterMs >= 0)
                QTimer::singleShot(c.cancelAfterMs, reply, [reply] { reply->cancel(); });
        });
        EXPECT_EQ(got.error.kind, c.expected) << got.error.text.toStdString();
    }
}

TEST_F(HttpSessionTest, OutcomesOfTheNetworkLayer) {
    Origin notFound;
    notFound.status = 404;
    notFound.body = R"({"error":"no such model"})";
    Origin serverError;
    serverError.status = 503;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    HttpSession session(shortLimits(5'000, 10'000));
    const Outcome missing = fetch(session, notFound.url());
    EXPECT_EQ(missing.error.kind, NetErrorKind::none);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, notFound.body);
    const Outcome unavailable = fetch(session, serverError.url());
    EXPECT_EQ(unavailable.error.kind, NetErrorKind::none);
    EXPECT_EQ(unavailable.status, 503);
    const Outcome refused = fetch(session, refusedUrl);
    EXPECT_EQ(refused.error.kind, NetErrorKind::cannotConnectToHost);
    EXPECT_EQ(refused.status, 0);
}

TEST_F(HttpSessionTest, RedirectsStayWithinTheOrigin) {
    Origin other;
    Origin target;
    struct Case {
        const char* name;
        QString location;
        bool followed;
    };
    Origin redirecting(Origin::Behaviour::redirect);
    const Case cases[] = {
        {"to another origin", other.url(QStringLiteral("/steal")), false},
        {"within the origin", redirecting.url(QStringLiteral("/next")), true},
    };
    HttpSession session(shortLimits(5'000, 10'000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        redirecting.location = c.location;
        const qsizetype before = redirecting.requestLines().size();
        const Outcome got = fetch(session, redirecting.url(QStringLiteral("/start")));
        EXPECT_TRUE(other.requestLines().isEmpty());
        EXPECT_EQ(redirecting.requestLines().size() - before, c.followed ? 2 : 1);
        EXPECT_EQ(got.status, c.followed ? 200 : 302);
    }
}
