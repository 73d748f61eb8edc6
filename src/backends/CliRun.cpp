#include "CliRun.h"

#include "CliEnv.h"
#include "ProcessRun.h"

namespace tv {

CliRun::CliRun(const QString& tool, const QString& missingToolText, const QString& prompt, const QString& cwd,
               const QStringList& args, Lane lane, const AppSettings& settings, CliBackoff backoff, QObject* parent)
    : QObject(parent), m_tool(tool), m_missingToolText(missingToolText), m_prompt(prompt), m_cwd(cwd), m_args(args),
      m_lane(lane), m_settings(settings), m_backoff(std::move(backoff)) {
    m_wait.setSingleShot(true);
    // The waits between attempts are the documented ones; a coarse timer may end them 5 % early.
    m_wait.setTimerType(Qt::PreciseTimer);
    connect(&m_wait, &QTimer::timeout, this, [this] {
        ++m_attempt;
        if (!stale())
            startAttempt();
    });
    QMetaObject::invokeMethod(this, &CliRun::start, Qt::QueuedConnection);
}

CliRun::~CliRun() {
    m_cancelled = true;
    m_wait.stop();
    dropChild();
}

void CliRun::start() {
    if (stale())
        return;
    // Off this thread (the first lookup waits for the login shell); the continuation is dropped
    // when the run is gone by then.
    findCliTool(m_tool, m_lane, m_settings).then(this, [this](const CliTool& found) {
        if (stale())
            return;
        if (!found.exe) {
            CLIResult r;
            r.error = m_missingToolText;
            finish(r);
            return;
        }
        m_exe = *found.exe;
        m_env = found.env;
        startAttempt();
    });
}

ProcessRun* CliRun::launch(bool collectToEnd) {
    dropChild();
    m_proc = collectToEnd ? runProcessToEnd(m_exe, m_args, m_cwd, m_env) : runProcess(m_exe, m_args, m_cwd, m_env);
    m_proc->setStandardInput(m_prompt.toUtf8());
    return m_proc.get();
}

bool CliRun::retryIfTransient(const std::optional<QString>& error) {
    if (m_attempt + 1 >= kMaxAttempts || !cliErrorIsTransient(error))
        return false;
    m_wait.start(m_backoff(m_attempt));
    return true;
}

void CliRun::finishFailed(const CLIResult& failed) {
    finish(cliErrorIsTransient(failed.error) ? cliFriendlyError(failed, m_settings) : failed);
}

void CliRun::cancel() {
    if (stale())
        return;
    m_cancelled = true;
    m_wait.stop();
    dropChild();
    finish(stoppedResult());
}

void CliRun::dropChild() {
    if (!m_proc)
        return;
    disconnect(m_proc.get(), nullptr, this, nullptr);
    // The handle has the tool's supervisor end everything below it, and never waits for that.
    m_proc->cancel();
}

void CliRun::finish(const CLIResult& result) {
    if (m_result)
        return;
    m_result = result;
    // From the event loop, so a caller of cancel() never sees `done` inside that call.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT done(*m_result); }, Qt::QueuedConnection);
}

} // namespace tv
