#pragma once

// A scriptable HTTP server on 127.0.0.1 for tests of everything that talks to a model provider.
//
// It listens on an ephemeral port, records every request it receives and answers each one with
// a scripted Reply: a plain status with a body, or a streamed body written piece by piece with
// pauses, held open after its last piece, or dropped in the middle. Replies come, in this order
// of precedence, from rules (a predicate on the request and a responder), from a queue of
// one-shot replies, and from a fallback (404 unless set otherwise).
//
// In proxy mode the server acts as an HTTP proxy instead: it records each proxied request
// (absolute-form target, or CONNECT host:port) and forwards it to its target, which must be on
// loopback; anything else is answered with 502 so a test can never reach the network.
//
// The server lives on the thread that creates it (the test's main thread) and is driven by that
// thread's event loop, like the clients under test; nothing in it blocks. Every connection
// carries one request: replies say "Connection: close", so the connection count equals the
// request count and "no further connection" is easy to check.
//
// Typical use:
//
//     LoopbackServer server;
//     server.enqueue(Reply::status(503, "busy"));
//     server.enqueue(Reply::stream(sse::anthropic({"Hi"}, 12, 7)).pieces(1).holdOpen());
//     settings.baseURLs.master = server.baseUrl();
//     ...
//     ASSERT_EQ(server.requestCount(), 2);
//     EXPECT_EQ(server.request(1).json()["max_tokens"].toInt(), 8192);
//
//     // Whole agent turns: answer by what the request is, in the protocol of its endpoint.
//     server.addRule(Match::systemContains("reviewer"), Reply::answering("✅ 通过"));

#include "WaitFor.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tv::test {

// One request as the server received it.
struct RecordedRequest {
    QByteArray method; // "POST", "GET", "CONNECT"
    QByteArray target; // the request target exactly as sent (absolute form through a proxy)
    QString path;      // the path of the target without its query ("/v1/messages"); host:port for CONNECT
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    int connection = 0; // running number of the connection it came on, from 0

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    // The body parsed as a JSON object (empty when it is not one).
    QJsonObject json() const;
    // The instruction text of a model request: "system" of an Anthropic Messages body, or the
    // content of a leading "system" message of a chat-completions body; empty when none.
    QString systemText() const;
    // The content of the last "user" message of a model request; empty when none.
    QString lastUserText() const;
    // The protocol of a model request, read from its path.
    bool isAnthropicMessages() const { return path.endsWith(QLatin1String("/v1/messages")); }
    bool isChatCompletions() const { return path.endsWith(QLatin1String("/chat/completions")); }
};

// What the server does with one connection after reading its request: a list of steps played
// in order. Build it with one of the static makers and the chained step functions.
class Reply {
public:
    // A complete answer with Content-Length. An empty content type sends no Content-Type header.
    static Reply status(int code, const QByteArray& body = {}, const QByteArray& contentType = "application/json");
    // A JSON answer (status 200 unless given).
    static Reply json(const QJsonObject& object, int code = 200);
    // The models endpoints' answer: {"data":[{"id":…},…]}.
    static Reply models(const QStringList& ids);
    // A streamed answer: the head with chunked transfer encoding, then the body. Without further
    // steps the body is written in one piece and ended cleanly.
    static Reply stream(const QByteArray& body = {}, int code = 200,
                        const QByteArray& contentType = "text/event-stream");
    // Only the head of a streamed answer; add the body with write().
    static Reply streamHead(int code = 200, const QByteArray& contentType = "text/event-stream");
    // Raw bytes written to the socket exactly as given (for answers that are not HTTP), then close.
    static Reply raw(const QByteArray& bytes);
    // A responder that answers a model request with `text` in its endpoint's streaming protocol
    // (Anthropic Messages or chat completions, by path), with the given usage.
    static std::function<Reply(const RecordedRequest&)> answering(const QString& text, int input = 10, int output = 5);
    // The answer above for one request.
    static Reply answer(const RecordedRequest& request, const QString& text, int input = 10, int output = 5);

    // Appends body bytes. Each write goes out on its own (one chunk on a streamed answer), after
    // the pace of the reply, so a cut between two writes is a cut the client sees.
    Reply& write(const QByteArray& bytes);
    // Appends bytes that bypass any framing.
    Reply& writeRaw(const QByteArray& bytes);
    // Pauses before the next step.
    Reply& delay(int ms);
    // Cuts every write of this reply into pieces of `size` bytes (cuts fall anywhere, also inside
    // a UTF-8 character or between CR and LF), each going out on its own.
    Reply& pieces(int size);
    // The pause before each write or piece after the first (default 1 ms, long enough for the
    // client to read each one separately).
    Reply& pace(int ms);
    // Keeps the connection open after the last step until the client closes it (or the server ends).
    Reply& holdOpen();
    // Closes the connection abruptly once everything before has been sent: a streamed body stays
    // unfinished (a chunk, or the length in the head, promises more), so the client sees the
    // connection lost rather than a complete answer.
    Reply& drop();
    // Adds a header to the head (before the first write).
    Reply& header(const QByteArray& name, const QByteArray& value);

    int statusCode() const { return m_status; }

private:
    friend class LoopbackServer;
    friend class Connection;

    enum class Framing { length, chunked, none };
    struct Step {
        enum class Kind { write, raw, delay } kind;
        QByteArray bytes;
        int ms = 0;
    };

    int m_status = 200;
    Framing m_framing = Framing::length;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QList<Step> m_steps;
    int m_pieceSize = 0;
    int m_paceMs = 1;
    enum class Ending { end, hold, drop } m_ending = Ending::end;
};

// Predicates for rules.
namespace Match {
using Predicate = std::function<bool(const RecordedRequest&)>;
Predicate any();
Predicate path(const QString& endsWith);
Predicate systemContains(const QString& text);
Predicate lastUserContains(const QString& text);
Predicate bodyContains(const QByteArray& bytes);
} // namespace Match

// Builders of streamed model answers.
namespace sse {
// An Anthropic Messages stream: an event line and data line per event (message_start with the
// input count, one content_block_delta per piece, message_delta with the output count, and
// message_stop unless `stop` is false). Lines end with "\n\n". The message_delta carries
// `stopReason` ("max_tokens", "refusal", …).
QByteArray anthropic(const QStringList& deltas, int input = 0, int output = 0, bool stop = true,
                     const QString& stopReason = QStringLiteral("end_turn"));
// A chat-completions stream: one chunk per piece, a chunk with an empty delta and
// `finishReason` when one is given ("stop", "length", …), then a usage chunk with empty choices
// when a count is given, then "data: [DONE]" unless `done` is false.
QByteArray chat(const QStringList& deltas, int promptTokens = 0, int completionTokens = 0, bool done = true,
                const QString& finishReason = {});
// One "data: …" line with its blank line, for hand-made streams.
QByteArray data(const QByteArray& payload);
QByteArray data(const QJsonObject& payload);
// The same text with every line end (LF, CR or CRLF) replaced by `lineEnd`.
QByteArray withLineEnds(const QByteArray& text, const QByteArray& lineEnd);
} // namespace sse

class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum class Mode { origin, proxy };

    explicit LoopbackServer(Mode mode = Mode::origin, QObject* parent = nullptr);
    ~LoopbackServer() override;

    quint16 port() const;
    // "http://127.0.0.1:<port>", without a trailing slash.
    QString baseUrl() const;
    // A loopback port on which nothing listens (for "unreachable").
    static quint16 closedPort();

    // Replies. Rules are tried first, in the order added; a rule with a limited count stops
    // matching once used that often. Then the queue, one reply per request. Then the fallback.
    using Responder = std::function<Reply(const RecordedRequest&)>;
    void addRule(Match::Predicate when, Responder reply, int times = -1);
    void addRule(Match::Predicate when, const Reply& reply, int times = -1);
    void enqueue(const Reply& reply);
    void setFallback(Responder reply);
    void clearScript();

    // What arrived, in order of arrival (a request counts once its body is complete).
    QList<RecordedRequest> requests() const { return m_requests; }
    const RecordedRequest& request(int index) const { return m_requests.at(index); }
    int requestCount() const { return static_cast<int>(m_requests.size()); }
    // Connections accepted so far, and of those the ones still open.
    int connectionCount() const { return m_connectionCount; }
    int openConnectionCount() const;
    // Requests that found no rule or queued reply.
    int unscriptedCount() const { return m_unscripted; }

    // Run the event loop until the condition holds or the time is up.
    bool waitForRequests(int count, int timeoutMs = kWaitMs);
    bool waitForOpenConnections(int count, int timeoutMs = kWaitMs);

signals:
    void requestReceived(int index);
    void connectionClosed(int connection);

private:
    friend class Connection;
    Reply replyFor(const RecordedRequest& request);
    int record(RecordedRequest request);

    struct Rule {
        Match::Predicate when;
        Responder reply;
        int remaining;
    };

    Mode m_mode;
    QTcpServer* m_server = nullptr;
    QList<QPointer<QObject>> m_connections;
    QList<Rule> m_rules;
    QList<Reply> m_queue;
    Responder m_fallback;
    QList<RecordedRequest> m_requests;
    int m_connectionCount = 0;
    int m_unscripted = 0;
};

} // namespace tv::test
