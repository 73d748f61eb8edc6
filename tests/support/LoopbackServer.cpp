/*
 * A scriptable HTTP/1.1 server on a free loopback port. Each accepted connection reads exactly one
 * request, records it, and then either plays a Reply chosen by rules, then the queue, then the
 * fallback, or, in proxy mode, forwards the request to a loopback host. A Reply is a list of steps
 * (framed writes, raw bytes, delays) plus a framing and an ending; Connection turns it into timed
 * actions on the socket. The sse helpers build the event-stream bodies that Reply::answer and
 * tests put into replies.
 */
#include "LoopbackServer.h"

#include "WaitFor.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace tv::test {

// ---------------------------------------------------------------------------------------------
// Recorded requests

QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

// A top-level "system" string wins; otherwise the content of a first message with role "system";
// otherwise empty text. A non-string "system" falls through to the messages.
QString RecordedRequest::systemText() const {
    const QJsonObject o = json();
    if (o.value(QStringLiteral("system")).isString())
        return o.value(QStringLiteral("system")).toString();
    const QJsonArray messages = o.value(QStringLiteral("messages")).toArray();
    if (!messages.isEmpty()) {
        const QJsonObject first = messages.first().toObject();
        if (first.value(QStringLiteral("role")).toString() == QLatin1String("system"))
            return first.value(QStringLiteral("content")).toString();
    }
    return {};
}

// Searches from the last message backwards; a user message whose content is not a string gives
// empty text.
QString RecordedRequest::lastUserText() const {
    const QJsonArray messages = json().value(QStringLiteral("messages")).toArray();
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const QJsonObject m = messages.at(i).toObject();
        if (m.value(QStringLiteral("role")).toString() == QLatin1String("user"))
            return m.value(QStringLiteral("content")).toString();
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Replies

Reply Reply::status(int code, const QByteArray& body, const QByteArray& contentType) {
    // Length framing: the head carries a Content-Length summed from the write steps. An empty body
    // adds no step, so the length is 0 unless more writes follow.
    Reply r;
    r.m_status = code;
    r.m_framing = Framing::length;
    if (!contentType.isEmpty())
        r.header("Content-Type", contentType);
    if (!body.isEmpty())
        r.write(body);
    return r;
}

// The body is compact JSON.
Reply Reply::json(const QJsonObject& object, int code) {
    return status(code, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// For ids {"a", "b"} the body is
// {"data":[{"id":"a","object":"model"},{"id":"b","object":"model"}]}.
Reply Reply::models(const QStringList& ids) {
    QJsonArray data;
    for (const QString& id : ids)
        data.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("object"), QStringLiteral("model")}});
    return json(QJsonObject{{QStringLiteral("data"), data}});
}

Reply Reply::stream(const QByteArray& body, int code, const QByteArray& contentType) {
    Reply r = streamHead(code, contentType);
    if (!body.isEmpty())
        r.write(body);
    return r;
}

// Chunked framing, so later write calls can add chunks; Cache-Control is always added.
Reply Reply::streamHead(int code, const QByteArray& contentType) {
    Reply r;
    r.m_status = code;
    r.m_framing = Framing::chunked;
    if (!contentType.isEmpty())
        r.header("Content-Type", contentType);
    r.header("Cache-Control", "no-cache");
    return r;
}

// Framing none: play writes no status line or headers, and the bytes go out exactly as given.
Reply Reply::raw(const QByteArray& bytes) {
    Reply r;
    r.m_framing = Framing::none;
    r.writeRaw(bytes);
    return r;
}

// One delta carries the whole text; the stream format follows isChatCompletions().
Reply Reply::answer(const RecordedRequest& request, const QString& text, int input, int output) {
    if (request.isChatCompletions())
        return stream(sse::chat({text}, input, output));
    return stream(sse::anthropic({text}, input, output));
}

// Captures text and counts by value, so the responder can outlive the caller's variables.
std::function<Reply(const RecordedRequest&)> Reply::answering(const QString& text, int input, int output) {
    return [text, input, output](const RecordedRequest& request) { return answer(request, text, input, output); };
}

// A write is counted in Content-Length and wrapped as a chunk under chunked framing.
Reply& Reply::write(const QByteArray& bytes) {
    m_steps.append({Step::Kind::write, bytes, 0});
    return *this;
}

// A raw step bypasses both: it is left out of Content-Length and is never chunk-wrapped.
Reply& Reply::writeRaw(const QByteArray& bytes) {
    m_steps.append({Step::Kind::raw, bytes, 0});
    return *this;
}

// A delay sends nothing of its own; play adds it to the wait before the next output.
Reply& Reply::delay(int ms) {
    m_steps.append({Step::Kind::delay, {}, ms});
    return *this;
}

// Negative sizes become 0, which means writes are not split.
Reply& Reply::pieces(int size) {
    m_pieceSize = qMax(0, size);
    return *this;
}

// Negative values become 0, which means no pause between actions.
Reply& Reply::pace(int ms) {
    m_paceMs = qMax(0, ms);
    return *this;
}

Reply& Reply::holdOpen() {
    m_ending = Ending::hold;
    return *this;
}

Reply& Reply::drop() {
    m_ending = Ending::drop;
    return *this;
}

Reply& Reply::header(const QByteArray& name, const QByteArray& value) {
    m_headers.append({name, value});
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Predicates and stream builders

namespace Match {
// Predicates that Rule entries test against each recorded request.
Predicate any() {
    return [](const RecordedRequest&) { return true; };
}
// Compares the path with its query already removed, so "/v1/messages" matches a request to
// "/v1/messages?x=1".
Predicate path(const QString& endsWith) {
    return [endsWith](const RecordedRequest& r) { return r.path.endsWith(endsWith); };
}
Predicate systemContains(const QString& text) {
    return [text](const RecordedRequest& r) { return r.systemText().contains(text); };
}
Predicate lastUserContains(const QString& text) {
    return [text](const RecordedRequest& r) { return r.lastUserText().contains(text); };
}
Predicate bodyContains(const QByteArray& bytes) {
    return [bytes](const RecordedRequest& r) { return r.body.contains(bytes); };
}
} // namespace Match

namespace sse {
namespace {
// An "event:" line followed by the data block of the payload.
QByteArray event(const char* name, const QJsonObject& payload) {
    return QByteArray("event: ") + name + "\n" + data(payload);
}
} // namespace

// One data line ended by the blank line that closes an event.
QByteArray data(const QByteArray& payload) { return "data: " + payload + "\n\n"; }

QByteArray data(const QJsonObject& payload) { return data(QJsonDocument(payload).toJson(QJsonDocument::Compact)); }

// message_start always reports 1 output token and message_delta the final count. With stop false
// no message_stop is sent, so the stream ends as if cut off.
QByteArray anthropic(const QStringList& deltas, int input, int output, bool stop, const QString& stopReason) {
    QByteArray out = event(
        "message_start",
        QJsonObject{{"type", "message_start"},
                    {"message", QJsonObject{{"id", "msg_test"},
                                            {"role", "assistant"},
                                            {"usage", QJsonObject{{"input_tokens", input}, {"output_tokens", 1}}}}}});
    out += event("content_block_start", QJsonObject{{"type", "content_block_start"},
                                                    {"index", 0},
                                                    {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
    out += event("ping", QJsonObject{{"type", "ping"}});
    for (const QString& d : deltas)
        out += event("content_block_delta", QJsonObject{{"type", "content_block_delta"},
                                                        {"index", 0},
                                                        {"delta", QJsonObject{{"type", "text_delta"}, {"text", d}}}});
    out += event("content_block_stop", QJsonObject{{"type", "content_block_stop"}, {"index", 0}});
    out += event("message_delta",
                 QJsonObject{{"type", "message_delta"},
                             {"delta", QJsonObject{{"stop_reason", stopReason}, {"stop_sequence", QJsonValue()}}},
                             {"usage", QJsonObject{{"output_tokens", output}}}});
    if (stop)
        out += event("message_stop", QJsonObject{{"type", "message_stop"}});
    return out;
}

// The finish chunk appears only for a non-empty finishReason, and the usage chunk, with empty
// choices, only when a count is above zero: 10 and 5 give total_tokens 15. [DONE] is added when
// done is true.
QByteArray chat(const QStringList& deltas, int promptTokens, int completionTokens, bool done,
                const QString& finishReason) {
    QByteArray out;
    for (const QString& d : deltas)
        out += data(
            QJsonObject{{"id", "chatcmpl-test"},
                        {"object", "chat.completion.chunk"},
                        {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", d}}}}}}});
    if (!finishReason.isEmpty())
        out += data(QJsonObject{
            {"id", "chatcmpl-test"},
            {"object", "chat.completion.chunk"},
            {"choices",
             QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{}}, {"finish_reason", finishReason}}}}});
    if (promptTokens > 0 || completionTokens > 0)
        out += data(QJsonObject{{"id", "chatcmpl-test"},
                                {"choices", QJsonArray{}},
                                {"usage", QJsonObject{{"prompt_tokens", promptTokens},
                                                      {"completion_tokens", completionTokens},
                                                      {"total_tokens", promptTokens + completionTokens}}}});
    if (done)
        out += data(QByteArray("[DONE]"));
    return out;
}

// A "\r\n" pair counts as one line end, as does a lone "\r" or "\n": "a\r\nb\rc\n" with lineEnd
// "\r\n" gives "a\r\nb\r\nc\r\n".
QByteArray withLineEnds(const QByteArray& text, const QByteArray& lineEnd) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\r') {
            if (i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
            out += lineEnd;
        } else if (c == '\n') {
            out += lineEnd;
        } else {
            out += c;
        }
    }
    return out;
}
} // namespace sse

// ---------------------------------------------------------------------------------------------
// One accepted connection: reads one request, then plays a reply or forwards as a proxy.

class Connection : public QObject {
public:
    // The socket is reparented to the connection, so deleting the connection deletes the socket.
    // LowDelayOption turns off Nagle's algorithm, so paced pieces leave as separate writes instead
    // of being merged.
    Connection(LoopbackServer* server, QTcpSocket* socket, int number)
        : QObject(server), m_server(server), m_socket(socket), m_number(number) {
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadable);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::onClosed);
    }

    bool isOpen() const { return !m_closed; }

private:
    // Bytes are collected until the head's blank line, then until the body is as long as
    // Content-Length says; a missing length reads as 0, so the request is complete at the head's
    // end.
    void onReadable() {
        if (m_tunnel) {
            if (m_upstream)
                m_upstream->write(m_socket->readAll());
            return;
        }
        if (m_haveRequest) {
            m_socket->readAll(); // one request per connection; anything after it is ignored
            return;
        }
        m_buffer += m_socket->readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        RecordedRequest req;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        req.method = requestLine.value(0);
        req.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const qsizetype length = req.header("content-length").toLongLong();
        if (m_buffer.size() - (headEnd + 4) < length)
            return;
        req.body = m_buffer.mid(headEnd + 4, length);
        // CONNECT keeps "host:port" as its path, an absolute URL gives its path part, and an
        // origin-form target loses its query: "/v1/models?x=1" becomes "/v1/models".
        if (req.method == "CONNECT") {
            req.path = QString::fromLatin1(req.target);
        } else if (req.target.startsWith("http://") || req.target.startsWith("https://")) {
            req.path = QUrl(QString::fromLatin1(req.target)).path();
        } else {
            req.path = QString::fromLatin1(
                req.target.left(req.target.indexOf('?') < 0 ? req.target.size() : req.target.indexOf('?')));
        }
        req.connection = m_number;
        m_haveRequest = true;
        m_buffer.clear();

        // Forwarding starts before the request is recorded, so a test that wakes on the record
        // finds the upstream connection already under way.
        if (m_server->m_mode == LoopbackServer::Mode::proxy) {
            forward(req);
            m_server->record(req);
            return;
        }
        // The reply is chosen before recording, so a rule's count is already spent when
        // requestReceived fires. record emits that signal synchronously; the check covers a close
        // that was handled meanwhile, and then nothing is played.
        const Reply reply = m_server->replyFor(req);
        m_server->record(req);
        if (m_closed)
            return;
        play(reply);
    }

    // Runs once. Stopping the child timers keeps queued actions from writing to a closed socket,
    // and deleteLater nulls the server's QPointer to this connection.
    void onClosed() {
        if (m_closed)
            return;
        m_closed = true;
        for (QTimer* t : findChildren<QTimer*>())
            t->stop();
        if (m_upstream)
            m_upstream->abort();
        emit m_server->connectionClosed(m_number);
        deleteLater();
    }

    // --- playing a reply ---

    struct Action {
        // The wait, in milliseconds, before the bytes are written.
        int delayMs = 0;
        QByteArray bytes;
    };

    // The whole reply becomes a list of actions before anything is sent; the head, when framing
    // allows one, is the first action with no wait.
    void play(const Reply& reply) {
        m_ending = reply.m_ending;
        m_framing = reply.m_framing;
        QList<Action> actions;
        if (reply.m_framing != Reply::Framing::none) {
            QByteArray head =
                "HTTP/1.1 " + QByteArray::number(reply.m_status) + ' ' + reasonPhrase(reply.m_status) + "\r\n";
            for (const auto& h : reply.m_headers)
                head += h.first + ": " + h.second + "\r\n";
            if (reply.m_framing == Reply::Framing::chunked) {
                head += "Transfer-Encoding: chunked\r\n";
            } else {
                // Only write steps count toward the length. For example, writes "abc" and "de"
                // give Content-Length 5, or 1029 with drop.
                qsizetype total = 0;
                for (const auto& s : reply.m_steps)
                    if (s.kind == Reply::Step::Kind::write)
                        total += s.bytes.size();
                // A dropped reply promises more than it sends, so that the cut never passes for
                // a complete body, however the close reaches the client.
                if (reply.m_ending == Reply::Ending::drop)
                    total += 1024;
                head += "Content-Length: " + QByteArray::number(total) + "\r\n";
            }
            head += "Connection: close\r\n\r\n";
            actions.append(Action{0, head});
        }
        // Delays gather here and are added to the next piece of output. Pace is added before every
        // action but the first, so head, delay(100), write("x") with pace 10 gives a head at once
        // and the chunk 110 ms later.
        int pendingDelay = 0;
        for (const auto& s : reply.m_steps) {
            if (s.kind == Reply::Step::Kind::delay) {
                pendingDelay += s.ms;
                continue;
            }
            QList<QByteArray> parts;
            if (s.kind == Reply::Step::Kind::write && reply.m_pieceSize > 0) {
                for (qsizetype i = 0; i < s.bytes.size(); i += reply.m_pieceSize)
                    parts << s.bytes.mid(i, reply.m_pieceSize);
            } else {
                parts << s.bytes;
            }
            for (const QByteArray& p : parts) {
                QByteArray framed = p;
                if (s.kind == Reply::Step::Kind::write && reply.m_framing == Reply::Framing::chunked) {
                    if (p.isEmpty())
                        continue; // an empty chunk would end the body
                    framed = QByteArray::number(p.size(), 16) + "\r\n" + p + "\r\n";
                }
                actions.append(Action{pendingDelay + (actions.isEmpty() ? 0 : reply.m_paceMs), framed});
                pendingDelay = 0;
            }
        }
        // Trailing delays become an empty action, so the ending waits for them.
        if (pendingDelay > 0)
            actions.append(Action{pendingDelay, QByteArray()});
        m_actions = actions;
        next();
    }

    // Actions run one at a time, each scheduled only after the one before it. Only an empty action
    // with no wait runs straight away; any action with bytes goes through a timer, even with a 0
    // ms wait, so the event loop runs between writes.
    void next() {
        if (m_closed)
            return;
        if (m_actions.isEmpty()) {
            finishReply();
            return;
        }
        const Action a = m_actions.takeFirst();
        auto run = [this, bytes = a.bytes] {
            if (m_closed)
                return;
            if (!bytes.isEmpty()) {
                m_socket->write(bytes);
                m_socket->flush();
            }
            next();
        };
        if (a.delayMs <= 0 && a.bytes.isEmpty()) {
            run();
            return;
        }
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [timer, run] {
            timer->deleteLater();
            run();
        });
        timer->start(a.delayMs);
    }

    // end sends the closing zero-size chunk for chunked framing and closes; hold leaves the
    // connection open; drop leaves the body short and cuts.
    void finishReply() {
        switch (m_ending) {
        case Reply::Ending::end:
            if (m_framing == Reply::Framing::chunked)
                m_socket->write("0\r\n\r\n");
            m_socket->disconnectFromHost(); // after the pending bytes are written
            break;
        case Reply::Ending::hold: break;
        case Reply::Ending::drop:
            // A chunk that promises more than arrives (the length framing promised more in the
            // head).
            if (m_framing == Reply::Framing::chunked)
                m_socket->write("100\r\n");
            cutOnceWritten();
            break;
        }
    }

    // Closes the connection once every byte written so far has left, so that what was sent
    // reaches the client whole and the body stays unfinished however the two sides are timed.
    void cutOnceWritten() {
        // bytesWritten may fire many times; cut ignores calls after the first. It is queued, so
        // the abort does not run inside the socket's own signal.
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0) {
            cut();
            return;
        }
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (!m_closed && m_socket->bytesToWrite() == 0)
                QMetaObject::invokeMethod(
                    this, [this] { cut(); }, Qt::QueuedConnection);
        });
    }

    // abort discards anything unsent and resets the connection. onClosed runs once only, so a
    // later disconnected signal from the abort is ignored.
    void cut() {
        if (m_closed)
            return;
        m_socket->abort();
        onClosed();
    }

    // Unknown codes get the phrase "Status"; clients read the number.
    static QByteArray reasonPhrase(int status) {
        switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 529: return "Overloaded";
        default: return "Status";
        }
    }

    // --- proxy mode ---

    static bool isLoopbackHost(const QString& host) {
        // Only these three exact spellings count as loopback.
        return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
    }

    // An empty reply with the given status, closed once written.
    void refuse(int status) {
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_socket->disconnectFromHost();
    }

    // CONNECT targets split at their last colon into host and port. Other requests must be
    // absolute http URLs; their target is rebuilt in origin form with its query, and the proxy
    // headers and Connection are replaced by Connection: close. Any host other than loopback gets
    // 502, so forwarding never leaves the machine.
    void forward(const RecordedRequest& req) {
        QString host;
        int port = 0;
        QByteArray upstreamHead;
        if (req.method == "CONNECT") {
            const qsizetype colon = req.target.lastIndexOf(':');
            host = QString::fromLatin1(req.target.left(colon));
            port = req.target.mid(colon + 1).toInt();
        } else {
            const QUrl url(QString::fromLatin1(req.target));
            if (url.scheme() != QLatin1String("http") || !url.isValid()) {
                refuse(400);
                return;
            }
            host = url.host();
            port = url.port(80);
            QByteArray originForm = url.path(QUrl::FullyEncoded).toLatin1();
            if (originForm.isEmpty())
                originForm = "/";
            if (url.hasQuery())
                originForm += '?' + url.query(QUrl::FullyEncoded).toLatin1();
            upstreamHead = req.method + ' ' + originForm + " HTTP/1.1\r\n";
            for (auto it = req.headers.cbegin(); it != req.headers.cend(); ++it) {
                if (it.key() == "proxy-connection" || it.key() == "connection" || it.key() == "proxy-authorization")
                    continue;
                upstreamHead += it.key() + ": " + it.value() + "\r\n";
            }
            upstreamHead += "Connection: close\r\n\r\n" + req.body;
        }
        if (!isLoopbackHost(host) || port <= 0 || port > 65535) {
            refuse(502);
            return;
        }
        // Owned by the connection, so it goes when the connection is deleted.
        m_upstream = new QTcpSocket(this);
        const bool tunnel = req.method == "CONNECT";
        // For a tunnel the client gets the 200 answer, and from then on onReadable passes its
        // bytes straight upstream; otherwise the rebuilt request is sent.
        connect(m_upstream, &QTcpSocket::connected, this, [this, tunnel, upstreamHead] {
            if (tunnel) {
                m_tunnel = true;
                m_socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
            } else {
                m_upstream->write(upstreamHead);
            }
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] {
            m_socket->write(m_upstream->readAll());
            m_socket->flush();
        });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
            if (!m_closed)
                m_socket->disconnectFromHost();
        });
        // A connection that fails before being established gets 502 unless it is a tunnel. A
        // remote close is left to the disconnected handler.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError || m_closed)
                return;
            if (m_upstream->state() != QAbstractSocket::ConnectedState && !m_tunnel)
                refuse(502);
        });
        m_upstream->connectToHost(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1") : host,
                                  static_cast<quint16>(port));
    }

    // Fields below: the owning server, the accepted socket, the forwarding socket (proxy only),
    // the connection's number, unparsed request bytes, and the reply being played.
    LoopbackServer* m_server;
    QTcpSocket* m_socket;
    QTcpSocket* m_upstream = nullptr;
    int m_number;
    QByteArray m_buffer;
    bool m_haveRequest = false;
    // Set once a CONNECT tunnel is up; onReadable then only relays bytes.
    bool m_tunnel = false;
    // Set by onClosed; every timer callback and handler checks it before touching the socket.
    bool m_closed = false;
    QList<Action> m_actions;
    Reply::Ending m_ending = Reply::Ending::end;
    Reply::Framing m_framing = Reply::Framing::length;
};

// ---------------------------------------------------------------------------------------------
// The server

LoopbackServer::LoopbackServer(Mode mode, QObject* parent) : QObject(parent), m_mode(mode) {
    // Port 0 lets the system pick a free port; failing to listen ends the test run.
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
    // Takes every pending connection, numbering them from 0 in the order they are accepted.
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            m_connections.append(new Connection(this, socket, m_connectionCount++));
    });
    // Unscripted requests get a plain-text 404 until setFallback replaces this.
    m_fallback = [](const RecordedRequest&) { return Reply::status(404, "no scripted reply", "text/plain"); };
}

LoopbackServer::~LoopbackServer() = default;

quint16 LoopbackServer::port() const { return m_server->serverPort(); }

QString LoopbackServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

// A port that was free a moment ago and now has no listener, for tests of a refused connection.
quint16 LoopbackServer::closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// times is a countdown: 0 never matches, a positive count is used up one match at a time, and a
// negative count is never used up.
void LoopbackServer::addRule(Match::Predicate when, Responder reply, int times) {
    m_rules.append({std::move(when), std::move(reply), times});
}

// Each match returns a copy of the same reply.
void LoopbackServer::addRule(Match::Predicate when, const Reply& reply, int times) {
    addRule(
        std::move(when), [reply](const RecordedRequest&) { return reply; }, times);
}

// Queued replies are handed out in order, and only to requests that no rule matches.
void LoopbackServer::enqueue(const Reply& reply) { m_queue.append(reply); }

void LoopbackServer::setFallback(Responder reply) { m_fallback = std::move(reply); }

// The fallback and the recorded requests stay.
void LoopbackServer::clearScript() {
    m_rules.clear();
    m_queue.clear();
}

// Connections already deleted show up as null pointers and are skipped.
int LoopbackServer::openConnectionCount() const {
    int n = 0;
    for (const QPointer<QObject>& c : m_connections)
        if (c && static_cast<Connection*>(c.data())->isOpen())
            ++n;
    return n;
}

// Rules are tried in the order added, then the queue, then the fallback, which also counts the
// request as unscripted.
Reply LoopbackServer::replyFor(const RecordedRequest& request) {
    for (Rule& rule : m_rules) {
        if (rule.remaining == 0 || !rule.when(request))
            continue;
        if (rule.remaining > 0)
            --rule.remaining;
        return rule.reply(request);
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    ++m_unscripted;
    return m_fallback(request);
}

// Returns the request's index, which requestReceived also carries.
int LoopbackServer::record(RecordedRequest request) {
    m_requests.append(std::move(request));
    const int index = static_cast<int>(m_requests.size()) - 1;
    emit requestReceived(index);
    return index;
}

bool LoopbackServer::waitForRequests(int count, int timeoutMs) {
    return waitFor([&] { return requestCount() >= count; }, timeoutMs);
}

// Waits for exactly `count` open connections, not at least, so it also serves for waiting until
// connections close.
bool LoopbackServer::waitForOpenConnections(int count, int timeoutMs) {
    return waitFor([&] { return openConnectionCount() == count; }, timeoutMs);
}

} // namespace tv::test
