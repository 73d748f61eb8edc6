// The chat page's panes: the composer's presence, state and placeholder per pane and mode, the
// seed, the accent following the backend, mode switching, and links in messages.

#include "AgentPaneHeader.h"
#include "AgentPanelView.h"
#include "AutoGrowTextEdit.h"
#include "ChatUiFixture.h"
#include "ChatView.h"
#include "ComposerView.h"
#include "ConversationView.h"
#include "InkLabel.h"
#include "MessageRow.h"
#include "SegmentedControl.h"
#include "SelectableText.h"
#include "SymbolView.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

// Fixture for the chat page: it builds the real ChatView over the fixture's app and ui. Tests then
// drive state through app() and probe() and read the panes' widgets back.
class PaneTest : public ChatUiFixture {
protected:
    ChatView* page() {
        // Each call builds and shows a new view at 1000x700. Some tests call it before opening a
        // project or connecting and others after, so the view has to follow later state changes as
        // well as the state it started from.
        auto* p = show(new ChatView(app(), *ui), QSize(1000, 700));
        return p;
    }
    // Yields null whenever the pane has no composer, such as the right pane in collab mode or a
    // pane in preview mode. Tests ASSERT on it before dereferencing.
    static ComposerView* composer(AgentPanelView* pane) { return pane->composer(); }
};

} // namespace

TEST_F(PaneTest, PlaceholderAndEnablingFollowProjectAndConnection) {
    // The left lane takes an API key and the right lane does not, so the disconnected wording
    // differs per pane: a key prompt on the left and a plain connect prompt on the right.
    app().selectLaneOption(AgentKind::claude, LaneOption::claudeApi);
    app().selectLaneOption(AgentKind::codex, LaneOption::codex);
    ChatView* p = page();
    // The language is switched after the page is built, so the placeholder must update in place on
    // a language change rather than only at construction.
    setLang(Lang::en);
    connectPane(AgentKind::claude);
    // The project check comes before the connection check: even though Claude is connected, the
    // missing project decides both the text and the disabled state.
    EXPECT_EQ(composer(p->leftPane())->field()->placeholderText(),
              QStringLiteral("Choose a project folder above first"));
    EXPECT_TRUE(composer(p->leftPane())->inputDisabled()); // connected, but no project

    openProject();
    EXPECT_EQ(composer(p->leftPane())->field()->placeholderText(),
              QStringLiteral("Tell Claude what you want — it'll build it for you…"));
    EXPECT_FALSE(composer(p->leftPane())->inputDisabled());
    // The right pane was never connected. Its lane needs no key, so it asks to connect rather than
    // for an API key, and stays disabled although a project is open.
    EXPECT_EQ(composer(p->rightPane())->field()->placeholderText(), QStringLiteral("Connect Codex (no API key)"));
    EXPECT_TRUE(composer(p->rightPane())->inputDisabled());

    app().disconnect(AgentKind::claude);
    // With a project open, losing the connection falls back to the key prompt because the left
    // lane is the Claude API one.
    EXPECT_EQ(composer(p->leftPane())->field()->placeholderText(),
              QStringLiteral("Enter the Claude API key and connect"));
    setLang(Lang::zh);
    EXPECT_EQ(composer(p->leftPane())->field()->placeholderText(), QStringLiteral("请填写 Claude 的 API Key 并连接"));
}

TEST_F(PaneTest, CollabHasOneComposerWhoseStopFollowsEitherPane) {
    openProject();
    connectPane(AgentKind::claude);
    connectPane(AgentKind::codex);
    ChatView* p = page();
    ASSERT_TRUE(composer(p->rightPane()));
    app().setMode(Mode::collab);
    // The accessor reports no right composer at once, but the widget may still be pending
    // deletion. Flushing DeferredDelete events proves no ComposerView child is left behind.
    EXPECT_EQ(composer(p->rightPane()), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(p->rightPane()->findChildren<ComposerView*>().size(), 0);
    ASSERT_TRUE(composer(p->leftPane()));
    EXPECT_EQ(composer(p->leftPane())->field()->placeholderText(),
              QStringLiteral("描述你想做的东西，左右两栏会自动规划→执行→审查…"));

    // Only the codex (right) side is active, yet the left composer's stop button shows: in collab
    // the single composer is busy when either pane is.
    probe().setActivity(AgentKind::codex, QStringLiteral("Executing"));
    EXPECT_TRUE(composer(p->leftPane())->stopButton()->isVisible());
    probe().setActivity(AgentKind::codex, QString());
    EXPECT_FALSE(composer(p->leftPane())->stopButton()->isVisible());

    app().setMode(Mode::solo);
    ASSERT_TRUE(composer(p->rightPane()));
    // Back in solo, busyness is per pane again, so the same codex activity shows only the right
    // composer's stop button.
    probe().setActivity(AgentKind::codex, QStringLiteral("Executing"));
    EXPECT_FALSE(composer(p->leftPane())->stopButton()->isVisible());
    EXPECT_TRUE(composer(p->rightPane())->stopButton()->isVisible());
    probe().setActivity(AgentKind::codex, QString());
}

TEST_F(PaneTest, EachComposerTakesOnlyItsOwnPanesSeed) {
    ChatView* p = page();
    // A seed with no agent kind lands in the left composer only. It is consumed: the app's stored
    // seed reads back empty afterwards.
    app().setComposerSeed(QStringLiteral("a page for my bakery"));
    EXPECT_EQ(composer(p->leftPane())->field()->toPlainText(), QStringLiteral("a page for my bakery"));
    EXPECT_EQ(app().composerSeed(), QString());
    EXPECT_EQ(composer(p->rightPane())->field()->toPlainText(), QString());

    // A codex seed fills only the right composer and leaves the left one's earlier text untouched.
    app().setComposerSeed(QStringLiteral("and a menu"), AgentKind::codex);
    EXPECT_EQ(composer(p->rightPane())->field()->toPlainText(), QStringLiteral("and a menu"));
    EXPECT_EQ(app().composerSeed(AgentKind::codex), QString());
    EXPECT_EQ(composer(p->leftPane())->field()->toPlainText(), QStringLiteral("a page for my bakery"));
}

TEST_F(PaneTest, AccentAndIconFollowTheBackendAlsoForShownMessages) {
    ChatView* p = page();
    probe().post(Role::claude, MsgKind::text, QStringLiteral("hello"), false, QStringLiteral("a1"), AgentKind::claude);
    // The row is built at once because the page is already showing when the message is posted.
    MessageRow* row = p->leftPane()->conversation()->rowFor(QStringLiteral("a1"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label()->currentColor(), ui->theme().backendAccent(Backend::claude));

    // Switching the lane's backend recolors a row that is already shown. The colour comes from the
    // backend, not from the time the row was built.
    app().selectLaneOption(AgentKind::claude, LaneOption::deepseek);
    EXPECT_EQ(row->label()->currentColor(), ui->theme().backendAccent(Backend::deepseek));
    EXPECT_EQ(p->leftPane()->header()->backendIcon()->symbol(), QStringLiteral("brain"));
    // The codex lane running the Claude backend takes Claude's accent and the sparkles icon, so
    // accent and icon follow the backend, not the pane's agent kind.
    app().selectLaneOption(AgentKind::codex, LaneOption::claudeCode);
    EXPECT_EQ(p->rightPane()->header()->backendIcon()->symbol(), QStringLiteral("sparkles"));
    EXPECT_EQ(p->rightPane()->accent(), ui->theme().backendAccent(Backend::claude));
}

TEST_F(PaneTest, MessagesReachTheirOwnPaneIncrementally) {
    ChatView* p = page();
    probe().post(Role::user, MsgKind::text, QStringLiteral("left"), false, QStringLiteral("l1"), AgentKind::claude);
    // A pending post with empty text. Its row shows the ellipsis, and the returned id is reused
    // below to finish the same message.
    const QString id =
        probe().post(Role::codex, MsgKind::text, QString(), true, QStringLiteral("r1"), AgentKind::codex);
    ConversationView* right = p->rightPane()->conversation();
    ASSERT_EQ(right->messages().size(), 1);
    EXPECT_EQ(p->leftPane()->conversation()->messages().size(), 1);
    MessageRow* row = right->rowFor(id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text()->toPlainText(), QStringLiteral("…"));
    // The same id, no longer pending, updates the existing row in place (same pointer). Markdown
    // is rendered, so the plain text loses the asterisks.
    probe().post(Role::codex, MsgKind::text, QStringLiteral("done **now**"), false, id, AgentKind::codex);
    EXPECT_EQ(right->rowFor(id), row);
    EXPECT_EQ(row->text()->toPlainText(), QStringLiteral("done now"));

    probe().setActivity(AgentKind::codex, QStringLiteral("Writing"));
    // The activity line appears only in the conversation of the pane whose agent is active.
    EXPECT_TRUE(right->findChild<QWidget*>(QStringLiteral("conversation.activity"))->isVisible());
    EXPECT_FALSE(
        p->leftPane()->conversation()->findChild<QWidget*>(QStringLiteral("conversation.activity"))->isVisible());
    probe().setActivity(AgentKind::codex, QString());

    probe().clearMessages();
    EXPECT_TRUE(right->messages().isEmpty());
}

// A message re-posted under the other pane moves there, also from far up a long conversation
// where its row was never built; a re-post that stays in the other pane leaves this one as it is.
TEST_F(PaneTest, ARepostedMessageMovesToTheOtherPaneAndOnlyThen) {
    // All 201 messages exist before the page is built. The left conversation opens at the top and
    // builds rows lazily, which is why l150 has a message but no row.
    for (int i = 0; i < 200; ++i)
        probe().post(Role::user, MsgKind::text, QStringLiteral("left %1").arg(i), false, QStringLiteral("l%1").arg(i),
                     AgentKind::claude);
    probe().post(Role::codex, MsgKind::text, QStringLiteral("right"), false, QStringLiteral("r"), AgentKind::codex);
    ChatView* p = page();
    ConversationView* left = p->leftPane()->conversation();
    ConversationView* right = p->rightPane()->conversation();
    ASSERT_EQ(left->messages().size(), 200);
    ASSERT_FALSE(left->rowFor(QStringLiteral("l150"))); // opened at the top: not built
    MessageRow* first = left->rowFor(QStringLiteral("l0"));
    ASSERT_TRUE(first);

    // Re-posting "r" under codex again only updates it in the right pane. The left pane keeps its
    // rows (same l0 pointer) and its count.
    probe().post(Role::codex, MsgKind::text, QStringLiteral("right, again"), false, QStringLiteral("r"),
                 AgentKind::codex);
    EXPECT_EQ(left->rowFor(QStringLiteral("l0")), first);
    EXPECT_EQ(left->messages().size(), 200);
    ASSERT_EQ(right->messages().size(), 1);
    EXPECT_EQ(right->messages().first().text, QStringLiteral("right, again"));

    // Re-posting a left message id under codex moves it: it leaves the left list even though its
    // row was never built, it is appended on the right, and the app's Claude list drops to 199.
    probe().post(Role::codex, MsgKind::text, QStringLiteral("moved"), false, QStringLiteral("l150"), AgentKind::codex);
    EXPECT_FALSE(left->holds(QStringLiteral("l150")));
    EXPECT_EQ(left->messages().size(), 199);
    ASSERT_EQ(right->messages().size(), 2);
    EXPECT_EQ(right->messages().last().text, QStringLiteral("moved"));
    EXPECT_EQ(app().messagesOf(AgentKind::claude).size(), 199);
}

TEST_F(PaneTest, ModeSwitchReplacesTheContentAndChatStartsAfresh) {
    openProject();
    connectPane(AgentKind::claude);
    ChatView* p = page();
    AgentPanelView* left = p->leftPane();
    QTest::keyClicks(composer(left)->field(), QStringLiteral("half"));
    // Segment 1 is preview. Only this pane switches, and its conversation is removed rather than
    // hidden.
    QTest::mouseClick(left->modeBar()->segment(1), Qt::LeftButton);
    EXPECT_EQ(left->mode(), PaneMode::preview);
    EXPECT_TRUE(left->preview());
    EXPECT_FALSE(left->conversation());
    EXPECT_EQ(p->rightPane()->mode(), PaneMode::chat);
    QTest::mouseClick(left->modeBar()->segment(0), Qt::LeftButton);
    ASSERT_TRUE(composer(left));
    // Returning to chat builds a fresh composer, so the half-typed "half" is gone.
    EXPECT_EQ(composer(left)->field()->toPlainText(), QString());
    setLang(Lang::en);
    EXPECT_EQ(left->modeBar()->segment(0)->text(), QStringLiteral("Chat"));
    EXPECT_EQ(left->modeBar()->segment(1)->text(), QStringLiteral("Preview"));
}

TEST_F(PaneTest, SendAndLinksGoThroughTheController) {
    openProject();
    connectPane(AgentKind::claude);
    ChatView* p = page();
    QTest::keyClicks(composer(p->leftPane())->field(), QStringLiteral("  hello there  "));
    // Return sends. The field clears at once, while the message reaches the app asynchronously,
    // hence the wait below. The stored text is trimmed of the surrounding spaces.
    QTest::keyClick(composer(p->leftPane())->field(), Qt::Key_Return);
    EXPECT_EQ(composer(p->leftPane())->field()->toPlainText(), QString());
    ASSERT_TRUE(waitFor([&] { return !app().claudeMessages().isEmpty(); }));
    EXPECT_EQ(app().claudeMessages().first().role, Role::user);
    EXPECT_EQ(app().claudeMessages().first().text, QStringLiteral("hello there"));
    // The turn fails at once without a key; let it end before the next checks.
    EXPECT_TRUE(waitFor([&] { return probe().tasks().live() == 0; }));

    probe().post(Role::claude, MsgKind::text, QStringLiteral("[a](https://example.org) [b](file:///etc/passwd)"), false,
                 QStringLiteral("ln"), AgentKind::claude);
    MessageRow* row = p->leftPane()->conversation()->rowFor(QStringLiteral("ln"));
    ASSERT_TRUE(row);
    // anchorClicked is emitted directly, as a click on a link would. The file: and javascript:
    // URLs must not reach the fixture's desktop recorder; only the https link does.
    Q_EMIT row->text()->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    Q_EMIT row->text()->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    EXPECT_TRUE(desktop.opened.isEmpty());
    Q_EMIT row->text()->anchorClicked(QUrl(QStringLiteral("https://example.org")));
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org"))});
}

TEST_F(PaneTest, LongUnbrokenTextNeverWidensAPane) {
    ChatView* p = page();
    const int before = p->leftPane()->width();
    // One 3000-character word and a long data: string with no break points. Several event-loop
    // spins let deferred layout settle before the widths are compared.
    probe().post(Role::claude, MsgKind::text, QString(3000, u'x'), false, QStringLiteral("w"), AgentKind::claude);
    probe().post(Role::claude, MsgKind::text, QStringLiteral("data:") + QString(500, u'A'), false, QStringLiteral("w2"),
                 AgentKind::claude);
    for (int i = 0; i < 5; ++i) {
        spin(30);
        QApplication::processEvents();
    }
    // Both panes must keep equal widths and the left conversation must not grow a horizontal
    // scrollbar.
    EXPECT_EQ(p->leftPane()->width(), before);
    EXPECT_EQ(p->leftPane()->width(), p->rightPane()->width());
    EXPECT_FALSE(p->leftPane()->conversation()->scrollArea()->horizontalScrollBar()->isVisible());
}
