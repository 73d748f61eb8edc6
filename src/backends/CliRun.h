#pragma once

#include "AppSettings.h"
#include "CLIResult.h"
#include "EnvMap.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

namespace tv {

class ProcessRun;

// What both command-line agent turns share: the tool lookup, the prompt on standard input, the
// retry wait, the stop, and one `done` delivered from the event loop. A turn starts once control
// returns to the event loop, so connect first. cancel() stops the tool and everything it started
// (the tool runs below a supervisor of its own, see ProcessRun); no run starts after it, also not
// from a retry wait. Idempotent; destroying the handle cancels it
// without any further signal.
class CliRun : public QObject {
    Q_OBJECT
public:
    ~CliRun() override;

    void cancel();
    bool isDone() const { return m_result.has_value(); }
    // After `done`: what it carried.
    const std::optional<CLIResult>& result() const { return m_result; }

Q_SIGNALS:
    void done(const tv::CLIResult& result);

protected:
    CliRun(const QString& tool, const QString& missingToolText, const QString& prompt, const QString& cwd,
           const QStringList& args, Lane lane, const AppSettings& settings, CliBackoff backoff, QObject* parent);

    // Starts the next run of the tool; called only while the turn is neither stopped nor done.
    virtual void startAttempt() = 0;
    virtual CLIResult stoppedResult() const = 0;

    // Launches the tool with the prompt on standard input; the handle stays owned here.
    ProcessRun* launch(bool collectToEnd);
    ProcessRun* process() const { return m_proc.get(); }
    bool stale() const { return m_cancelled || m_result.has_value(); }
    // Waits the back-off and starts another attempt when `error` is a dropped connection and
    // attempts remain; false when the failure is final.
    bool retryIfTransient(const std::optional<QString>& error);
    // Finishes with a final failure: a dropped connection, once the attempts are used up, is told
    // in plain words instead of the tool's own text.
    void finishFailed(const CLIResult& failed);
    void finish(const CLIResult& result);

    const AppSettings& settings() const { return m_settings; }

private:
    // A turn makes at most this many attempts (the first and two retries).
    static constexpr int kMaxAttempts = 3;

    void start();
    void dropChild();

    QString m_tool;
    QString m_missingToolText;
    QString m_prompt;
    QString m_cwd;
    QStringList m_args;
    Lane m_lane;
    AppSettings m_settings;
    CliBackoff m_backoff;

    QString m_exe;
    EnvMap m_env;
    int m_attempt = 0;
    std::unique_ptr<ProcessRun> m_proc;
    QTimer m_wait;
    bool m_cancelled = false;
    std::optional<CLIResult> m_result;
};

} // namespace tv
