// The open project and its checkpoints: choosing and opening a folder, reopening a stored
// conversation, leaving the project before another opens, checkpoints after changes, what one
// changed, and rolling the project back.

#include "AppController.h"

#include "CheckpointProblem.h"

#include "DesktopService.h"
#include "HistoryStore.h"
#include "Latch.h"
#include "OffMain.h"
#include "ScopeGuard.h"
#include "SnapshotStore.h"
#include "Text.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

#include <functional>
#include <memory>
#include <utility>

namespace tv {

namespace {
// How many checkpoints a project keeps.
constexpr int kCheckpointsKept = 40;

// Counts installing and starting as running too; captureCheckpoint uses this to skip rereading the
// run plan while a run is under way.
bool isRunning(RunStatus status) {
    return status == RunStatus::installing || status == RunStatus::starting || status == RunStatus::running;
}

// Starts the recovery of a folder being opened: a rollback cut off there (the application was
// killed half way) is finished before anything reads the folder. The latch opens once it is done;
// `found` gets what the recovery found.
std::shared_ptr<Latch> recoverFolder(TaskGroup& tasks, const std::optional<QString>& cwd,
                                     std::function<void(const SnapshotStore::Recovery&)> found) {
    // Every waiter in setProject and resume awaits this latch, so each path below must open it;
    // with no folder it opens at once and `found` is never called.
    auto ready = std::make_shared<Latch>();
    if (!cwd) {
        ready->open();
        return ready;
    }
    // The folder is captured by value, so a later change of m_project does not change which folder
    // this recovery works on.
    tasks.spawn([dir = *cwd, ready, found = std::move(found)]() -> QCoro::Task<> {
        // Opens the latch however the task's body is left, so the tasks waiting on it cannot stay
        // blocked.
        auto open = ScopeGuard([ready] { ready->open(); });
        auto recover = [dir] { return SnapshotStore::recover(dir); };
        const SnapshotStore::Recovery r = co_await offMain(std::move(recover));
        // `found` runs even when another folder opened meanwhile; the callbacks passed in check
        // the epoch themselves, through tellRecovery.
        found(r);
    });
    return ready;
}
} // namespace

// Emits projectChanged only when the info really differs, so setting the same project twice is
// silent.
void AppController::setProjectInfo(const ProjectInfo& info) {
    if (info == m_project)
        return;
    m_project = info;
    Q_EMIT projectChanged();
}

// Without a desktop service nothing happens; a cancelled or empty choice leaves the open project
// as it is.
void AppController::pickProject() {
    if (!m_services.desktop)
        return;
    const std::optional<QString> folder = m_services.desktop->chooseFolder(QStringLiteral("选择项目"));
    if (folder && !folder->isEmpty())
        setProject(QUrl::fromLocalFile(*folder));
}

void AppController::leaveProject() {
    // Each task that captured the old epoch compares it with this counter after its awaits and
    // drops its result when they differ.
    ++m_projectEpoch;
    // Self-heal fixes the old folder's problems; the new folder has none of them.
    if (m_healRunner)
        m_healRunner->cancel();
    setRunIssues({});
}

void AppController::setProject(const QUrl& url) {
    // Leaving first makes the old folder's pending tasks stale before any of this folder's work is
    // spawned.
    leaveProject();
    stopRun();
    setRun(RunState{});

    // A URL that is not a local file is used as its string form.
    const QString given = url.isLocalFile() ? url.toLocalFile() : url.toString();
    // canonicalFilePath resolves links and is empty for a path that does not exist; the fallback
    // only cleans the absolute path, e.g. "/a/b/../c" becomes "/a/c".
    QString cwd = QFileInfo(given).canonicalFilePath();
    if (cwd.isEmpty())
        cwd = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    const QString name = QFileInfo(cwd).fileName();
    setProjectInfo(ProjectInfo{cwd, name});

    // Every pane's provider conversation and the request cut start fresh, so no request for this
    // folder carries exchanges about another.
    for (AgentKind pane : kPanes)
        m_convo[pane].clear();
    m_convoCut = {};
    replaceMessages({});
    setCheckpointProblem(CheckpointProblem::none);
    // checkpointsChanged is emitted only when there was a list to clear.
    if (!m_checkpoints.isEmpty()) {
        m_checkpoints.clear();
        Q_EMIT checkpointsChanged();
    }

    // Read after leaveProject raised the counter, so this value names this opening alone.
    const quint64 epoch = m_projectEpoch;
    // The recovery callback may run after the controller is gone; the QPointer turns it into a
    // no-op then.
    QPointer<AppController> self(this);
    const std::shared_ptr<Latch> recovered =
        recoverFolder(m_tasks, cwd, [self, epoch](const SnapshotStore::Recovery& r) {
            if (self)
                self->tellRecovery(epoch, r);
        });
    m_tasks.spawn([this, recovered, epoch]() -> QCoro::Task<> {
        // The run plan is read only after recovery, so it never reads files a cut-off rollback
        // left half restored.
        co_await recovered->wait();
        // Another folder opened during the recovery reads its own plan.
        if (m_projectEpoch != epoch)
            co_return;
        co_await readRunPlan();
    });
    if (HistoryStore* history = m_services.history) {
        // The mode is read when the task runs: a caller may switch it right after this returns.
        m_tasks.spawn([this, history, cwd, name]() -> QCoro::Task<> {
            history->startSession(m_window, cwd, name, m_mode);
            co_return;
        });
    }
    // The label is chosen in the language of the moment this folder opens.
    const QString label = pick(lang(), QStringLiteral("初始状态"), QStringLiteral("Initial state"));
    // A guided start waits for this before it writes starter files over the folder's own.
    auto initial = std::make_shared<InitialCheckpoint>();
    // A newer opening replaces this pointer; the task below keeps its own object, so an older
    // settle cannot open the newer latch.
    m_initialCheckpoint = initial;
    m_tasks.spawn([this, cwd, label, initial, recovered, epoch]() -> QCoro::Task<> {
        // Opens the settled latch however the task is left, so a guided start never waits forever.
        auto settle = ScopeGuard([initial] { initial->settled.open(); });
        co_await recovered->wait();
        // A folder without an own checkpoint gets its first one, and one whose files are not what
        // its head holds (changed outside, or arrived with another folder's checkpoints) is kept
        // as found, unless it cannot keep any. Nothing unsigned is kept: without the key,
        // copying the project would be for nothing.
        auto look = [cwd] { return SnapshotStore::canKeep(cwd); };
        // A folder that cannot keep checkpoints gets the notPlainFolder warning and no capture is
        // tried.
        if (!co_await offMain(std::move(look))) {
            warnCheckpointsUnavailable(epoch, CheckpointProblem::notPlainFolder);
        } else {
            // openedLabel() is evaluated here, when the lambda is built, not inside the work
            // handed to offMain.
            auto capture = [cwd, label, changed = openedLabel()] {
                // Without signing, no capture is tried and the result is false.
                return canSignCheckpoints() && SnapshotStore::captureUnlessHeld(cwd, label, changed);
            };
            initial->captured = co_await offMain(std::move(capture));
            // A failed capture is followed by a look for its cause, which is shown to the user
            // once.
            if (!initial->captured)
                co_await explainNoCheckpoint(cwd, epoch);
        }
        // Dismissed and opened by hand so a guided start can go on before the checkpoint list is
        // read.
        settle.dismiss();
        initial->settled.open();
        co_await readCheckpoints();
    });
}

void AppController::resume(const Session& session, const std::optional<QString>& focus) {
    // The focus argument is accepted but not used.
    Q_UNUSED(focus);
    leaveProject();
    // Both panes' turns are aborted so none of them writes into the conversation being resumed.
    abort(AgentKind::claude);
    abort(AgentKind::codex);
    m_cancelOrchestration = false;

    // A folder that is gone (deleted, or on a disk that is not mounted) is not opened: anything
    // written there later would build a stray tree at its old path.
    const bool folderGone = !session.projectCwd.isEmpty() && !QFileInfo(session.projectCwd).isDir();
    if (session.projectCwd.isEmpty() || folderGone)
        setProjectInfo(ProjectInfo{});
    else
        setProjectInfo(ProjectInfo{session.projectCwd, session.projectName});
    // The stored mode and messages replace the current ones before the project state is reset,
    // mirroring setProject.
    setModeValue(session.mode);
    replaceMessages(session.messages);
    for (AgentKind pane : kPanes)
        m_convo[pane].clear();
    m_convoCut = {};
    setCheckpointProblem(CheckpointProblem::none);
    if (!m_checkpoints.isEmpty()) {
        m_checkpoints.clear();
        Q_EMIT checkpointsChanged();
    }
    stopRun();
    setRun(RunState{});

    if (HistoryStore* history = m_services.history) {
        // The session is copied into the task, so the caller's object may go away after this
        // returns.
        m_tasks.spawn([this, history, session]() -> QCoro::Task<> {
            history->adoptSession(m_window, session);
            co_return;
        });
    }
    // Another folder opened during the recovery reads its own checkpoints and plan.
    const quint64 epoch = m_projectEpoch;
    QPointer<AppController> self(this);
    const std::shared_ptr<Latch> recovered =
        recoverFolder(m_tasks, m_project.cwd, [self, epoch](const SnapshotStore::Recovery& r) {
            if (self)
                self->tellRecovery(epoch, r);
        });
    m_tasks.spawn([this, recovered, epoch, cwd = m_project.cwd]() -> QCoro::Task<> {
        co_await recovered->wait();
        if (m_projectEpoch != epoch)
            co_return;
        if (cwd) {
            // Both checks run in one piece of work; when the folder cannot keep checkpoints that
            // warning wins over the missing key.
            auto look = [dir = *cwd] { return std::pair{SnapshotStore::canKeep(dir), canSignCheckpoints()}; };
            const auto [canKeep, canSign] = co_await offMain(std::move(look));
            if (!canKeep)
                warnCheckpointsUnavailable(epoch, CheckpointProblem::notPlainFolder);
            else if (!canSign)
                warnCheckpointsUnavailable(epoch, CheckpointProblem::noSecret);
        }
        // Checked again because the await above gives another opening time to start.
        if (m_projectEpoch != epoch)
            co_return;
        co_await readCheckpoints();
    });
    // A separate task, so reading the run plan does not wait for the checkpoint checks above.
    m_tasks.spawn([this, recovered, epoch]() -> QCoro::Task<> {
        co_await recovered->wait();
        if (m_projectEpoch != epoch)
            co_return;
        co_await readRunPlan();
    });

    if (folderGone) {
        // Said in the pane only: the stored conversation stays as it was.
        const QString text =
            pick(lang(),
                 QStringLiteral("这段对话的项目文件夹已不存在：") + session.projectCwd +
                     QStringLiteral("。对话已打开，但没有项目；请重新选择项目文件夹后再继续。"),
                 QStringLiteral("This conversation's project folder no longer exists: ") + session.projectCwd +
                     QStringLiteral(". The conversation is open without a project; choose a "
                                    "project folder to continue."));
        post(Role::system, MsgKind::error, text, false, std::nullopt, AgentKind::claude, std::nullopt, false);
    }
}

QString AppController::openedLabel() const {
    return pick(lang(), QStringLiteral("打开时的状态"), QStringLiteral("State when opened"));
}

void AppController::tellRecovery(quint64 epoch, const SnapshotStore::Recovery& r) {
    // A recovery of a folder that is no longer open says nothing.
    if (epoch != m_projectEpoch)
        return;
    if (r.standIn)
        post(
            Role::system, MsgKind::text,
            pick(
                lang(),
                QStringLiteral(
                    "ℹ️ 这个文件夹像是放回原处的备份或副本，原来的文件夹可能还在别处。它之前的检查点仍然列出；"
                    "回滚前会先把当前的文件保存为检查点，不会丢失任何改动。"),
                QStringLiteral(
                    "ℹ️ This folder looks like a backup or copy put in the place of the original, which may "
                    "still exist elsewhere. Its earlier checkpoints are still listed; a rollback first keeps "
                    "the current files as a checkpoint, so no change is lost.")),
            false, std::nullopt, AgentKind::claude);
    if (!r.copyOfUnfinished)
        return;
    post(
        Role::system, MsgKind::error,
        pick(
            lang(),
            QStringLiteral(
                "⚠️ 这个文件夹是一个回滚未完成的文件夹的副本，回滚没有在这里继续。未完成的回滚属于原文件夹：") +
                r.original + QStringLiteral("。请在那里打开项目以完成回滚；这个副本里的文件可能只恢复了一部分。"),
            QStringLiteral(
                "⚠️ This folder is a copy of a folder whose rollback did not finish, so the rollback was not "
                "continued here. It belongs to the original folder: ") +
                r.original +
                QStringLiteral(". Open the project there to finish it; the files in this copy may be only partly "
                               "rolled back.")),
        false, std::nullopt, AgentKind::claude);
}

QCoro::Task<> AppController::refreshCheckpoints() {
    // Tracked by the task group like a rollback; the cancel token is not used by the read.
    return m_tasks.track([this](CancelTokenPtr) { return readCheckpoints(); });
}

QCoro::Task<> AppController::readCheckpoints() {
    QPointer<AppController> self(this);
    const std::optional<QString> cwd = m_project.cwd;
    // Each read takes a new number; only the newest applies its result, e.g. if read 5 finishes
    // after read 6 started, the counter is 6 and read 5 is dropped.
    const quint64 read = ++m_checkpointReads;
    auto list = [cwd]() -> std::pair<QList<SnapshotStore::Meta>, std::optional<QString>> {
        // With no project the list and head come back empty, which clears what is shown.
        if (!cwd)
            return {{}, std::nullopt};
        return {SnapshotStore::list(*cwd), SnapshotStore::head(*cwd)};
    };
    auto [checkpoints, head] = co_await offMain(std::move(list));
    // The controller may have been destroyed during the await.
    if (!self)
        co_return;
    // A newer refresh, or another project opened meanwhile, makes this reading stale.
    if (read != m_checkpointReads || m_project.cwd != cwd)
        co_return;
    setCheckpoints(std::move(checkpoints), std::move(head));
}

QCoro::Task<> AppController::captureCheckpoint(QString label, QString cwd) {
    QPointer<AppController> self(this);
    const quint64 epoch = m_projectEpoch;
    // Without signing, no checkpoint is taken and meta stays empty.
    auto capture = [cwd, label] { return canSignCheckpoints() ? SnapshotStore::snapshot(cwd, label) : std::nullopt; };
    const std::optional<SnapshotStore::Meta> meta = co_await offMain(std::move(capture));
    // Pruning to 40 runs even when no checkpoint was taken.
    auto prune = [cwd] { SnapshotStore::prune(cwd, kCheckpointsKept); };
    co_await offMain(std::move(prune));
    if (!self)
        co_return;
    // A capture counts for the open project only if both the folder and the epoch still match; the
    // folder alone could have been reopened.
    const bool open = m_project.cwd == cwd && epoch == m_projectEpoch;
    // A new checkpoint proves the key and room are back, but not that the folder became a plain
    // one, so that problem is kept.
    if (meta && open && m_checkpointProblem != CheckpointProblem::notPlainFolder)
        setCheckpointProblem(CheckpointProblem::none); // room again, or the key is back
    if (!meta && open)
        co_await explainNoCheckpoint(cwd, epoch);
    if (!self)
        co_return;
    // The list is reread only when a checkpoint was added.
    if (meta)
        co_await readCheckpoints();
    if (!self || isRunning(m_run.status))
        co_return;
    co_await readRunPlan();
}

QCoro::Task<> AppController::explainNoCheckpoint(QString cwd, quint64 epoch) {
    QPointer<AppController> self(this);
    auto why = [cwd] { return whyNoCheckpoint(cwd); };
    // The cause is looked for while the app goes on; warnCheckpointsUnavailable drops it if
    // another folder opened meanwhile.
    const CheckpointProblem problem = co_await offMain(std::move(why));
    if (!self)
        co_return;
    warnCheckpointsUnavailable(epoch, problem);
}

QCoro::Task<QList<SnapshotStore::FileChange>> AppController::changes(QString id) {
    const std::optional<QString> cwd = m_project.cwd;
    // With no project the answer is an empty list.
    if (!cwd)
        co_return {};
    auto read = [dir = *cwd, id] { return SnapshotStore::changes(dir, id); };
    co_return co_await offMain(std::move(read));
}

QCoro::Task<> AppController::rollback(QString id) {
    return m_tasks.track([this, id](CancelTokenPtr token) { return rollbackTo(id, std::move(token)); });
}

QCoro::Task<> AppController::rollbackTo(QString id, CancelTokenPtr token) {
    Q_UNUSED(token); // a restore is never left half done
    const std::optional<QString> cwd = m_project.cwd;
    // A second rollback asked for while one runs returns at once.
    if (!cwd || m_rollingBack)
        co_return;
    QPointer<AppController> self(this);
    setRollingBack(true);
    m_rollbackActivity = pick(lang(), QStringLiteral("回滚中"), QStringLiteral("Rolling back"));
    showActivity(AgentKind::codex);
    // On any exit the activity text is cleared and the pane refreshed, but only if the text is
    // still set, so the explicit clear below does not refresh twice.
    auto clear = ScopeGuard([self] {
        if (!self)
            return;
        if (!self->m_rollbackActivity.isEmpty()) {
            self->m_rollbackActivity.clear();
            self->showActivity(AgentKind::codex);
        }
        self->setRollingBack(false);
    });

    // The store restores under the project's checkpoint lock, so no capture or prune of this
    // project runs in between.
    const QString before = pick(lang(), QStringLiteral("回滚前的状态"), QStringLiteral("State before rollback"));
    auto restore = [dir = *cwd, id, before] { return SnapshotStore::restore(dir, id, before); };
    const SnapshotStore::RestoreResult result = co_await offMain(std::move(restore));
    if (!self)
        co_return;
    m_rollbackActivity.clear();
    showActivity(AgentKind::codex);
    // The list is reread before the label is looked up, so the message names the checkpoint as it
    // now stands; an id not in the list leaves the label empty.
    co_await readCheckpoints();
    if (!self)
        co_return;
    // Turned off before the messages are posted; the guard's later call finds it off and emits
    // nothing.
    setRollingBack(false);

    QString label;
    for (const SnapshotStore::Meta& m : m_checkpoints)
        if (m.id == id) {
            label = m.label;
            break;
        }
    // A few of the files a message names, then how many more.
    auto some = [this](const QStringList& files) {
        constexpr qsizetype kNamed = 5;
        QStringList named;
        for (qsizetype i = 0; i < std::min(files.size(), kNamed); ++i)
            named << isolated(files[i]);
        QString out = named.join(pick(lang(), QStringLiteral("、"), QStringLiteral(", ")));
        if (files.size() > kNamed)
            out += pick(lang(), QStringLiteral(" 等"), QStringLiteral(" and ")) +
                   QString::number(files.size() - kNamed) +
                   pick(lang(), QStringLiteral(" 个"), QStringLiteral(" more"));
        return out;
    };
    // Why a rollback was refused, as far as the user can act on it: the same cause finder as a
    // capture that failed.
    CheckpointProblem cause = CheckpointProblem::none;
    // The cause is only looked for when the restore failed for a reason other than files changed
    // outside.
    if (!result.restored && !result.changedOutside) {
        auto why = [dir = *cwd] { return whyNoCheckpoint(dir); };
        cause = co_await offMain(std::move(why));
        if (!self)
            co_return;
    }
    // The branches go from most to least specific: damaged files named, changed outside, full
    // disk, any other failure, then a restore with files left over, then success.
    if (!result.restored && result.changedOutside && !result.damaged.isEmpty()) {
        const QString files = some(result.damaged);
        post(
            Role::system, MsgKind::error,
            pick(lang(),
                 QStringLiteral("回滚失败：检查点「") + isolated(label) + QStringLiteral("」里的 ") + files +
                     QStringLiteral(" 被改动过，项目和其他检查点里也没有相同内容的完好副本，所以没有写入任何文件。"
                                    "其他检查点不受影响。"),
                 QStringLiteral("Rollback failed: ") + files + QStringLiteral(" in checkpoint “") + isolated(label) +
                     QStringLiteral("” was changed outside Tessarvelon, and neither the project nor another checkpoint "
                                    "holds the same content intact, so nothing was written. Other checkpoints are not "
                                    "affected.")),
            false, std::nullopt, AgentKind::claude);
    } else if (!result.restored && result.changedOutside) {
        post(
            Role::system, MsgKind::error,
            pick(
                lang(), QStringLiteral("回滚失败：检查点里的文件被改动过，没有写入任何文件。"),
                QStringLiteral(
                    "Rollback failed: files in this checkpoint were changed outside Tessarvelon, so nothing was written.")),
            false, std::nullopt, AgentKind::claude);
    } else if (!result.restored && cause == CheckpointProblem::projectDiskFull) {
        post(
            Role::system, MsgKind::error,
            pick(lang(), QStringLiteral("回滚失败：项目所在的磁盘已满，项目的文件没有改动。腾出空间后请重试。"),
                 QStringLiteral("Rollback failed: the project's disk is full, so the project's files were not changed. "
                                "Free some space and try again.")),
            false, std::nullopt, AgentKind::claude);
    } else if (!result.restored) {
        post(Role::system, MsgKind::error,
             pick(lang(), QStringLiteral("回滚失败，请重试。"), QStringLiteral("Rollback failed, please try again.")),
             false, std::nullopt, AgentKind::claude);
    } else if (result.failed > 0) {
        // Files that could not be brought back: saying "later changes were undone" would be untrue.
        const QString n = QString::number(result.failed);
        // `unfinished` names the files behind the `failed` count.
        const QString files = some(result.unfinished);
        post(Role::system, MsgKind::error,
             pick(lang(),
                  QStringLiteral("⚠️ 回滚到「") + isolated(label) + QStringLiteral("」未完成：有 ") + n +
                      QStringLiteral(" 个文件未能恢复：") + files + QStringLiteral("。当前检查点没有改变，请重试。"),
                  QStringLiteral("⚠️ Rollback to “") + isolated(label) + QStringLiteral("” incomplete: ") + n +
                      QStringLiteral(" file(s) could not be restored: ") + files +
                      QStringLiteral(". The current checkpoint was not changed. Please try again.")),
             false, std::nullopt, AgentKind::claude);
    } else {
        post(Role::system, MsgKind::text,
             pick(lang(), QStringLiteral("⏪ 已回滚到「") + isolated(label) + QStringLiteral("」。之后的改动已撤销。"),
                  QStringLiteral("⏪ Rolled back to “") + isolated(label) +
                      QStringLiteral("”. Later changes were undone.")),
             false, std::nullopt, AgentKind::claude);
    }
}

void AppController::setCheckpoints(QList<SnapshotStore::Meta> list, std::optional<QString> head) {
    // The list and the head are compared and signalled apart, so a change of head alone does not
    // redraw the list.
    if (list != m_checkpoints) {
        m_checkpoints = std::move(list);
        Q_EMIT checkpointsChanged();
    }
    if (head != m_currentCheckpointId) {
        m_currentCheckpointId = std::move(head);
        Q_EMIT currentCheckpointIdChanged();
    }
}

void AppController::setCheckpointProblem(CheckpointProblem problem) {
    if (problem == m_checkpointProblem)
        return;
    m_checkpointProblem = problem;
    Q_EMIT checkpointsUnavailableChanged();
}

// A problem of none, or one for an earlier opening, is dropped without touching the state.
void AppController::warnCheckpointsUnavailable(quint64 epoch, CheckpointProblem problem) {
    // Another folder opened meanwhile has its own state.
    if (epoch != m_projectEpoch || problem == CheckpointProblem::none)
        return;
    setCheckpointProblem(problem);
    // Both language texts are checked, so a conversation reopened in the other language does not
    // get the warning twice.
    const QString zh = checkpointProblemText(problem, Lang::zh);
    const QString en = checkpointProblemText(problem, Lang::en);
    // Once per conversation: a reopened one may have said it already.
    for (const ChatMessage& m : m_messages)
        if (m.role == Role::system && (m.text == zh || m.text == en))
            return;
    post(Role::system, MsgKind::error, pick(lang(), zh, en), false, std::nullopt, AgentKind::claude);
}

// rollingBackChanged is emitted only on a real change.
void AppController::setRollingBack(bool on) {
    if (on == m_rollingBack)
        return;
    m_rollingBack = on;
    Q_EMIT rollingBackChanged();
}

} // namespace tv
