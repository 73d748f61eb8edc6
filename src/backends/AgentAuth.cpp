/*
 * Reads the login state of the two command-line tools from their printed output, and drives one
 * status check or one login as an AuthRun. An AuthRun queues start() to the event loop, looks the
 * tool up off the thread, then runs either the status probe or the login under withTimeout. When a
 * login ends, a status probe is queued, so a login's answer comes from the check that follows it.
 * m_result is the single gate: once finish sets it, every entry point that tests it returns early,
 * and `finished` is queued exactly once. dropChild disconnects and cancels any running child, and
 * both cancel and the destructor release the pending limit before calling it.
 */
#include "AgentAuth.h"

#include "BackendInfo.h"
#include "ClaudeCLI.h"
#include "CliEnv.h"
#include "ProcessRun.h"
#include "WithTimeout.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <variant>

namespace tv::AgentAuth {

namespace {
// The value-initialised status stands for "not connected" in every failure path below. `connected`
// keeps the optional detail as given.
AuthStatus notConnected() { return {}; }
AuthStatus connected(const std::optional<QString>& detail) { return AuthStatus{true, detail}; }
} // namespace

// Example: stdout "Warning\n{\"loggedIn\":true,\"email\":\"a@b\"}" gives open at the '{' and close
// at the last '}'. The slice parses as an object, loggedIn is true and email is a string, so the
// result is connected("a@b"). Standard error is read only when stdout is blank after trimming.
AuthStatus readClaudeStatus(const QString& stdoutText, const QString& stderrText) {
    QString text = stdoutText.trimmed();
    if (text.isEmpty())
        text = stderrText.trimmed();
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    // close is -1 when there is no '}', and close < open when the only '}' comes before the first
    // '{'. Either way there is no object to parse.
    if (open < 0 || close < open)
        return notConnected();
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8());
    if (!doc.isObject())
        return notConnected();
    const QJsonObject o = doc.object();
    // Only a JSON boolean true counts; a string "true", false or a missing key all read as not
    // connected.
    if (o.value(QStringLiteral("loggedIn")) != QJsonValue(true))
        return notConnected();
    const QJsonValue email = o.value(QStringLiteral("email"));
    if (email.isString())
        return connected(email.toString());
    // The detail falls back from email to authMethod, and then to none at all.
    const QJsonValue method = o.value(QStringLiteral("authMethod"));
    if (method.isString())
        return connected(method.toString());
    return connected(std::nullopt);
}

// Both streams are joined, so a phrase printed on either one counts.
AuthStatus readCodexStatus(const QString& stdoutText, const QString& stderrText) {
    const QString text = (stdoutText + QLatin1Char('\n') + stderrText).trimmed();
    // "." of these patterns never crosses a line end, "\r" included.
    static const QRegularExpression loggedOut(
        QStringLiteral("not logged in|no (?:stored )?credentials|please [^\\r\\n]*log ?in"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression loggedIn(QStringLiteral("logged in(?: using ([^\\r\\n]+))?"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The logged-out test comes first because "not logged in" also contains "logged in" and would
    // otherwise match the pattern below.
    if (loggedOut.match(text).hasMatch())
        return notConnected();
    const QRegularExpressionMatch m = loggedIn.match(text);
    // captured(0) is the whole match, e.g. "Logged in using token" from that line, running to the
    // end of its line.
    if (m.hasMatch())
        return connected(m.captured(0));
    // A login made with an API key.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QStringLiteral("API key configured"), Qt::CaseInsensitive))
            return connected(trimmed);
    }
    return notConnected();
}

std::optional<QString> findLoginUrl(const QString& line) {
    // The address stops at whitespace or a quote, so an address wrapped in quotes ends before its
    // closing quote.
    static const QRegularExpression address(QStringLiteral("https?://[^\\s'\"]+"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = address.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0);
}

} // namespace tv::AgentAuth

namespace tv {

namespace {
// The command of a backend's app, its status and login arguments and the reader of its status.
struct AppCommands {
    // Executable name looked up through findCliTool.
    QString tool;
    QStringList status;
    QStringList login;
    AuthStatus (*readStatus)(const QString& stdoutText, const QString& stderrText);
};

// Only claudeCode returns its own commands; codex and none both fall through to the codex commands
// below.
AppCommands commandsOf(Backend backend) {
    switch (backendInfo(backend).app) {
    case AppTool::claudeCode:
        // Run in the project folder: its settings (an apiKeyHelper) would otherwise decide the answer.
        return {QStringLiteral("claude"), ClaudeCLI::userSettingsOnly() + QStringList{"auth", "status"},
                ClaudeCLI::userSettingsOnly() + QStringList{"auth", "login"}, &AgentAuth::readClaudeStatus};
    case AppTool::codex:
    case AppTool::none: // not asked for: a backend without an app connects by key only
        break;
    }
    return {QStringLiteral("codex"),
            {QStringLiteral("login"), QStringLiteral("status")},
            {QStringLiteral("login")},
            &AgentAuth::readCodexStatus};
}
} // namespace

// Returned by start's continuation when the lookup finds no executable: not connected, with the
// detail text the header names.
AuthStatus AgentAuth::notInstalled() { return AuthStatus{false, QStringLiteral("未安装")}; }

AuthRun::AuthRun(Kind kind, Backend backend, Lane lane, const QString& cwd, const AppSettings& settings,
                 UrlOpener openUrl, AuthLimits limits, QObject* parent)
    : QObject(parent), m_kind(kind), m_backend(backend), m_lane(lane), m_cwd(cwd), m_settings(settings),
      m_openUrl(std::move(openUrl)), m_limits(limits) {
    // Queued so that the caller can connect to `finished` and `loginUrl` before anything runs.
    QMetaObject::invokeMethod(this, &AuthRun::start, Qt::QueuedConnection);
}

// Same order as cancel: release the pending limit, then stop the child.
AuthRun::~AuthRun() {
    if (m_abandonLimit)
        m_abandonLimit();
    dropChild();
}

void AuthRun::start() {
    // A cancel that came before this queued call already set m_result, so no lookup starts.
    if (m_result)
        return;
    // Off this thread (the first lookup waits for the login shell); the continuation is dropped
    // when the run is gone by then.
    findCliTool(commandsOf(m_backend).tool, m_lane, m_settings).then(this, [this](const CliTool& found) {
        // The run may have been cancelled while the lookup was pending.
        if (m_result)
            return;
        if (!found.exe) {
            finish(AgentAuth::notInstalled());
            return;
        }
        // Kept for the later status probe, which a login's follow-up check also uses.
        m_exe = *found.exe;
        m_env = found.env;
        if (m_kind == Kind::status)
            startStatus();
        else
            startLogin();
    });
}

// Also reached through a queued call after a login, so a cancel made in between stops it here.
void AuthRun::startStatus() {
    if (m_result)
        return;
    const AppCommands app = commandsOf(m_backend);
    // The operation starts the child and returns the function that abandons it, which drops the
    // child.
    TimedOperation<AuthStatus> probe = [this, exe = m_exe, args = app.status, env = m_env,
                                        read = app.readStatus](std::function<void(AuthStatus)> yield) {
        m_proc = runProcessToEnd(exe, args, m_cwd, env);
        // The backend's reader turns the finished child's output into the status.
        connect(m_proc.get(), &ProcessRun::ended, this, [this, yield, read] {
            const ProcResult out = m_proc->result();
            yield(read(out.stdoutText, out.stderrText));
        });
        return [this] { dropChild(); };
    };
    // AuthStatus{} is handed to withTimeout as the value for the timeout case, so a probe that
    // runs past statusMs reads as not connected.
    m_abandonLimit =
        withTimeout<AuthStatus>(this, m_limits.statusMs, AuthStatus{}, probe, [this](AuthStatus s) { finish(s); });
}

void AuthRun::startLogin() {
    const QStringList args = commandsOf(m_backend).login;
    TimedOperation<std::monostate> loginOp = [this, exe = m_exe, args,
                                              env = m_env](std::function<void(std::monostate)> yield) {
        // runProcess, unlike runProcessToEnd, delivers output line by line, so the address can be
        // reported while the login still waits.
        m_proc = runProcess(exe, args, m_cwd, env);
        connect(m_proc.get(), &ProcessRun::event, this, [this](const ProcEvent& e) {
            // Standard error (carried by the end event) is never searched.
            if (!e.isLine() || m_urlFound)
                return;
            const std::optional<QString> url = AgentAuth::findLoginUrl(e.text);
            if (!url)
                return;
            // Set before emitting, so later lines are ignored even if a slot reacts to the signal.
            m_urlFound = true;
            emit loginUrl(*url);
            // The raw text is emitted either way; only an address that parses strictly is passed
            // to the opener, and only when one was given.
            const QUrl address(*url, QUrl::StrictMode);
            if (address.isValid() && m_openUrl)
                m_openUrl(address);
        });
        // A launch error ends the login quietly; the check that follows tells the state.
        connect(m_proc.get(), &ProcessRun::ended, this, [yield] { yield({}); });
        return [this] { dropChild(); };
    };
    // The login's own end and its limit both arrive here, and in either case the state is taken
    // from a fresh status check.
    m_abandonLimit =
        withTimeout<std::monostate>(this, m_limits.loginMs, std::monostate{}, loginOp, [this](std::monostate) {
            // Out of the limit's own callbacks before the next child starts.
            QMetaObject::invokeMethod(this, &AuthRun::startStatus, Qt::QueuedConnection);
        });
}

// Once a result exists this does nothing, so repeated calls are harmless.
void AuthRun::cancel() {
    if (m_result)
        return;
    if (m_abandonLimit)
        m_abandonLimit();
    dropChild();
    finish(AuthStatus{});
}

// Disconnecting first keeps a late `ended` or `event` from the cancelled child from reaching this
// run's slots.
void AuthRun::dropChild() {
    if (!m_proc)
        return;
    disconnect(m_proc.get(), nullptr, this, nullptr);
    m_proc->cancel();
}

// The first status wins; later calls are ignored.
void AuthRun::finish(const AuthStatus& status) {
    if (m_result)
        return;
    m_result = status;
    // Queued, so `finished` never fires from inside cancel() or a child's callback.
    QMetaObject::invokeMethod(
        this, [this] { emit finished(*m_result); }, Qt::QueuedConnection);
}

namespace AgentAuth {
// A status run gets no opener, so it never opens an address.
std::unique_ptr<AuthRun> status(Backend backend, Lane lane, const QString& cwd, const AppSettings& settings,
                                AuthLimits limits) {
    return std::make_unique<AuthRun>(AuthRun::Kind::status, backend, lane, cwd, settings, UrlOpener{}, limits);
}

std::unique_ptr<AuthRun> login(Backend backend, Lane lane, const QString& cwd, const AppSettings& settings,
                               UrlOpener openUrl, AuthLimits limits) {
    return std::make_unique<AuthRun>(AuthRun::Kind::login, backend, lane, cwd, settings, std::move(openUrl), limits);
}
} // namespace AgentAuth

} // namespace tv
