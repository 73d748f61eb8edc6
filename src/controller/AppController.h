#pragma once

// The one controller of a window: every piece of state the interface shows, and the operations
// the views call. It lives on the main thread; long work runs in coroutines it starts and
// awaits, blocking file work leaves the main thread through offMain. Views read the state and
// bind to the change signals, each emitted only when its value really changes.

#include "AgentAuth.h"
#include "AgentTurn.h"
#include "CLIResult.h"
#include "CancelToken.h"
#include "CheckpointProblem.h"
#include "ControllerServices.h"
#include "Conversation.h"
#include "EnvMap.h"
#include "LLMMessage.h"
#include "Latch.h"
#include "LiveUpdate.h"
#include "PerPane.h"
#include "RunState.h"
#include "SnapshotMeta.h"
#include "TaskGroup.h"
#include "TaskHandle.h"
#include "Types.h"
#include "UsageLedger.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tv::ProjectFiles {
struct ParsedFile;
}
namespace tv::SnapshotStore {
struct FileChange;
struct Recovery;
} // namespace tv::SnapshotStore

namespace tv {

class HistoryStore;
class LLMEngine;
class SettingsStore;
class UsageMeter;
struct AppSettings;

class AppController : public QObject {
    Q_OBJECT
public:
    // The limits of the collab loop and of self-heal.
    static constexpr int maxRevise = 3;
    static constexpr int maxHealRounds = 2;

    // A controller on the process-wide services.
    explicit AppController(QObject* parent = nullptr);
    // A controller on the given services (tests give their own).
    explicit AppController(const ControllerServices& services, QObject* parent = nullptr);
    ~AppController() override;

    SettingsStore& settingsStore() const { return *m_services.settings; }
    // The history store this window records into (absent only in tests that give none).
    HistoryStore* history() const { return m_services.history; }
    const AppSettings& settings() const;
    Lang lang() const;

    // The desktop the run page opens its addresses and screenshots through (absent in tests that
    // give none).
    DesktopService* desktop() const { return m_services.desktop; }

    // Runs work a view started (a button's task that awaits one of the operations above) among
    // the controller's own tasks: it starts after the current call returns, and shutdown waits
    // for it, so it never resumes into a controller that is gone. `fn` returns QCoro::Task<>.
    template <typename F>
    void startTask(F fn) {
        m_tasks.spawn(std::move(fn));
    }

private:
    friend struct ControllerProbe; // tests reach the controller's own operations through it

    ControllerServices m_services;
    bool m_shutDown = false;
    // This window's key in the history store: each window records into a conversation of its own.
    const QString m_window;
    TaskGroup m_tasks;

    // ---- messages and routing (+Messages; one agent turn: +Turn) --------------------------------

public:
    // Every chat message of both panes in posting order; a replaced message keeps its place.
    const QList<ChatMessage>& messages() const { return m_messages; }
    // The messages of one pane, in their order in messages().
    QList<ChatMessage> messagesOf(AgentKind pane) const;
    QList<ChatMessage> claudeMessages() const { return messagesOf(AgentKind::claude); }
    QList<ChatMessage> codexMessages() const { return messagesOf(AgentKind::codex); }

    // A pane is busy exactly while its activity text is not empty.
    const BusyState& busy() const { return m_busy; }
    const ActivityState& activity() const { return m_activity; }

    Mode mode() const { return m_mode; }

    // Additions the user typed into a busy pane, waiting for that pane's next prompt.
    QString intervene(AgentKind pane) const { return m_intervene[pane]; }

    // A message from a pane's composer: a remember request is stored at once, text typed while
    // the work it would start is under way is queued for it, otherwise a solo conversation or
    // the collab run starts.
    void send(const QString& text, AgentKind target);

    // The stop button of a pane: stops what runs in that pane, and in collab mode the whole run.
    void abort(AgentKind pane);

    // Sets the working mode and tells the current conversation in the history.
    void setMode(Mode mode);

Q_SIGNALS:
    void messageAdded(int row);
    void messageReplaced(int row);
    void messagesReset();
    void busyChanged(tv::AgentKind pane);
    void activityChanged(tv::AgentKind pane);
    void modeChanged();
    void interveneChanged(tv::AgentKind pane);

private:
    QString post(Role role, MsgKind kind, const QString& text, bool pending, std::optional<QString> id, AgentKind lane,
                 std::optional<QString> agentName = std::nullopt, bool record = true);
    void replaceMessages(QList<ChatMessage> messages);
    // Hands a message to the history store from a task of its own, after the current call, in
    // the order of every other history hand-off of this window.
    void recordInHistory(const ChatMessage& message);
    void setActivity(AgentKind pane, const QString& text);
    // Shows the pane's own activity, or the rollback's over the right pane's while one runs.
    void showActivity(AgentKind pane);

    void setModeValue(Mode mode);

    // Whether a message for `target` meets work under way and is to be queued.
    bool meetsBusyWork(AgentKind target) const;
    // Whether self-heal is the only work under way (it works in the right pane alone).
    bool onlyHealing() const;
    // send, where a guided goal is never taken as a memory note.
    void sendMessage(const QString& text, AgentKind target, bool mayRemember);

    void queueAddition(AgentKind pane, const QString& text);

    // The prompt with the pane's queued additions put first; empties the queue.
    QString withIntervene(const QString& prompt, AgentKind pane);
    void setIntervene(AgentKind pane, const QString& text);

    // The collab loop's stop test after each turn; posts "Stopped" in the left pane when true.
    bool stopped(const CancelTokenPtr& token);

    QCoro::Task<> handleSolo(QString text, AgentKind target, CancelTokenPtr token);
    QCoro::Task<> runOrchestration(QString goal, CancelTokenPtr token);

    struct TurnResult {
        bool ok = false;
        QString text;
    };
    // One request to one pane's agent; `token` is the caller's stop request. `kept` is what the
    // pane's provider conversation keeps of the prompt (AgentTurn::keptPrompt), when not the
    // prompt itself.
    QCoro::Task<TurnResult> laneTurn(AgentKind kind, QString prompt, QString system, QString phase, bool write,
                                     CancelTokenPtr token, std::optional<QString> kept = std::nullopt);
    // The facts of one turn that its route and its finish share, and what a route brings back
    // (both in AppController+Turn.cpp).
    struct LaneCall;
    struct LaneAnswer;
    // Each route asks its agent and returns the one result of the turn; only the finish posts,
    // records and meters it.
    QCoro::Task<LaneAnswer> apiRoute(LaneCall& call);
    QCoro::Task<LaneAnswer> claudeCodeRoute(LaneCall& call);
    QCoro::Task<LaneAnswer> codexRoute(LaneCall& call);
    QCoro::Task<TurnResult> finishTurn(LaneCall& call, LaneAnswer answer);
    // Re-posts the growing answer into the turn's pending message when one is due.
    void showLive(LaneCall& call, const QString& text);
    // Whether the pane still shows the pending message of a turn (a project switch clears it).
    bool showsPending(const QString& id, AgentKind kind) const;

    QList<ChatMessage> m_messages;
    QHash<QString, int> m_messageRow; // id to the row of its first message

    qint64 m_msgSeq = 0;
    QHash<QString, qint64> m_msgN;

    BusyState m_busy;
    ActivityState m_activity;       // what the panes show
    PerPane<QString> m_ownActivity; // what each pane's own work has set

    Mode m_mode = Mode::solo;

    PerPane<QString> m_intervene;

    // Work started but not necessarily inside a turn (between turns no pane is busy).
    bool m_collabActive = false;
    PerPane<bool> m_soloActive;

    PerPane<TaskHandlePtr> m_runners;
    TaskHandlePtr m_collabRunner;

    bool m_cancelOrchestration = false;

    PerPane<QList<LLMMessage>> m_convo; // per pane, the conversation sent to a provider API
    // Per pane, how hard its API requests are cut (AgentTurn::requestBudget): raised each time
    // the service says a request was too long, reset with the conversation.
    PerPane<AgentTurn::RequestCut> m_convoCut;
    PerPane<std::optional<QString>> m_claudeSessions;
    PerPane<std::optional<QString>> m_codexThreads;

    std::unique_ptr<LLMEngine> m_engine; // behind a pointer, so that the engine's header stays out of this one
    CliBackoff m_cliBackoff = cliBackoffMs;
    LiveUpdate::Clock m_turnClock = LiveUpdate::steadyClock();

    // ---- lanes and connection (+Lanes) ----------------------------------------------------------

public:
    // The chosen model per pane; empty means the backend's default.
    QString model(AgentKind pane) const { return m_models[pane]; }
    const QList<ModelOption>& modelOptions(AgentKind pane) const { return m_modelOptions[pane]; }

    AuthStatus sessionAuth(AgentKind pane) const { return m_sessionAuth[pane]; }
    bool connecting(AgentKind pane) const { return m_connecting[pane]; }

    // The backend of the pane's lane (left pane: master, right pane: slave).
    Backend backend(AgentKind pane) const;
    // The pane's combined choice of backend and connection method.
    LaneOption laneOption(AgentKind pane) const;
    // Sets the lane's backend and method, clears the pane's model, marks it not connected and
    // reloads its model list; also when the option is the current one.
    void selectLaneOption(AgentKind pane, LaneOption option);
    // Each stores a changed value and marks the pane not connected; an equal value does nothing.
    // The key is kept in memory; it reaches the key store through storeApiKey or connect.
    void setApiKey(AgentKind pane, const QString& key);
    // The user is done with the pane's key (left the field): it is stored, once.
    void storeApiKey(AgentKind pane);
    void setBaseURL(AgentKind pane, const QString& url);
    void setUseDefaultBaseURL(AgentKind pane, bool useDefault);
    void setModel(AgentKind pane, const QString& model);
    void toggleLanguage();
    // Starts a connection attempt on the pane and returns at once.
    void connect(AgentKind pane);
    void disconnect(AgentKind pane);

Q_SIGNALS:
    void modelsChanged(tv::AgentKind pane);
    void modelOptionsChanged(tv::AgentKind pane);
    void sessionAuthChanged(tv::AgentKind pane);
    void connectingChanged(tv::AgentKind pane);

private:
    // Marks the pane not connected after its configuration changed; a connection attempt still
    // under way for the old configuration is then dropped.
    void configurationChanged(AgentKind pane);
    // What a pane's connection depends on in the settings, which every window shares.
    struct LaneConnection {
        LaneOption option = LaneOption::claudeApi;
        QString key;
        QString baseURL;
        bool useDefaultBaseURL = true;
        bool operator==(const LaneConnection&) const = default;
    };
    LaneConnection laneConnection(AgentKind pane) const;
    // Resets the panes whose connection another window changed in the shared settings.
    void followSharedLanes();
    void sharedSettingsChanged();
    QCoro::Task<> keyAttempt(AgentKind pane, quint64 generation, CancelTokenPtr token);
    QCoro::Task<> cliAttempt(AgentKind pane, quint64 generation, CancelTokenPtr token);
    QCoro::Task<QString> readStoredKey(Lane lane, CancelTokenPtr token);
    // Fills the model pickers of one pane, or of both (left first).
    QCoro::Task<> loadModels(std::optional<AgentKind> pane, CancelTokenPtr token);
    void postConnection(AgentKind pane, MsgKind kind, const QString& zh, const QString& en);
    void endAttempt(AgentKind pane);

    void setModelOptions(AgentKind pane, QList<ModelOption> options);
    void setModelValue(AgentKind pane, const QString& model);
    void setSessionAuth(AgentKind pane, const AuthStatus& status);
    void setConnecting(AgentKind pane, bool on);

    PerPane<QString> m_models;
    PerPane<QList<ModelOption>> m_modelOptions;
    PerPane<AuthStatus> m_sessionAuth;
    PerPane<bool> m_connecting;

    PerPane<quint64> m_laneGen;                // bumped by every change of a pane's configuration
    PerPane<LaneConnection> m_laneConnections; // as this window last saw them
    bool m_editingLane = false;                // this window's own lane edit, which resets the pane itself
    PerPane<int> m_attempts;                   // connection attempts under way per pane
    PerPane<quint64> m_modelLoads;             // the newest model load per pane wins
    AuthLimits m_authLimits;

    // ---- project and checkpoints (+Checkpoints) -------------------------------------------------

public:
    const ProjectInfo& project() const { return m_project; }

    // The open project's checkpoints, newest first, and the one the folder matches now.
    const QList<SnapshotStore::Meta>& checkpoints() const { return m_checkpoints; }
    const std::optional<QString>& currentCheckpointId() const { return m_currentCheckpointId; }
    // Why the open project keeps no checkpoints now (its ".tessarvelon" is not a plain folder,
    // the key cannot be read, a disk is full, …); `none` while they are kept.
    CheckpointProblem checkpointProblem() const { return m_checkpointProblem; }
    bool checkpointsUnavailable() const { return m_checkpointProblem != CheckpointProblem::none; }
    bool rollingBack() const { return m_rollingBack; }

    // Asks for a folder and opens it; a cancelled chooser changes nothing.
    void pickProject();
    // Opens a folder (a file URL) as the project: a clean per-project state, a new conversation,
    // the run plan, and a first checkpoint when the folder has none.
    void setProject(const QUrl& url);
    // Makes a stored conversation and its project current again. `focus` (a message the history
    // page found) does not change the controller's state.
    void resume(const Session& session, const std::optional<QString>& focus = std::nullopt);
    // Captures the folder `cwd`, keeps its 40 newest checkpoints, refreshes the list and
    // re-detects the run plan unless the project is running.
    QCoro::Task<> captureCheckpoint(QString label, QString cwd);
    // Reads the open project's checkpoints and head again.
    QCoro::Task<> refreshCheckpoints();
    // What a checkpoint changed against its parent; empty without a project.
    QCoro::Task<QList<SnapshotStore::FileChange>> changes(QString id);
    // Restores the open project to a checkpoint and says how it went in the left pane.
    QCoro::Task<> rollback(QString id);

Q_SIGNALS:
    void projectChanged();
    void checkpointsChanged();
    void currentCheckpointIdChanged();
    void checkpointsUnavailableChanged();
    void rollingBackChanged();

private:
    // Another folder (or stored conversation) is being opened: what belonged to the old one ends.
    void leaveProject();

    QCoro::Task<> readCheckpoints();

    QCoro::Task<> rollbackTo(QString id, CancelTokenPtr token);

    void setProjectInfo(const ProjectInfo& info);

    void setCheckpoints(QList<SnapshotStore::Meta> list, std::optional<QString> head);
    void setCheckpointProblem(CheckpointProblem problem);
    // Says once in the left pane that the project opened as `epoch` keeps no checkpoints and why.
    void warnCheckpointsUnavailable(quint64 epoch, CheckpointProblem problem);
    // After a capture of the project opened as `epoch` was refused or failed: finds out why and
    // says so when the user can do something about it.
    QCoro::Task<> explainNoCheckpoint(QString cwd, quint64 epoch);
    // Says in the left pane what the recovery of the project opened as `epoch` found, when the user
    // should know it (a copy of a folder whose rollback did not finish).
    void tellRecovery(quint64 epoch, const SnapshotStore::Recovery& r);
    // The label of a checkpoint of a folder whose files changed since its head.
    QString openedLabel() const;

    void setRollingBack(bool on);

    // Whether the first checkpoint of a folder just opened has been taken, once it is settled.
    struct InitialCheckpoint {
        Latch settled;
        bool captured = false;
    };

    ProjectInfo m_project;

    quint64 m_projectEpoch = 0; // bumped whenever another folder is opened

    QList<SnapshotStore::Meta> m_checkpoints;
    std::optional<QString> m_currentCheckpointId;
    quint64 m_checkpointReads = 0; // the newest refresh wins
    CheckpointProblem m_checkpointProblem = CheckpointProblem::none;
    bool m_rollingBack = false;

    QString m_rollbackActivity; // shown over the right pane's while a rollback runs

    std::shared_ptr<InitialCheckpoint> m_initialCheckpoint; // of the folder opened last

    // ---- run and self-heal (+Run) ---------------------------------------------------------------

public:
    // The run page's state and the problems it reported.
    const RunState& run() const { return m_run; }
    const QList<RunIssue>& runIssues() const { return m_runIssues; }
    // The run page empties the list when the user dismisses the issues.
    void setRunIssues(const QList<RunIssue>& issues);
    // Run generation: a run loop whose generation is outdated stops without touching state.
    qint64 runGen() const { return m_runGen; }

    // What the run page previews: the dev server's address, or a static plan's entry file.
    std::optional<QUrl> runPreviewURL() const;

    bool healing() const { return m_healing; }

    // Re-detects how the open project is run.
    QCoro::Task<> detectRunPlan();

    // Starts the detected plan: a static page is previewed directly; a node plan installs its
    // dependencies first when it has none yet; then the dev server or python file is started.
    // Does nothing without a project or plan, or while a run task exists.
    void startRun();

    // Stops the current run, whatever its phase.
    void stopRun();

    // Records one problem of the current run (the run page's web view reports them).
    void addRunIssue(RunIssueKind kind, const QString& message);

    // Sends the run's problems to the right pane as fix requests, in at most maxHealRounds
    // rounds, reloading the preview between them. The right pane's stop ends it.
    QCoro::Task<> selfHeal();

Q_SIGNALS:
    void runChanged();
    // One line was added to run().logs (runChanged follows); the oldest beyond the limit went.
    void runLogAppended(const QString& line);
    // run().logs was replaced as a whole (a new run, another project).
    void runLogsReset();
    void runIssuesChanged();
    void healingChanged();

private:
    QCoro::Task<> readRunPlan();

    QCoro::Task<> runLoop(QString cwd, ProjectRunner::Plan plan, QString bin, qint64 gen, Lang l, CancelTokenPtr token);
    // The install step: true when the process ended with exit code 0.
    QCoro::Task<bool> runToEnd(QString exe, QStringList args, QString cwd, EnvMap env, qint64 gen,
                               CancelTokenPtr token);
    void appendLog(const QString& line);
    void setRunStatus(RunStatus status, const QString& message);

    void setRun(const RunState& run);

    QCoro::Task<> healRounds(CancelTokenPtr token);

    void setHealing(bool on);

    RunState m_run;
    TaskHandlePtr m_runTask;
    qint64 m_runGen = 0;
    quint64 m_runPlanReads = 0; // the newest readRunPlan; an older one's answer is dropped
    QList<RunIssue> m_runIssues;

    bool m_healing = false;

    TaskHandlePtr m_healRunner;                 // self-heal works in the right pane
    std::chrono::milliseconds m_healWait{3000}; // for the reloaded page to report anew

    // ---- usage and budget (+Usage) --------------------------------------------------------------

public:
    const UsageLedger& usage() const;
    // 0 without a budget; otherwise this month's cost over the budget, at most 1.
    double budgetFraction() const;
    // Without a budget false; otherwise whether this month's cost has reached it.
    bool overBudget() const;

    // Meters one API call (nothing when neither count is above 0) and saves in the background.
    void recordUsage(Backend backend, const QString& model, qint64 inputTokens, qint64 outputTokens);
    void resetUsage();

Q_SIGNALS:
    // The ledger changed, or a new month began (this month's cost is read afresh).
    void usageChanged();
    // budgetFraction or overBudget changed.
    void budgetChanged();

private:
    // Posts the budget message into the pane and returns true when new work must not start.
    bool budgetBlocked(AgentKind pane);
    void updateBudget();

    double m_lastBudgetFraction = 0;
    bool m_lastOverBudget = false;

    // ---- memory (+Memory) -----------------------------------------------------------------------

public:
    // Tidies the learned note of the scope; the note as it stands afterwards.
    QCoro::Task<QString> consolidate(MemoryScope scope);

private:
    QCoro::Task<QString> llmComplete(Lane lane, QString prompt, QString system, CancelTokenPtr token = {});
    QCoro::Task<> autoExtractMemory(QString transcript, Lane lane, CancelTokenPtr token = {});

    QCoro::Task<QString> tidy(MemoryScope scope, CancelTokenPtr token);

    // ---- export and the result page (+Export) ---------------------------------------------------

public:
    bool exporting() const { return m_exporting; }

    // Archives the open project, asks where to save it, saves and reveals it, and says how it
    // went in the left pane. Does nothing without a project or while an export runs.
    QCoro::Task<> exportProject();
    // Opens the project's entry page with its default application. `opened`, when given, learns
    // whether the desktop could open it; it is not called when there is nothing to open.
    void openResult(std::function<void(bool opened)> opened = {});
    // Whether a project is open and has an entry page; looks at the disk on every call.
    bool hasOpenableResult() const;

Q_SIGNALS:
    void exportingChanged();
    // The file manager was asked to show a saved export (the archive's path): whether it could.
    void exportRevealed(const QString& archive, bool shown);

private:
    QCoro::Task<> packAndSave(CancelTokenPtr token);

    void setExporting(bool on);

    bool m_exporting = false;

    // ---- guided start (+Guided) -----------------------------------------------------------------

public:
    // Text a pane's composer takes over; the composer sets it back to empty. The left pane's holds
    // a guided goal that was not sent; either pane's holds a message the send refused, so that
    // what was typed is not lost.
    const QString& composerSeed(AgentKind pane = AgentKind::claude) const { return m_composerSeed[pane]; }
    void setComposerSeed(const QString& text, AgentKind pane = AgentKind::claude);

    // The start page's build: opens a folder when none is open (false when the user cancels),
    // writes the starter files once the project's current files are held by a checkpoint, and
    // starts the build with the goal.
    bool startGuided(const QString& goal, const QList<ProjectFiles::ParsedFile>& files);
    // Switches to collab mode and sends the goal to the left pane, or leaves it in the composer
    // when the left pane is not connected. A blank goal does nothing.
    void beginBuild(const QString& goal);

Q_SIGNALS:
    void composerSeedChanged(AgentKind pane);

private:
    QCoro::Task<> scaffoldAndBuild(QString cwd, QList<ProjectFiles::ParsedFile> files, QString goal,
                                   std::shared_ptr<InitialCheckpoint> initial);

    PerPane<QString> m_composerSeed;

    // ---- start-up and shutdown (+Startup) -------------------------------------------------------

public:
    // Brings back the usage ledger, warms the login-shell values in the background and fills
    // both model pickers. Connects nothing.
    QCoro::Task<> startup();
    // Starts startup() as work of this controller, so that shutdown() waits for it. The root
    // view calls it when first shown.
    void beginStartup();
    // For a closing window or the quit: stops every pane, the collab run, self-heal, the
    // project run, connection attempts and model lists, waits for the work the pages started
    // (a rollback, an export, a tidy) to end, flushes the history, settings and usage saves,
    // and returns once nothing of it is left running. Work asked for afterwards does not start.
    // The last controller to shut down also ends every child process the application still has.
    QCoro::Task<> shutdown();

private:
    QCoro::Task<> startupWork(CancelTokenPtr token);

    void countLive(bool up);
};

} // namespace tv
