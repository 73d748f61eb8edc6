// Lanes and connection: each pane's backend, connection method and model, connecting a pane by
// key or by the command-line tool's login, and the pane state that follows from them.

#include "AppController.h"

#include "AgentAuth.h"
#include "AppSettings.h"
#include "BackendInfo.h"
#include "CodexCLI.h"
#include "DesktopService.h"
#include "LLMEngine.h"
#include "Latch.h"
#include "SettingsStore.h"
#include "Text.h"

#include <QDir>
#include <QPointer>
#include <QScopedValueRollback>

#include <utility>

#include <qcoro/qcorosignal.h>

namespace tv {

namespace {
// Why a key check reached no service that answered it, as the connection message says it.
std::pair<QString, QString> unansweredReason(NetErrorKind kind) {
    // Turns the network error of an unanswered key check into a Chinese and English reason. The
    // kinds none, cancelled and other fall through to the generic "nothing answered" pair below.
    switch (kind) {
    case NetErrorKind::timedOut:
        return {QStringLiteral("没有在限定时间内应答"), QStringLiteral("it did not answer in time")};
    case NetErrorKind::cannotFindHost:
        return {QStringLiteral("找不到这个主机"), QStringLiteral("the host was not found")};
    case NetErrorKind::cannotConnectToHost:
        return {QStringLiteral("连接被拒绝"), QStringLiteral("the connection was refused")};
    case NetErrorKind::networkConnectionLost:
        return {QStringLiteral("连接在应答前被关闭"), QStringLiteral("the connection closed before an answer")};
    case NetErrorKind::notConnectedToInternet:
        return {QStringLiteral("网络不可用"), QStringLiteral("the network is unavailable")};
    case NetErrorKind::secureConnectionFailed:
        return {QStringLiteral("安全连接（TLS）失败"), QStringLiteral("the secure connection (TLS) failed")};
    case NetErrorKind::none:
    case NetErrorKind::cancelled:
    case NetErrorKind::other: break;
    }
    return {QStringLiteral("没有应答"), QStringLiteral("nothing answered")};
}

// Waits for the one result of a login check or login.
QCoro::Task<AuthStatus> finishedStatus(AuthRun* run) {
    // A run that has already finished returns its stored result. Awaiting the finished signal
    // after it has fired would never resume, because the wait only sees later emissions.
    if (run->isDone())
        co_return *run->result();
    // Resumes with the AuthStatus argument that the finished signal carries.
    const auto status = co_await qCoro(run, &AuthRun::finished);
    co_return status;
}
} // namespace

// A pane is first mapped to its lane, and the lane's backend is then read from the current
// settings.
Backend AppController::backend(AgentKind pane) const { return settings().backend(laneOf(pane)); }

LaneOption AppController::laneOption(AgentKind pane) const {
    const Lane lane = laneOf(pane);
    // The option shown to the user is derived from two stored values, the lane's backend and its
    // connect method.
    return laneOptionFor(settings().backend(lane), settings().connectMethod(lane));
}

// Bumping the pane's generation makes the current() check of any key or CLI attempt still running
// fail, so its result is dropped. The pane also falls back to the empty status that the failure
// paths set.
void AppController::configurationChanged(AgentKind pane) {
    ++m_laneGen[pane];
    setSessionAuth(pane, AuthStatus{});
}

// Everything that decides whether a pane's connection is still valid: option, the key of the
// lane's backend, base URL and default-URL flag. sharedSettingsChanged compares these snapshots.
AppController::LaneConnection AppController::laneConnection(AgentKind pane) const {
    const Lane lane = laneOf(pane);
    const AppSettings& s = settings();
    return {laneOption(pane), s.apiKeys[s.backend(lane)], s.baseURLs[lane], s.useDefaultBaseURL[lane]};
}

// The snapshots are taken before the signal is connected, so the first settings change has a
// baseline to compare against.
void AppController::followSharedLanes() {
    for (AgentKind pane : {AgentKind::claude, AgentKind::codex})
        m_laneConnections[pane] = laneConnection(pane);
    QObject::connect(m_services.settings, &SettingsStore::settingsChanged, this, &AppController::sharedSettingsChanged);
}

void AppController::sharedSettingsChanged() {
    for (AgentKind pane : {AgentKind::claude, AgentKind::codex}) {
        const LaneConnection now = laneConnection(pane);
        // The snapshot is replaced before the skip checks. A change that is skipped still becomes
        // the baseline for the next comparison.
        const LaneConnection before = std::exchange(m_laneConnections[pane], now);
        // A key read from the key store into memory is the configuration the pane had already.
        if (now == before || m_editingLane || m_services.settings->applyingStoredKey() || m_shutDown)
            continue;
        if (now.option != before.option) {
            // The chosen model and the list belong to the previous provider; connecting again
            // loads the new one's list.
            setModelValue(pane, QString());
            // Bumping the load counter makes any loadModels still running for this pane discard
            // its list, since its ticket no longer matches.
            ++m_modelLoads[pane];
            setModelOptions(pane, {});
        }
        configurationChanged(pane);
    }
}

// Switching provider or connect method stores both values, clears the chosen model and drops the
// connection. It then starts a fresh model list load for this pane alone.
void AppController::selectLaneOption(AgentKind pane, LaneOption option) {
    const Lane lane = laneOf(pane);
    // While the flag is set, sharedSettingsChanged ignores the settings change, so the pane is
    // reset once, here. The rollback restores the previous value when the method returns.
    const QScopedValueRollback editing(m_editingLane, true);
    m_services.settings->edit([&](AppSettings& s) {
        s.backend(lane) = backendOf(option);
        s.storedConnectMethod[lane] = connectMethodOf(option);
    });
    setModelValue(pane, QString());
    configurationChanged(pane);
    m_tasks.spawnCancellable([this, pane](CancelTokenPtr token) { return loadModels(pane, std::move(token)); });
}

void AppController::setApiKey(AgentKind pane, const QString& key) {
    // The key of the provider the pane uses now; another provider never sees it.
    const Backend provider = backend(pane);
    // An unchanged key returns early, so retyping the same text does not cancel a connection
    // attempt that is under way.
    if (settings().apiKeys[provider] == key)
        return;
    const QScopedValueRollback editing(m_editingLane, true);
    m_services.settings->typeKey(provider, key);
    configurationChanged(pane);
}

// Stores the key of the provider the pane currently uses, not the key of the lane.
void AppController::storeApiKey(AgentKind pane) { m_services.settings->storeKey(backend(pane)); }

void AppController::setBaseURL(AgentKind pane, const QString& url) {
    const Lane lane = laneOf(pane);
    // As with the key, an unchanged value keeps any running attempt alive.
    if (settings().baseURLs[lane] == url)
        return;
    const QScopedValueRollback editing(m_editingLane, true);
    m_services.settings->edit([&](AppSettings& s) { s.baseURLs[lane] = url; });
    configurationChanged(pane);
}

void AppController::setUseDefaultBaseURL(AgentKind pane, bool useDefault) {
    const Lane lane = laneOf(pane);
    if (settings().useDefaultBaseURL[lane] == useDefault)
        return;
    const QScopedValueRollback editing(m_editingLane, true);
    m_services.settings->edit([&](AppSettings& s) { s.useDefaultBaseURL[lane] = useDefault; });
    configurationChanged(pane);
}

// Choosing a model changes only the selection, not the generation, so the connection state stays
// as it is.
void AppController::setModel(AgentKind pane, const QString& model) { setModelValue(pane, model); }

void AppController::toggleLanguage() {
    m_services.settings->edit([](AppSettings& s) { s.language = s.language == Lang::zh ? Lang::en : Lang::zh; });
}

QCoro::Task<> AppController::loadModels(std::optional<AgentKind> only, CancelTokenPtr token) {
    QPointer<AppController> self(this);
    QList<AgentKind> panes;
    // With no pane given, both panes load one after the other, left first.
    if (only)
        panes << *only;
    else
        panes << AgentKind::claude << AgentKind::codex;
    for (AgentKind pane : panes) {
        const Lane lane = laneOf(pane);
        // Each load takes a ticket. Only the newest ticket for a pane may publish its list.
        const quint64 load = ++m_modelLoads[pane];
        QList<ModelOption> options;
        // A Codex-backed lane connected through the app reads the cached model list from the
        // command-line tool without a network request. Every other combination asks the provider.
        if (backendInfo(settings().backend(lane)).app == AppTool::codex &&
            settings().connectMethod(lane) == ConnectMethod::app) {
            options = CodexCLI::cachedModels();
        } else {
            // A stop (the window closing) ends the request at once instead of at its time limit.
            auto stop = std::make_shared<RequestStop>();
            // The registration lives until the end of this loop pass, so cancelling only stops
            // this pane's request.
            auto cancels = token->onCancel([stop] { stop->cancel(); });
            options = co_await LLMEngine::listModels(lane, settings(), stop);
        }
        // After the await, the controller may be gone or the token cancelled; either way no list
        // is published.
        if (!self || token->isCancelled())
            co_return;
        // Two quick switches start two loads; the list of the newer choice must win.
        if (load == m_modelLoads[pane])
            setModelOptions(pane, std::move(options));
    }
}

// Like any other change of the pane's configuration, this drops an attempt still under way.
void AppController::disconnect(AgentKind pane) { configurationChanged(pane); }

void AppController::connect(AgentKind pane) {
    if (m_shutDown)
        return;
    // Attempts are counted, not flagged. Two quick connects give a count of 2, the first to end
    // leaves 1, and "connecting" stays on until the second one ends.
    ++m_attempts[pane];
    setConnecting(pane, true);
    // The generation captured here is what each attempt compares against to learn whether its
    // configuration still exists.
    const quint64 generation = m_laneGen[pane];
    const bool byKey = settings().connectMethod(laneOf(pane)) == ConnectMethod::key;
    // The key the user typed goes to the key store now, not while it was being typed.
    if (byKey)
        storeApiKey(pane);
    m_tasks.spawnCancellable([this, pane, generation, byKey](CancelTokenPtr token) -> QCoro::Task<> {
        if (byKey)
            co_await keyAttempt(pane, generation, token);
        else
            co_await cliAttempt(pane, generation, token);
    });
}

void AppController::endAttempt(AgentKind pane) {
    // Called from each attempt's scope guard, so the count drops once per attempt on every exit
    // path.
    if (--m_attempts[pane] == 0)
        setConnecting(pane, false);
}

void AppController::postConnection(AgentKind pane, MsgKind kind, const QString& zh, const QString& en) {
    post(Role::system, kind, pick(lang(), zh, en), false, std::nullopt, pane);
}

QCoro::Task<QString> AppController::readStoredKey(Lane lane, CancelTokenPtr token) {
    // With no key reader installed, the result is an empty string, which keyAttempt treats as a
    // missing key.
    if (!m_services.readKey)
        co_return QString();
    auto latch = std::make_shared<Latch>();
    auto key = std::make_shared<QString>();
    m_services.readKey(settings().backend(lane), latch.get(), [latch, key](QString stored) {
        *key = std::move(stored);
        // Whichever opens the latch first, the stored-key callback or a cancellation, resumes the
        // wait. After a cancellation the key stays empty.
        latch->open();
    });
    // The key ring may wait for the user to unlock it; closing the window must not.
    auto stop = token->onCancel([latch] { latch->open(); });
    co_await latch->wait();
    co_return *key;
}

QCoro::Task<> AppController::keyAttempt(AgentKind pane, quint64 generation, CancelTokenPtr token) {
    QPointer<AppController> self(this);
    // The guard runs endAttempt on every co_return path, early failures included, as long as the
    // controller still exists.
    auto done = ScopeGuard([self, pane] {
        if (self)
            self->endAttempt(pane);
    });
    const Lane lane = laneOf(pane);
    const QString name = backendName(backend(pane));
    // An answer counts only if the controller is alive, the pane's configuration is unchanged
    // since connect() and the attempt has not been cancelled.
    auto current = [this, self, pane, generation, token] {
        return self && m_laneGen[pane] == generation && !token->isCancelled();
    };

    QString key = settings().apiKey(lane);
    // If no key is held in memory, the key store is read. A stored key that is blank or only
    // whitespace ends the attempt with a request to enter one.
    if (key.isEmpty()) {
        const QString stored = co_await readStoredKey(lane, token);
        if (!current())
            co_return;
        if (stored.trimmed().isEmpty()) {
            setSessionAuth(pane, AuthStatus{});
            postConnection(pane, MsgKind::error, QStringLiteral("请先填写 ") + name + QStringLiteral(" 的 API Key。"),
                           QStringLiteral("Enter the ") + name + QStringLiteral(" API key first."));
            co_return;
        }
        m_services.settings->loadKeyInMemory(backend(pane), stored);
        // The key is read back through settings after loading, so the check uses exactly what the
        // settings now hold.
        key = settings().apiKey(lane);
    }

    // A stop (the window closing) ends the check at once instead of at its time limit.
    auto stop = std::make_shared<RequestStop>();
    auto cancels = token->onCancel([stop] { stop->cancel(); });
    const KeyCheckResult checked = co_await LLMEngine::validateKey(lane, key, settings(), stop);
    const KeyCheck check = checked.check;
    // Dropping the registration here keeps a later cancellation from touching a request that has
    // already finished.
    cancels.reset();
    // The key, base URL or option changed while the check ran: its answer is about a
    // configuration that no longer exists.
    if (!current())
        co_return;
    // Valid and unverified keys both leave the pane connected and reach the model list update
    // after the switch. Rejected and failed keys return before it.
    switch (check) {
    case KeyCheck::valid:
        setSessionAuth(
            pane, AuthStatus{true, pick(lang(), QStringLiteral("API Key 已验证"), QStringLiteral("key validated"))});
        postConnection(pane, MsgKind::text,
                       QStringLiteral("✅ ") + name + QStringLiteral(" 连接成功（API Key 验证通过）。"),
                       QStringLiteral("✅ ") + name + QStringLiteral(" connected (API key validated)."));
        break;
    case KeyCheck::rejected:
        setSessionAuth(pane, AuthStatus{});
        postConnection(
            pane, MsgKind::error,
            QStringLiteral("❌ ") + name + QStringLiteral(" 连接失败：API Key 被拒绝（401/403），请检查后重试。"),
            QStringLiteral("❌ ") + name + QStringLiteral(" failed: API key rejected (401/403). Check it and retry."));
        co_return;
    case KeyCheck::unverified:
        // "Unverified" still counts as connected; only the status label tells it apart from a
        // validated key.
        setSessionAuth(pane, AuthStatus{true, pick(lang(), QStringLiteral("未验证"), QStringLiteral("unverified"))});
        postConnection(
            pane, MsgKind::text,
            QStringLiteral("⚠️ ") + name +
                QStringLiteral(
                    " 已连接，但无法自动验证（端点未返回 /models）。若发送失败，请检查 API Key 与 Base URL。"),
            QStringLiteral("⚠️ ") + name +
                QStringLiteral(" connected, but couldn't auto-validate (endpoint has no /models). If sending fails, "
                               "check the API key and base URL."));
        break;
    case KeyCheck::failed: {
        setSessionAuth(pane, AuthStatus{});
        const QString address = isolated(settings().effectiveBaseURL(lane));
        // A positive status means the server answered with an HTTP code; for example, 404 gives
        // "answered HTTP 404". Zero means nothing answered, and the reason comes from the network
        // error kind.
        if (checked.status > 0) {
            const QString status = QString::number(checked.status);
            postConnection(pane, MsgKind::error,
                           QStringLiteral("❌ ") + name + QStringLiteral(" 连接失败：") + address +
                               QStringLiteral(" 返回了 HTTP ") + status + QStringLiteral("。请检查 Base URL 后重试。"),
                           QStringLiteral("❌ ") + name + QStringLiteral(" failed: ") + address +
                               QStringLiteral(" answered HTTP ") + status +
                               QStringLiteral(". Check the base URL and retry."));
        } else {
            const auto [zh, en] = unansweredReason(checked.network);
            postConnection(pane, MsgKind::error,
                           QStringLiteral("❌ ") + name + QStringLiteral(" 连接失败：无法连接到 ") + address +
                               QStringLiteral("（") + zh + QStringLiteral("）。请检查 Base URL 与网络后重试。"),
                           QStringLiteral("❌ ") + name + QStringLiteral(" failed: couldn't connect to ") + address +
                               QStringLiteral(" (") + en +
                               QStringLiteral("). Check the base URL and your network, then retry."));
        }
        co_return;
    }
    }
    // The check's answer is the list: a load still under way for this pane is superseded.
    ++m_modelLoads[pane];
    // Only valid and unverified checks reach this line. The models returned by the check become
    // the list without a separate load.
    setModelOptions(pane, checked.models);
}

QCoro::Task<> AppController::cliAttempt(AgentKind pane, quint64 generation, CancelTokenPtr token) {
    QPointer<AppController> self(this);
    auto done = ScopeGuard([self, pane] {
        if (self)
            self->endAttempt(pane);
    });
    const Lane lane = laneOf(pane);
    const Backend tool = backend(pane);
    const QString name = backendName(tool);
    // Without an open project, the tool's status and login run in the home folder.
    const QString cwd = m_project.cwd.value_or(QDir::homePath());
    auto current = [this, self, pane, generation, token] {
        return self && m_laneGen[pane] == generation && !token->isCancelled();
    };

    std::unique_ptr<AuthRun> probe = AgentAuth::status(tool, lane, cwd, settings(), m_authLimits);
    // Cancelling the token stops the probe. The registration is dropped as soon as the probe has
    // finished.
    auto stopProbe = token->cancels(probe.get());
    const AuthStatus status = co_await finishedStatus(probe.get());
    stopProbe.reset();
    if (!current())
        co_return;
    if (status.connected) {
        setSessionAuth(pane, status);
        postConnection(pane, MsgKind::text, QStringLiteral("✅ ") + name + QStringLiteral(" 已连接（复用本机登录态）。"),
                       QStringLiteral("✅ ") + name + QStringLiteral(" connected (reusing local CLI login)."));
        // The model list loads inside the attempt, so the pane shows "connecting" until the list
        // has arrived.
        co_await loadModels(pane, token);
        co_return;
    }

    DesktopService* desktop = m_services.desktop;
    std::unique_ptr<AuthRun> login = AgentAuth::login(
        tool, lane, cwd, settings(),
        [desktop](const QUrl& url) {
            if (desktop)
                desktop->openInBrowser(url);
        },
        m_authLimits);
    auto stopLogin = token->cancels(login.get());
    QObject::connect(login.get(), &AuthRun::loginUrl, this, [this, pane, name, generation](const QString& url) {
        // Only the generation is checked here. A login URL that arrives after the configuration
        // changed is not posted.
        if (m_laneGen[pane] != generation)
            return;
        postConnection(pane, MsgKind::text,
                       QStringLiteral("如果浏览器没有自动打开，请手动访问以下链接完成 ") + name +
                           QStringLiteral(" 登录：\n") + url,
                       QStringLiteral("If the browser didn't open, visit this link to finish ") + name +
                           QStringLiteral(" login:\n") + url);
    });
    const AuthStatus final = co_await finishedStatus(login.get());
    stopLogin.reset();
    if (!current())
        co_return;
    // The pane takes whatever status the login ended with, successful or not.
    setSessionAuth(pane, final);
    if (final.connected)
        postConnection(pane, MsgKind::text, QStringLiteral("✅ ") + name + QStringLiteral(" 登录成功。"),
                       QStringLiteral("✅ ") + name + QStringLiteral(" login succeeded."));
    else
        postConnection(pane, MsgKind::error, QStringLiteral("❌ ") + name + QStringLiteral(" 登录未完成。"),
                       QStringLiteral("❌ ") + name + QStringLiteral(" login not completed."));
    // A status equal to the "not installed" result also produces a message naming both ways to
    // proceed: installing the tool or switching to a key.
    if (final == AgentAuth::notInstalled()) {
        // Without the tool no login can ever complete: say what gets the pane going.
        const QString app = laneOptionLabel(laneOptionFor(tool, ConnectMethod::app));
        const QString byKey = laneOptionLabel(laneOptionFor(tool, ConnectMethod::key));
        postConnection(pane, MsgKind::text,
                       QStringLiteral("没有找到 ") + app +
                           QStringLiteral(" 命令行工具。请先安装它，或在上方把连接方式改为「") + byKey +
                           QStringLiteral("」并填入密钥。"),
                       QStringLiteral("The ") + app +
                           QStringLiteral(" command-line tool was not found. Install it, or switch this pane to \"") +
                           byKey + QStringLiteral("\" above and paste a key."));
    }
    // Models load after a failed login too, under the same token.
    co_await loadModels(pane, token);
}

void AppController::setModelOptions(AgentKind pane, QList<ModelOption> options) {
    // Each setter emits its change signal only when the value actually differs, so repeated resets
    // do not notify observers.
    if (options == m_modelOptions[pane])
        return;
    m_modelOptions[pane] = std::move(options);
    Q_EMIT modelOptionsChanged(pane);
}

void AppController::setModelValue(AgentKind pane, const QString& model) {
    if (model == m_models[pane])
        return;
    m_models[pane] = model;
    Q_EMIT modelsChanged(pane);
}

void AppController::setSessionAuth(AgentKind pane, const AuthStatus& status) {
    if (status == m_sessionAuth[pane])
        return;
    m_sessionAuth[pane] = status;
    Q_EMIT sessionAuthChanged(pane);
}

void AppController::setConnecting(AgentKind pane, bool on) {
    if (on == m_connecting[pane])
        return;
    m_connecting[pane] = on;
    Q_EMIT connectingChanged(pane);
}

} // namespace tv
