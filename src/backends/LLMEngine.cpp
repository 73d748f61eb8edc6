/*
 * Turns a chat request into a stream of events and failures, and checks keys and lists models
 * through a backend's models endpoint. EngineStream resolves the key, model, base URL and proxy
 * session once, then runs attempts through the backend's protocol client and forwards their
 * events. A transient failure that comes before any text is retried after a back-off, or after the
 * wait the service asked for. collect folds a stream's events into one Completion, and finalError
 * words the failure that ends the retries. The models path sends one GET through sendGet, and
 * RequestStop cancels that reply from the event loop.
 */
#include "LLMEngine.h"

#include "AnthropicClient.h"
#include "BackendInfo.h"
#include "HttpEventStream.h"
#include "HttpSession.h"
#include "OpenAICompatibleClient.h"
#include "ProxyConfig.h"

#include <qcoro/qcorosignal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tv {

namespace {

// sendGet uses this or the session's inactivity timeout, whichever is shorter.
constexpr int kModelsTimeoutMs = 60'000;

// An answer the service or the connection broke off: no whole answer to act on.
std::optional<QString> cutOffText(StopReason reason) {
    // Only these reasons mark a broken-off answer; any other reason, none included, yields
    // nullopt, and collect then treats the text as whole.
    switch (reason) {
    case StopReason::overloaded: return QStringLiteral("服务过载，回答不完整。");
    case StopReason::connectionClosed: return QStringLiteral("连接在回答结束前断开，回答不完整。");
    case StopReason::rateLimited: return QStringLiteral("服务在回答途中限流，回答不完整。");
    case StopReason::serviceError: return QStringLiteral("服务在回答途中出错，回答不完整。");
    case StopReason::serviceStopped: return QStringLiteral("服务在回答完成前停止了它，回答不完整。");
    default: return std::nullopt;
    }
}

// retryNumber counts from 1: onAttemptFinished passes m_retries + 1, so the first wait shows retry
// 1.
QString reconnectingText(int retryNumber) {
    return QStringLiteral("重连中（第 ") + QString::number(retryNumber) + QStringLiteral(" 次重试）");
}

// The engine's stream: resolving, then attempt → (status, wait → attempt)… → end.
class EngineStream final : public ProviderStream {
public:
    // Everything is resolved once here, and every retry reuses m_resolved and m_client, so each
    // attempt sends the same request.
    EngineStream(const ChatRequest& request, const AppSettings& settings, LLMEngine::RetryDelay retryDelay,
                 LLMEngine::Clock clock)
        : m_settings(settings), m_lane(request.lane), m_retryDelay(std::move(retryDelay)), m_clock(std::move(clock)) {
        // One shot per wait: onAttemptFinished arms it for each retry, and stopWork stops it.
        m_wait.setSingleShot(true);
        m_wait.setTimerType(Qt::PreciseTimer);
        connect(&m_wait, &QTimer::timeout, this, &EngineStream::onWaitOver);

        // The key of the provider the request goes to, never another one's.
        const QString key = settings.apiKeys[request.backend].trimmed();
        // A key of blanks counts as missing, and the stream ends before any client or attempt
        // exists.
        if (key.isEmpty()) {
            finish(ProviderError::missingKey(request.backend));
            return;
        }
        // An absent or empty model falls back to the backend's default.
        m_resolved.model =
            request.model && !request.model->isEmpty() ? *request.model : LLMEngine::defaultModel(request.backend);
        m_resolved.systemPrompt = request.systemPrompt;
        m_resolved.messages = request.messages;
        m_resolved.maxTokens = request.maxTokens;
        m_resolved.apiKey = key;
        m_resolved.baseURL = settings.effectiveBaseURL(request.lane);
        // The session depends on the lane and on whether the backend is exempt from the proxy.
        m_resolved.session = ProxyConfig::session(settings, request.lane, backendInfo(request.backend).proxyExempt);
        m_client = LLMEngine::clientFor(request.backend);
        startAttempt();
    }

    ~EngineStream() override { releaseAttempt(); }

private:
    // m_gotText is reset for each attempt, so only text from the current attempt blocks a retry;
    // the previous attempt was released before this runs.
    void startAttempt() {
        m_gotText = false;
        m_attempt = m_client->stream(m_resolved);
        ProviderStream* attempt = m_attempt.get();
        // Events pass straight through, so text of a failing attempt still reaches the caller; a
        // delta records that the user has seen text.
        connect(attempt, &ProviderStream::event, this, [this](const StreamEvent& e) {
            if (e.kind == StreamEvent::Kind::delta)
                m_gotText = true;
            emitEvent(e);
        });
        connect(attempt, &ProviderStream::finished, this, &EngineStream::onAttemptFinished);
    }

    void onAttemptFinished() {
        // After a stop or an earlier end there is nothing to act on; a null m_attempt means the
        // attempt was already released.
        if (hasEnded() || !m_attempt)
            return;
        // The result is read before releaseAttempt cancels the attempt and schedules its deletion.
        const std::optional<StreamFailure> failure = m_attempt->result();
        releaseAttempt();
        if (!failure) {
            finish(std::nullopt);
            return;
        }
        // A retry would show text a second time, so only a failure before any text is retried, and
        // only when it is transient, is no stop, and fewer than kMaxRetries retries were made;
        // otherwise, or when waitBeforeRetry gives nothing, the final error ends the stream.
        if (!m_gotText && !failure->isCancelled() && LLMEngine::isTransient(*failure) &&
            m_retries < LLMEngine::kMaxRetries) {
            if (const std::optional<std::chrono::milliseconds> wait = waitBeforeRetry(*failure)) {
                emitEvent(StreamEvent::status(reconnectingText(m_retries + 1)));
                // The clock maps the wait to the timer's interval; the real clock keeps it
                // unchanged.
                m_wait.start(m_clock.timer(*wait));
                return;
            }
        }
        // When waitBeforeRetry recorded a long wait, the told error carries it in seconds, 0 for a
        // daily limit that named no time.
        StreamFailure final = LLMEngine::finalError(*failure, m_settings, m_lane, m_retries);
        if (const ProviderError* e = final.providerError(); e && m_longWait) {
            ProviderError told = *e;
            told.longWaitSeconds = *m_longWait;
            final = told;
        }
        finish(final);
    }

    // The usual back-off, or longer when the service asked for it; nothing when it asked for
    // more than the engine waits, or said a daily limit is used up (the wait is kept for the
    // final text: 0 for a daily limit that names no time).
    std::optional<std::chrono::milliseconds> waitBeforeRetry(const StreamFailure& failure) {
        // m_retries counts retries already made, so the first retry uses realRetryDelay(0).
        const std::chrono::milliseconds backoff = m_retryDelay(m_retries);
        const ProviderError* e = failure.providerError();
        if (!e)
            return backoff;
        // A failure that is no provider error, such as a network error, gets the plain back-off.
        const std::optional<std::chrono::milliseconds> asked = LLMEngine::askedWait(*e, m_clock.now());
        if (!asked) {
            if (LLMEngine::saysDailyLimit(*e)) {
                m_longWait = 0;
                return std::nullopt;
            }
            return backoff;
        }
        // A wait the engine won't make ends the retries; the seconds are kept for the final text.
        if (*asked > LLMEngine::kLongestRetryAfter) {
            // The duration_cast rounds down to whole seconds; the floor of 1 keeps this apart from
            // the 0 a daily limit records.
            m_longWait = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(*asked).count());
            return std::nullopt;
        }
        // The asked wait never shortens the back-off: back-off 1600 ms and asked 2500 ms give 2500
        // ms; asked 500 ms gives 1600 ms.
        return std::max(backoff, *asked);
    }

    void onWaitOver() {
        // A stop during the wait has already ended the stream (and stopped this timer).
        if (hasEnded())
            return;
        // Counted only when the wait ends, so a stop during the wait leaves the count as it was.
        ++m_retries;
        startAttempt();
    }

    // On a stop, both the pending wait and the running attempt are dropped.
    void stopWork() override {
        m_wait.stop();
        releaseAttempt();
    }

    void releaseAttempt() {
        if (!m_attempt)
            return;
        // m_attempt is cleared and the signals disconnected before cancel, so the cancelled
        // attempt's finished never reaches onAttemptFinished; deleteLater because this can run
        // inside that attempt's own finished signal.
        ProviderStream* attempt = m_attempt.release();
        disconnect(attempt, nullptr, this, nullptr);
        attempt->cancel(); // aborts its reply if it is still running
        attempt->deleteLater();
    }

    // Held by value so finalError can name the lane's proxy at the end.
    AppSettings m_settings;
    Lane m_lane;
    LLMEngine::RetryDelay m_retryDelay;
    LLMEngine::Clock m_clock;
    ResolvedRequest m_resolved;
    std::unique_ptr<ProviderClient> m_client;
    std::unique_ptr<ProviderStream> m_attempt;
    QTimer m_wait;
    int m_retries = 0;
    bool m_gotText = false;
    std::optional<qint64> m_longWait; // seconds the service asked for beyond what a turn waits
};

// Parameters are taken by value so they live in the coroutine frame across the await; the caller
// owns the returned reply.
QCoro::Task<HttpReply*> sendGet(std::shared_ptr<HttpSession> session, QString url, QMap<QByteArray, QByteArray> headers,
                                RequestStopPtr stop) {
    // Callers check isWellFormedURL before they get here; StrictMode parses the text as given.
    QNetworkRequest request{QUrl(url, QUrl::StrictMode)};
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    // Example: an inactivity timeout of 30 000 ms gives 30 s; one of 120 000 ms is capped at 60 s.
    const int timeout = qMin(kModelsTimeoutMs, session->config().inactivityTimeoutMs);
    HttpReply* reply = session->get(request, timeout);
    // Attached before the await so a stop during the request cancels this reply; detached
    // afterwards so a later stop leaves alone the reply the caller is about to delete.
    if (stop)
        stop->attach(reply);
    // A reply that is already finished is not awaited.
    if (!reply->isFinished())
        co_await qCoro(reply, &HttpReply::finished);
    if (stop)
        stop->attach(nullptr);
    co_return reply;
}

// The header name and the prefix before the key come from the backend's info; the Anthropic
// messages protocol also gets its version header.
QMap<QByteArray, QByteArray> keyHeaders(Backend backend, const QString& key) {
    const BackendInfo& info = backendInfo(backend);
    QMap<QByteArray, QByteArray> headers{{info.keyHeader, info.keyPrefix + key.toUtf8()}};
    switch (info.client) {
    case ClientKind::anthropicMessages: headers.insert("anthropic-version", AnthropicClient::kVersion); break;
    case ClientKind::chatCompletions: break;
    }
    return headers;
}

// The model ids of a models endpoint's answer: status 200 with {"data":[{"id":…}]}; empty on any
// failure.
// The ids of a models endpoint's answer, or nothing when the answer is not such a list (a page of
// a web server that answers every address, a proxy's notice): a JSON object whose "data" is an
// array of objects.
std::optional<QStringList> modelListOf(HttpReply& reply) {
    // A network error or any status other than 200 gives no list.
    if (reply.error().kind != NetErrorKind::none || reply.statusCode() != 200)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.readAll());
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!doc.isObject() || !data.isArray())
        return std::nullopt;
    QStringList ids;
    for (const QJsonValue& element : data.toArray()) {
        // One element that is no object rejects the whole answer; an object without a string "id"
        // is merely skipped.
        if (!element.isObject())
            return std::nullopt; // "data" must be an array of objects
        const QJsonValue id = element.toObject().value(QStringLiteral("id"));
        if (id.isString())
            ids << id.toString();
    }
    return ids;
}

// For callers that need no difference between an empty list and no list.
QStringList modelIdsOf(HttpReply& reply) { return modelListOf(reply).value_or(QStringList{}); }

// The selectable models of a backend, from the ids its models endpoint gave for a key.
QList<ModelOption> modelsFrom(Backend backend, const QStringList& fetched) {
    // Example: keep matches none of the fetched ids, so all of them stay rather than none.
    const ModelListing& listing = backendInfo(backend).models;
    QStringList ids;
    if (listing.keep.isEmpty()) {
        ids = fetched;
    } else {
        const QRegularExpression pattern(listing.keep);
        for (const QString& id : fetched)
            if (pattern.match(id).hasMatch())
                ids << id;
        if (ids.isEmpty())
            ids = fetched;
    }
    QList<ModelOption> out;
    // Curated first: the curated options, then each fetched id not among them; otherwise an empty
    // result falls back to the curated list alone.
    if (listing.curatedFirst) {
        out = listing.curated;
        ids.removeIf([&](const QString& id) {
            return std::any_of(out.cbegin(), out.cend(), [&](const ModelOption& m) { return m.id == id; });
        });
    } else if (ids.isEmpty()) {
        return listing.curated;
    }
    // Ascending or descending as the listing says; each id serves as its own label.
    std::sort(ids.begin(), ids.end(),
              [&](const QString& a, const QString& b) { return listing.ascending ? a < b : b < a; });
    for (const QString& id : ids)
        out.append({id, id});
    return out;
}

} // namespace

namespace {
// From the event loop: the awaiting call resumes (and deletes the reply) outside the stop.
void cancelLater(HttpReply* reply) {
    // Queued, so the reply is cancelled after the current call returns rather than inside it.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->cancel(); }, Qt::QueuedConnection);
}
} // namespace

// The flag stays set so that a reply attached later is cancelled at once (see attach).
void RequestStop::cancel() {
    m_cancelled = true;
    if (m_reply)
        cancelLater(m_reply);
}

// attach(nullptr) detaches; a reply attached after a stop is cancelled as soon as it is attached.
void RequestStop::attach(HttpReply* reply) {
    m_reply = reply;
    if (m_reply && m_cancelled)
        cancelLater(m_reply);
}

// The backend's info picks the protocol client.
std::unique_ptr<ProviderClient> LLMEngine::clientFor(Backend backend) {
    switch (backendInfo(backend).client) {
    case ClientKind::anthropicMessages: return std::make_unique<AnthropicClient>(backend);
    case ClientKind::chatCompletions: return std::make_unique<OpenAICompatibleClient>(backend);
    }
    return std::make_unique<AnthropicClient>();
}

// The real clock: the wall time in UTC, and timer waits used as given.
LLMEngine::Clock LLMEngine::Clock::real() {
    return {[] { return QDateTime::currentDateTimeUtc(); }, [](std::chrono::milliseconds wait) { return wait; }};
}

// Empty members are filled in one by one, so a Clock with only now set still gets the real timer.
LLMEngine::LLMEngine(RetryDelay retryDelay, Clock clock)
    : m_retryDelay(std::move(retryDelay)), m_clock(std::move(clock)) {
    if (!m_retryDelay)
        m_retryDelay = realRetryDelay;
    const Clock real = Clock::real();
    if (!m_clock.now)
        m_clock.now = real.now;
    if (!m_clock.timer)
        m_clock.timer = real.timer;
}

// Each call makes a new stream with its own retry count and its own copy of the settings.
std::unique_ptr<ProviderStream> LLMEngine::stream(const ChatRequest& request, const AppSettings& settings) const {
    return std::make_unique<EngineStream>(request, settings, m_retryDelay, m_clock);
}

// Taken by value so the request and the settings outlive the caller's across the await; s lives
// until collect returns.
QCoro::Task<LLMEngine::Completion> LLMEngine::complete(ChatRequest request, AppSettings settings,
                                                       std::function<void(const QString&)> onText) const {
    std::unique_ptr<ProviderStream> s = stream(request, settings);
    co_return co_await collect(s.get(), std::move(onText));
}

QCoro::Task<LLMEngine::Completion> LLMEngine::collect(ProviderStream* stream,
                                                      std::function<void(const QString&)> onText) {
    Completion c;
    StopReason cutOff = StopReason::none;
    // Connections end with this local object, so the lambda that refers to c and cutOff can't run
    // after collect returns.
    QObject context;
    // onText gets the whole text so far; a usage event replaces earlier counts and a later stop
    // reason replaces an earlier one.
    QObject::connect(stream, &ProviderStream::event, &context, [&](const StreamEvent& e) {
        switch (e.kind) {
        case StreamEvent::Kind::delta:
            c.text += e.text;
            if (onText)
                onText(c.text);
            break;
        case StreamEvent::Kind::usage:
            c.input = e.input;
            c.output = e.output;
            break;
        case StreamEvent::Kind::stop: cutOff = e.reason; break;
        case StreamEvent::Kind::status: break;
        }
    });
    // Checked in order: a failure, then a cut-off stop (its partial text stays in c.text), then an
    // empty answer, and only then success.
    const std::optional<StreamFailure> failure = co_await stream->wait();
    if (failure) {
        c.ok = false;
        c.error = failure->userText();
    } else if (const std::optional<QString> cut = cutOffText(cutOff)) {
        // The rest of the answer never came: what arrived is no whole answer to act on.
        c.ok = false;
        c.error = *cut;
    } else if (c.text.isEmpty()) {
        // An empty answer resets everything, usage counts included, to zero.
        c = Completion{false, {}, ProviderError::empty().userText(), 0, 0};
    } else {
        c.ok = true;
    }
    co_return c;
}

QString LLMEngine::defaultModel(Backend backend) { return backendInfo(backend).defaultModel; }

QList<ModelOption> LLMEngine::curatedModels(Backend backend) { return backendInfo(backend).models.curated; }

// Example: retries 0 to 3 give 0.8, 1.6, 3.2 and 6.4 s, from 4 on 8 s, plus up to 0.4 s of jitter,
// floored to ms; retry 1 with jitter 0.25 gives 1850 ms.
std::chrono::milliseconds LLMEngine::realRetryDelay(int retry) {
    const double seconds = std::min(8.0, 0.8 * std::pow(2.0, retry)) + QRandomGenerator::global()->bounded(0.4);
    return std::chrono::milliseconds(static_cast<qint64>(std::floor(seconds * 1000.0)));
}

// Checked in order: a stop is never transient, then a provider error of transient kind, then the
// listed network errors, then words in the text.
bool LLMEngine::isTransient(const StreamFailure& failure) {
    if (failure.isCancelled())
        return false; // a stop is never retried, whatever its text
    if (const ProviderError* e = failure.providerError(); e && e->kind == ProviderError::Kind::transient)
        return true;
    if (const NetError* e = failure.netError()) {
        switch (e->kind) {
        case NetErrorKind::timedOut:
        case NetErrorKind::cannotFindHost:
        case NetErrorKind::cannotConnectToHost:
        case NetErrorKind::networkConnectionLost:
        case NetErrorKind::notConnectedToInternet:
        case NetErrorKind::secureConnectionFailed: return true;
        default: break;
        }
    }
    // Catches connection wording in any failure text, such as "Connection reset by peer" or
    // "timeout".
    static const QRegularExpression pattern(QStringLiteral("socket|closed|reset|timed? ?out|network|connection"),
                                            QRegularExpression::CaseInsensitiveOption);
    // A page in front of the service (a firewall's check, which speaks of "the site connection")
    // is judged by its title, not by every word of its markup.
    if (const ProviderError* e = failure.providerError(); e && e->kind == ProviderError::Kind::http && e->bodyIsPage())
        return pattern.match(e->serviceMessage()).hasMatch();
    return pattern.match(failure.userText()).hasMatch();
}

// Reads a delta-seconds or a date: "30" gives 30 000 ms, a date 90 s after now gives 90 000 ms,
// and a past date gives 0.
std::optional<std::chrono::milliseconds> LLMEngine::retryAfterWait(const QString& header, const QDateTime& now) {
    const QString text = header.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // Only digits, with no sign or point: "1.5" goes on to the date readings, fails them, and
    // gives nothing.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        bool ok = false;
        // The bound keeps seconds * 1000 within qint64.
        const qint64 seconds = text.toLongLong(&ok);
        // More digits than a 64-bit count holds still ask for a very long wait.
        return std::chrono::milliseconds(ok && seconds < std::numeric_limits<qint64>::max() / 1000
                                             ? seconds * 1000
                                             : std::numeric_limits<qint64>::max());
    }
    // The HTTP date form ("Wed, 21 Oct 2015 07:28:00 GMT"), which Qt's RFC 2822 reading refuses
    // for its "GMT"; that reading still serves a numeric zone.
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The format names GMT literally, so the time read is set as UTC.
    if (at.isValid())
        at.setTimeSpec(Qt::UTC);
    else
        at = QDateTime::fromString(text, Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(at)));
}

// Sums parts such as "1h30m" (5 400 000 ms) or "2 minutes 5s" (125 000 ms); a bare number is
// seconds and must be the only part, so "1.5" gives 1500 while "1.5s2" and "2 3" give nothing.
std::optional<std::chrono::milliseconds> LLMEngine::durationOf(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression part(
        QStringLiteral("\\s*(\\d+(?:\\.\\d+)?)\\s*(milliseconds?|ms|minutes?|mins?|m|hours?|hrs?|h|seconds?|secs?|s)?"),
        QRegularExpression::CaseInsensitiveOption);
    double ms = 0;
    qsizetype at = 0;
    bool unitless = false;
    int parts = 0;
    while (at < text.size()) {
        const QRegularExpressionMatch m =
            part.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        // Each match must start where the last one ended and consume something, so any leftover
        // text rejects the whole input.
        if (!m.hasMatch() || m.capturedLength() == 0 || unitless)
            return std::nullopt;
        const double n = m.captured(1).toDouble();
        const QString unit = m.captured(2).toLower();
        if (unit.isEmpty())
            unitless = true; // a bare number is seconds, and stands alone
        // "h" is tested first and "ms" or "milli" before a plain "m": "500ms" gives 500, "5m" 300
        // 000, "2h" 7 200 000; "s" or no unit means seconds.
        if (unit.startsWith(u'h'))
            ms += n * 3'600'000;
        else if (unit == QLatin1String("ms") || unit.startsWith(QLatin1String("milli")))
            ms += n;
        else if (unit.startsWith(u'm'))
            ms += n * 60'000;
        else
            ms += n * 1000;
        at = m.capturedEnd();
        ++parts;
    }
    // The cap keeps the cast to qint64 in range; ceil turns "0.2ms" into 1 ms.
    if (parts == 0 || (unitless && parts > 1) || ms > 1e15)
        return std::nullopt;
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(ms)));
}

// Sources in order: the retry-after-ms header, then retry-after, then rate-limit reset headers,
// then a wait named in the error's words.
std::optional<std::chrono::milliseconds> LLMEngine::askedWait(const ProviderError& e, const QDateTime& now) {
    // Example: "1500.3" gives 1501 ms; a negative or unreadable value goes on to retry-after.
    if (const QString ms = e.waitHeaders.value(QStringLiteral("retry-after-ms")); !ms.isEmpty()) {
        bool ok = false;
        const double n = ms.toDouble(&ok);
        if (ok && n >= 0 && n < 1e15)
            return std::chrono::milliseconds(static_cast<qint64>(std::ceil(n)));
    }
    if (const std::optional<std::chrono::milliseconds> after = retryAfterWait(e.retryAfter, now))
        return after;
    // A rate limit whose headers show it used up resets when they say; of several, the last.
    std::optional<std::chrono::milliseconds> reset;
    // Example: "x-ratelimit-remaining-requests: 0" is paired with "x-ratelimit-reset-requests:
    // 20s" for 20 000 ms; a reset given as an ISO date counts from now; of several, the longest
    // wait wins.
    for (auto it = e.waitHeaders.cbegin(); it != e.waitHeaders.cend(); ++it) {
        const QString& name = it.key();
        if (!name.contains(QLatin1String("remaining")) || it.value().trimmed() != QLatin1String("0"))
            continue;
        QString resetName = name;
        resetName.replace(QLatin1String("remaining"), QLatin1String("reset"));
        const QString value = e.waitHeaders.value(resetName);
        std::optional<std::chrono::milliseconds> wait = durationOf(value);
        if (!wait) {
            const QDateTime at = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (at.isValid())
                wait = std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(at)));
        }
        if (wait && (!reset || *wait > *reset))
            reset = wait;
    }
    if (reset)
        return reset;
    // Example: "Please try again in 6.5s" gives durationOf("6.5s"), 6500 ms, and "retry after
    // 1m20s" gives 80 000 ms; the service's message is tried before the whole text.
    static const QRegularExpression words(
        QStringLiteral(
            "(?:try again|retry|wait)\\s+(?:in|after|for)\\s+(?:about\\s+|approximately\\s+)?"
            "((?:\\d+(?:\\.\\d+)?\\s*(?:milliseconds?|ms|minutes?|mins?|m|hours?|hrs?|h|seconds?|secs?|s)\\b\\s*)+|"
            "\\d+(?:\\.\\d+)?(?:ms|m|h|s)?(?:\\d+(?:\\.\\d+)?(?:ms|m|h|s))*)"),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString& said : {e.serviceMessage(), e.text}) {
        const QRegularExpressionMatch m = words.match(said);
        if (m.hasMatch())
            if (const std::optional<std::chrono::milliseconds> wait = durationOf(m.captured(1)))
                return wait;
    }
    return std::nullopt;
}

// Daily wording in English or Chinese, in the service's message or the error's text.
bool LLMEngine::saysDailyLimit(const ProviderError& e) {
    static const QRegularExpression daily(QStringLiteral("per[ -]day|daily|\\bRPD\\b|\\bTPD\\b|每日|每天|当日|今日"),
                                          QRegularExpression::CaseInsensitiveOption);
    return daily.match(e.serviceMessage()).hasMatch() || daily.match(e.text).hasMatch();
}

// A stop stays as it is; a service answer with a status becomes a plain http error, so it is no
// longer transient; a transient error without a status keeps its text; network failures that were
// retried get a text with the retry count, naming the proxy when one is in effect.
StreamFailure LLMEngine::finalError(const StreamFailure& failure, const AppSettings& settings, Lane lane,
                                    int retriesMade) {
    if (failure.isCancelled())
        return failure;
    if (const ProviderError* e = failure.providerError()) {
        // The service answered: its status and words are what happened, not the network.
        if (e->status > 0)
            return ProviderError::http(e->status, e->body);
        if (e->kind == ProviderError::Kind::transient)
            return ProviderError::other(e->text);
    }
    if (!isTransient(failure))
        return failure;
    const QString n = QString::number(retriesMade);
    if (const std::optional<QString> proxy = ProxyConfig::effective(settings, lane))
        return ProviderError::other(QStringLiteral("网络连接被反复中断 —— 多半是本地代理（") + *proxy +
                                    QStringLiteral("）此刻不稳定。已自动重试 ") + n +
                                    QStringLiteral(" 次仍失败，建议切换代理节点/模式后再发一次。"));
    return ProviderError::other(QStringLiteral("网络连接被反复中断，已重试 ") + n +
                                QStringLiteral(" 次仍失败，请稍后再试。"));
}

// The lane's effective base URL followed by the backend's models path.
QString LLMEngine::modelsURL(Lane lane, const AppSettings& settings) {
    return settings.effectiveBaseURL(lane) + backendInfo(settings.backend(lane)).modelsPath;
}

// A malformed URL or an earlier stop gives an empty list before any traffic; the reply is deleted
// when the unique_ptr goes out of scope.
QCoro::Task<QStringList> LLMEngine::fetchModelIds(QString url, QMap<QByteArray, QByteArray> headers,
                                                  std::shared_ptr<HttpSession> session, RequestStopPtr stop) {
    if (!isWellFormedURL(url) || (stop && stop->isCancelled()))
        co_return QStringList{};
    std::unique_ptr<HttpReply> reply(co_await sendGet(session, url, headers, stop));
    co_return modelIdsOf(*reply);
}

// Without a key, the curated list is returned with no request; a failed fetch gives no ids, and
// modelsFrom then gives the curated options.
QCoro::Task<QList<ModelOption>> LLMEngine::listModels(Lane lane, AppSettings settings, RequestStopPtr stop) {
    const Backend backend = settings.backend(lane);
    const QString key = settings.apiKey(lane);
    if (key.isEmpty())
        co_return curatedModels(backend);

    const QStringList fetched =
        co_await fetchModelIds(modelsURL(lane, settings), keyHeaders(backend, key),
                               ProxyConfig::session(settings, lane, backendInfo(backend).proxyExempt), stop);
    co_return modelsFrom(backend, fetched);
}

// Empty key: rejected; stopped: unverified with the offline choices; bad URL: failed; no answer:
// failed with the network error kind; 2xx: valid only with a model list; 401 or 403: rejected; 404
// or 405: unverified; any other status: failed with that status.
QCoro::Task<KeyCheckResult> LLMEngine::validateKey(Lane lane, QString key, AppSettings settings, RequestStopPtr stop) {
    key = key.trimmed();
    if (key.isEmpty())
        co_return KeyCheckResult{KeyCheck::rejected, {}};
    const Backend backend = settings.backend(lane);
    const QString url = modelsURL(lane, settings);
    if (stop && stop->isCancelled())
        co_return KeyCheckResult{KeyCheck::unverified, modelsFrom(backend, {})};
    if (!isWellFormedURL(url))
        co_return KeyCheckResult{KeyCheck::failed, {}, 0, NetErrorKind::other};
    std::unique_ptr<HttpReply> reply(co_await sendGet(
        ProxyConfig::session(settings, lane, backendInfo(backend).proxyExempt), url, keyHeaders(backend, key), stop));
    const int status = reply->statusCode();
    // A stop during the request counts as unverified, not failed, and keeps the offline model
    // choices.
    if (reply->error().kind == NetErrorKind::cancelled)
        co_return KeyCheckResult{KeyCheck::unverified, modelsFrom(backend, {})};
    // Nothing answered (refused, timed out, TLS failed): that is no connection at all.
    if (status == 0)
        co_return KeyCheckResult{KeyCheck::failed,
                                 {},
                                 0,
                                 reply->error().kind == NetErrorKind::none ? NetErrorKind::other : reply->error().kind};
    // The answer that checks the key is also the model list: the endpoint is asked once.
    const std::optional<QStringList> listed = modelListOf(*reply);
    const QList<ModelOption> models = modelsFrom(backend, listed.value_or(QStringList{}));
    // Only the service's own list of models says the key was accepted; any other success (a web
    // server's welcome page at that address) proves nothing about the key.
    if (status >= 200 && status <= 299)
        co_return KeyCheckResult{listed ? KeyCheck::valid : KeyCheck::unverified, models};
    if (status == 401 || status == 403)
        co_return KeyCheckResult{KeyCheck::rejected, {}};
    // Only a service that says it has no models endpoint leaves the key unchecked but usable.
    if (status == 404 || status == 405)
        co_return KeyCheckResult{KeyCheck::unverified, models};
    co_return KeyCheckResult{KeyCheck::failed, {}, status, NetErrorKind::none};
}

} // namespace tv
