/*
 * Exercises how the controller opens a project folder, whether directly, through the folder
 * chooser or by resuming a stored conversation, and what it does to checkpoints, the run plan,
 * messages and run issues. It also covers capturing checkpoints, rolling back, and the ways a
 * rollback can fail. The Project fixture wraps ControllerFixture's app() and probe(): open() calls
 * setProject and then settles, so asynchronous capture and plan detection have finished before any
 * assertion. Tests that capture several checkpoints sleep a few milliseconds between captures so
 * each gets its own id. Message and label texts are checked in both languages by switching the
 * language setting first.
 */
#include "ControllerFixture.h"
#include "HistoryStore.h"
#include "SnapshotStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <cstring>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tv;
using namespace tv::test;

namespace {

// Fixture helpers shared by every test below; all state comes from ControllerFixture.
class Project : public ControllerFixture {
protected:
    // Opens a folder and waits for the work it started.
    void open(const QString& path) {
        app().setProject(QUrl::fromLocalFile(path));
        // Tests read checkpoints, the head and the run plan right after open returns, so the
        // settle has to come first.
        probe().settle();
    }
    // The language decides which texts the controller writes, for example the first checkpoint's
    // label "Initial state" or "初始状态".
    void setLang(Lang lang) {
        editSettings([lang](AppSettings& s) { s.language = lang; });
    }
    // Collects the text of every message the window shows, for contains and count checks against
    // whole notices.
    QStringList texts() {
        QStringList out;
        for (const auto& m : app().messages())
            out << m.text;
        return out;
    }
};

} // namespace

// Each row writes its files, opens the folder and expects a single parentless checkpoint in the
// current language, with fileCount equal to the number of files written: 0 for the empty row, 2
// for index.html plus css/a.css.
TEST_F(Project, OpeningAFolderGivesItOneFirstCheckpointOnce) {
    struct Row {
        const char* name;
        Lang lang;
        QMap<QString, QByteArray> files;
        QString label;
        qint64 fileCount;
    };
    const Row rows[] = {
        {"empty, in English", Lang::en, {}, "Initial state", 0},
        {"with a page, in Chinese", Lang::zh, {{"index.html", "<h1>hi</h1>"}, {"css/a.css", "a{}"}}, "初始状态", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setLang(r.lang);
        // Each row gets its own folder named after the row, so the second row's open cannot reuse
        // the first row's checkpoint.
        const QString dir = makeDir(QString::fromUtf8(r.name));
        for (auto it = r.files.cbegin(); it != r.files.cend(); ++it)
            ASSERT_TRUE(writeFile(dir + "/" + it.key(), it.value()));
        open(dir);
        ASSERT_EQ(app().checkpoints().size(), 1);
        const SnapshotStore::Meta first = app().checkpoints()[0];
        EXPECT_EQ(first.label, r.label);
        EXPECT_EQ(first.fileCount, r.fileCount);
        EXPECT_FALSE(first.parent);
        EXPECT_EQ(app().currentCheckpointId(), first.id);

        // Opening it again keeps what is there and captures nothing.
        open(dir);
        // The same id, not just the same count, shows the first checkpoint was kept rather than
        // replaced by a new one.
        ASSERT_EQ(app().checkpoints().size(), 1);
        EXPECT_EQ(app().checkpoints()[0].id, first.id);
    }
}

// The project is opened through a symlink, so cwd must resolve to the target's canonical path and
// the name to the target's folder, "real site".
TEST_F(Project, OpeningStartsAFreshConversationAndDetectsThePlan) {
    auto p = probe();
    const QString real = makeDir("real site");
    ASSERT_TRUE(writeFile(real + "/index.html", "<p>x</p>"));
    const QString link = home() + "/link to site";
    ASSERT_TRUE(QFile::link(real, link));
    // An old message, an old Claude conversation and collab mode are seeded so the test can see
    // what opening clears and what it keeps.
    p.post(Role::user, MsgKind::text, "old project message", false, std::nullopt, AgentKind::claude);
    p.convo().claude << LLMMessage{LLMRole::user, "old"};
    p.setMode(Mode::collab);

    open(link);
    const QString canonical = QFileInfo(real).canonicalFilePath();
    EXPECT_EQ(app().project(), (ProjectInfo{canonical, QStringLiteral("real site")}));
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_TRUE(p.convo().claude.isEmpty());
    // A single index.html at the root is detected as a static site with that file as its entry.
    ASSERT_TRUE(app().run().plan);
    EXPECT_EQ(app().run().plan->kind, ProjectRunner::PlanKind::staticSite);
    EXPECT_EQ(app().run().plan->entryFile, QStringLiteral("index.html"));

    // Messages from now on go to the new conversation, which carries the mode of the moment.
    p.post(Role::user, MsgKind::text, "新项目", false, std::nullopt, AgentKind::claude);
    p.settle();
    // The stored session has the canonical cwd, the mode set before opening, and only the one
    // message posted after opening.
    const auto session = history->current(p.window()).result();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->projectCwd, canonical);
    EXPECT_EQ(session->projectName, QStringLiteral("real site"));
    EXPECT_EQ(session->mode, Mode::collab);
    ASSERT_EQ(session->messages.size(), 1);
    EXPECT_EQ(session->messages[0].text, QStringLiteral("新项目"));
}

// A rollback cut off by a kill is finished when its folder is opened next, before the
// checkpoints, the head and the run plan are read, whichever way the folder is opened.
TEST_F(Project, OpeningFinishesARollbackThatWasCutOff) {
    auto p = probe();
    const char* ways[] = {"open the folder", "reopen a conversation"};
    // Both ways must run recovery. The folder is named after the way, so each pass starts from a
    // fresh folder.
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        const QString dir = makeDir(QString::fromUtf8(way));
        ASSERT_TRUE(writeFile(dir + "/index.html", "<p>older</p>"));
        // "older" holds only a root index.html. "newer" moves it to public/ and adds notes.txt, so
        // finishing the rollback has to delete both and recreate the root file.
        const auto older = SnapshotStore::snapshot(dir, "older", 1700000000.0);
        ASSERT_TRUE(older);
        ASSERT_TRUE(QFile::remove(dir + "/index.html"));
        ASSERT_TRUE(writeFile(dir + "/public/index.html", "<p>newer</p>"));
        ASSERT_TRUE(writeFile(dir + "/notes.txt", "newer"));
        const auto newer = SnapshotStore::snapshot(dir, "newer", 1700000001.0);
        ASSERT_TRUE(newer);
        // The rollback to "older" had recorded itself, removed one file and begun one copy.
        ASSERT_TRUE(SnapshotStore::recordRestoreForTesting(dir, older->id));
        ASSERT_TRUE(QFile::remove(dir + "/notes.txt"));
        // The listing checked below includes hidden files, so this half-written temporary file has
        // to be cleaned up as well.
        ASSERT_TRUE(writeFile(dir + "/.tvtmp-0a1b2c", "<p>ol"));

        if (QString(way) == "open the folder") {
            open(dir);
        } else {
            // A minimal session carrying only an id and the folder is enough for resume to open
            // the project.
            Session session;
            session.id = HistoryStore::genId();
            session.projectCwd = dir;
            session.projectName = QFileInfo(dir).fileName();
            app().resume(session);
            p.settle();
        }
        // Only index.html may remain. The journal must be gone and the head must be "older". A
        // plan entry of index.html, rather than public/index.html, shows the rollback was finished
        // before the plan was detected.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"index.html"});
        EXPECT_FALSE(QFileInfo::exists(dir + "/public/index.html"));
        EXPECT_FALSE(QFileInfo::exists(SnapshotStore::journalPath(dir)));
        EXPECT_EQ(app().currentCheckpointId(), older->id);
        ASSERT_EQ(app().checkpoints().size(), 2);
        ASSERT_TRUE(app().run().plan);
        EXPECT_EQ(app().run().plan->entryFile, QStringLiteral("index.html"));
    }
}

TEST_F(Project, FolderChooserOpensWhatTheUserPicks) {
    // With no answer, the chooser counts as cancelled: no project is opened, but the prompt is
    // still recorded once.
    desktop.folderAnswer.reset(); // cancelled
    app().pickProject();
    probe().settle();
    EXPECT_EQ(app().project(), ProjectInfo{});
    EXPECT_EQ(desktop.folderPrompts, QStringList({"选择项目"}));

    const QString dir = makeDir("picked");
    desktop.folderAnswer = dir;
    app().pickProject();
    probe().settle();
    // A picked folder opens like any other: canonical path and its first checkpoint.
    EXPECT_EQ(app().project().cwd, QFileInfo(dir).canonicalFilePath());
    EXPECT_EQ(app().checkpoints().size(), 1);
}

TEST_F(Project, ReopeningAConversationRestoresItAndCapturesNothing) {
    auto p = probe();
    const QString dir = makeDir("stored");
    Session session;
    session.id = HistoryStore::genId();
    session.projectCwd = dir;
    session.projectName = "stored";
    session.mode = Mode::collab;
    // Three stored messages numbered 1 to 3, the middle one in the codex lane, so restoring has to
    // keep lanes as they were.
    for (int i = 0; i < 3; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("m%1_1").arg(i);
        m.n = i + 1;
        m.text = QStringLiteral("stored %1").arg(i);
        m.lane = i == 1 ? AgentKind::codex : AgentKind::claude;
        m.pending = false;
        session.messages << m;
    }
    session.messageCount = 3;
    // A running codex task, a pending orchestration cancel and a running run state are set up to
    // check that resume clears each of them.
    auto running = std::make_shared<TaskHandle>();
    p.runner(AgentKind::codex) = running;
    p.setCancelOrchestration(true);
    p.setRun(
        RunState{RunStatus::running, std::nullopt, {"log"}, QStringLiteral("http://localhost:5173"), "Running", 2});

    app().resume(session);
    // These checks run before any settle, so the cancel and the resets happen within resume
    // itself.
    EXPECT_TRUE(running->isCancelled());
    EXPECT_FALSE(p.cancelOrchestration());
    EXPECT_EQ(app().mode(), Mode::collab);
    EXPECT_EQ(app().project(), (ProjectInfo{dir, QStringLiteral("stored")}));
    EXPECT_EQ(app().messages(), session.messages);
    EXPECT_EQ(app().run(), RunState{});
    p.settle();
    // Resuming captures nothing: there are no checkpoints, and not even the .tessarvelon folder is
    // created.
    EXPECT_TRUE(app().checkpoints().isEmpty());
    EXPECT_FALSE(app().currentCheckpointId());
    EXPECT_FALSE(QDir(dir + "/.tessarvelon").exists());

    // The window records into the reopened conversation again.
    p.post(Role::user, MsgKind::text, "继续", false, std::nullopt, AgentKind::claude);
    p.settle();
    const auto current = history->current(p.window()).result();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->id, session.id);
    // Three stored messages plus the one just posted make 4, all in the same session id.
    EXPECT_EQ(current->messages.size(), 4);
}

TEST_F(Project, ReopeningAConversationWhoseFolderIsGoneOpensItWithoutAProject) {
    auto p = probe();
    const QString dir = makeDir("vanished");
    // The folder is deleted before resuming, so the session points at a path that no longer
    // exists.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    Session session;
    session.id = HistoryStore::genId();
    session.projectCwd = dir;
    session.projectName = "vanished";
    session.mode = Mode::solo;
    ChatMessage m;
    m.id = QStringLiteral("m0_1");
    m.n = 1;
    m.text = QStringLiteral("stored");
    session.messages << m;
    session.messageCount = 1;

    // The same session is resumed once per language; each pass has to produce its own notice in
    // that language.
    for (Lang lang : {Lang::zh, Lang::en}) {
        SCOPED_TRACE(toString(lang).toStdString());
        setLang(lang);
        app().resume(session);
        EXPECT_EQ(app().project(), ProjectInfo{});
        const QList<ChatMessage> left = app().claudeMessages();
        // The Claude pane shows the stored message followed by one system error notice that names
        // the missing folder.
        ASSERT_EQ(left.size(), 2);
        EXPECT_EQ(left[0], m);
        EXPECT_EQ(left[1].role, Role::system);
        EXPECT_EQ(left[1].kind, MsgKind::error);
        EXPECT_TRUE(left[1].text.startsWith(lang == Lang::en ? "This conversation's project folder no longer exists: "
                                                             : "这段对话的项目文件夹已不存在："));
        EXPECT_TRUE(left[1].text.contains(dir));
        p.settle();
        EXPECT_FALSE(QFileInfo::exists(dir)) << "the folder must never be made again";
        EXPECT_TRUE(app().checkpoints().isEmpty());
        EXPECT_FALSE(app().run().plan);
        // The notice is the window's, not part of the stored conversation.
        const auto current = history->current(p.window()).result();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->messages, session.messages);
    }
}

// The run page's problems belong to the folder they were seen in: Auto-fix must never send
// them to another project's agent.
TEST_F(Project, OpeningAnotherFolderForgetsTheRunIssues) {
    struct Row {
        const char* name;
        std::function<void(AppController&, const QString&)> open;
    };
    // The two rows clear the issues in two ways: setProject on a new folder, and resume of a
    // session whose cwd is a new folder.
    const Row rows[] = {
        {"another folder", [](AppController& c, const QString& dir) { c.setProject(QUrl::fromLocalFile(dir)); }},
        {"a stored conversation",
         [](AppController& c, const QString& dir) {
             Session session;
             session.id = HistoryStore::genId();
             session.projectCwd = dir;
             session.projectName = QFileInfo(dir).fileName();
             c.resume(session);
         }},
    };
    // A first project is open before the loop, so each row switches away from a project that has
    // issues.
    open(makeDir("first"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app().addRunIssue(RunIssue::Kind::js, "Uncaught TypeError: x is undefined");
        QSignalSpy changed(&app(), &AppController::runIssuesChanged);
        r.open(app(), makeDir(QString::fromUtf8(r.name)));
        // Checked before any settle, so the issues are cleared synchronously, with exactly one
        // runIssuesChanged per switch.
        EXPECT_TRUE(app().runIssues().isEmpty());
        EXPECT_EQ(changed.count(), 1);
        probe().settle();
    }
}

// Closing the window while work that a page awaits runs: shutdown returns only once it has
// ended, and the page's wait then ends without the controller.
TEST_F(Project, ShutdownWaitsForARollbackOrAnExport) {
    struct Row {
        const char* name;
        bool rollback;
    };
    const Row rows[] = {{"rollback", true}, {"export", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs a fresh controller, because shutdown leaves the previous one closed.
        controller = makeController();
        // Enough files that restoring or packing them takes a while.
        const QString dir = makeDir(QString::fromUtf8(r.name));
        // 1500 files of 512 bytes, about 750 KB, so the rollback or export is still running when
        // shutdown is called.
        for (int i = 0; i < 1500; ++i)
            ASSERT_TRUE(writeFile(dir + QStringLiteral("/f%1.txt").arg(i), QByteArray(512, 'x')));
        open(dir);
        ASSERT_EQ(app().checkpoints().size(), 1);
        const QString first = app().checkpoints()[0].id;
        // For the rollback row every file is deleted, so the restore has to write all 1500 back.
        for (int i = 0; r.rollback && i < 1500; ++i)
            QFile::remove(dir + QStringLiteral("/f%1.txt").arg(i));
        // The export row's save dialog answers with this path.
        desktop.saveAnswer = home() + QStringLiteral("/out.zip");

        // The task is started but not awaited; the busy flag has to be set as soon as it starts.
        QCoro::Task<> work = r.rollback ? app().rollback(first) : app().exportProject();
        EXPECT_TRUE(r.rollback ? app().rollingBack() : app().exporting());
        // Shutdown returns only after the work has ended: both flags are off, the outcome message
        // is posted and no task is left live.
        QCoro::waitFor(app().shutdown());
        EXPECT_FALSE(app().rollingBack());
        EXPECT_FALSE(app().exporting());
        EXPECT_EQ(app().claudeMessages().size(), 1); // it said how it went before the window closed
        EXPECT_EQ(probe().tasks().live(), 0);

        // Work asked of a closed window does not start.
        QCoro::waitFor(app().rollback(first));
        EXPECT_EQ(app().claudeMessages().size(), 1);

        // The controller is destroyed before the page's task is awaited; that await must still
        // end. For the rollback row, f7.txt stands for the restored files.
        controller.reset();
        QCoro::waitFor(std::move(work));
        if (r.rollback) {
            EXPECT_EQ(readFile(dir + "/f7.txt").size(), 512);
        }
    }
}

TEST_F(Project, CapturesKeepTheNewestFortyAndTheHeadFollows) {
    const QString dir = makeDir("many");
    open(dir);
    // Opening made one checkpoint and 45 captures follow, 46 in all. Only the newest 40 are kept,
    // "step 44" down to "step 5". The initial checkpoint and steps 0 to 4 are dropped, on disk as
    // well as in the list.
    for (int i = 0; i < 45; ++i) {
        ASSERT_TRUE(writeFile(dir + "/step.txt", QByteArray::number(i)));
        QCoro::waitFor(app().captureCheckpoint(QStringLiteral("step %1").arg(i), dir));
        QThread::msleep(2); // checkpoint ids count milliseconds
    }
    ASSERT_EQ(app().checkpoints().size(), 40);
    EXPECT_EQ(app().checkpoints().first().label, QStringLiteral("step 44"));
    EXPECT_EQ(app().checkpoints().last().label, QStringLiteral("step 5"));
    // The head follows the newest capture.
    EXPECT_EQ(app().currentCheckpointId(), app().checkpoints().first().id);
    EXPECT_EQ(SnapshotStore::list(dir).size(), 40);
    EXPECT_TRUE(app().messages().isEmpty()); // captures post nothing
}

TEST_F(Project, CaptureReDetectsThePlanOnlyWhenNothingRuns) {
    auto p = probe();
    const QString dir = makeDir("plan");
    open(dir);
    // The folder starts empty, so there is no plan until index.html is written below.
    ASSERT_FALSE(app().run().plan);
    ASSERT_TRUE(writeFile(dir + "/index.html", "<p/>"));

    RunState running;
    running.status = RunStatus::running;
    // While the run state is running, a capture must leave the plan undetected even though an
    // entry file now exists. The checkpoint itself is still taken.
    p.setRun(running);
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("a", dir));
    EXPECT_FALSE(app().run().plan);
    EXPECT_EQ(app().checkpoints().size(), 2);

    RunState failed;
    failed.status = RunStatus::failed;
    // A failed run counts as nothing running, so this capture detects the plan.
    p.setRun(failed);
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("b", dir));
    EXPECT_TRUE(app().run().plan);
}

TEST_F(Project, RollbackRestoresTheFilesAndSaysSoInBothLanguages) {
    struct Row {
        Lang lang;
        const char* success;
        const char* activity;
        const char* before;
    };
    // Each row gives the success text, the activity label shown during the rollback, and the label
    // of the checkpoint saved before rolling back.
    const Row rows[] = {
        {Lang::en, "⏪ Rolled back to “\u2068Add navbar\u2069”. Later changes were undone.", "Rolling back",
         "State before rollback"},
        {Lang::zh, "⏪ 已回滚到「\u2068Add navbar\u2069」。之后的改动已撤销。", "回滚中", "回滚前的状态"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.activity);
        // A fresh controller per row keeps the first row's messages and checkpoints out of the
        // second row's counts.
        controller = makeController();
        setLang(r.lang);
        const QString dir = makeDir(QString::fromUtf8(r.activity));
        ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
        open(dir);
        ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
        ASSERT_TRUE(writeFile(dir + "/nav.js", "nav"));
        QThread::msleep(2);
        // Checkpoints are listed newest first: [0] is "Add navbar" (v2 plus nav.js) and [1] is the
        // initial v1.
        QCoro::waitFor(app().captureCheckpoint("Add navbar", dir));
        const QString navbar = app().checkpoints()[0].id;
        const QString initial = app().checkpoints()[1].id;
        // Uncaptured changes: the rollback has to undo v3 and delete late.txt.
        ASSERT_TRUE(writeFile(dir + "/index.html", "v3"));
        ASSERT_TRUE(writeFile(dir + "/late.txt", "late"));

        QStringList activities;
        // Records the activity text at each change, so the expected sequence is the label while
        // rolling back, then empty.
        QObject::connect(&app(), &AppController::activityChanged, &app(),
                         [&](AgentKind pane) { activities << app().activity()[pane]; });
        QCoro::waitFor(app().rollback(navbar));
        EXPECT_EQ(readFile(dir + "/index.html"), "v2");
        EXPECT_EQ(readFile(dir + "/nav.js"), "nav");
        EXPECT_FALSE(QFile::exists(dir + "/late.txt"));
        EXPECT_EQ(activities, QStringList({QString::fromUtf8(r.activity), QString()}));
        EXPECT_FALSE(app().rollingBack());
        EXPECT_FALSE(app().busy().codex);
        EXPECT_EQ(app().currentCheckpointId(), navbar);
        // One success message, of text kind, in the Claude pane.
        ASSERT_EQ(app().claudeMessages().size(), 1);
        EXPECT_EQ(app().claudeMessages()[0].text, QString::fromUtf8(r.success));
        EXPECT_EQ(app().claudeMessages()[0].kind, MsgKind::text);

        // Rolling back further to the initial checkpoint removes nav.js, which did not exist
        // there.
        QCoro::waitFor(app().rollback(initial));
        EXPECT_EQ(readFile(dir + "/index.html"), "v1");
        EXPECT_FALSE(QFile::exists(dir + "/nav.js"));
        // Newer checkpoints stay, and the uncaptured v3 was kept before the first rollback.
        ASSERT_EQ(app().checkpoints().size(), 3);
        EXPECT_EQ(app().checkpoints()[0].label, QString::fromUtf8(r.before));
    }
}

// A stored file changed outside the application (to the same length), with no sound copy of the
// same bytes anywhere, refuses the whole rollback before anything is written, and the pane names
// the file and the checkpoint.
TEST_F(Project, ARollbackOfAChangedCheckpointWritesNothing) {
    const std::pair<Lang, QString> rows[] = {
        {Lang::zh,
         QStringLiteral("回滚失败：检查点「\u2068初始状态\u2069」里的 \u2068package.json\u2069 被改动过，"
                        "项目和其他检查点里也没有相同内容的完好副本，所以没有写入任何文件。其他检查点不受影响。")},
        {Lang::en,
         QStringLiteral("Rollback failed: \u2068package.json\u2069 in checkpoint “\u2068Initial state\u2069” was "
                        "changed outside Tessarvelon, and neither the project nor another checkpoint holds the "
                        "same content intact, so nothing was written. Other checkpoints are not affected.")},
    };
    int n = 0;
    for (const auto& [lang, text] : rows) {
        SCOPED_TRACE(text.toStdString());
        setLang(lang);
        const QString dir = makeDir(QStringLiteral("changed%1").arg(n++));
        ASSERT_TRUE(writeFile(dir + "/package.json", R"({"scripts":{"dev":"vite"}})"));
        ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
        open(dir);
        ASSERT_EQ(app().checkpoints().size(), 1);
        const QString initial = app().checkpoints()[0].id;
        // The stored copy is overwritten in place; "vite" and "evil" have the same length, so a
        // size check alone would miss the change.
        ASSERT_TRUE(writeFile(dir + "/.tessarvelon/snapshots/" + initial + "/files/package.json",
                              R"({"scripts":{"dev":"evil"}})"));
        ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
        ASSERT_TRUE(writeFile(dir + "/new.txt", "new"));
        // The project's own package.json is changed as well, so the project holds no intact copy
        // of the stored bytes either.
        ASSERT_TRUE(writeFile(dir + "/package.json", R"({"scripts":{"dev":"next"}})"));
        const qsizetype before = app().claudeMessages().size();
        QCoro::waitFor(app().rollback(initial));
        ASSERT_EQ(app().claudeMessages().size(), before + 1);
        EXPECT_EQ(app().claudeMessages().last().text, text);
        EXPECT_EQ(app().claudeMessages().last().kind, MsgKind::error);
        // Nothing was written: the edited index.html, the new file and the changed package.json
        // all stay.
        EXPECT_EQ(readFile(dir + "/index.html"), "v2");
        EXPECT_EQ(readFile(dir + "/new.txt"), "new");
        EXPECT_EQ(readFile(dir + "/package.json"), R"({"scripts":{"dev":"next"}})");
    }
}

// A folder copied while a rollback in it was cut off, and the copy opened first: the copy is told
// so and left as it is; the original is finished when it is opened.
TEST_F(Project, ACopyOfAnUnfinishedRollbackIsToldSo) {
    setLang(Lang::en);
    // The canonical path is used because the warning quotes the original folder's path.
    const QString dir = QFileInfo(makeDir("original")).canonicalFilePath();
    ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
    open(dir);
    const QString initial = app().checkpoints()[0].id;
    ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("b", dir));
    // A restore to the initial checkpoint is recorded in the journal but not carried out, and cp
    // -a copies that journal into the copy.
    ASSERT_TRUE(SnapshotStore::recordRestoreForTesting(dir, initial));
    const QString copy = home() + "/copy";
    ASSERT_EQ(QProcess::execute("cp", {"-a", dir, copy}), 0);

    open(copy);
    EXPECT_TRUE(texts().contains(
        QStringLiteral(
            "⚠️ This folder is a copy of a folder whose rollback did not finish, so the rollback was not "
            "continued here. It belongs to the original folder: ") +
        dir +
        QStringLiteral(
            ". Open the project there to finish it; the files in this copy may be only partly rolled back.")))
        << texts().join('\n').toStdString();
    // The copy is warned and left at v2; its rollback is not continued.
    EXPECT_EQ(readFile(copy + "/index.html"), "v2");

    open(dir);
    // Opening the original finishes its rollback: v1 and the head on the initial checkpoint.
    EXPECT_EQ(readFile(dir + "/index.html"), "v1");
    EXPECT_EQ(app().currentCheckpointId(), initial);
}

// A backup put back where the project was while the original is moved aside: both folders keep
// their checkpoints, and the one standing in says so once.
TEST_F(Project, ABackupPutBackKeepsItsCheckpointsAndIsToldOnce) {
    setLang(Lang::en);
    const QString dir = QFileInfo(makeDir("site")).canonicalFilePath();
    ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
    open(dir);
    ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("AI edit", dir));
    ASSERT_EQ(app().checkpoints().size(), 2);
    const QString backup = home() + "/backup", broken = dir + "-broken";
    // The original is backed up, moved aside to -broken, and the backup is copied back into its
    // place.
    ASSERT_EQ(QProcess::execute("cp", {"-a", dir, backup}), 0);
    ASSERT_TRUE(QDir().rename(dir, broken));
    ASSERT_EQ(QProcess::execute("cp", {"-a", backup, dir}), 0);

    const QString told = QStringLiteral(
        "ℹ️ This folder looks like a backup or copy put in the place of the original, which may still exist elsewhere. "
        "Its earlier checkpoints are still listed; a rollback first keeps the current files as a checkpoint, so no "
        "change is lost.");
    // The moved original keeps its two checkpoints and gets no notice.
    open(broken);
    EXPECT_EQ(app().checkpoints().size(), 2);
    EXPECT_FALSE(texts().contains(told));
    open(dir);
    EXPECT_EQ(app().checkpoints().size(), 2);
    // The backup standing in at the original path keeps its checkpoints and gets the notice
    // exactly once.
    EXPECT_EQ(texts().count(told), 1) << texts().join('\n').toStdString();
    open(dir);
    // Opening clears the previous messages, so the notice's absence here shows it was not given a
    // second time.
    EXPECT_FALSE(texts().contains(told)) << "told once";
    EXPECT_EQ(app().checkpoints().size(), 2);
}

TEST_F(Project, RollbackFailuresAreReportedAsFailures) {
    setLang(Lang::en);
    const QString dir = makeDir("fail");
    ASSERT_TRUE(writeFile(dir + "/assets/logo.txt", "logo"));
    ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
    open(dir);
    const QString initial = app().checkpoints()[0].id;

    // A checkpoint that no longer exists.
    QCoro::waitFor(app().rollback("000000000000001"));
    ASSERT_EQ(app().claudeMessages().size(), 1);
    EXPECT_EQ(app().claudeMessages()[0].text, QStringLiteral("Rollback failed, please try again."));
    EXPECT_EQ(app().claudeMessages()[0].kind, MsgKind::error);

    // A folder replaced by a link out of the project: its file cannot be brought back, and the
    // pane must not claim that it was.
    const QString outside = makeDir("outside");
    ASSERT_TRUE(QDir(dir + "/assets").removeRecursively());
    // assets becomes a symlink to a folder outside the project, so assets/logo.txt cannot be
    // restored through it.
    ASSERT_TRUE(QFile::link(outside, dir + "/assets"));
    ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
    QCoro::waitFor(app().rollback(initial));
    // The other file is still restored, nothing is written outside the project, and the notice
    // counts and names the one file that failed.
    EXPECT_EQ(readFile(dir + "/index.html"), "v1");
    EXPECT_FALSE(QFile::exists(outside + "/logo.txt"));
    ASSERT_EQ(app().claudeMessages().size(), 2);
    EXPECT_EQ(app().claudeMessages()[1].text,
              QStringLiteral(
                  "⚠️ Rollback to “\u2068Initial state\u2069” incomplete: 1 file(s) could not be restored: "
                  "\u2068assets/logo.txt\u2069. The current checkpoint was not changed. Please try again."));
    EXPECT_EQ(app().claudeMessages()[1].kind, MsgKind::error);
}

// The project's disk full during a rollback (a small tmpfs of its own, which needs root): the pane
// says the disk is full, the files and the current checkpoint stay as they were, and the same
// rollback goes through once room is freed.
TEST_F(Project, ARollbackOnAFullDiskSaysSoAndWorksOnceThereIsRoom) {
    // Mounting needs root, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    setLang(Lang::en);
    const QString mount = makeDir("small");
    // A 12 MiB tmpfs gives the project a disk small enough to fill.
    if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, "size=12m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Detaches the mount on every exit, including a failed assertion.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(mount)};
    const QString dir = mount + "/site";
    // big.bin is 1.5 MB, so restoring the initial version means writing that many bytes.
    ASSERT_TRUE(writeFile(dir + "/big.bin", QByteArray(1'500'000, 'a')));
    ASSERT_TRUE(writeFile(dir + "/index.html", "v1"));
    open(dir);
    ASSERT_EQ(app().checkpoints().size(), 1);
    const QString initial = app().checkpoints()[0].id;
    ASSERT_TRUE(writeFile(dir + "/big.bin", QByteArray(1'500'000, 'x')));
    ASSERT_TRUE(writeFile(dir + "/index.html", "v2"));
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("AI edit", dir));
    ASSERT_EQ(app().checkpoints().size(), 2);
    const QString edit = app().checkpoints()[0].id;

    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mount).constData(), &vfs), 0);
    // Free bytes are f_bavail blocks times f_frsize. The filler leaves about 1,000,000 bytes, less
    // than the 1,500,000 that restoring big.bin needs.
    const qint64 free = static_cast<qint64>(vfs.f_bavail) * vfs.f_frsize;
    ASSERT_TRUE(writeFile(mount + "/filler", QByteArray(free - 1'000'000, 'f')));
    const qsizetype before = app().claudeMessages().size();
    QCoro::waitFor(app().rollback(initial));
    ASSERT_EQ(app().claudeMessages().size(), before + 1);
    EXPECT_EQ(app().claudeMessages().last().text,
              QStringLiteral("Rollback failed: the project's disk is full, so the project's files were not changed. "
                             "Free some space and try again."));
    EXPECT_EQ(app().claudeMessages().last().kind, MsgKind::error);
    // Nothing changed: both files keep the edited content and the head stays on the "AI edit"
    // checkpoint.
    EXPECT_EQ(readFile(dir + "/index.html"), "v2");
    EXPECT_EQ(readFile(dir + "/big.bin"), QByteArray(1'500'000, 'x'));
    EXPECT_EQ(app().currentCheckpointId(), edit);

    // Once the filler is removed, the same rollback to the same checkpoint succeeds.
    ASSERT_TRUE(QFile::remove(mount + "/filler"));
    QCoro::waitFor(app().rollback(initial));
    EXPECT_EQ(app().claudeMessages().last().text,
              QStringLiteral("⏪ Rolled back to “\u2068Initial state\u2069”. Later changes were undone."));
    EXPECT_EQ(readFile(dir + "/index.html"), "v1");
    EXPECT_EQ(readFile(dir + "/big.bin"), QByteArray(1'500'000, 'a'));
    EXPECT_EQ(app().currentCheckpointId(), initial);
}

TEST_F(Project, SecondRollbackWhileOneRunsIsIgnored) {
    const QString dir = makeDir("twice");
    ASSERT_TRUE(writeFile(dir + "/a.txt", "1"));
    open(dir);
    const QString first = app().checkpoints()[0].id;
    ASSERT_TRUE(writeFile(dir + "/a.txt", "2"));
    QThread::msleep(2);
    QCoro::waitFor(app().captureCheckpoint("second", dir));
    const QString second = app().checkpoints()[0].id;

    // The first rollback is not awaited, so the second is asked for while the first is still
    // running.
    auto one = app().rollback(first);
    EXPECT_TRUE(app().rollingBack());
    auto two = app().rollback(second);
    QCoro::waitFor(std::move(one));
    QCoro::waitFor(std::move(two));
    // Only the first took effect: a.txt is "1", one message was posted and the head is on the
    // first checkpoint.
    EXPECT_EQ(readFile(dir + "/a.txt"), "1");
    EXPECT_EQ(app().claudeMessages().size(), 1);
    EXPECT_EQ(app().currentCheckpointId(), first);
}

TEST_F(Project, WithoutAProjectRollbackAndChangesDoNothing) {
    // With no project open, rollback and changes return without posting, listing or setting the
    // busy flag.
    QCoro::waitFor(app().rollback("000000000000001"));
    EXPECT_TRUE(QCoro::waitFor(app().changes("000000000000001")).isEmpty());
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_FALSE(app().rollingBack());

    const QString dir = makeDir("changes");
    ASSERT_TRUE(writeFile(dir + "/a.txt", "1"));
    open(dir);
    // The only checkpoint lists a.txt as a single added change.
    const auto list = QCoro::waitFor(app().changes(app().checkpoints()[0].id));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].path, QStringLiteral("a.txt"));
    EXPECT_EQ(list[0].kind, SnapshotStore::ChangeKind::added);
}
