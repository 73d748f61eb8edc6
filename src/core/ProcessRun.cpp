#include "ProcessRun.h"

#include "Log.h"
#include "ProcessGroup.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv {

QString launchErrorText(const QString& exe, const QString& description) {
    return QStringLiteral("无法启动 ") + exe + QStringLiteral("：") + description;
}

QString missingSupervisorText(const QString& exe, Lang lang) {
    const QString folder = ProcessGroup::supervisorFolder();
    return pick(
        lang,
        QStringLiteral("无法启动 ") + exe +
            QStringLiteral("：找不到 Tessarvelon 的辅助程序 tessarvelon-supervisor（在 ") + folder +
            QStringLiteral(" 中查找过）。它必须和 Tessarvelon 放在同一个文件夹里。"),
        QStringLiteral("Can't start ") + exe +
            QStringLiteral(": Tessarvelon's helper program tessarvelon-supervisor is missing (looked for it in ") +
            folder + QStringLiteral("). It must be in the same folder as Tessarvelon."));
}

QString lostSupervisorText(Lang lang) {
    return pick(
        lang, QStringLiteral("运行的监管进程被外部结束，这次运行的所有进程已被停止。"),
        QStringLiteral("The run's supervisor was ended from outside, so every process of this run was stopped."));
}

namespace {

// A supervisor that is still there when the grace of its stop is over is not ending its run: a
// stopped one never will, one that runs is given ProcessGroup::kTakeoverMarginMs for its own
// SIGKILLs. Then the application ends the run itself. The supervisor is ours and unreaped while
// the QProcess runs, so its pid names nobody else.
void takeOverWhenLate(QProcess* proc, qint64 supervisor, std::function<qint64()> child, bool late = false) {
    const int wait = late ? ProcessGroup::kTakeoverMarginMs : ProcessGroup::kStopGraceMs;
    QTimer::singleShot(wait, Qt::PreciseTimer, proc, [proc, supervisor, child = std::move(child), late]() mutable {
        if (proc->state() == QProcess::NotRunning)
            return;
        if (late || ProcessGroup::processStopped(supervisor))
            ProcessGroup::endRun(supervisor, child());
        else
            takeOverWhenLate(proc, supervisor, std::move(child), true);
    });
}

} // namespace

ProcessRun::ProcessRun(const QString& exe, const QStringList& args, const std::optional<QString>& cwd,
                       const EnvMap& env, QObject* parent)
    : QObject(parent), m_exe(exe), m_args(args), m_cwd(cwd), m_env(env) {
    QMetaObject::invokeMethod(this, &ProcessRun::start, Qt::QueuedConnection);
}

ProcessRun::~ProcessRun() {
    closeReports();
    if (!m_proc)
        return;
    QProcess* proc = m_proc;
    disconnect(proc, nullptr, this, nullptr);
    proc->setParent(nullptr);
    // A running QProcess must not be destroyed (its destructor kills and then blocks), so it
    // outlives the handle until its supervisor is gone, and with it everything below.
    const qint64 supervisor = m_supervisor;
    auto release = [proc, supervisor] {
        ProcessGroup::untrack(supervisor);
        ProcessGroup::takeEndedHere(supervisor);
        proc->deleteLater();
    };
    switch (m_state) {
    case State::starting:
        connect(proc, &QProcess::started, proc, [proc, supervisor] {
            ProcessGroup::stopSupervised(supervisor);
            takeOverWhenLate(proc, supervisor, [] { return qint64(0); });
        });
        connect(proc, &QProcess::finished, proc, release);
        connect(proc, &QProcess::errorOccurred, proc, [release](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                release();
        });
        break;
    case State::running:
    case State::lingering: {
        if (!m_cancelled)
            ProcessGroup::stopSupervised(supervisor);
        const qint64 child = m_pid;
        takeOverWhenLate(proc, supervisor, [child] { return child; });
        connect(proc, &QProcess::finished, proc, release);
        break;
    }
    case State::pending:
    case State::done:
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
    const QString supervisorPath = ProcessGroup::supervisorPath();
    if (!QFileInfo(supervisorPath).isExecutable()) {
        m_state = State::done;
        qCWarning(lcApp).noquote() << "the supervisor" << supervisorPath << "is missing";
        end(ProviderError::other(missingSupervisorText(m_exe, m_lang)));
        return;
    }
    // The supervisor's reports come through a socket pair of their own; only the supervisor gets
    // its end (see the modifier below), and we never block on ours. The kernel names the sender
    // of every message (SO_PASSCRED): a process of the run that gets hold of the supervisor's end
    // still cannot speak as the supervisor. A socket, unlike a pipe, cannot be opened again
    // through /proc/<pid>/fd.
    int report[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, report) != 0) {
        m_state = State::done;
        end(ProviderError::other(launchErrorText(m_exe, qt_error_string(errno))));
        return;
    }
    const int on = 1;
    ::setsockopt(report[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::fcntl(report[0], F_SETFL, ::fcntl(report[0], F_GETFL) | O_NONBLOCK);
    m_reportFd = report[0];
    const int reportEnd = report[1];

    // A bare name is looked up on the search path, as QProcess would.
    QString exe = m_exe;
    if (!exe.contains(QLatin1Char('/')))
        if (const QString found = QStandardPaths::findExecutable(exe); !found.isEmpty())
            exe = found;
    auto* proc = new QProcess(this);
    m_proc = proc;
    proc->setProgram(supervisorPath);
    QStringList args{QString::number(QCoreApplication::applicationPid()),
                     QString::number(reportEnd),
                     QString::number(ProcessGroup::kStopGraceMs),
                     m_keepFamily ? QStringLiteral("1") : QStringLiteral("0"),
                     ProcessGroup::namespacesAllowed() ? QStringLiteral("ns") : QStringLiteral("walk"),
                     exe};
    args << m_args;
    proc->setArguments(args);
    if (m_cwd)
        proc->setWorkingDirectory(*m_cwd);
    proc->setProcessEnvironment(toProcessEnvironment(m_env));
    if (!m_input)
        proc->setStandardInputFile(QProcess::nullDevice());
    proc->setChildProcessModifier([reportEnd] { ::fcntl(reportEnd, F_SETFD, 0); });
    connect(proc, &QProcess::started, this, &ProcessRun::onStarted);
    connect(proc, &QProcess::readyReadStandardOutput, this, &ProcessRun::onStdout);
    connect(proc, &QProcess::readyReadStandardError, this, &ProcessRun::onStderr);
    connect(proc, &QProcess::finished, this, &ProcessRun::onFinished);
    connect(proc, &QProcess::errorOccurred, this, &ProcessRun::onError);
    m_state = State::starting;
    QPointer<ProcessRun> self(this);
    proc->start();
    ::close(reportEnd);
    if (!self || m_state == State::done)
        return;
    m_supervisor = proc->processId();
    // Tracked from the fork on, so that a quit right now still stops it.
    ProcessGroup::track(m_supervisor);
    m_reportNotifier = new QSocketNotifier(m_reportFd, QSocketNotifier::Read, this);
    connect(m_reportNotifier, &QSocketNotifier::activated, this, &ProcessRun::readReports);
}

void ProcessRun::onStarted() {
    if (m_state != State::starting)
        return;
    m_state = State::running;
    m_supervisor = m_proc->processId();
    readReports();
    if (m_keepFamily && m_exitCode)
        m_state = State::lingering;
    if (m_input) {
        // Written from QProcess's buffer as the child reads, so a large input never blocks us.
        m_proc->write(*m_input);
        m_proc->closeWriteChannel();
        m_input.reset();
    }
    if (m_cancelled) {
        ProcessGroup::stopSupervised(m_supervisor);
        armTakeover();
    }
}

void ProcessRun::cancel() {
    if (m_cancelled || m_ended)
        return;
    m_cancelled = true;
    // pending: start() ends the stream; starting: onStarted() stops the run once the supervisor
    // runs. The end comes when the supervisor has seen nothing left below it, or when we have
    // ended the run ourselves.
    if (m_state == State::running || m_state == State::lingering) {
        ProcessGroup::stopSupervised(m_supervisor);
        armTakeover();
    }
}

void ProcessRun::armTakeover() {
    if (m_takeoverArmed || !m_proc)
        return;
    m_takeoverArmed = true;
    QPointer<ProcessRun> self(this);
    const qint64 child = m_pid;
    takeOverWhenLate(m_proc, m_supervisor, [self, child] { return self ? self->m_pid : child; });
}

void ProcessRun::readReports() {
    if (m_reportFd < 0)
        return;
    for (;;) {
        char buf[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_reportFd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        std::optional<pid_t> sender;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET)
                continue;
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender = cred.pid;
            } else if (c->cmsg_type == SCM_RIGHTS) {
                // Descriptors nobody should send us are closed at once.
                const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    ::close(fd);
                }
            }
        }
        // The end of the stream carries no sender: every end of the supervisor's is closed.
        if (n == 0 && !sender) {
            closeReports();
            break;
        }
        if (!sender || *sender != m_supervisor || (msg.msg_flags & MSG_TRUNC))
            continue;
        const QByteArray data(buf, n);
        for (const QByteArray& line : data.split('\n'))
            if (!line.isEmpty())
                handleReport(line);
    }
}

void ProcessRun::handleReport(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    const QByteArray kind = line.left(space);
    if (kind == "contain") {
        const QByteArray how = line.mid(space + 1);
        m_containment = how == "ns"     ? Containment::pidNamespace
                        : how == "walk" ? Containment::walk
                                        : Containment::unknown;
        return;
    }
    bool ok = false;
    const qint64 value = line.mid(space + 1).toLongLong(&ok);
    if (space < 0 || !ok)
        return;
    if (kind == "pid") {
        m_pid = value;
        ProcessGroup::track(m_supervisor, m_pid);
    } else if (kind == "failed") {
        m_startErrno = int(value);
    } else if (kind == "exit") {
        m_exitCode = qint32(value);
        if (m_keepFamily && m_state == State::running)
            m_state = State::lingering;
    }
}

void ProcessRun::closeReports() {
    // Possibly inside the notifier's own signal: never deleted on the spot.
    if (m_reportNotifier) {
        m_reportNotifier->setEnabled(false);
        m_reportNotifier->deleteLater();
        m_reportNotifier = nullptr;
    }
    if (m_reportFd >= 0)
        ::close(m_reportFd);
    m_reportFd = -1;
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
    // The child's pid is reported before it runs: known before its first line is.
    readReports();
    const QByteArray data = m_proc->readAllStandardOutput();
    if (!m_cancelled)
        emitLines(m_splitter.feed(data));
}

void ProcessRun::onStderr() {
    readReports();
    const QByteArray data = m_proc->readAllStandardError();
    if (!m_stderrLines)
        m_stderr += data;
    else if (!m_cancelled)
        emitLines(m_errSplitter.feed(data), ProcEvent::Kind::errorLine);
}

// The supervisor has exited: nothing is left below it (or, without setKeepFamily, the child has
// ended and what it left running was let go).
void ProcessRun::onFinished(int exitCode, QProcess::ExitStatus status) {
    if (m_state == State::done)
        return;
    m_state = State::done;
    readReports();
    closeReports();
    // A supervisor killed from outside (by the run itself, say) ended nothing: we end what is
    // left of the run before anything is reported. One that the application's own blocking stop
    // had to end (it was late) was not lost: the run ended as that stop meant it to.
    const bool killed = status == QProcess::CrashExit;
    const bool endedHere = ProcessGroup::takeEndedHere(m_supervisor);
    const bool lost = killed && !endedHere;
    if (killed) // the supervisor has been reaped: only its child's session and group are the run's
        ProcessGroup::endRun(0, m_pid);
    ProcessGroup::untrack(m_supervisor);
    if (m_cancelled) {
        end(ProviderError::cancelled());
        return;
    }
    if (lost) {
        qCWarning(lcApp).noquote() << "the supervisor of" << m_exe << "was ended from outside";
        end(ProviderError::other(lostSupervisorText(m_lang)));
        return;
    }
    if (m_startErrno || m_pid == 0) {
        const QString why =
            m_startErrno ? qt_error_string(*m_startErrno)
                         : ProcessGroup::supervisorPath() + QStringLiteral(" exit code ") + QString::number(exitCode);
        end(ProviderError::other(launchErrorText(m_exe, why)));
        return;
    }
    if (!emitLines(m_splitter.feed(m_proc->readAllStandardOutput())) || !emitLines(m_splitter.finish()))
        return;
    if (m_stderrLines) {
        constexpr auto err = ProcEvent::Kind::errorLine;
        if (!emitLines(m_errSplitter.feed(m_proc->readAllStandardError()), err) ||
            !emitLines(m_errSplitter.finish(), err))
            return;
    } else {
        m_stderr += m_proc->readAllStandardError();
    }
    if (m_cancelled) { // cancelled by a consumer while it handled the last lines
        end(ProviderError::cancelled());
        return;
    }
    // The child's status as the supervisor saw it: the exit code, or the number of the signal
    // that ended it. A supervisor the application ended before it said leaves its own: the
    // SIGKILL that ended the run.
    const qint32 code = m_exitCode.value_or(exitCode);
    const QString err = LineSplitter::decodeUtf8(m_stderr).value_or(QString());
    m_stderr.clear();
    m_finished = ProcEvent::finished(code, err);
    QPointer<ProcessRun> self(this);
    emit event(*m_finished);
    if (self)
        end(std::nullopt);
}

void ProcessRun::onError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || m_state == State::done)
        return;
    m_state = State::done;
    closeReports();
    ProcessGroup::untrack(m_supervisor);
    qCWarning(lcApp).noquote() << "the supervisor" << m_proc->program()
                               << "could not be started:" << m_proc->errorString();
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

std::unique_ptr<ProcessRun> runProcess(const QString& exe, const QStringList& args, const std::optional<QString>& cwd,
                                       const EnvMap& env) {
    return std::make_unique<ProcessRun>(exe, args, cwd, env);
}

std::unique_ptr<ProcessRun> runProcessToEnd(const QString& exe, const QStringList& args,
                                            const std::optional<QString>& cwd, const EnvMap& env) {
    auto run = std::make_unique<ProcessRun>(exe, args, cwd, env);
    run->setCollectOutput(true);
    return run;
}

} // namespace tv
