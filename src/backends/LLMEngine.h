#pragma once

#include "AppSettings.h"
#include "ChatRequest.h"
#include "HttpSession.h"
#include "ProviderClient.h"
#include "ProviderStream.h"
#include "Types.h"

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tv {

class HttpReply;
class HttpSession;

// Ends a model listing or key check that is under way, as closing the window must: its request
// is aborted, and the call returns as if the endpoint could not be reached. Main thread only.
class RequestStop {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    // The request under way (nullptr once it has finished); stopped at once after a cancel.
    void attach(HttpReply* reply);

private:
    HttpReply* m_reply = nullptr;
    bool m_cancelled = false;
};
using RequestStopPtr = std::shared_ptr<RequestStop>;

// The outcome of a key check against the provider's models endpoint: the key is taken (valid),
// refused (rejected), the service says it has no models endpoint (unverified), or the check
// reached no service that answered it (failed: no answer, or any other status).
TV_ENUM(KeyCheck, valid, rejected, unverified, failed)

// A key check and the model list read from the same answer.
struct KeyCheckResult {
    KeyCheck check = KeyCheck::unverified;
    QList<ModelOption> models; // what listModels gives for that answer; empty when rejected or failed
    // For a failed check: the HTTP status when one came (else 0) and the network failure when
    // none did (other for an address that is not one).
    int status = 0;
    NetErrorKind network = NetErrorKind::none;
    bool operator==(const KeyCheckResult&) const = default;
};

// The controller's one entry to the model APIs. It keeps nothing between calls: settings, key
// and session are taken afresh for every stream, model list and key check. The only things it
// holds are where its retry waits come from and the clock they run on, so that tests can make
// them short.
class LLMEngine {
public:
    // The outcome of complete().
    struct Completion {
        bool ok = false;
        QString text;                 // the answer, or on a failure the part that had arrived
        std::optional<QString> error; // the failure's user text; absent when ok
        qint64 input = 0;             // counts of the last usage event, 0 when none
        qint64 output = 0;
        bool operator==(const Completion&) const = default;
    };
    using KeyCheck = tv::KeyCheck;

    // The wait before retry number `retry` (0 for the first retry).
    using RetryDelay = std::function<std::chrono::milliseconds(int retry)>;
    // The clock the retry waits run on: the time now (a "retry-after" may name a date), and how
    // long the timer of a wait really runs. A test's clock can move its own time and return at once.
    struct Clock {
        std::function<QDateTime()> now;
        std::function<std::chrono::milliseconds(std::chrono::milliseconds wait)> timer;
        static Clock real();
    };

    // Transient failures before the first answer text are retried at most this often.
    static constexpr int kMaxRetries = 4;
    // A service that asks for a longer wait than this is not waited for.
    static constexpr std::chrono::seconds kLongestRetryAfter{60};

    explicit LLMEngine(RetryDelay retryDelay = realRetryDelay, Clock clock = Clock::real());

    // Resolves the request against the settings (a copy is taken) and streams the answer,
    // retrying transient failures before any text with a `status` event per retry. The caller
    // owns the handle; cancel() also cuts a retry wait short, and no attempt starts after it.
    std::unique_ptr<ProviderStream> stream(const ChatRequest& request, const AppSettings& settings) const;

    // Collects a whole answer. `onText` receives the whole answer so far after every delta.
    // Never fails: every failure is reported inside the Completion; so is an answer whose
    // connection closed or whose service was overloaded before its end (its text kept).
    QCoro::Task<Completion> complete(ChatRequest request, AppSettings settings,
                                     std::function<void(const QString&)> onText = {}) const;
    // The same for a stream the caller started (and may cancel); call it right after starting
    // the stream, before the event loop runs, so that no event is missed.
    static QCoro::Task<Completion> collect(ProviderStream* stream, std::function<void(const QString&)> onText = {});

    // The selectable models of the lane's current backend (possibly empty). Never fails.
    static QCoro::Task<QList<ModelOption>> listModels(Lane lane, AppSettings settings, RequestStopPtr stop = {});
    // Checks a key against the lane's models endpoint, and makes the lane's model list from the
    // same answer. Never fails; a stopped check is unverified.
    static QCoro::Task<KeyCheckResult> validateKey(Lane lane, QString key, AppSettings settings,
                                                   RequestStopPtr stop = {});

    // The client of the backend's wire protocol.
    static std::unique_ptr<ProviderClient> clientFor(Backend backend);
    static QString defaultModel(Backend backend);
    static QList<ModelOption> curatedModels(Backend backend);
    // min(8, 0.8 × 2^retry) seconds plus a uniformly random extra in [0, 0.4) seconds.
    static std::chrono::milliseconds realRetryDelay(int retry);

    // Whether a failure is worth retrying.
    static bool isTransient(const StreamFailure& failure);
    // The wait a "retry-after" header asks for: whole seconds, or an HTTP date (a date already
    // past asks for none). Nothing when the header is absent or unreadable.
    static std::optional<std::chrono::milliseconds> retryAfterWait(const QString& header, const QDateTime& now);
    // The wait a failure's service asked for before the next request: "retry-after-ms", then
    // "retry-after", then the reset time of a rate limit its headers show used up (OpenAI's
    // "x-ratelimit-…", Anthropic's "anthropic-ratelimit-…"), then a wait its words name ("try
    // again in 7m12s", "retry after 86400 seconds"). Nothing when it names none.
    static std::optional<std::chrono::milliseconds> askedWait(const ProviderError& error, const QDateTime& now);
    // Whether the service said a limit per day is used up (which no wait within a turn lifts).
    static bool saysDailyLimit(const ProviderError& error);
    // A length of time as services write it: "17" (seconds), "1.5", "20ms", "6m0s", "1h2m3.5s",
    // "86400 seconds", "5 minutes". Nothing when the text is none of these.
    static std::optional<std::chrono::milliseconds> durationOf(const QString& text);
    // The failure a stream ends with: an HTTP status as "请求失败（HTTP n）：body"; a temporary
    // error the service reported in words as those words; a failure of the network itself as the
    // repeated-interruption text, naming the retries made and the custom proxy in force for the
    // lane (masked).
    static StreamFailure finalError(const StreamFailure& failure, const AppSettings& settings, Lane lane,
                                    int retriesMade);
    // The lane's models endpoint.
    static QString modelsURL(Lane lane, const AppSettings& settings);
    // The model ids of a models endpoint: status 200 with {"data":[{"id":…}]}; empty on any failure.
    static QCoro::Task<QStringList> fetchModelIds(QString url, QMap<QByteArray, QByteArray> headers,
                                                  std::shared_ptr<HttpSession> session, RequestStopPtr stop = {});

private:
    RetryDelay m_retryDelay;
    Clock m_clock;
};

} // namespace tv
