#pragma once

// The login check and the login of the two command-line tools.

#include "AppSettings.h"
#include "EnvMap.h"
#include "Types.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

class ProcessRun;

// How long a status probe and a login may take.
struct AuthLimits {
    int statusMs = 8000;
    int loginMs = 180000;
};

// Opens a login address in the browser. The application passes the desktop's; tests record.
using UrlOpener = std::function<void(const QUrl&)>;

// One login check, or one login followed by a check, on the thread that made it (which needs an
// event loop). It starts once control returns to the event loop, so connect first. `finished`
// comes exactly once and never waits for a child past its limit: a child still running then is
// stopped (SIGTERM to its group, SIGKILL if it ignores that).
class AuthRun : public QObject {
    Q_OBJECT
public:
    enum class Kind { status, login };

    AuthRun(Kind kind, Backend backend, Lane lane, const QString& cwd, const AppSettings& settings, UrlOpener openUrl,
            AuthLimits limits, QObject* parent = nullptr);
    ~AuthRun() override;

    // Ends at once as not connected. Idempotent.
    void cancel();
    bool isDone() const { return m_result.has_value(); }
    const std::optional<AuthStatus>& result() const { return m_result; }

signals:
    // The first address the login printed on standard output; at most once.
    void loginUrl(const QString& url);
    void finished(const tv::AuthStatus& status);

private:
    void start();
    void startStatus();
    void startLogin();
    void finish(const AuthStatus& status);
    void dropChild();

    Kind m_kind;
    Backend m_backend;
    Lane m_lane;
    QString m_cwd;
    AppSettings m_settings;
    UrlOpener m_openUrl;
    AuthLimits m_limits;

    QString m_exe; // the tool and its environment, looked up once off the main thread
    EnvMap m_env;
    std::unique_ptr<ProcessRun> m_proc;
    std::function<void()> m_abandonLimit;
    bool m_urlFound = false;
    std::optional<AuthStatus> m_result;
};

} // namespace tv

namespace tv::AgentAuth {

// Whether the tool for `backend` (claude, else codex) is logged in, within the status limit.
// "未安装" when the tool is missing; every failure reads as not connected.
std::unique_ptr<AuthRun> status(Backend backend, Lane lane, const QString& cwd, const AppSettings& settings,
                                AuthLimits limits = {});
// Runs the tool's login within the login limit, reporting and opening the first address it
// prints, then checks the status again. With the tool missing, "未安装" at once and nothing runs.
std::unique_ptr<AuthRun> login(Backend backend, Lane lane, const QString& cwd, const AppSettings& settings,
                               UrlOpener openUrl, AuthLimits limits = {});

// What a status check or login ends with when the tool is not on the path.
AuthStatus notInstalled();

// "claude auth status": the JSON object from the first "{" to the last "}" of its output.
AuthStatus readClaudeStatus(const QString& stdoutText, const QString& stderrText);
// "codex login status": its phrases; "not logged in" is tested first.
AuthStatus readCodexStatus(const QString& stdoutText, const QString& stderrText);
// The first http(s) address in a line of the login's output.
std::optional<QString> findLoginUrl(const QString& line);

} // namespace tv::AgentAuth
