#pragma once

// What both provider clients share: one POST through the request's session, the status check,
// the error body, the line rules of an event stream and the mapping of failures.

#include "ChatRequest.h"
#include "ProviderStream.h"
#include "SseLineReader.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>

namespace tv {

class HttpReply;

// A non-200 status as a ProviderError: 429 and 500 and above are worth retrying
// (transient "HTTP n", keeping the body and the "retry-after" header), except a 429 that says
// the account has no credit left; anything else is http with the status and the body unchanged.
ProviderError classifyHTTP(int status, const QString& body, const QString& retryAfter = {});

// A status-200 answer that is not an event stream (a relay or gateway that answers a streamed
// request with a JSON error object, a page or plain text) as the failure it is: the body kept
// for the user, retried only when its error names a temporary kind and not a lack of credit.
ProviderError classifyAnswerBody(const QString& body);

// The text of an error body read up to `limit` bytes. When the limit was reached, an incomplete
// trailing UTF-8 sequence (a character cut at the limit) is dropped; what remains must be valid
// UTF-8, else the text is empty.
QString errorBodyText(const QByteArray& bytes, bool limitReached);

// Whether the text is a well-formed absolute URL with a scheme and a host.
bool isWellFormedURL(const QString& text);

class HttpEventStream : public ProviderStream {
    Q_OBJECT
public:
    // The most an error body is read.
    static constexpr qsizetype kErrorBodyLimit = 4000;
    // The longest wait for data while the request is under way.
    static constexpr int kRequestTimeoutMs = 60'000;
    // The most a whole answer that came in one piece (a relay that does not stream) is read.
    static constexpr qsizetype kAnswerBodyLimit = 16 * 1024 * 1024;

    ~HttpEventStream() override;

protected:
    enum class Next { more, stop };

    explicit HttpEventStream(QObject* parent = nullptr);

    // Sends the request (call once, from the subclass's constructor). A URL that is not well
    // formed ends the stream with other "无效的 Base URL：" + baseURL before any traffic.
    void start(const ResolvedRequest& request, const QString& endpointPath,
               const QList<QPair<QByteArray, QByteArray>>& headers, const QJsonObject& body);

    // One non-empty "data:" payload; return stop (at the protocol's end event) to end the stream
    // normally at once. A subclass ends the stream with a failure through fail().
    virtual Next onPayload(const QString& payload) = 0;
    // The answer is complete (end event, or a body of known length that arrived whole without
    // one): last events before the normal end.
    virtual void onComplete() {}

    void fail(const StreamFailure& failure) { finish(failure); }
    // A failure the service reported in the stream: before any text the stream ends with it;
    // once the user has seen text, the answer ends there as one cut off for `afterText` (the
    // text stands, with the usage reported so far).
    void failOrCut(const StreamFailure& failure, StopReason afterText);
    // A status-200 body that is one JSON object rather than an event stream: a relay that ignored
    // "stream": true and sent the whole answer. Emit it as if it had streamed (its text, and the
    // stop reason and usage for onComplete) and return true; false when it is no answer of the
    // protocol (an error object), which is then told as the failure it says.
    virtual bool onWholeAnswer(const QJsonObject& answer) {
        Q_UNUSED(answer);
        return false;
    }
    // Ends an answer that the user has partly seen but that did not finish: the last events of
    // onComplete(), then a `stop` with the reason, then a normal end (the text stands).
    void endIncomplete(StopReason reason);
    // Whether the protocol's last word on the answer has arrived (its stop reason), so that an
    // end of the body without the end event still leaves the answer whole.
    virtual bool sawFinalEvent() const { return false; }

private:
    void stopWork() override;
    void onReadyRead();
    void onFinished();
    bool checkStatus();
    void readBody(const QByteArray& bytes);
    void readPayloads(const QList<QString>& payloads);
    void endAnswerBody();
    void complete();
    ProviderError bodyFailure(const QString& body) const;
    bool bodyArrivedWhole() const;
    QString retryAfter() const;
    QMap<QString, QString> waitHeaders() const;
    void releaseReply();

    std::shared_ptr<HttpSession> m_session;
    QPointer<HttpReply> m_reply;
    SseDecoder m_events;
    // events until the body shows it is no event stream; then answerBody, read like an error body.
    enum class Phase { head, events, errorBody, answerBody } m_phase = Phase::head;
    bool m_streamKnown = false; // the first non-blank byte of a 200 body has been seen
    int m_status = 0;
    qint64 m_bodyBytes = 0; // of an answer (status 200), as received
    QByteArray m_errorBody;
};

} // namespace tv
