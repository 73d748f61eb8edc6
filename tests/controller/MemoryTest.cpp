// Memory extraction after a request and the tidy of a learned note.

#include "MemoryStore.h"
#include "TurnFixture.h"

#include <QSignalSpy>

#include <algorithm>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;

namespace {

class Memory : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        apiPane(AgentKind::claude, Backend::claude);
        apiPane(AgentKind::codex, Backend::codex);
    }
    void extract(const QString& transcript, Lane lane = Lane::master) {
        QCoro::waitFor(probe().autoExtractMemory(transcript, lane));
    }
};

} // namespace

TEST_F(Memory, ExtractionAsksWithExistingNotesAndStoresCleanItems) {
    MemoryStore::setProject(project, QStringLiteral("- curated fact\n"));
    MemoryStore::setProjectLearned(project, QStringLiteral("- learned fact\n\n"));
    server.addRule(Match::any(), Reply::answering(QStringLiteral("- Uses Vite\n2. ok\n• Tabs are two spaces\n无")));
    const QString longTranscript = QString(QStringLiteral("界")).repeated(6100);

    extract(longTranscript, Lane::slave);

    ASSERT_EQ(server.requestCount(), 1);
    const RecordedRequest& q = server.request(0);
    EXPECT_EQ(q.systemText(), Prompts::memoryExtract(Lang::en));
    EXPECT_EQ(q.lastUserText(), Prompts::memoryExtractPrompt(QStringLiteral("- curated fact\n\n- learned fact"),
                                                             longTranscript.left(6000), Lang::en));
    // The right lane's backend picks the model, whatever the pane chose.
    EXPECT_EQ(q.json().value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o-mini"));
    EXPECT_EQ(q.json().value(QStringLiteral("max_tokens")).toInt(), 16000);
    EXPECT_EQ(MemoryStore::getProjectLearned(project), QStringLiteral("- learned fact\n- Uses Vite\n- Tabs are two spaces\n"));
    EXPECT_EQ(meter->ledger().total().calls, 1);
}

TEST_F(Memory, NoExtractionWhenOffOverBudgetOrFailing) {
    struct Row {
        const char* name;
        bool autoMemory;
        double budget;
        int status;
        int requests;
    };
    const Row rows[] = {
        {"automatic memory off", false, 0, 200, 0},
        {"budget used up", true, 0.000001, 200, 0},
        {"the model fails", true, 0, 401, 1},
    };
    app().recordUsage(Backend::claude, QStringLiteral("claude-opus-4-8"), 1000, 1000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server.clearScript();
        if (r.status == 200)
            server.addRule(Match::any(), Reply::answering(QStringLiteral("- Something durable")));
        else
            server.addRule(Match::any(), Reply::status(r.status, "{}"));
        editSettings([&](AppSettings& s) {
            s.autoMemory = r.autoMemory;
            s.monthlyBudgetUSD = r.budget;
        });
        const int before = server.requestCount();
        extract(QStringLiteral("用户：hi\n助手：hello"));
        EXPECT_EQ(server.requestCount() - before, r.requests);
        EXPECT_TRUE(MemoryStore::getProjectLearned(project).isEmpty());
    }
}

TEST_F(Memory, TidyReplacesTheNoteAndKeepsWhatWasAppendedMeanwhile) {
    MemoryStore::setProjectLearned(project, QStringLiteral("- blue\n- blue titles\n"));
    // The tidy answer takes a while; an extraction appends in the meantime.
    server.addRule(Match::systemContains(Prompts::tidier(Lang::en)),
                   Reply::streamHead().delay(300).write(sse::anthropic({QStringLiteral("\n- Blue titles\n")}, 5, 5)));
    server.addRule(Match::systemContains(Prompts::memoryExtract(Lang::en)),
                   Reply::answering(QStringLiteral("- Deploys to a static host")));

    auto tidy = app().consolidate(MemoryScope::project);
    ASSERT_TRUE(server.waitForRequests(1));
    extract(QStringLiteral("用户：deploy\n助手：done"));
    const QString result = QCoro::waitFor(tidy);

    EXPECT_EQ(result, QStringLiteral("- Blue titles\n- Deploys to a static host\n"));
    EXPECT_EQ(MemoryStore::getProjectLearned(project), result);
    const RecordedRequest& q = server.request(0);
    EXPECT_EQ(q.lastUserText(), QStringLiteral("Tidy these memory notes:\n\n- blue\n- blue titles\n"));
    EXPECT_EQ(q.json().value(QStringLiteral("model")).toString(), QStringLiteral("claude-haiku-4-5"));
}

TEST_F(Memory, TidyWithoutNoteOrAnswerChangesNothing) {
    struct Row {
        const char* name;
        MemoryScope scope;
        bool project;
        QString note;
        int status;
        int requests;
    };
    const Row rows[] = {
        {"empty note", MemoryScope::global, true, QStringLiteral("  \n"), 200, 0},
        {"no project open", MemoryScope::project, false, QString(), 200, 0},
        {"failing model", MemoryScope::global, true, QStringLiteral("- keep me\n"), 401, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        server.clearScript();
        if (r.status == 200)
            server.addRule(Match::any(), Reply::answering(QStringLiteral("- tidied")));
        else
            server.addRule(Match::any(), Reply::status(r.status, "{}"));
        probe().setProjectInfo(r.project ? ProjectInfo{project, QStringLiteral("project")} : ProjectInfo{});
        MemoryStore::setGlobalLearned(r.note);
        const int before = server.requestCount();

        const QString result = QCoro::waitFor(app().consolidate(r.scope));

        EXPECT_EQ(server.requestCount() - before, r.requests);
        EXPECT_EQ(result, r.scope == MemoryScope::global ? r.note : QString());
        EXPECT_EQ(MemoryStore::getGlobalLearned(), r.note);
    }
}

TEST_F(Memory, DeepSeekLeftPaneTidiesWithItsSmallModel) {
    apiPane(AgentKind::claude, Backend::deepseek);
    probe().setModel(AgentKind::claude, QStringLiteral("deepseek-v4-pro"));
    MemoryStore::setGlobalLearned(QStringLiteral("- a\n- a\n"));
    server.addRule(Match::any(), Reply::answering(QStringLiteral("- a")));

    EXPECT_EQ(QCoro::waitFor(app().consolidate(MemoryScope::global)), QStringLiteral("- a"));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.request(0).json().value(QStringLiteral("model")).toString(), QStringLiteral("deepseek-v4-flash"));
    EXPECT_EQ(MemoryStore::getGlobalLearned(), QStringLiteral("- a"));
}

// Closing the window during a tidy: the model call is ended, the note stays as it was, and the
// memory page's wait ends without the controller.
TEST_F(Memory, ShutdownEndsATidyAndLeavesTheNote) {
    server.addRule(Match::any(), Reply::stream(sse::anthropic({QStringLiteral("- half")}, 5, 0, false)).holdOpen());
    const QString note = QStringLiteral("- keep me\n");
    MemoryStore::setGlobalLearned(note);
    auto tidy = app().consolidate(MemoryScope::global);
    ASSERT_TRUE(server.waitForRequests(1));

    const int held = server.request(0).connection;
    QSignalSpy closed(&server, &LoopbackServer::connectionClosed);
    QCoro::waitFor(app().shutdown());
    // It ends the held request, whose connection we close: the server holds it open.
    EXPECT_TRUE(waitFor([&] { return std::any_of(closed.begin(), closed.end(), [&](const QList<QVariant>& c) { return c.at(0).toInt() == held; }); }));
    EXPECT_TRUE(tidy.isReady()); // shutdown waited for it
    EXPECT_EQ(probe().tasks().live(), 0);
    controller.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(tidy)), note);
    EXPECT_EQ(MemoryStore::getGlobalLearned(), note);
    controller = makeController();
}
