#include "ProcessRun.h"

#include "Log.h"
#include "ProcessGroup.h"

#include <QTimer>

namespace tv {

QString launchErrorText(const QString& exe, const QString& description) {
    return QStringLiteral("无法启动 ") + exe + QStringLiteral("：") + description;
}

ProcessRun::ProcessRun(const QString& exe, const QStringList& args, const std::optional<QString>& cwd,
                       const EnvMap& env, QObject* parent)
    : QObject(parent), m_exe(exe), m_args(args), m_cwd(cwd), m_env(env) {
    QMetaObject::invokeMethod(this, &ProcessRun::start, Qt::QueuedConnection);
}

ProcessRun::~ProcessRun() {
    if (!m_proc)
        return;
    QProcess* proc = m_proc;
    disconnect(proc, nullptr, this, nullptr);
    proc->setParent(nullptr);
    // A running QProcess must not be destroyed (its destructor kills and then blocks), so it
    // outlives the handle until its child is gone.
    switch (m_state) {
    case State::running:
        if (!m_cancelled)
            stopChild();
        connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
        break;
    case State::starting:
        connect(proc, &QProcess::started, proc, [proc] {
            ProcessGroup::terminate(proc->processId());
            QTimer::singleShot(ProcessGroup::kStopGraceMs, proc, [proc] { proc->kill(); });
        });
        connect(proc, &QProcess::finished, proc, &QObject::deleteLater);
        connect(proc, &QProcess::errorOccurred, proc, [proc, pid = m_spawned](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return;
            ProcessGroup::untrack(pid);
            proc->deleteLater();
        });
        break;
    case State::lingering:
        if (!m_cancelled)
            ProcessGroup::terminate(m_pid);
        proc->deleteLater();
        break;
    case State::pending:
    case State::done:
        // Destroyed while it handled the child's last lines: what the child left running goes too.
        if (m_keepFamily && m_pid && !m_ended && !m_cancelled)
            ProcessGroup::terminate(m_pid);
        // Possibly inside one of its own signals: never delete it on the spot.
        proc->deleteLater();
        break;
    }
}

void ProcessRun::start() {
    if (m_state != State::pending)
        return;
    if (m_cancelled) {
        end(ProviderError::cancelled());
        return;
    }
    auto* proc = new QProcess(this);
    m_proc = proc;
    proc->setProgram(m_exe);
    proc->setArguments(m_args);
    if (m_cwd)
        proc->setWorkingDirectory(*m_cwd);
    proc->setProcessEnvironment(toProcessEnvironment(m_env));
    if (!m_input)
        proc->setStandardInputFile(QProcess::nullDevice());
    proc->setChildProcessModifier(&ProcessGroup::becomeGroupLeader);
    connect(proc, &QProcess::started, this, &ProcessRun::onStarted);
    connect(proc, &QProcess::readyReadStandardOutput, this, &ProcessRun::onStdout);
    connect(proc, &QProcess::readyReadStandardError, this, &ProcessRun::onStderr);
    connect(proc, &QProcess::finished, this, &ProcessRun::onFinished);
    connect(proc, &QProcess::errorOccurred, this, &ProcessRun::onError);
    m_state = State::starting;
    QPointer<ProcessRun> self(this);
    const qint64 pid = ProcessGroup::startTracked(
        [proc] {
            proc->start();
            return proc->processId();
        },
        m_keepFamily);
    if (self)
        m_spawned = pid;
}

void ProcessRun::onStarted() {
    if (m_state != State::starting)
        return;
    m_state = State::running;
    m_pid = m_proc->processId();
    ProcessGroup::track(m_pid);
    if (m_keepFamily && !m_cancelled) {
        // Records what leaves the group while the child runs, and tells when all of it is gone after.
        m_watch = new QTimer(this);
        m_watch->setInterval(kFamilyWatchMs);
        connect(m_watch, &QTimer::timeout, this, &ProcessRun::watchFamily);
        m_watch->start();
    }
    if (m_input) {
        // Written from QProcess's buffer as the child reads, so a large input never blocks us.
        m_proc->write(*m_input);
        m_proc->closeWriteChannel();
        m_input.reset();
    }
    if (m_cancelled)
        stopChild();
}

void ProcessRun::cancel() {
    if (m_cancelled || m_ended)
        return;
    m_cancelled = true;
    // pending: start() ends the stream; starting: onStarted() stops the child once its group exists.
    if (m_state == State::running) {
        stopChild();
    } else if (m_state == State::lingering) {
        // The child is gone already; what it left running is stopped, and tracked until it is gone.
        m_state = State::done;
        ProcessGroup::terminate(m_pid);
        QMetaObject::invokeMethod(this, [this] { end(ProviderError::cancelled()); }, Qt::QueuedConnection);
    }
}

void ProcessRun::watchFamily() {
    const bool alive = ProcessGroup::watch(m_pid);
    if (m_state == State::lingering && !alive)
        finish();
}

void ProcessRun::stopChild() {
    ProcessGroup::terminate(m_pid);
    // Also the child itself, in case it moved out of its group.
    QTimer::singleShot(ProcessGroup::kStopGraceMs, m_proc, [proc = m_proc] {
        if (proc && proc->state() != QProcess::NotRunning)
            proc->kill();
    });
}

bool ProcessRun::emitLines(const QStringList& lines, ProcEvent::Kind kind) {
    QPointer<ProcessRun> self(this);
    for (const QString& text : lines) {
        if (m_cancelled)
            return true;
        if (kind == ProcEvent::Kind::errorLine) {
            emit event(ProcEvent::errorLine(text));
        } else {
            if (m_collect)
                m_stdoutText += text + QLatin1Char('\n');
            emit event(ProcEvent::line(text));
        }
        if (!self)
            return false;
    }
    return true;
}

void ProcessRun::onStdout() {
    const QByteArray data = m_proc->readAllStandardOutput();
    if (!m_cancelled)
        emitLines(m_splitter.feed(data));
}

void ProcessRun::onStderr() {
    const QByteArray data = m_proc->readAllStandardError();
    if (!m_stderrLines)
        m_stderr += data;
    else if (!m_cancelled)
        emitLines(m_errSplitter.feed(data), ProcEvent::Kind::errorLine);
}

void ProcessRun::onFinished(int exitCode, QProcess::ExitStatus) {
    if (m_state == State::done || m_state == State::lingering)
        return;
    m_state = State::done;
    if (m_cancelled) {
        end(ProviderError::cancelled());
        return;
    }
    if (!m_keepFamily)
        ProcessGroup::untrack(m_pid);
    if (!emitLines(m_splitter.feed(m_proc->readAllStandardOutput())) || !emitLines(m_splitter.finish()))
        return;
    if (m_stderrLines) {
        constexpr auto err = ProcEvent::Kind::errorLine;
        if (!emitLines(m_errSplitter.feed(m_proc->readAllStandardError()), err) || !emitLines(m_errSplitter.finish(), err))
            return;
    } else {
        m_stderr += m_proc->readAllStandardError();
    }
    if (m_cancelled) { // cancelled by a consumer while it handled the last lines
        if (m_keepFamily)
            ProcessGroup::terminate(m_pid);
        end(ProviderError::cancelled());
        return;
    }
    // For a child ended by a signal, QProcess reports the signal number as the exit code.
    const QString err = LineSplitter::decodeUtf8(m_stderr).value_or(QString());
    m_stderr.clear();
    m_exit = ProcEvent::finished(exitCode, err);
    if (m_keepFamily && ProcessGroup::watch(m_pid)) {
        m_state = State::lingering;
        return;
    }
    finish();
}

void ProcessRun::finish() {
    m_state = State::done;
    ProcessGroup::untrack(m_pid);
    m_finished = std::move(m_exit);
    m_exit.reset();
    QPointer<ProcessRun> self(this);
    emit event(*m_finished);
    if (self)
        end(std::nullopt);
}

void ProcessRun::onError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || m_state == State::done || m_state == State::lingering)
        return;
    m_state = State::done;
    ProcessGroup::untrack(m_spawned);
    if (m_cancelled)
        end(ProviderError::cancelled());
    else
        end(ProviderError::other(launchErrorText(m_exe, m_proc->errorString())));
}

void ProcessRun::end(const std::optional<ProviderError>& error) {
    if (m_ended)
        return;
    m_ended = true;
    m_state = State::done;
    if (m_watch)
        m_watch->stop();
    m_error = error;
    if (error && m_collect)
        qCWarning(lcApp).noquote() << "child process" << m_exe << "ended without an exit status:"
                                   << (error->isCancelled() ? QStringLiteral("stopped") : error->userText());
    emit ended(error);
}

ProcResult ProcessRun::result() const {
    ProcResult r;
    r.stdoutText = m_stdoutText;
    if (m_finished) {
        r.code = m_finished->code;
        r.stderrText = m_finished->stderrText;
    }
    return r;
}

std::unique_ptr<ProcessRun> runProcess(const QString& exe, const QStringList& args,
                                       const std::optional<QString>& cwd, const EnvMap& env) {
    return std::make_unique<ProcessRun>(exe, args, cwd, env);
}

std::unique_ptr<ProcessRun> runProcessToEnd(const QString& exe, const QStringList& args,
                                            const std::optional<QString>& cwd, const EnvMap& env) {
    auto run = std::make_unique<ProcessRun>(exe, args, cwd, env);
    run->setCollectOutput(true);
    return run;
}

} // namespace tv
