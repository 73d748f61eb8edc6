// The composer: what it hands over, when it refuses, the stop button and the seed.

#include "AutoGrowTextEdit.h"
#include "ChatUiFixture.h"
#include "ComposerView.h"
#include "RoundedFrame.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

// Each test gets a fresh composer in the fixture's window, with its text field focused, so the key
// clicks from the helpers below land in the field.
class ComposerTest : public ChatUiFixture {
protected:
    void SetUp() override {
        ChatUiFixture::SetUp();
        composer = show(new ComposerView(*ui), QSize(500, 200));
        window->activateWindow();
        // Key and focus events reach the field only once the window is active; if activation never
        // comes, the test stops here rather than failing later on lost keystrokes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get())) << "the window never became active";
        composer->field()->setFocus();
    }
    void type(const QString& text) { QTest::keyClicks(composer->field(), text); }
    // Shift+Return inserts a line break, while plain Return in pressReturn is what these tests
    // treat as sending.
    void typeBreak() { QTest::keyClick(composer->field(), Qt::Key_Return, Qt::ShiftModifier); }
    void pressReturn() { QTest::keyClick(composer->field(), Qt::Key_Return); }
    QString text() const { return composer->field()->toPlainText(); }

    ComposerView* composer = nullptr;
};

} // namespace

// Traced: "  a", a break, "b ", a break gives "  a\nb \n"; the handed-over text is "a\nb", trimmed
// at both ends with the inner break kept, and the field empties afterwards.
TEST_F(ComposerTest, HandsOverTrimmedTextAndClears) {
    QSignalSpy sent(composer, &ComposerView::sendRequested);
    type(QStringLiteral("  a"));
    typeBreak();
    type(QStringLiteral("b "));
    typeBreak();
    EXPECT_TRUE(composer->sendButton()->isEnabled());
    pressReturn();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][0].toString(), QStringLiteral("a\nb"));
    EXPECT_EQ(text(), QString());

    type(QStringLiteral("by click"));
    // A click on the send button hands over the text just as Return does, as a second emission.
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1][0].toString(), QStringLiteral("by click"));
}

// Spaces, a break and a tab are whitespace only, so send is disabled, Return emits nothing, and
// the field keeps the text exactly, break included.
TEST_F(ComposerTest, WhitespaceOnlyIsRefusedAndKept) {
    QSignalSpy sent(composer, &ComposerView::sendRequested);
    type(QStringLiteral("   "));
    typeBreak();
    type(QStringLiteral("\t "));
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    pressReturn();
    EXPECT_EQ(sent.size(), 0);
    EXPECT_EQ(text(), QStringLiteral("   \n\t "));
}

TEST_F(ComposerTest, BusyShowsStopAndStillSends) {
    QSignalSpy sent(composer, &ComposerView::sendRequested);
    QSignalSpy stops(composer, &ComposerView::stopRequested);
    // While busy, the stop button takes the send button's place, yet Return still hands the text
    // over and clears the field.
    composer->setBusy(true);
    EXPECT_TRUE(composer->stopButton()->isVisible());
    EXPECT_FALSE(composer->sendButton()->isVisible());
    // The fixture starts in the default language, whose stop tooltip is checked here; after
    // setLang the send tooltip is the English one.
    EXPECT_EQ(composer->stopButton()->toolTip(), QStringLiteral("停止"));
    type(QStringLiteral("also do this"));
    pressReturn();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(text(), QString());
    QTest::mouseClick(composer->stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops.size(), 1);
    composer->setBusy(false);
    EXPECT_TRUE(composer->sendButton()->isVisible());
    setLang(Lang::en);
    EXPECT_EQ(composer->sendButton()->toolTip(), QStringLiteral("Send (Return)"));
}

TEST_F(ComposerTest, DisabledTakesNothingButStopStillWorks) {
    QSignalSpy sent(composer, &ComposerView::sendRequested);
    QSignalSpy stops(composer, &ComposerView::stopRequested);
    type(QStringLiteral("typed"));
    composer->setInputDisabled(true);
    EXPECT_FALSE(composer->field()->isEnabled());
    EXPECT_FALSE(composer->sendButton()->isEnabled());
    // Calling send() directly while input is disabled must emit nothing and leave the typed text
    // in place.
    composer->send();
    EXPECT_EQ(sent.size(), 0);
    EXPECT_EQ(text(), QStringLiteral("typed"));
    composer->setFocus();
    // The click lands 4 pixels inside the box's lower right corner; while disabled it must not
    // give the field focus, though the same click after re-enabling does.
    QTest::mouseClick(composer->box(), Qt::LeftButton, {},
                      QPoint(composer->box()->width() - 4, composer->box()->height() - 4));
    EXPECT_FALSE(composer->field()->hasFocus());

    // Stop stays enabled and working while input is disabled.
    composer->setBusy(true);
    EXPECT_TRUE(composer->stopButton()->isEnabled());
    QTest::mouseClick(composer->stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops.size(), 1);

    composer->setBusy(false);
    composer->setInputDisabled(false);
    composer->setFocus();
    QTest::mouseClick(composer->box(), Qt::LeftButton, {},
                      QPoint(composer->box()->width() - 4, composer->box()->height() - 4));
    EXPECT_TRUE(composer->field()->hasFocus());
}

TEST_F(ComposerTest, SeedReplacesTypedTextEmptiesTheSourceAndFocuses) {
    QString seed;
    // The seed is a reader and a writer over a local string; consumeSeed reads it, replaces the
    // field's text with it, writes an empty string back and focuses the field.
    composer->setSeed(ComposerView::Seed{[&] { return seed; }, [&](const QString& s) { seed = s; }});
    type(QStringLiteral("half typed"));
    // Focus is moved off the field first, so the focus check below shows that consumeSeed itself
    // gives focus.
    composer->setFocus();
    seed = QStringLiteral("a blog about birds");
    composer->consumeSeed();
    EXPECT_EQ(text(), QStringLiteral("a blog about birds"));
    EXPECT_EQ(seed, QString());
    EXPECT_TRUE(composer->field()->hasFocus());

    // An empty seed changes nothing.
    composer->consumeSeed();
    EXPECT_EQ(text(), QStringLiteral("a blog about birds"));
}

// A seed set before the view is shown stays in its source until show, which takes it over then.
TEST_F(ComposerTest, ASeedWaitingBeforeTheComposerIsShownIsTakenOnShow) {
    QString seed = QStringLiteral("waiting goal");
    auto* later = new ComposerView(*ui);
    later->setSeed(ComposerView::Seed{[&] { return seed; }, [&](const QString& s) { seed = s; }});
    EXPECT_EQ(later->field()->toPlainText(), QString());
    show(later, QSize(500, 200));
    EXPECT_EQ(later->field()->toPlainText(), QStringLiteral("waiting goal"));
    EXPECT_EQ(seed, QString());

    // Without a seed binding nothing is ever taken over.
    auto* right = show(new ComposerView(*ui), QSize(500, 200));
    // A composer with no seed binding ignores consumeSeed.
    right->consumeSeed();
    EXPECT_EQ(right->field()->toPlainText(), QString());
}

// Empty, the field shows three lines. Five breaks make six lines and it grows. Fifteen make
// sixteen, but growth stops at ten lines, so the difference is about 10 - 3 = 7 line spacings,
// within 2 pixels. One more break changes nothing.
TEST_F(ComposerTest, FieldShowsThreeLinesAndGrowsToTen) {
    const int empty = composer->field()->height();
    for (int i = 0; i < 5; ++i)
        typeBreak();
    const int six = composer->field()->height();
    EXPECT_GT(six, empty);
    for (int i = 0; i < 10; ++i)
        typeBreak();
    const int capped = composer->field()->height();
    const int line = composer->field()->fontMetrics().lineSpacing();
    EXPECT_NEAR(capped - empty, 7 * line, 2);
    typeBreak();
    EXPECT_EQ(composer->field()->height(), capped);
    EXPECT_GE(composer->box()->height(), 64);
}
