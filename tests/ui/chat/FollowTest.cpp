// Following the end of both panes' conversations in the real window, over what a working day does
// around them: visits to other pages and back, the right pane's composer shown by the switch to
// solo, and a conversation resumed from the history.

#include "AgentPanelView.h"
#include "ChatView.h"
#include "ComposerView.h"
#include "ControllerProbe.h"
#include "ConversationView.h"
#include "MessageRow.h"
#include "UiFixture.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class FollowTest : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        probe().setProjectInfo({makeDir(QStringLiteral("site")), QStringLiteral("site")});
    }
    ChatView* chat() {
        root().setView(MainView::chat);
        settle();
        return qobject_cast<ChatView*>(root().page());
    }
    static QString text(int n) { return QStringLiteral("answer %1\nwith a second line\nand a third").arg(n); }
    void post(AgentKind pane, int n) {
        probe().post(pane == AgentKind::claude ? Role::claude : Role::codex, MsgKind::text, text(n), false,
                     QStringLiteral("%1-%2").arg(toString(pane)).arg(n), pane);
    }
    static QScrollBar* bar(AgentPanelView* pane) { return pane->conversation()->scrollArea()->verticalScrollBar(); }
    // Whether the pane shows the end of its conversation: the last message's row is built and
    // lies inside the visible area, and the list is scrolled to its end.
    static bool showsEnd(AgentPanelView* pane) {
        ConversationView* view = pane->conversation();
        if (!view || !view->isVisible() || view->messages().isEmpty())
            return false;
        MessageRow* last = view->rowFor(view->messages().last().id);
        if (!last || !last->isVisible())
            return false;
        QWidget* viewport = view->scrollArea()->viewport();
        const QRect shown(QPoint(), viewport->size());
        const QRect row(last->mapTo(viewport, QPoint()), last->size());
        return bar(pane)->value() == bar(pane)->maximum() && bar(pane)->maximum() > 0 &&
               shown.contains(row.bottomLeft());
    }
};

} // namespace

// A day's routine: answers arrive in both panes, the person looks at the history and the run
// page and comes back, more answers arrive meanwhile and after. Both panes are the same panes,
// and each still shows its newest answer.
TEST_F(FollowTest, BothPanesKeepFollowingAcrossPageVisits) {
    ChatView* page = chat();
    ASSERT_TRUE(page);
    AgentPanelView* panes[] = {page->leftPane(), page->rightPane()};
    int n = 0;
    for (; n < 40; ++n)
        for (AgentPanelView* pane : panes)
            post(pane->kind(), n);
    for (AgentPanelView* pane : panes)
        ASSERT_TRUE(waitFor([&] { return showsEnd(pane); })) << toString(pane->kind()).toStdString();

    QPointer<ChatView> kept(page);
    QPointer<ConversationView> left(panes[0]->conversation()), right(panes[1]->conversation());
    for (MainView away : {MainView::history, MainView::run, MainView::changes}) {
        root().setView(away);
        settle();
        for (int k = 0; k < 5; ++k, ++n)
            for (AgentPanelView* pane : panes)
                post(pane->kind(), n);
        ASSERT_EQ(chat(), kept.data()) << "after " << mainViewKey(away).toStdString();
        EXPECT_EQ(panes[0]->conversation(), left.data());
        EXPECT_EQ(panes[1]->conversation(), right.data());
        for (AgentPanelView* pane : panes)
            EXPECT_TRUE(waitFor([&] { return showsEnd(pane); }))
                << "back from " << mainViewKey(away).toStdString() << ", " << toString(pane->kind()).toStdString();
        // And the next answer after the visit is followed too.
        for (AgentPanelView* pane : panes)
            post(pane->kind(), n);
        ++n;
        for (AgentPanelView* pane : panes)
            EXPECT_TRUE(waitFor([&] { return showsEnd(pane) && pane->conversation()->messages().size() == n; }))
                << "after " << mainViewKey(away).toStdString() << ", " << toString(pane->kind()).toStdString();
    }
}

// In collab mode the right pane has no composer; the switch to solo shows it, and the visible
// area shrinks by the composer's height, far more than the slack of the follow rule. Reading at
// the end, the person still sees the end, and the pane's own answers after it are followed.
TEST_F(FollowTest, ShowingTheComposerKeepsTheEndInView) {
    app().setMode(Mode::collab);
    ChatView* page = chat();
    ASSERT_TRUE(page);
    AgentPanelView* right = page->rightPane();
    ASSERT_EQ(right->composer(), nullptr);
    for (int n = 0; n < 40; ++n)
        post(AgentKind::codex, n);
    ASSERT_TRUE(waitFor([&] { return showsEnd(right); }));
    const int before = right->conversation()->scrollArea()->viewport()->height();

    app().setMode(Mode::solo);
    ASSERT_NE(right->composer(), nullptr);
    settle();
    EXPECT_GT(before - right->conversation()->scrollArea()->viewport()->height(), ConversationView::followSlack);
    EXPECT_TRUE(waitFor([&] { return showsEnd(right); }));
    EXPECT_TRUE(right->conversation()->atBottom());
    post(AgentKind::codex, 40);
    EXPECT_TRUE(waitFor([&] { return showsEnd(right) && right->conversation()->messages().size() == 41; }));

    // Back to collab: the composer goes, the area grows, the end stays in view.
    app().setMode(Mode::collab);
    settle();
    post(AgentKind::codex, 41);
    EXPECT_TRUE(waitFor([&] { return showsEnd(right) && right->conversation()->messages().size() == 42; }));
}

// A conversation resumed from the history opens in the kept page as a new list would: at its
// top, with rows built only near the visible area. Scrolled to its end, it follows from there.
TEST_F(FollowTest, AResumedConversationOpensAtItsTopAndFollowsOnceReadToTheEnd) {
    ChatView* page = chat();
    ASSERT_TRUE(page);
    AgentPanelView* left = page->leftPane();
    for (int n = 0; n < 30; ++n)
        post(AgentKind::claude, n);
    ASSERT_TRUE(waitFor([&] { return showsEnd(left); }));

    Session session;
    session.id = QStringLiteral("s_resumed_1");
    session.projectCwd = app().project().cwd.value_or(QString());
    session.projectName = QStringLiteral("site");
    session.mode = Mode::solo;
    for (int i = 0; i < 300; ++i) {
        ChatMessage m;
        m.id = QStringLiteral("r%1").arg(i);
        m.n = i + 1;
        m.role = i % 2 ? Role::claude : Role::user;
        m.text = text(i);
        m.lane = AgentKind::claude;
        session.messages << m;
    }
    session.messageCount = int(session.messages.size());
    root().setView(MainView::history);
    settle();
    app().resume(session);
    ASSERT_EQ(chat(), page);
    ConversationView* view = left->conversation();
    ASSERT_EQ(view->messages().size(), 300);
    settle();
    EXPECT_EQ(bar(left)->value(), 0);
    EXPECT_NE(view->rowFor(QStringLiteral("r0")), nullptr);
    EXPECT_LT(view->builtRows(), 300);
    EXPECT_FALSE(view->atBottom());
    // A new answer at the end is not brought into view while the person reads at the top.
    post(AgentKind::claude, 1000);
    settle();
    EXPECT_EQ(bar(left)->value(), 0);

    EXPECT_TRUE(waitFor(
        [&] {
            bar(left)->setValue(bar(left)->maximum());
            return view->builtRows() == int(view->messages().size()) && view->atBottom();
        },
        60000));
    post(AgentKind::claude, 1001);
    EXPECT_TRUE(waitFor([&] { return showsEnd(left) && view->messages().size() == 302; }));
}
