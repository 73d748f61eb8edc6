/*
 * Checks the controller's visible state as a probe changes it directly. The state covers the empty
 * start, how posts are numbered, placed and replaced, how messages split into the two pane lists,
 * how activity text drives the busy flags and their signals, and how posts reach the window's
 * conversation in the history store. Signal spies count only the changes that are actually
 * emitted.
 */
#include "ControllerFixture.h"

#include <gtest/gtest.h>

#include "HistoryStore.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace tv;
using tv::test::ControllerFixture;

namespace {
class ControllerState : public ControllerFixture {};
} // namespace

// A new controller has no auth, model, queued additions, messages or usage in either pane, and is
// in solo mode with an empty project.
TEST_F(ControllerState, StartsIdleDisconnectedSoloWithoutProject) {
    for (AgentKind pane : kPanes) {
        EXPECT_EQ(app().sessionAuth(pane), AuthStatus{});
        EXPECT_FALSE(app().connecting(pane));
        EXPECT_FALSE(app().busy()[pane]);
        EXPECT_TRUE(app().activity()[pane].isEmpty());
        EXPECT_TRUE(app().model(pane).isEmpty());
        EXPECT_TRUE(app().modelOptions(pane).isEmpty());
        EXPECT_TRUE(app().intervene(pane).isEmpty());
    }
    EXPECT_EQ(app().mode(), Mode::solo);
    EXPECT_EQ(app().project(), ProjectInfo{});
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_TRUE(app().usage().days.isEmpty());
    EXPECT_FALSE(app().overBudget());
    EXPECT_EQ(app().budgetFraction(), 0);
}

// Numbers run on across replacements, supplied ids and an emptied list; a replacement keeps
// its number and place and never advances the counter.
TEST_F(ControllerState, PostNumbersAndPlacesMessages) {
    auto p = probe();
    QSignalSpy added(&app(), &AppController::messageAdded);
    QSignalSpy replaced(&app(), &AppController::messageReplaced);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString first = p.post(Role::user, MsgKind::text, "hi", false, std::nullopt, AgentKind::claude);
    const QString second = p.post(Role::codex, MsgKind::progress, "", true, std::nullopt, AgentKind::codex, "Codex");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The timestamp in the id must fall between the clock readings taken before and after the
    // posts.
    const QRegularExpression firstForm(QStringLiteral("^m0_(\\d{13})$"));
    const auto m = firstForm.match(first);
    ASSERT_TRUE(m.hasMatch()) << first.toStdString();
    EXPECT_GE(m.captured(1).toLongLong(), before);
    EXPECT_LE(m.captured(1).toLongLong(), after);
    EXPECT_TRUE(second.startsWith(QStringLiteral("m1_")));

    const qint64 firstTs = app().messages()[0].ts;
    // The short wait lets the replacement's timestamp be strictly later than the original's. The
    // check below relies on that.
    QTest::qWait(3);
    // Replacing by an existing id returns that id and leaves the sequence at 2. The later post
    // with the supplied id "custom-1" still takes n 3.
    EXPECT_EQ(p.post(Role::claude, MsgKind::error, "replaced", false, first, AgentKind::claude), first);
    EXPECT_EQ(p.msgSeq(), 2);
    p.post(Role::system, MsgKind::text, "supplied", false, QStringLiteral("custom-1"), AgentKind::codex);

    struct Row {
        QString id;
        qint64 n;
        Role role;
        MsgKind kind;
        QString text;
        bool pending;
    };
    const Row rows[] = {
        {first, 1, Role::claude, MsgKind::error, "replaced", false},
        {second, 2, Role::codex, MsgKind::progress, "", true},
        {"custom-1", 3, Role::system, MsgKind::text, "supplied", false},
    };
    ASSERT_EQ(app().messages().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const ChatMessage& msg = app().messages()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(msg.id, rows[i].id);
        EXPECT_EQ(msg.n, rows[i].n);
        EXPECT_EQ(msg.role, rows[i].role);
        EXPECT_EQ(msg.kind, rows[i].kind);
        EXPECT_EQ(msg.text, rows[i].text);
        // pending is stored as a set optional even when false, so the comparison is with an
        // engaged optional.
        EXPECT_EQ(msg.pending, std::optional<bool>(rows[i].pending)); // always present
    }
    EXPECT_GT(app().messages()[0].ts, firstTs);
    EXPECT_EQ(app().messages()[1].agentName, std::optional<QString>("Codex"));
    EXPECT_EQ(added.count(), 3);
    ASSERT_EQ(replaced.count(), 1);
    // The replaced signal carries the list index of the replaced message, 0 here.
    EXPECT_EQ(replaced[0][0].toInt(), 0);

    // After the list was emptied (another project), a known id comes back at the end with its
    // old number, and new messages keep counting.
    p.clearMessages();
    // After the clear, the id of the second post comes back at the end with its old n of 2. The
    // next new post gets sequence 3 and n 4, because the counter was never reset.
    p.post(Role::claude, MsgKind::text, "late answer", false, second, AgentKind::codex);
    const QString next = p.post(Role::user, MsgKind::text, "new", false, std::nullopt, AgentKind::claude);
    ASSERT_EQ(app().messages().size(), 2);
    EXPECT_EQ(app().messages()[0].n, 2);
    EXPECT_EQ(app().messages()[1].n, 4);
    EXPECT_TRUE(next.startsWith(QStringLiteral("m3_")));
}

// Messages are split by lane in posting order. Replacing ids[1] updates it in place in the codex
// list and adds no entry.
TEST_F(ControllerState, PaneListsSplitTheMessagesInOrder) {
    auto p = probe();
    const AgentKind lanes[] = {AgentKind::claude, AgentKind::codex, AgentKind::codex, AgentKind::claude,
                               AgentKind::codex};
    QStringList ids;
    for (AgentKind lane : lanes)
        ids << p.post(Role::system, MsgKind::text, toString(lane), false, std::nullopt, lane);
    p.post(Role::system, MsgKind::text, "again", false, ids[1], AgentKind::codex);

    auto idsOf = [](const QList<ChatMessage>& list) {
        QStringList out;
        for (const auto& m : list)
            out << m.id;
        return out;
    };
    EXPECT_EQ(idsOf(app().claudeMessages()), QStringList({ids[0], ids[3]}));
    EXPECT_EQ(idsOf(app().codexMessages()), QStringList({ids[1], ids[2], ids[4]}));
}

// Any non-empty activity text makes its pane busy. busyChanged fires only when that flag flips,
// and activityChanged only when the text differs. So the three codex updates give one busy and two
// activity signals, and clearing the text adds the second busy signal, for codex only.
TEST_F(ControllerState, ActivityDecidesBusyForOnePaneAndSignalsRealChanges) {
    auto p = probe();
    QSignalSpy busy(&app(), &AppController::busyChanged);
    QSignalSpy activity(&app(), &AppController::activityChanged);

    p.setActivity(AgentKind::codex, "执行中");
    EXPECT_TRUE(app().busy().codex);
    EXPECT_FALSE(app().busy().claude);
    p.setActivity(AgentKind::codex, "Reviewing"); // still busy: only the text changes
    p.setActivity(AgentKind::codex, "Reviewing");
    EXPECT_EQ(busy.count(), 1);
    EXPECT_EQ(activity.count(), 2);
    p.setActivity(AgentKind::codex, "");
    EXPECT_FALSE(app().busy().codex);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(busy[1][0].value<AgentKind>(), AgentKind::codex);
    EXPECT_TRUE(app().activity().claude.isEmpty());
}

// Every post reaches the window's conversation in the history store, replacements in place, and
// "pending" is written even when false.
TEST_F(ControllerState, PostsAreRecordedInTheWindowsConversation) {
    auto p = probe();
    EXPECT_EQ(app().history(), history.get()); // the store the views read
    history->startSession(p.window(), QStringLiteral("/tmp/p"), QStringLiteral("p"), Mode::solo).waitForFinished();
    const QString id = p.post(Role::claude, MsgKind::progress, "", true, std::nullopt, AgentKind::claude);
    p.post(Role::user, MsgKind::text, "做一个网页", false, std::nullopt, AgentKind::claude);
    p.post(Role::claude, MsgKind::text, "好了", false, id, AgentKind::claude);
    // settle() and flush() make the delayed save happen now, before the file is read.
    p.settle();
    history->flush().waitForFinished();

    const auto session = history->current(p.window()).result();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->messages.size(), 2);
    EXPECT_EQ(session->messages[0].id, id);
    EXPECT_EQ(session->messages[0].text, QStringLiteral("好了"));

    const QByteArray file = test::readFile(QDir(historyDir).filePath(session->id + ".json"));
    const QJsonArray stored = QJsonDocument::fromJson(file).object()["messages"].toArray();
    ASSERT_EQ(stored.size(), 2);
    // Every stored message must carry an explicit pending key, false here, rather than leaving it
    // out.
    for (const QJsonValue& m : stored) {
        ASSERT_TRUE(m.toObject().contains("pending"));
        EXPECT_FALSE(m.toObject()["pending"].toBool());
    }
}
