#include "HistoryStore.h"
#include "LLMEngine.h"
#include "MemoryStore.h"
#include "ProjectRunner.h"
#include "SnapshotStore.h"
#include "TemplateLibrary.h"
#include "TurnFixture.h"

#include <QObject>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {

const QString kGoalReady =
    QStringLiteral("Your goal is ready. Pick and connect a model in the left pane's header, then hit send to start.");

class Guided : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        // A window without a project: the guided start opens one.
        controller = makeController();
        probe().setEngine(LLMEngine([](int) { return std::chrono::milliseconds(1); }));
        folder = QFileInfo(makeDir(QStringLiteral("new-site"))).canonicalFilePath();
        desktop.folderAnswer = folder;
    }

    static const AppTemplate& todo() {
        for (const AppTemplate& t : TemplateLibrary::all())
            if (t.id == QLatin1String("todo"))
                return t;
        return TemplateLibrary::all().first();
    }
    // The collab run answers every role; the left pane plans and reviews, the right pane builds.
    void collabAnswers() {
        apiPane(AgentKind::claude, Backend::claude);
        apiPane(AgentKind::codex, Backend::claude);
        probe().setSessionAuth(AgentKind::claude, AuthStatus{true, std::nullopt});
        probe().setSessionAuth(AgentKind::codex, AuthStatus{true, std::nullopt});
        answerRole(Prompts::planner(Lang::en), QStringLiteral("1. Build the list."));
        answerRole(Prompts::reviewer(Lang::en), QStringLiteral("✅ pass"));
        server.addRule(Match::any(), Reply::answering(QStringLiteral("<<<FILE: app.js>>>\nlist();\n<<<END FILE>>>")));
    }
    QStringList labels() const {
        QStringList out;
        for (const SnapshotStore::Meta& m : SnapshotStore::list(folder))
            out.prepend(m.label);
        return out;
    }
    std::optional<Mode> recordedMode() {
        const auto session = history->current(probe().window()).result();
        return session ? std::optional<Mode>(session->mode) : std::nullopt;
    }

    QString folder;
};

} // namespace

TEST_F(Guided, TemplateIntoAnEmptyFolderWritesScaffoldsDetectsThenBuilds) {
    collabAnswers();
    const AppTemplate& t = todo();
    // What is already there when the build's first request arrives.
    struct AtFirstRequest {
        bool seen = false;
        bool starterWritten = false;
        QStringList labels;
        std::optional<ProjectRunner::Plan> plan;
    } at;
    QObject watcher;
    QObject::connect(&server, &LoopbackServer::requestReceived, &watcher, [&](int index) {
        if (index != 0)
            return;
        at.seen = true;
        at.starterWritten = QFileInfo::exists(folder + QStringLiteral("/index.html"));
        at.labels = labels();
        at.plan = app().run().plan;
    });

    EXPECT_TRUE(app().startGuided(t.goalEn, t.files(Lang::en)));
    EXPECT_EQ(desktop.folderPrompts, QStringList{QStringLiteral("选择项目")});
    EXPECT_EQ(app().project().cwd, folder);
    ASSERT_TRUE(drain(30000));

    ASSERT_TRUE(at.seen);
    EXPECT_TRUE(at.starterWritten);
    EXPECT_EQ(at.labels, (QStringList{QStringLiteral("Initial state"), QStringLiteral("Template scaffold")}));
    ASSERT_TRUE(at.plan);
    EXPECT_EQ(at.plan->kind, ProjectRunner::Plan::Kind::staticSite);
    EXPECT_EQ(at.plan->entryFile, QStringLiteral("index.html"));

    // The goal went to the left pane as the collab request, the starter note before it.
    const QList<ChatMessage> left = pane(AgentKind::claude);
    ASSERT_GE(left.size(), 2);
    EXPECT_EQ(left[0].text, QStringLiteral("📄 Created template files: index.html"));
    EXPECT_EQ(left[0].role, Role::system);
    EXPECT_EQ(left[1].role, Role::user);
    EXPECT_EQ(left[1].text, t.goalEn);
    EXPECT_TRUE(server.request(0).systemText().contains(Prompts::planner(Lang::en)));
    EXPECT_TRUE(server.request(0).lastUserText().contains(t.goalEn));
    EXPECT_EQ(app().mode(), Mode::collab);
    EXPECT_EQ(recordedMode(), Mode::collab);
    EXPECT_EQ(read(QStringLiteral("../new-site/app.js")), QStringLiteral("list();"));
    // The starter page is the template's.
    EXPECT_EQ(QString::fromUtf8(readFile(folder + QStringLiteral("/index.html"))), t.files(Lang::en).first().content);
    EXPECT_TRUE(SnapshotStore::diff(folder, SnapshotStore::list(folder).last().id, std::nullopt).isEmpty());
}

TEST_F(Guided, FilesOfTheUserReplacedByTheStarterPageStayRecoverable) {
    struct Row {
        const char* name;
        bool openFirst; // the folder is open already, and the file was edited since its checkpoint
        QString heldBy; // the checkpoint that keeps the user's page
    };
    const Row rows[] = {
        {"folder opened by the guided start", false, QStringLiteral("Initial state")},
        {"folder open with an unsaved edit", true, QStringLiteral("Before template scaffold")},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController();
        folder = QFileInfo(makeDir(QStringLiteral("own-") + QString::number(r.openFirst))).canonicalFilePath();
        const QString page = folder + QStringLiteral("/index.html");
        if (r.openFirst) {
            app().setProject(QUrl::fromLocalFile(folder));
            ASSERT_TRUE(drain());
        }
        ASSERT_TRUE(writeFile(page, "<h1>my own page</h1>"));
        desktop.folderAnswer = folder;

        EXPECT_TRUE(app().startGuided(todo().goalEn, todo().files(Lang::en)));
        ASSERT_TRUE(drain());
        EXPECT_EQ(QString::fromUtf8(readFile(page)), todo().files(Lang::en).first().content);

        const QList<SnapshotStore::Meta> list = SnapshotStore::list(folder); // newest first
        ASSERT_GE(list.size(), 2);
        EXPECT_EQ(list[0].label, QStringLiteral("Template scaffold"));
        EXPECT_EQ(list[1].label, r.heldBy);
        const auto changed = SnapshotStore::diff(folder, list[1].id, list[0].id);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed[0].path, QStringLiteral("index.html"));
        EXPECT_EQ(changed[0].before, QStringLiteral("<h1>my own page</h1>"));
        // And a rollback brings it back.
        ASSERT_TRUE(SnapshotStore::restore(folder, list[1].id).restored);
        EXPECT_EQ(readFile(page), "<h1>my own page</h1>");
    }
}

// The left pane plans and reviews, the right pane builds: until both are connected the goal
// waits, and the note names the panes still to connect.
TEST_F(Guided, UntilBothPanesAreConnectedTheGoalWaitsInTheComposer) {
    struct Row {
        const char* name;
        bool left;
        bool right;
        Lang lang;
        QString said;
    };
    const Row rows[] = {
        {"neither", false, false, Lang::en,
         QStringLiteral(
             "Your goal is ready. Pick and connect a model in the headers of both panes, left and right, then hit "
             "send to start.")},
        {"neither in Chinese", false, false, Lang::zh,
         QStringLiteral("已把目标准备好。请在左右两栏的右上角各选择并连接一个模型，然后点发送即可开始制作。")},
        {"the left one", false, true, Lang::en, kGoalReady},
        {"the left one in Chinese", false, true, Lang::zh,
         QStringLiteral("已把目标准备好。请在左栏右上角选择并连接一个模型，然后点发送即可开始制作。")},
        {"the right one", true, false, Lang::en,
         QStringLiteral(
             "Your goal is ready. Pick and connect a model in the right pane's header, then hit send to start.")},
        {"the right one in Chinese", true, false, Lang::zh,
         QStringLiteral("已把目标准备好。请在右栏右上角选择并连接一个模型，然后点发送即可开始制作。")},
    };
    const AppTemplate& t = todo();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        controller = makeController();
        folder = QFileInfo(makeDir(QStringLiteral("site-") + QString::fromLatin1(r.name).replace(' ', '-')))
                     .canonicalFilePath();
        desktop.folderAnswer = folder;
        settings->edit([&](AppSettings& s) { s.language = r.lang; });
        probe().setSessionAuth(AgentKind::claude, AuthStatus{r.left, std::nullopt});
        probe().setSessionAuth(AgentKind::codex, AuthStatus{r.right, std::nullopt});
        const QString goal = r.lang == Lang::en ? t.goalEn : t.goalZh;
        EXPECT_TRUE(app().startGuided(QStringLiteral("  ") + goal + QStringLiteral("\n"), t.files(r.lang)));
        ASSERT_TRUE(drain());
        EXPECT_EQ(app().composerSeed(), goal);
        // The starter note, then the one about connecting.
        ASSERT_EQ(pane(AgentKind::claude).size(), 2);
        EXPECT_EQ(pane(AgentKind::claude).last().text, r.said);
        EXPECT_EQ(pane(AgentKind::claude).last().role, Role::system);
        EXPECT_EQ(app().mode(), Mode::collab);
        EXPECT_EQ(server.requestCount(), 0);
    }
}

TEST_F(Guided, TypedGoalsBlankGoalsAndACancelledChooser) {
    // A cancelled chooser: nothing at all.
    desktop.folderAnswer.reset();
    EXPECT_FALSE(app().startGuided(QStringLiteral("make a game"), todo().files(Lang::en)));
    EXPECT_FALSE(app().project().cwd);
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_EQ(app().mode(), Mode::solo);

    // A blank goal in an open project: true, and nothing changes.
    app().setProject(QUrl::fromLocalFile(folder));
    ASSERT_TRUE(drain());
    EXPECT_TRUE(app().startGuided(QStringLiteral(" \n "), {}));
    ASSERT_TRUE(drain());
    EXPECT_EQ(app().mode(), Mode::solo);
    EXPECT_TRUE(app().messages().isEmpty());

    // A typed goal writes nothing and takes no checkpoint, and is never kept as a memory note.
    collabAnswers();
    const QString goal = QStringLiteral("Keep in mind I'm a beginner: make me a to-do app");
    EXPECT_TRUE(app().startGuided(goal, {}));
    EXPECT_EQ(app().mode(), Mode::collab);
    ASSERT_TRUE(drain(30000));
    EXPECT_EQ(labels().first(), QStringLiteral("Initial state"));
    EXPECT_FALSE(labels().contains(QStringLiteral("Template scaffold")));
    const QList<ChatMessage> left = pane(AgentKind::claude);
    ASSERT_FALSE(left.isEmpty());
    EXPECT_EQ(left[0].role, Role::user);
    EXPECT_EQ(left[0].text, goal);
    for (const ChatMessage& m : app().messages())
        EXPECT_FALSE(m.text.startsWith(QStringLiteral("🧠"))) << m.text.toStdString();
    ASSERT_GE(server.requestCount(), 1);
    EXPECT_TRUE(server.request(0).lastUserText().contains(goal));
    EXPECT_TRUE(MemoryStore::getProject(folder).isEmpty());
    EXPECT_TRUE(MemoryStore::getGlobal().isEmpty());
}

TEST_F(Guided, AlreadyInCollabModeTheModeIsStillRecorded) {
    app().setProject(QUrl::fromLocalFile(folder));
    ASSERT_TRUE(drain());
    probe().setMode(Mode::collab); // the history still says solo
    EXPECT_EQ(recordedMode(), Mode::solo);
    EXPECT_TRUE(app().startGuided(QStringLiteral("make a game"), {}));
    ASSERT_TRUE(drain());
    EXPECT_EQ(recordedMode(), Mode::collab);
    EXPECT_EQ(app().composerSeed(), QStringLiteral("make a game"));
}
