// Running the open project: the run plan, install, start, the log, the local address, the
// problems the run reports and stopping it; and self-heal, which sends those problems to the
// right pane as fix requests, round by round.

#include "AppController.h"

#include "OffMain.h"
#include "PathResolver.h"
#include "ProcessEvents.h"
#include "ProcessRun.h"
#include "ProjectRunner.h"
#include "Prompts.h"
#include "RunOutput.h"
#include "ScopeGuard.h"
#include "Text.h"

#include <QPointer>
#include <QUrl>

namespace tv {

namespace {

// appendLog keeps only the newest 800 lines; an 801st line drops the oldest one.
constexpr int kMaxLogLines = 800;
// addRunIssue keeps only the newest 50 issues.
constexpr int kMaxRunIssues = 50;
// An issue's id is its kind plus the first 160 graphemes of its text, so two messages that differ
// only after that point count as one duplicate.
constexpr int kIssueIdLength = 160;
// The stored issue text is cut to 600 graphemes, longer than the id part.
constexpr int kIssueLength = 600;

// Each status text picks its Chinese or English form by the language given, so a run keeps the
// language it started with.
QString staticText(Lang l) {
    return pick(l, QStringLiteral("静态页面，已直接预览。"), QStringLiteral("Static page — previewing directly."));
}
QString missingCommandText(Lang l) {
    return pick(l, QStringLiteral("没找到运行所需的命令（npm / python）。请先安装后重试。"),
                QStringLiteral("Couldn't find the command to run (npm / python). Install it and retry."));
}
QString installingText(Lang l) {
    return pick(l, QStringLiteral("正在安装依赖（首次运行较慢）…"),
                QStringLiteral("Installing dependencies (first run is slow)…"));
}
QString installFailedText(Lang l) {
    return pick(l, QStringLiteral("依赖安装失败，请查看日志。"),
                QStringLiteral("Dependency install failed — see the log."));
}
QString startingText(Lang l) { return pick(l, QStringLiteral("正在启动…"), QStringLiteral("Starting…")); }
QString runningText(Lang l) { return pick(l, QStringLiteral("运行中…"), QStringLiteral("Running…")); }
QString runningAtText(Lang l) { return pick(l, QStringLiteral("运行中："), QStringLiteral("Running: ")); }
// The code is filled in after pick, so both language forms must carry %1.
QString exitCodeText(Lang l, qint32 code) {
    return pick(l, QStringLiteral("退出码 %1，请查看日志。"), QStringLiteral("Exit code %1 — see the log.")).arg(code);
}
QString finishedText(Lang l) { return pick(l, QStringLiteral("已结束。"), QStringLiteral("Finished.")); }
QString stoppedText(Lang l) { return pick(l, QStringLiteral("已停止。"), QStringLiteral("Stopped.")); }

// The environment of every process of a run. Python holds its output back when it writes into
// a pipe, so a python server's address would never show; it is told not to.
EnvMap runEnvironment(ProjectRunner::Plan::Kind kind) {
    // Starts from the app's environment and overrides PATH with the resolved search path;
    // BROWSER=none and the colour settings stop tools from opening a browser or writing colour
    // codes into the log.
    EnvMap env = appEnvironment();
    env.insert(QStringLiteral("PATH"), PathResolver::path());
    env.insert(QStringLiteral("BROWSER"), QStringLiteral("none"));
    env.insert(QStringLiteral("FORCE_COLOR"), QStringLiteral("0"));
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    if (kind == ProjectRunner::Plan::Kind::python)
        env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    return env;
}

// The standard-error text a `finished` event may still carry, as log lines.
QStringList stderrPieces(const QString& text) {
    // SkipEmptyParts keeps blank lines and a trailing newline out of the log; each piece loses its
    // escape sequences.
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        out << RunOutput::stripEscapes(piece);
    return out;
}

} // namespace

// An unchanged state emits nothing.
void AppController::setRun(const RunState& run) {
    if (run == m_run)
        return;
    // Lists that share their data compare at once; a log only appended to goes through appendLog.
    const bool logsReset = run.logs != m_run.logs;
    m_run = run;
    Q_EMIT runChanged();
    // Callers pass a copy of m_run, whose logs already include every appendLog line, so this fires
    // only when a caller cleared or replaced the log.
    if (logsReset)
        Q_EMIT runLogsReset();
}

void AppController::setRunIssues(const QList<RunIssue>& issues) {
    if (issues == m_runIssues)
        return;
    // Replaces the whole list; addRunIssue is the path that appends one issue at a time.
    m_runIssues = issues;
    Q_EMIT runIssuesChanged();
}

// The task is tracked by m_tasks; the cancel token is not used by the read.
QCoro::Task<> AppController::detectRunPlan() {
    return m_tasks.track([this](CancelTokenPtr) { return readRunPlan(); });
}

QCoro::Task<> AppController::readRunPlan() {
    QPointer<AppController> self(this);
    const std::optional<QString> cwd = m_project.cwd;
    // Each read takes the next number, so only the newest read may store its plan. For example, if
    // read 3 finishes after read 4 started, m_runPlanReads is 4 and read 3 is dropped.
    const quint64 read = ++m_runPlanReads;
    // With no folder open, the plan is cleared at once, without a detection.
    if (!cwd) {
        RunState next = m_run;
        next.plan.reset();
        setRun(next);
        co_return;
    }
    auto detect = [dir = *cwd] { return ProjectRunner::detect(dir); };
    const std::optional<ProjectRunner::Plan> plan = co_await offMain(std::move(detect));
    // Another folder was opened meanwhile: this plan belongs to a project that is no longer open.
    // A later read, started after the folder changed again, saw newer files than this one did.
    if (!self || m_project.cwd != cwd || m_runPlanReads != read)
        co_return;
    RunState next = m_run;
    next.plan = plan;
    setRun(next);
}

void AppController::startRun() {
    // A run task that still exists blocks a second start until the run finishes or stopRun resets
    // it.
    if (!m_project.cwd || !m_run.plan || m_runTask)
        return;
    const ProjectRunner::Plan plan = *m_run.plan;
    RunState next = m_run;
    // A static site starts no process: it is "running" at once, and runPreviewURL serves its entry
    // file.
    if (plan.kind == ProjectRunner::Plan::Kind::staticSite) {
        next.status = RunStatus::running;
        next.url.reset();
        next.logs.clear();
        next.message = staticText(lang());
        setRun(next);
        return;
    }
    // With no command found, the status becomes failed while the previous log stays.
    if (!plan.bin) {
        next.status = RunStatus::failed;
        next.message = missingCommandText(lang());
        setRun(next);
        return;
    }
    // Clearing the log through setRun emits runLogsReset before the new run writes into it.
    next.logs.clear();
    next.url.reset();
    setRun(next);
    setRunIssues({});
    // Every start and stop raises the generation; runLoop and runToEnd compare against it, so an
    // older loop stops writing into the state.
    const qint64 gen = ++m_runGen;
    const QString cwd = *m_project.cwd;
    const QString bin = *plan.bin;
    const Lang l = lang();
    // m_runTask holds the handle that stopRun cancels; runLoop resets it through finish.
    m_runTask = m_tasks.spawnCancellable(
        [this, cwd, plan, bin, gen, l](CancelTokenPtr token) { return runLoop(cwd, plan, bin, gen, l, token); });
}

void AppController::setRunStatus(RunStatus status, const QString& message) {
    RunState next = m_run;
    next.status = status;
    next.message = message;
    setRun(next);
}

QCoro::Task<> AppController::runLoop(QString cwd, ProjectRunner::Plan plan, QString bin, qint64 gen, Lang l,
                                     CancelTokenPtr token) {
    QPointer<AppController> self(this);
    // current is false once the controller is gone or a newer start or stop changed m_runGen.
    auto current = [&] { return self && m_runGen == gen; };
    // Resets m_runTask only for the current run, so a stale loop can't drop a newer run's handle.
    auto finish = [&] {
        if (current())
            m_runTask.reset();
    };

    // The search path may still have to ask the login shell: not on the main thread.
    const auto kind = plan.kind;
    auto environment = [kind] { return runEnvironment(kind); };
    const EnvMap env = co_await offMain(std::move(environment));
    if (!current())
        co_return;

    // The install step runs only for node plans that need one and name a package manager.
    if (plan.kind == ProjectRunner::Plan::Kind::node && plan.needsInstall && plan.packageManager) {
        const QString manager = *plan.packageManager;
        setRunStatus(RunStatus::installing, installingText(l));
        appendLog(QStringLiteral("$ ") + manager + QStringLiteral(" install"));
        auto lookup = [manager] { return PathResolver::resolve(manager); };
        // Falls back to the plan's own command when the manager can't be resolved.
        const QString exe = (co_await offMain(std::move(lookup))).value_or(bin);
        if (!current())
            co_return;
        const QStringList installArgs{QStringLiteral("install")};
        // Shares the generation and token, so a stop during the install also ends the install.
        const bool installed = co_await runToEnd(exe, installArgs, cwd, env, gen, token);
        if (!current())
            co_return;
        // A failed install ends the run before the start command is tried.
        if (!installed) {
            setRunStatus(RunStatus::failed, installFailedText(l));
            finish();
            co_return;
        }
    }

    setRunStatus(RunStatus::starting, startingText(l));
    appendLog(QStringLiteral("$ ") + plan.label);

    auto child = runProcess(bin, plan.args, cwd, env);
    child->setLanguage(l);
    child->setStderrLines(true);
    child->setMaxLineBytes(RunOutput::kMaxLineBytes);
    // A dev script may start its server and exit: the run goes on while the server does, and
    // anything else below the run's supervisor.
    child->setKeepFamily(true);
    ProcessEvents events(std::move(child));
    // A stop ends everything below the run's supervisor, so no dev server keeps its port.
    const auto stop = token->cancels(events.run());

    while (const std::optional<ProcEvent> e = co_await events.next()) {
        if (!current())
            co_return;
        // The exit is handled with continue, not break: the loop ends only when next() yields
        // nothing, which also lets events.error() be read below.
        if (e->kind == ProcEvent::Kind::finished) {
            for (const QString& piece : stderrPieces(e->stderrText))
                appendLog(piece);
            if (e->code != 0)
                setRunStatus(RunStatus::failed, exitCodeText(l, e->code));
            else
                setRunStatus(RunStatus::stopped, finishedText(l));
            continue;
        }
        // Standard error counts like standard output: servers print their address there too.
        const QString line = RunOutput::stripEscapes(e->text);
        appendLog(line);
        // The first output line moves the status from starting to running.
        if (m_run.status == RunStatus::starting)
            setRunStatus(RunStatus::running, runningText(l));
        // Only the first address found is kept; once url is set, later lines are not searched.
        if (!m_run.url) {
            if (const auto address = RunOutput::localAddress(line)) {
                RunState next = m_run;
                next.url = *address;
                next.message = runningAtText(l) + *address;
                setRun(next);
            }
        }
    }
    if (!current())
        co_return;
    // A stop, from the token or reported by the process, counts as stopped; any other error marks
    // the run failed, using the raw error text when userText is empty.
    if (const auto& error = events.error()) {
        if (token->isCancelled() || error->isCancelled()) {
            setRunStatus(RunStatus::stopped, stoppedText(l));
        } else {
            const QString text = error->userText();
            setRunStatus(RunStatus::failed, text.isEmpty() ? error->text : text);
        }
    }
    finish();
}

// Yields true only when a finished event arrives with code 0; a stale generation yields false and
// logs nothing more.
QCoro::Task<bool> AppController::runToEnd(QString exe, QStringList args, QString cwd, EnvMap env, qint64 gen,
                                          CancelTokenPtr token) {
    QPointer<AppController> self(this);
    auto current = [&] { return self && m_runGen == gen; };
    auto child = runProcess(exe, args, cwd, env);
    child->setLanguage(lang());
    child->setStderrLines(true);
    child->setMaxLineBytes(RunOutput::kMaxLineBytes);
    ProcessEvents events(std::move(child));
    const auto stop = token->cancels(events.run());
    while (const std::optional<ProcEvent> e = co_await events.next()) {
        if (!current())
            co_return false;
        if (e->kind == ProcEvent::Kind::finished) {
            for (const QString& piece : stderrPieces(e->stderrText))
                appendLog(piece);
            co_return e->code == 0;
        }
        appendLog(RunOutput::stripEscapes(e->text));
    }
    // With no finished event, the error's user text goes to the log before the false result.
    if (current())
        if (const auto& error = events.error())
            appendLog(error->userText());
    co_return false;
}

// Changes m_run in place instead of through setRun, so no runLogsReset is emitted; views get the
// one line through runLogAppended.
void AppController::appendLog(const QString& line) {
    m_run.logs.append(line);
    if (m_run.logs.size() > kMaxLogLines)
        m_run.logs.remove(0, m_run.logs.size() - kMaxLogLines);
    Q_EMIT runLogAppended(line);
    Q_EMIT runChanged();
    // A line that ProjectRunner reads as a build error also becomes a run issue.
    if (const auto problem = ProjectRunner::buildError(line))
        addRunIssue(RunIssue::Kind::build, *problem);
}

void AppController::addRunIssue(RunIssue::Kind kind, const QString& message) {
    const QString text = message.trimmed();
    if (text.isEmpty())
        return;
    // The id dedupes: a second issue with the same kind and the same first 160 graphemes is
    // ignored.
    const QString id = toString(kind) + QLatin1Char('|') + graphemePrefix(text, kIssueIdLength);
    for (const RunIssue& issue : m_runIssues)
        if (issue.id == id)
            return;
    m_runIssues.append(RunIssue{id, kind, graphemePrefix(text, kIssueLength)});
    // For example, a 51st issue pushes out the oldest one.
    if (m_runIssues.size() > kMaxRunIssues)
        m_runIssues.remove(0, m_runIssues.size() - kMaxRunIssues);
    Q_EMIT runIssuesChanged();
}

// The run's reported address wins when it parses as a valid URL; otherwise a static site's entry
// file under the project folder; otherwise none.
std::optional<QUrl> AppController::runPreviewURL() const {
    if (m_run.url) {
        const QUrl url(*m_run.url);
        if (url.isValid())
            return url;
    }
    if (m_run.plan && m_run.plan->kind == ProjectRunner::Plan::Kind::staticSite && m_run.plan->entryFile &&
        m_project.cwd)
        return QUrl::fromLocalFile(*m_project.cwd + QLatin1Char('/') + *m_run.plan->entryFile);
    return std::nullopt;
}

void AppController::stopRun() {
    // Raising the generation first makes the loop see itself as stale, so it returns without
    // overwriting the stopped status.
    ++m_runGen;
    if (m_runTask) {
        m_runTask->cancel();
        m_runTask.reset();
    }
    RunState next = m_run;
    // Only an active run becomes stopped; a failed or finished status stays as it is.
    if (next.status == RunStatus::installing || next.status == RunStatus::starting ||
        next.status == RunStatus::running) {
        next.status = RunStatus::stopped;
        next.message = pick(lang(), QStringLiteral("已停止。"), QStringLiteral("Stopped."));
    }
    // The address is cleared in every case, so the preview no longer points at the ended server.
    next.url.reset();
    setRun(next);
}

// The task is tracked by m_tasks; its token is also the one the heal's stop handle cancels.
QCoro::Task<> AppController::selfHeal() {
    return m_tasks.track([this](CancelTokenPtr token) { return healRounds(std::move(token)); });
}

QCoro::Task<> AppController::healRounds(CancelTokenPtr token) {
    constexpr AgentKind right = AgentKind::codex;
    // Any work under way, also between its turns, keeps the right pane from getting a second turn.
    const bool workUnderWay =
        m_busy.claude || m_busy.codex || m_collabActive || m_soloActive.claude || m_soloActive.codex;
    // It returns without a word when already healing, when there are no issues, when no folder is
    // open, when the right pane is not connected, or when other work is under way.
    if (m_healing || m_runIssues.isEmpty() || !m_project.cwd || !m_sessionAuth[right].connected || workUnderWay)
        co_return;
    if (budgetBlocked(right))
        co_return;

    QPointer<AppController> self(this);
    // The guard below clears the flag and marks the handle finished on every exit, also on a stop
    // during the wait.
    setHealing(true);
    // The heal is the right pane's running work: its stop button ends it, also during the wait.
    auto handle = std::make_shared<TaskHandle>(token);
    m_healRunner = handle;
    auto done = ScopeGuard([self, handle] {
        handle->markFinished();
        if (self)
            self->setHealing(false);
    });
    const Lang l = lang();
    // It fixes the folder it started in: once another one is open, it ends without a word.
    const quint64 epoch = m_projectEpoch;
    // Taken by reference, so each call reads the live token and project epoch.
    auto gone = [&] { return !self || token->isCancelled() || m_projectEpoch != epoch; };

    for (int round = 1; round <= maxHealRounds; ++round) {
        // A snapshot: issues that arrive during the turn don't change this round's report.
        const QList<RunIssue> issues = m_runIssues;
        QStringList report;
        for (const RunIssue& issue : issues)
            report << QStringLiteral("- [") + RunIssue::label(issue.kind, l) + QStringLiteral("] ") + issue.message;
        post(Role::system, MsgKind::text,
             pick(l, QStringLiteral("🩹 正在自动修复 %1 个运行时问题…（第 %2 轮）"),
                  QStringLiteral("🩹 Auto-fixing %1 runtime issue(s)… (round %2)"))
                 .arg(issues.size())
                 .arg(round),
             false, std::nullopt, right);

        // Messages queued for the right pane are folded into the fix request and cleared.
        const QString prompt = withIntervene(Prompts::fixIssues(report.join(QLatin1Char('\n')), l), right);
        const QString phase = pick(l, QStringLiteral("修复中"), QStringLiteral("Fixing"));
        const TurnResult turn = co_await laneTurn(right, prompt, Prompts::executor(l), phase, true, token);
        if (gone())
            co_return; // the turn has shown the stop
        // A failed turn that was not stopped ends the rounds, and the notice below still reports
        // issues that remain.
        if (!turn.ok)
            break;

        // The issues are cleared and reloadNonce raised so the preview reloads; only issues
        // reported during the wait count for the next round.
        setRunIssues({});
        RunState next = m_run;
        ++next.reloadNonce;
        setRun(next);
        // A false result means the wait was cancelled.
        const bool waited = co_await sleepUnlessCancelled(m_healWait, token);
        if (!waited || gone())
            co_return;
        // No new issue during the wait ends the heal with the success note.
        if (m_runIssues.isEmpty()) {
            post(Role::system, MsgKind::text,
                 pick(l, QStringLiteral("✅ 自动修复完成，未再检测到运行时报错。"),
                      QStringLiteral("✅ Auto-fix complete — no runtime errors detected.")),
                 false, std::nullopt, right);
            co_return;
        }
    }
    // Reached after the last round or after a failed turn.
    if (!m_runIssues.isEmpty())
        post(Role::system, MsgKind::text,
             pick(l, QStringLiteral("仍有问题未解决，请在对话里补充说明，或手动查看。"),
                  QStringLiteral("Some issues remain — add guidance in chat, or take a look manually.")),
             false, std::nullopt, right);
}

void AppController::setHealing(bool on) {
    // The signal fires only when the flag changes.
    if (on == m_healing)
        return;
    m_healing = on;
    Q_EMIT healingChanged();
}

} // namespace tv
