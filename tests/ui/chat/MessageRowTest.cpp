// A message row as a person sees it: label, line count, number, bubble text, collapse and expand.

#include "MessageRow.h"
#include "AgentTurn.h"
#include "ChatUiFixture.h"
#include "IconButton.h"
#include "InkLabel.h"
#include "RoundedFrame.h"
#include "SelectableText.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

ChatMessage msg(Role role, const QString& text, MsgKind kind = MsgKind::text) {
    ChatMessage m;
    m.id = QStringLiteral("m1");
    m.n = 7;
    m.role = role;
    m.kind = kind;
    m.text = text;
    return m;
}

QString lines(int count) {
    QStringList l;
    for (int i = 0; i < count; ++i)
        l << QStringLiteral("line %1").arg(i + 1);
    return l.join(u'\n');
}

class MessageRowTest : public ChatUiFixture {
protected:
    MessageRow* row(const ChatMessage& m, int width = 420) {
        auto* host = new QWidget;
        auto* layout = new QVBoxLayout(host);
        auto* r = new MessageRow(m, QColor(10, 200, 30), *ui, host);
        layout->addWidget(r);
        layout->addStretch(1);
        show(host, QSize(width, 800));
        return r;
    }
};

} // namespace

TEST_F(MessageRowTest, ShortAndLongMessagesAndTheirHeader) {
    struct Row {
        const char* name;
        QString text;
        bool isLong;
        QString linesEn;
    };
    const Row rows[] = {
        {"700 characters, 14 lines", lines(13) + QString(700 - lines(13).size() - 1, u'x').prepend(u'\n'), false, ""},
        {"701 characters", QString(701, u'y'), true, "1 lines"},
        {"15 lines", lines(15), true, "15 lines"},
        {"trailing break", lines(14) + QStringLiteral("\n"), true, "15 lines"},
    };
    setLang(Lang::en);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MessageRow* view = row(msg(Role::claude, r.text));
        EXPECT_EQ(view->isLong(), r.isLong);
        EXPECT_EQ(view->lineCountLabel()->isVisible(), r.isLong);
        EXPECT_EQ(view->expandButton() && view->expandButton()->isVisible(), r.isLong);
        if (r.isLong) {
            EXPECT_EQ(view->lineCountLabel()->text(), r.linesEn);
            EXPECT_EQ(view->expandButton()->text(), QStringLiteral("Expand (") + r.linesEn + QStringLiteral(")"));
            EXPECT_LE(view->bubble()->parentWidget()->height(), MessageRow::collapsedHeight);
        }
        EXPECT_EQ(view->numberLabel()->text(), QStringLiteral("#7"));
    }
}

TEST_F(MessageRowTest, CollapsedShowsTheStartExpandedAllAndLanguageKeepsTheState) {
    QString text;
    for (int i = 0; i < 3000; ++i)
        text += (i % 80 == 79) ? u'\n' : QChar(u'a' + i % 26);
    MessageRow* view = row(msg(Role::codex, text));
    ASSERT_TRUE(view->isLong());
    EXPECT_EQ(view->text()->toPlainText().size(), 1400);
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("展开全部（38 行）"));
    EXPECT_EQ(view->lineCountLabel()->text(), QStringLiteral("38 行"));

    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    EXPECT_TRUE(view->expanded());
    EXPECT_EQ(view->text()->toPlainText(), text);
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("收起"));
    // The whole text at its full height: no scroll box of its own inside the conversation's.
    ASSERT_TRUE(waitFor([&] { return !view->animating(); }, 3000));
    QApplication::processEvents();
    // (The test's window is shorter than the row; in a conversation the row gets what it asks.)
    QWidget* body = view->bubble()->parentWidget();
    EXPECT_EQ(body->heightForWidth(body->width()), view->bubble()->height());
    EXPECT_GE(view->heightForWidth(view->width()), view->bubble()->height());
    EXPECT_GE(view->bubble()->height(), 38 * view->text()->fontMetrics().lineSpacing());
    EXPECT_TRUE(view->findChildren<QAbstractScrollArea*>(Qt::FindDirectChildrenOnly).isEmpty());

    setLang(Lang::en);
    EXPECT_TRUE(view->expanded());
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("Collapse"));
    EXPECT_EQ(view->lineCountLabel()->text(), QStringLiteral("38 lines"));
    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    EXPECT_FALSE(view->expanded());
    EXPECT_EQ(view->expandButton()->text(), QStringLiteral("Expand (38 lines)"));
}

// The button eases the body from its old height to its new one; the state itself switches at
// once, and a switch from code (or a re-post) cuts the animation short.
TEST_F(MessageRowTest, TheExpandButtonAnimatesTheBodysHeight) {
    MessageRow* view = row(msg(Role::codex, lines(60)));
    QWidget* body = view->bubble()->parentWidget();
    ASSERT_EQ(body->height(), MessageRow::collapsedHeight);

    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    EXPECT_TRUE(view->expanded());
    ASSERT_TRUE(view->animating());
    body = view->bubble()->parentWidget();                  // the box the expanded bubble stands in
    EXPECT_EQ(body->height(), MessageRow::collapsedHeight); // it starts where the preview was
    EXPECT_TRUE(waitFor([&] { return !view->animating(); }, 3000));
    QApplication::processEvents();
    // It ends asking for the text's full height: all 60 lines, none cut or scrolled.
    EXPECT_EQ(body->heightForWidth(body->width()), view->bubble()->height());
    EXPECT_GE(view->bubble()->height(), 60 * view->text()->fontMetrics().lineSpacing());
    EXPECT_EQ(body->maximumHeight(), QWIDGETSIZE_MAX); // its own height again

    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    EXPECT_FALSE(view->expanded());
    ASSERT_TRUE(view->animating());
    view->setExpanded(true); // cut short
    EXPECT_FALSE(view->animating());
    QApplication::processEvents();
    body = view->bubble()->parentWidget();
    EXPECT_EQ(body->minimumHeight(), 0);
    EXPECT_EQ(body->maximumHeight(), QWIDGETSIZE_MAX);
}

TEST_F(MessageRowTest, PendingErrorLabelsAndColours) {
    ChatMessage pending = msg(Role::claude, QString());
    pending.pending = true;
    MessageRow* view = row(pending);
    EXPECT_EQ(view->text()->toPlainText(), QStringLiteral("…"));
    EXPECT_EQ(view->label()->text(), QStringLiteral("助手"));
    EXPECT_EQ(view->label()->currentColor(), QColor(10, 200, 30)); // the pane's accent
    pending.text = QStringLiteral("first words");
    view->setMessage(pending);
    EXPECT_EQ(view->text()->toPlainText(), QStringLiteral("first words"));

    ChatMessage named = msg(Role::codex, QStringLiteral("x"));
    named.agentName = QStringLiteral("DeepSeek");
    EXPECT_EQ(row(named)->label()->text(), QStringLiteral("DeepSeek"));

    MessageRow* error = row(msg(Role::system, QStringLiteral("Rollback failed"), MsgKind::error));
    EXPECT_EQ(error->label()->text(), QStringLiteral("系统"));
    EXPECT_EQ(error->text()->palette().color(QPalette::Text), ui->theme().red);
    EXPECT_TRUE(paintsRed(error->text()));                              // what is painted, not only the palette
    EXPECT_EQ(error->bubble()->fill(), Ink(Tok::labelSecondary, 0.10)); // the role's fill, not red

    MessageRow* user = row(msg(Role::user, QStringLiteral("hi")));
    EXPECT_EQ(user->label()->text(), QStringLiteral("你"));
    EXPECT_EQ(user->label()->currentColor(), ui->theme().color(Tok::accent));
    EXPECT_EQ(user->text()->palette().color(QPalette::Text), ui->theme().labelPrimary);
    EXPECT_FALSE(paintsRed(user->text()));

    ui->setThemeMode(ThemeMode::dark);
    QApplication::processEvents();
    EXPECT_TRUE(paintsRed(error->text()));
}

TEST_F(MessageRowTest, MarkupInModelTextIsShownAsText) {
    const QString text = QStringLiteral("<img src=\"file:///etc/hostname\"> <b>not bold</b> <script>x()</script>");
    MessageRow* view = row(msg(Role::claude, text));
    EXPECT_EQ(view->text()->toPlainText(), text);
    EXPECT_FALSE(view->text()->toHtml().contains(QStringLiteral("<img")));
}

TEST_F(MessageRowTest, LongUnbrokenTextWrapsInsideTheBubble) {
    const QString url =
        QStringLiteral("https://example.org/") + QString(600, u'a') + QStringLiteral("?token=") + QString(60, u'b');
    MessageRow* view = row(msg(Role::claude, url), 360);
    QApplication::processEvents();
    EXPECT_LE(view->width(), 360);
    EXPECT_LE(view->text()->width(), 360);
    EXPECT_LT(view->minimumSizeHint().width(), 200);
    EXPECT_GT(view->text()->height(), 3 * view->text()->fontMetrics().height()); // several lines
}

// A streaming answer re-posted while expanded shows its whole new text at once, also where the
// new part changes how earlier lines look (a marker closed later), and also when the re-post is
// not a continuation (the final answer). A very long one is written a slice at a time: the first
// lines show at once, and a re-post while the rest is still coming ends with the newest text; a
// short final answer after it is a plain bubble again.
TEST_F(MessageRowTest, ARepostWhileExpandedShowsTheNewText) {
    ChatMessage m = msg(Role::claude, lines(30) + QStringLiteral("\n**bold from here"));
    m.pending = true;
    MessageRow* view = row(m);
    QTest::mouseClick(view->expandButton(), Qt::LeftButton);
    ASSERT_TRUE(view->expanded());
    EXPECT_EQ(view->text()->toPlainText(), m.text);
    ASSERT_TRUE(waitFor([&] { return !view->animating(); }, 3000));

    m.text += QStringLiteral(" to here** and on\nline 32");
    view->setMessage(m);
    EXPECT_EQ(view->text()->toPlainText(), lines(30) + QStringLiteral("\nbold from here to here and on\nline 32"));
    QTextCursor cursor(view->text()->document()->findBlockByNumber(30));
    cursor.movePosition(QTextCursor::NextCharacter);
    EXPECT_GE(cursor.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(view->lineCountLabel()->text(), QStringLiteral("32 行"));

    m.text = QStringLiteral("The final answer:\n") + lines(20);
    m.pending = false;
    view->setMessage(m);
    EXPECT_TRUE(view->expanded());
    EXPECT_EQ(view->text()->toPlainText(), m.text);

    m.text = lines(4000);
    view->setMessage(m);
    EXPECT_TRUE(view->text()->toPlainText().startsWith(lines(100)));
    m.text += QStringLiteral("\nthe last line");
    view->setMessage(m);
    ASSERT_TRUE(waitFor([&] { return !view->text()->writing(); }, 60000));
    EXPECT_EQ(view->text()->toPlainText(), m.text);
    QApplication::processEvents();
    // Written a slice at a time, and the row grew with every slice to the whole text's height.
    QWidget* body = view->bubble()->parentWidget();
    EXPECT_EQ(body->heightForWidth(body->width()), view->bubble()->height());
    EXPECT_GE(view->bubble()->height(), view->text()->leastHeight());

    // A final answer short enough for a plain bubble.
    m.text = QStringLiteral("Done, **all** of it.");
    view->setMessage(m);
    QApplication::processEvents();
    EXPECT_FALSE(view->isLong());
    EXPECT_EQ(view->text()->toPlainText(), QStringLiteral("Done, all of it."));
    EXPECT_FALSE(view->expandButton()->isVisible());
    EXPECT_LT(view->bubble()->height(), 60);
}

// The text's paragraphs keep their shaped glyphs between paints: a row whose text was re-posted,
// and then laid out at another width, paints as a row made afresh with that text does.
TEST_F(MessageRowTest, ARepostedOrRewrappedTextPaintsAsANewRowWould) {
    const auto painted = [](MessageRow* r) {
        QApplication::processEvents();
        // Without the blinking cursor that the focused text would show.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        return r->bubble()->grab().toImage();
    };
    struct Case {
        const char* name;
        QString before;
        QString after;
    };
    const QList<Case> cases = {
        {"a paragraph changed in place", QStringLiteral("Step one is ✅ done\nstep two waits for the review of it"),
         QStringLiteral("Step one is ❌ undone\nstep two waits for the review of it")},
        {"a paragraph grown at the end", QStringLiteral("The answer so far"),
         QStringLiteral("The answer so far, and the **rest** of it with ✅ and a longer tail that wraps")},
        {"paragraphs taken away", QStringLiteral("one ✅\ntwo\nthree"), QStringLiteral("one ✅")},
    };
    for (const Case& c : cases) {
        ChatMessage m = msg(Role::claude, c.before);
        MessageRow* reposted = row(m);
        painted(reposted);
        m.text = c.after;
        reposted->setMessage(m);
        MessageRow* fresh = row(m);
        EXPECT_EQ(painted(reposted), painted(fresh)) << c.name;
        for (MessageRow* r : {reposted, fresh})
            r->parentWidget()->resize(230, 800);
        EXPECT_EQ(painted(reposted), painted(fresh)) << c.name << ", narrower";
        delete reposted->parentWidget();
        delete fresh->parentWidget();
    }
}

namespace {

// The characters of a document from `from` on that show in a format other than plain code.
QString notPlainCode(const QTextDocument& doc, qsizetype from) {
    QString out;
    qsizetype at = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next(), ++at)
        for (auto it = block.begin(); !it.atEnd(); ++it)
            for (const QChar c : it.fragment().text()) {
                const QTextCharFormat f = it.fragment().charFormat();
                const bool code = f.fontFamilies().toStringList().contains(QStringLiteral("monospace"));
                if (at >= from && (!code || f.fontItalic() || f.fontWeight() > QFont::Normal || f.fontStrikeOut()))
                    out += c;
                ++at;
            }
    return out;
}

} // namespace

// Code in a fence shows as code, every character of it, also when the fence is never closed (an
// answer cut off or still streaming) and when it is made of tildes; copying the bubble copies
// the code as written.
TEST_F(MessageRowTest, FencedCodeShowsAsWrittenEvenWhenCutOff) {
    struct Row {
        const char* name;
        QString text;
        QString shown;      // the bubble's text, and what a copy of it holds
        qsizetype codeFrom; // where the code begins in the shown text
        QString plainTail;  // the characters after it that are not code
    };
    const QString code = QStringLiteral("def f(*args, **kwargs):\n    return a*b  # _x_ ~~y~~ `z`");
    const Row rows[] = {
        {"cut off inside the fence", "Here it is:\n```python\n" + code, "Here it is:\npython\n" + code, 12, ""},
        {"cut off right after the fence line", "Here it is:\n```python\n", "Here it is:\npython\n", 12, ""},
        {"closed with tildes", "~~~\n" + code + "\n~~~\nthat *is* all", "\n" + code + "\n\nthat is all", 0,
         "that is all"},
        {"closed only by a line of its own", "```js\nconst s = '```';\n*x*\n```\nend",
         "js\nconst s = '```';\n*x*\n\nend", 0, "end"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MessageRow* view = row(msg(Role::claude, r.text));
        ASSERT_TRUE(waitFor([&] { return !view->text()->writing(); }));
        EXPECT_EQ(view->text()->toPlainText(), r.shown);
        EXPECT_EQ(notPlainCode(*view->text()->document(), r.codeFrom), r.plainTail);
        view->text()->selectAll();
        view->text()->copy();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), r.shown);
    }

    // An answer streaming its code a line at a time shows it as code all along.
    ChatMessage m = msg(Role::claude, QString());
    m.pending = true;
    MessageRow* streaming = row(m);
    const QString whole = "Here it is:\n```python\n" + code + "\n```\nDone.";
    for (qsizetype n = whole.indexOf(u'\n') + 1; n > 0; n = whole.indexOf(u'\n', n) + 1) {
        m.text = whole.left(n);
        streaming->setMessage(m);
        ASSERT_TRUE(waitFor([&] { return !streaming->text()->writing(); }));
        const QString shown = streaming->text()->toPlainText();
        EXPECT_EQ(notPlainCode(*streaming->text()->document(), 12), QString()) << shown.toStdString();
    }
    m.text = whole;
    m.pending = false;
    streaming->setMessage(m);
    ASSERT_TRUE(waitFor([&] { return !streaming->text()->writing(); }));
    EXPECT_EQ(streaming->text()->toPlainText(), "Here it is:\npython\n" + code + "\n\nDone.");
    EXPECT_EQ(notPlainCode(*streaming->text()->document(), 12), QStringLiteral("Done."));
}

// A link whose address holds parentheses links to the whole address, and nothing of it is left
// over in the text; a click on it asks for that address.
TEST_F(MessageRowTest, ALinkKeepsTheParenthesesOfItsAddress) {
    const QString url = QStringLiteral("https://en.wikipedia.org/wiki/Foo_(bar)");
    MessageRow* view = row(msg(Role::claude, "See [Foo](" + url + ") (and [more](https://a.org/x)) now."));
    EXPECT_EQ(view->text()->toPlainText(), QStringLiteral("See Foo (and more) now."));
    QStringList anchors;
    for (QTextBlock block = view->text()->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                anchors << it.fragment().text() + "=" + it.fragment().charFormat().anchorHref();
    EXPECT_EQ(anchors, (QStringList{"Foo=" + url, QStringLiteral("more=https://a.org/x")}));

    QSignalSpy clicked(view, &MessageRow::linkActivated);
    QTextCursor cursor(view->text()->document());
    cursor.setPosition(5);
    const QPoint at = view->text()->cursorRect(cursor).center() + QPoint(2, 0);
    QTest::mouseClick(view->text()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().first().toUrl(), QUrl(url));
}

// The message after written files shows each path as it is named, also where Markdown would read
// emphasis into it.
TEST_F(MessageRowTest, TheWrittenFilesShowAsNamed) {
    const QStringList paths{QStringLiteral("app/__init__.py"), QStringLiteral("_layout.tsx"),
                            QStringLiteral("a_b_c.py"), QStringLiteral("notes~~1~~.md"),
                            QStringLiteral("app/[slug]/page.tsx")};
    MessageRow* view = row(msg(Role::codex, AgentTurn::writtenAnswer(QStringLiteral("Done."), paths, Lang::en)));
    EXPECT_EQ(view->text()->toPlainText(),
              QStringLiteral("Done.\n\n📄 Wrote 5 file(s): ") + paths.join(QStringLiteral(", ")));
    for (QTextBlock block = view->text()->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            EXPECT_TRUE(f.fontWeight() <= QFont::Normal && !f.fontItalic() && !f.fontStrikeOut() && !f.isAnchor() &&
                        f.fontFamilies().toStringList().isEmpty())
                << it.fragment().text().toStdString();
        }
}
