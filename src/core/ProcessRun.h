#pragma once

#include "EnvMap.h"
#include "LineSplitter.h"
#include "ProcEvent.h"
#include "ProviderError.h"
#include "Types.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tv {

// What runProcessToEnd hands back: the exit status (-1 when the child gave none), every line of
// standard output each followed by "\n", and standard error.
struct ProcResult {
    qint32 code = -1;
    QString stdoutText;
    QString stderrText;
    bool operator==(const ProcResult&) const = default;
};

// One child process as a stream of events, on the thread that created it (which needs an event
// loop). The child starts once control returns to the event loop, so connect first.
//
// `event` carries every line of standard output, then one `finished` when the child ended by
// itself. `ended` comes exactly once, last: with no error after `finished`, with
// ProviderError::other when the child could not be started, or with ProviderError::cancelled
// after cancel() (later output and the exit status are then discarded).
//
// The child runs below a supervisor of its own (see ProcessGroup.h), and leads its own process
// group; where the system allows it, the run has a PID namespace of its own, which nothing it
// starts can leave and which the kernel ends whole. cancel() has the supervisor end everything
// below it: SIGTERM, the grace of ProcessGroup::kStopGraceMs, then SIGKILL (after SIGSTOP, where
// it walks /proc) until nothing is left; `ended` comes once that is so. The supervisor is never
// trusted alone: when it is killed, or has not ended its run when the grace is over (a run that
// froze it), the handle ends the run itself (ProcessGroup::endRun) before anything is reported.
// Destroying the handle never blocks: a child still running is stopped the same way and cleaned
// up when it ends.
//
// With setKeepFamily, the child's exit alone does not end the stream while something it started
// still runs (see setKeepFamily).
class ProcessRun : public QObject {
    Q_OBJECT
public:
    ProcessRun(const QString& exe, const QStringList& args, const std::optional<QString>& cwd, const EnvMap& env,
               QObject* parent = nullptr);
    ~ProcessRun() override;

    // Stops the child (or keeps it from starting). Idempotent; `ended` still comes once, from the
    // event loop, when the child is gone.
    void cancel();

    bool isEnded() const { return m_ended; }
    bool isCancelled() const { return m_cancelled; }
    // The child's pid, which is also its process group's id; 0 until it started.
    qint64 processId() const { return m_pid; }
    // After `ended`: the error the stream ended with, if any.
    const std::optional<ProviderError>& error() const { return m_error; }

    // Bytes handed to the child's standard input, which is then closed; without them standard
    // input is the null device. Set before control returns to the event loop.
    void setStandardInput(const QByteArray& input) { m_input = input; }

    // Delivers standard error line by line as it comes (`errorLine` events), like standard output,
    // instead of all at once with `finished`, whose stderrText is then empty. For children that run
    // for hours and report on standard error (dev servers): nothing of it is held back or piles up.
    // Set it before the child starts.
    void setStderrLines(bool on) { m_stderrLines = on; }

    // Cuts lines of standard output (and of standard error, with setStderrLines) longer than this
    // many bytes (see LineSplitter), so a child that prints without line breaks costs bounded
    // memory. Without it lines stay whole. Set it before the child starts.
    void setMaxLineBytes(qsizetype bytes) {
        m_splitter = LineSplitter(bytes);
        m_errSplitter = LineSplitter(bytes);
    }

    // For a script that starts a server and exits: while anything the child started still runs
    // below its supervisor, the stream stays open after the child's exit; `finished`, with the
    // child's exit status and output, comes once all of it is gone, and cancel() or destroying
    // the handle stops all of it. Without it, what the child leaves running when it exits ends
    // too (SIGTERM, the grace, SIGKILL) before the stream ends. Set it before the child starts.
    void setKeepFamily(bool on) { m_keepFamily = on; }
    // With setKeepFamily: the child has exited and the stream waits for what it started.
    bool isLingering() const { return m_state == State::lingering; }

    // How the run is held, once its supervisor said (before the child's pid is known): in a PID
    // namespace of its own, or, where none may be made, below a supervisor that walks /proc.
    enum class Containment { unknown, pidNamespace, walk };
    Containment containment() const { return m_containment; }

    // The language of the texts of its own failures (a helper that is missing, a supervisor
    // ended from outside); Chinese unless set. Set it before the child starts.
    void setLanguage(Lang lang) { m_lang = lang; }

    // Keeps the lines for result(); runProcessToEnd turns this on.
    void setCollectOutput(bool on) { m_collect = on; }
    // The (code, stdout, stderr) triple from what was collected so far.
    ProcResult result() const;

signals:
    void event(const tv::ProcEvent& e);
    void ended(const std::optional<tv::ProviderError>& error);

private:
    // running: the supervisor runs, and so does the child, or it has not reported its end yet;
    // lingering: the child has exited, what it started still runs (with setKeepFamily)
    enum class State { pending, starting, running, lingering, done };

    void start();
    void onStarted();
    void onStdout();
    void onStderr();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    // Reads what the supervisor reported so far (the child's pid, a failed start, its exit).
    // Only what the supervisor sent counts, by the sender the kernel names, never by its text.
    void readReports();
    void handleReport(const QByteArray& line);
    // Has the run ended by the application itself once the grace of a stop is over and the
    // supervisor is still there (frozen, say).
    void armTakeover();
    void closeReports();
    void end(const std::optional<ProviderError>& error);
    // false when the handle was destroyed meanwhile
    bool emitLines(const QStringList& lines, ProcEvent::Kind kind = ProcEvent::Kind::line);

    QString m_exe;
    QStringList m_args;
    std::optional<QString> m_cwd;
    EnvMap m_env;
    std::optional<QByteArray> m_input;

    QPointer<QProcess> m_proc;
    State m_state = State::pending;
    qint64 m_pid = 0;
    qint64 m_supervisor = 0;
    Lang m_lang = Lang::zh;
    bool m_takeoverArmed = false;
    bool m_keepFamily = false;
    Containment m_containment = Containment::unknown;
    int m_reportFd = -1; // the read end of the supervisor's report pipe
    QPointer<QSocketNotifier> m_reportNotifier;
    QByteArray m_reportBuffer;
    std::optional<qint32> m_exitCode; // the child's, as the supervisor reported it
    std::optional<int> m_startErrno;  // the child could not be started
    LineSplitter m_splitter;
    LineSplitter m_errSplitter;
    bool m_stderrLines = false;
    QByteArray m_stderr;
    bool m_cancelled = false;
    bool m_ended = false;
    bool m_collect = false;
    QString m_stdoutText;
    std::optional<ProviderError> m_error;
    std::optional<ProcEvent> m_finished;
};

// Starts `exe` (an absolute path, as a rule one from PathResolver::resolve) with `args`, in
// `cwd` when given, with exactly the environment `env`; standard input is the null device
// unless setStandardInput() gives it bytes.
std::unique_ptr<ProcessRun> runProcess(const QString& exe, const QStringList& args, const std::optional<QString>& cwd,
                                       const EnvMap& env);

// The same, collecting everything: after `ended`, result() is the triple. A launch failure or a
// stop is written to the diagnostic log and leaves code -1; it never reaches the caller as an error.
std::unique_ptr<ProcessRun> runProcessToEnd(const QString& exe, const QStringList& args,
                                            const std::optional<QString>& cwd, const EnvMap& env);

// The text of a child that could not be started.
QString launchErrorText(const QString& exe, const QString& description);
// The text of a child that could not be started because the supervisor is not where it was
// looked for.
QString missingSupervisorText(const QString& exe, Lang lang);
// The text of a run whose supervisor was ended from outside (the run itself was then ended).
QString lostSupervisorText(Lang lang);

} // namespace tv
