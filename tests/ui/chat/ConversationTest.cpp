// The message list: incremental updates, the activity row, and following the end only while the
// user reads at the end.

#include "ChatUiFixture.h"
#include "ConversationView.h"
#include "IconButton.h"
#include "InkLabel.h"
#include "MessageRow.h"
#include "RoundedFrame.h"
#include "SelectableText.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

ChatMessage msg(int n, const QString& text, Role role = Role::claude) {
    ChatMessage m;
    m.id = QStringLiteral("id%1").arg(n);
    m.n = n;
    m.role = role;
    m.text = text;
    return m;
}

QList<ChatMessage> tall(int count) {
    QList<ChatMessage> list;
    for (int i = 1; i <= count; ++i)
        list << msg(i, QStringLiteral("message %1\nsecond line\nthird line").arg(i));
    return list;
}

class ConversationTest : public ChatUiFixture {
protected:
    void SetUp() override {
        ChatUiFixture::SetUp();
        view = show(new ConversationView(*ui), QSize(400, 300));
    }
    QScrollBar* bar() const { return view->scrollArea()->verticalScrollBar(); }
    // Until the list has taken its new size and any follow has finished.
    void idle() {
        for (int i = 0; i < 5; ++i) {
            spin(40);
            QApplication::processEvents();
        }
    }
    bool atEnd() const { return bar()->value() == bar()->maximum(); }
    void scrollUp() {
        bar()->setValue(0);
        idle();
        ASSERT_FALSE(view->atBottom());
    }

    ConversationView* view = nullptr;
};

} // namespace

// What a person sees of a short conversation inside the real list: no scroll range while it fits
// (a wrapped row's narrowest height is not the list's least height), and an error in red also
// after a style sheet above the list is set again.
TEST_F(ConversationTest, AShortConversationFitsAndItsErrorStaysRed) {
    ChatMessage error = msg(3, QStringLiteral("Request failed"), Role::system);
    error.kind = MsgKind::error;
    view->setMessages({msg(1, QStringLiteral("**Plan**\n1. a page\n2. a style\n\nThen a review.")),
                       msg(2, QStringLiteral("Done."), Role::user), error});
    idle();
    EXPECT_EQ(bar()->maximum(), 0);
    window->setStyleSheet(window->styleSheet() + QStringLiteral("\nQToolTip { padding: 4px; }"));
    idle();
    ASSERT_NE(view->rowFor(QStringLiteral("id3")), nullptr);
    EXPECT_TRUE(paintsRed(view->rowFor(QStringLiteral("id3"))->text()));
    EXPECT_FALSE(paintsRed(view->rowFor(QStringLiteral("id1"))->text()));
}

TEST_F(ConversationTest, EmptyStateAndActivityRow) {
    auto* empty = window->findChild<InkLabel*>(QStringLiteral("conversation.empty"));
    auto* activity = window->findChild<QWidget*>(QStringLiteral("conversation.activity"));
    ASSERT_TRUE(empty && activity);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("还没有对话。"));
    setLang(Lang::en);
    EXPECT_EQ(empty->text(), QStringLiteral("No messages yet."));
    EXPECT_FALSE(activity->isVisible());

    view->setActivity(QStringLiteral("Planning…"));
    EXPECT_TRUE(activity->isVisible());
    EXPECT_EQ(window->findChild<InkLabel*>(QStringLiteral("conversation.activity.text"))->text(),
              QStringLiteral("Planning…"));
    view->appendMessage(msg(1, QStringLiteral("hi")));
    EXPECT_FALSE(empty->isVisible());
    view->setActivity(QString());
    EXPECT_FALSE(activity->isVisible());
}

TEST_F(ConversationTest, AtTheEndNewMessagesGrowthAndActivityAreFollowed) {
    view->setMessages(tall(12));
    idle();
    // No scroll of its own when first shown: it opens at the top.
    EXPECT_EQ(bar()->value(), 0);
    bar()->setValue(bar()->maximum());
    idle();
    ASSERT_TRUE(view->atBottom());

    view->appendMessage(msg(13, QStringLiteral("new\nmessage\nhere")));
    EXPECT_TRUE(waitFor([&] { return bar()->maximum() > 0 && atEnd() && view->atBottom(); }));

    ChatMessage growing = msg(14, QStringLiteral("streaming"));
    view->appendMessage(growing);
    idle();
    for (int i = 0; i < 5; ++i) {
        growing.text += QStringLiteral("\nmore text %1").arg(i);
        view->replaceMessage(growing);
        idle();
        EXPECT_TRUE(atEnd()) << i;
    }
    view->setActivity(QStringLiteral("Writing files"));
    idle();
    EXPECT_TRUE(atEnd());
}

TEST_F(ConversationTest, ScrolledUpNothingMoves) {
    view->setMessages(tall(12));
    idle();
    bar()->setValue(bar()->maximum());
    idle();
    ChatMessage last = msg(13, QStringLiteral("last"));
    view->appendMessage(last);
    idle();
    bar()->setValue(bar()->maximum() / 3);
    idle();
    ASSERT_FALSE(view->atBottom());
    const int kept = bar()->value();

    view->appendMessage(msg(14, QStringLiteral("another\nmessage")));
    idle();
    EXPECT_EQ(bar()->value(), kept);
    ChatMessage grown = msg(14, QStringLiteral("another\nmessage\nthat grows\nand grows"));
    view->replaceMessage(grown);
    idle();
    EXPECT_EQ(bar()->value(), kept);
    view->setActivity(QStringLiteral("Reviewing"));
    idle();
    EXPECT_EQ(bar()->value(), kept);

    // Back at the end, the next change is followed again.
    bar()->setValue(bar()->maximum());
    idle();
    view->appendMessage(msg(15, QStringLiteral("followed")));
    EXPECT_TRUE(waitFor([&] { return atEnd(); }));
}

TEST_F(ConversationTest, TheEndCountsAsInReachUpToFortyPixelsBelowTheVisibleArea) {
    view->setMessages(tall(12));
    idle();
    const int viewport = view->scrollArea()->viewport()->height();
    const int marker = view->endMarker()->y();
    // The marker's top exactly 40 below the visible area's lower edge: still at the bottom.
    bar()->setValue(marker - viewport - ConversationView::followSlack);
    idle();
    EXPECT_TRUE(view->atBottom());
    bar()->setValue(marker - viewport - ConversationView::followSlack - 1);
    idle();
    EXPECT_FALSE(view->atBottom());
}

TEST_F(ConversationTest, RepostKeepsTheRowAndItsExpandedStateResetRebuilds) {
    QString longText;
    for (int i = 0; i < 20; ++i)
        longText += QStringLiteral("line %1\n").arg(i);
    view->setMessages({msg(1, QStringLiteral("a")), msg(2, longText)});
    idle();
    MessageRow* row = view->rowFor(QStringLiteral("id2"));
    ASSERT_TRUE(row);
    row->setExpanded(true);
    view->replaceMessage(msg(2, longText + QStringLiteral("more\n")));
    EXPECT_EQ(view->rowFor(QStringLiteral("id2")), row);
    EXPECT_TRUE(row->expanded());
    EXPECT_EQ(row->message().text, longText + QStringLiteral("more\n"));

    QPointer<MessageRow> old(row);
    view->setMessages({msg(1, QStringLiteral("a")), msg(2, longText)});
    EXPECT_TRUE(old.isNull());
    EXPECT_FALSE(view->rowFor(QStringLiteral("id2"))->expanded());
}

// An expanded long message is as tall as its text and is read by scrolling the conversation:
// the list's range grows by what was hidden, the row holds no scroll bar of its own, and at the
// end of the list its last line is in view.
TEST_F(ConversationTest, AnExpandedMessageScrollsWithTheConversation) {
    QStringList lines;
    for (int i = 1; i <= 120; ++i)
        lines << QStringLiteral("line %1").arg(i);
    view->setMessages({msg(1, QStringLiteral("a")), msg(2, lines.join(u'\n'))});
    idle();
    MessageRow* row = view->rowFor(QStringLiteral("id2"));
    ASSERT_TRUE(row && row->isLong());
    const int collapsedRange = bar()->maximum();
    QTest::mouseClick(row->expandButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !row->animating(); }, 3000));
    idle();

    const int lineHeight = row->text()->fontMetrics().lineSpacing();
    EXPECT_GE(row->height(), 120 * lineHeight);
    EXPECT_GE(bar()->maximum() - collapsedRange, 120 * lineHeight - MessageRow::collapsedHeight);
    for (QAbstractScrollArea* inner : row->findChildren<QAbstractScrollArea*>()) {
        // Only the text itself, which never scrolls.
        EXPECT_EQ(inner, row->text());
        EXPECT_EQ(inner->verticalScrollBar()->maximum(), 0);
    }
    bar()->setValue(bar()->maximum());
    idle();
    QWidget* viewport = view->scrollArea()->viewport();
    const QRect shown(QPoint(), viewport->size());
    const QRect textBox(row->text()->mapTo(viewport, QPoint()), row->text()->size());
    EXPECT_TRUE(shown.contains(QPoint(textBox.left() + 4, textBox.bottom() - lineHeight / 2)));
}

TEST_F(ConversationTest, ALongConversationBuildsRowsAsTheyComeIntoView) {
    view->setMessages(tall(1000));
    idle();
    EXPECT_LT(view->builtRows(), 200);
    EXPECT_GT(view->builtRows(), 0);
    // Scrolling down builds the rest; at the end every row is there and new ones are followed.
    EXPECT_TRUE(waitFor(
        [&] {
            bar()->setValue(bar()->maximum());
            return view->builtRows() == 1000;
        },
        120000))
        << view->builtRows();
    idle();
    bar()->setValue(bar()->maximum());
    idle();
    EXPECT_TRUE(view->atBottom());
    view->appendMessage(msg(1001, QStringLiteral("one more")));
    EXPECT_TRUE(waitFor([&] { return view->builtRows() == 1001 && atEnd(); }));
}

// Rows far out of view give up their widgets and are built again when the user scrolls back: the
// same text, still expanded if they were (and collapsed if they were collapsed since), the newest
// text of a message re-posted meanwhile. What is in view does not jump when rows above it come
// back taller than they left (the list became narrower in between).
TEST_F(ConversationTest, ARowReleasedFarOutOfViewShowsTheSameTextWhenItComesBack) {
    QList<ChatMessage> list;
    for (int i = 1; i <= 150; ++i)
        list << msg(i,
                    QStringLiteral("message %1 with enough words to wrap once the list is narrow\nsecond line").arg(i));
    QString longText;
    for (int i = 0; i < 20; ++i)
        longText += QStringLiteral("line %1 of a long answer\n").arg(i);
    list[1].text = longText;
    view->setMessages(list);
    idle();
    ASSERT_TRUE(view->rowFor(QStringLiteral("id2")));
    view->rowFor(QStringLiteral("id2"))->setExpanded(true);

    ASSERT_TRUE(waitFor(
        [&] {
            bar()->setValue(bar()->maximum());
            return view->builtRows() == 150 && atEnd();
        },
        60000))
        << view->builtRows();
    // Let go, far above.
    EXPECT_TRUE(waitFor([&] { return view->rowFor(QStringLiteral("id1")) == nullptr; }));
    const ChatMessage reposted = msg(3, QStringLiteral("message 3, re-posted\nwith a new line"));
    view->replaceMessage(reposted);

    // Narrower: the rows in view wrap at once, the released ones keep their old height until they
    // come back. Then up to the top a page at a time, watching a row in view.
    view->resize(260, 300);
    idle();
    QWidget* viewport = view->scrollArea()->viewport();
    auto topIn = [&](QWidget* w) { return w->mapTo(viewport, QPoint(0, 0)).y(); };
    for (int guard = 0; bar()->value() > 0 && guard < 500; ++guard) {
        QPointer<MessageRow> watched;
        for (MessageRow* r : view->findChildren<MessageRow*>())
            if (r->isVisible() && topIn(r) < viewport->height() && topIn(r) + r->height() > 0)
                watched = r; // any row in view
        ASSERT_TRUE(watched) << "at " << bar()->value();
        const int before = topIn(watched);
        const int from = bar()->value();
        bar()->setValue(from - 200);
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
        ASSERT_TRUE(watched) << "at " << from;
        ASSERT_EQ(topIn(watched), before + qMin(200, from)) << "at " << from;
    }
    ASSERT_TRUE(view->rowFor(QStringLiteral("id1")));
    EXPECT_EQ(view->rowFor(QStringLiteral("id1"))->text()->toPlainText(), list[0].text);
    EXPECT_TRUE(view->rowFor(QStringLiteral("id2"))->expanded());
    EXPECT_EQ(view->rowFor(QStringLiteral("id2"))->text()->toPlainText(), longText);
    EXPECT_EQ(view->rowFor(QStringLiteral("id3"))->text()->toPlainText(), reposted.text);

    // Collapsed once it is back, it comes back collapsed after the next release.
    view->rowFor(QStringLiteral("id2"))->setExpanded(false);
    ASSERT_TRUE(waitFor(
        [&] {
            bar()->setValue(bar()->maximum());
            return view->rowFor(QStringLiteral("id2")) == nullptr;
        },
        60000));
    ASSERT_TRUE(waitFor(
        [&] {
            bar()->setValue(0);
            return view->rowFor(QStringLiteral("id2")) != nullptr;
        },
        60000));
    EXPECT_FALSE(view->rowFor(QStringLiteral("id2"))->expanded());
}

// A message added to a long conversation, its answer growing as it streams and the activity row
// coming and going leave the rows before them alone: none is resized (so none lays its text out
// again or is repainted), and each keeps its height and place. A row squeezed by a pixel and given
// its height back on every message made each message cost more the longer the conversation was.
TEST_F(ConversationTest, NewMessagesLeaveTheRowsBeforeThemAlone) {
    view->setMessages(tall(24));
    ASSERT_TRUE(waitFor(
        [&] {
            bar()->setValue(bar()->maximum());
            return view->builtRows() == 24 && atEnd();
        },
        60000))
        << view->builtRows();
    // The end as the reader brings it into view once the list is laid out.
    idle();
    bar()->setValue(0);
    idle();
    bar()->setValue(bar()->maximum());
    idle();
    ASSERT_TRUE(view->atBottom());

    struct Resizes : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            count += e->type() == QEvent::Resize;
            return false;
        }
    } resizes;
    // Two chunks of rows, both near enough to the visible area to stay built.
    QList<std::pair<QPointer<MessageRow>, QRect>> before;
    for (int i = 1; i <= 24; ++i)
        if (MessageRow* row = view->rowFor(QStringLiteral("id%1").arg(i))) {
            before.append({row, row->geometry()});
            for (QWidget* w :
                 {static_cast<QWidget*>(row), static_cast<QWidget*>(row->bubble()), static_cast<QWidget*>(row->text())})
                w->installEventFilter(&resizes);
        }
    ASSERT_EQ(before.size(), 24);

    view->setActivity(QStringLiteral("Thinking"));
    view->appendMessage(msg(41, QStringLiteral("a question"), Role::user));
    idle();
    ChatMessage answer = msg(42, QStringLiteral("an answer"));
    view->appendMessage(answer);
    idle();
    for (int i = 0; i < 3; ++i) {
        answer.text += QStringLiteral("\nand a line more %1").arg(i);
        view->replaceMessage(answer);
        idle();
    }
    view->setActivity(QString());
    idle();

    EXPECT_TRUE(waitFor([&] { return atEnd() && view->atBottom(); }))
        << bar()->value() << " of " << bar()->maximum() << (view->atBottom() ? ", at the end" : "");
    EXPECT_EQ(resizes.count, 0);
    for (const auto& [row, geometry] : std::as_const(before)) {
        ASSERT_TRUE(row);
        EXPECT_EQ(row->geometry(), geometry) << row->message().n;
    }
}
