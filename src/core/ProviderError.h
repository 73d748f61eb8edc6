#pragma once

#include "Types.h"

#include <QMap>
#include <QString>

namespace tv {

// The error of every model call. It lives in core because a child process that cannot be
// started reports itself as `other` too.
struct ProviderError {
    enum class Kind { missingKey, http, transient, other, cancelled, empty };

    Kind kind = Kind::other;
    Backend backend = Backend::claude; // missingKey
    int status = 0;                    // http; transient when the service answered with a status
    QString body;                      // the same: the error body as read
    QString text;                      // transient, other
    QString retryAfter;                // transient from a status: the "retry-after" header as sent
    // A status: the other headers that name a wait ("retry-after-ms", the rate-limit headers),
    // by their lower-case names.
    QMap<QString, QString> waitHeaders;
    // The wait the service asked for before the next request, when it was longer than a turn
    // waits (so the request was not sent again); the pane says how long it is. Negative when
    // none was asked for; 0 for a daily limit that names no time.
    qint64 longWaitSeconds = -1;
    // The service said the request does not fit the model's context window. Set where such an
    // answer is recognised; the caller then cuts the conversation's next request harder.
    bool tooLong = false;

    static ProviderError missingKey(Backend b) {
        ProviderError e;
        e.kind = Kind::missingKey;
        e.backend = b;
        return e;
    }
    static ProviderError http(int status, const QString& body) {
        ProviderError e;
        e.kind = Kind::http;
        e.status = status;
        e.body = body;
        return e;
    }
    // A temporary failure the service reported in words (an error event in its stream).
    static ProviderError transient(const QString& text) {
        ProviderError e;
        e.kind = Kind::transient;
        e.text = text;
        return e;
    }
    // A status worth retrying: its text is "HTTP " + status; the body and the service's
    // "retry-after" header are kept for the wait and for the final text.
    static ProviderError transientStatus(int status, const QString& body, const QString& retryAfter = {}) {
        ProviderError e = transient(QStringLiteral("HTTP ") + QString::number(status));
        e.status = status;
        e.body = body;
        e.retryAfter = retryAfter;
        return e;
    }
    static ProviderError other(const QString& text) {
        ProviderError e;
        e.kind = Kind::other;
        e.text = text;
        return e;
    }
    static ProviderError cancelled() {
        ProviderError e;
        e.kind = Kind::cancelled;
        return e;
    }
    static ProviderError empty() {
        ProviderError e;
        e.kind = Kind::empty;
        return e;
    }

    bool isCancelled() const { return kind == Kind::cancelled; }
    // Whether the request was too large for the service: marked so, or said so by the service
    // (see isContextOverflow).
    bool requestTooLong() const { return tooLong || isContextOverflow(); }

    // The text of the error in Chinese, with an error body quoted as read.
    QString userText() const;
    // The text shown in a pane, in the interface language: for a status, a plain sentence for
    // the common ones and the service's own message (never markup); for a conversation the model
    // cannot hold, the one sentence that says how to go on. Other kinds read as userText().
    QString displayText(Lang lang) const;
    // Whether the service said the request is more than the model can take: status 413, or a
    // body or error text saying the context is too long (the forms OpenAI, Anthropic and DeepSeek
    // use). The next request must be shorter; sending the same one again fails the same way.
    bool isContextOverflow() const;
    // Whether the service said the account has no credit left: waiting does not help.
    bool saysNoCredit() const;
    // The service's own sentence in the error body, read wherever it sits (empty when none).
    QString serviceMessage() const;
    // Whether the error body is a web page (a gateway's, a firewall's), not the service's words.
    bool bodyIsPage() const;

    // The human sentence of an error text as services and relays write it: JSON in JSON, an
    // array of errors, a Python literal or byte string of the upstream's body, a page; its kind
    // ("type" or "code") when it has no sentence; empty when it says nothing a person can read.
    static QString humanWords(const QString& text);

    bool operator==(const ProviderError&) const = default;
};

} // namespace tv
