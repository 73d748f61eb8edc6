// Leaving the memory page in the window with typed notes: the sidebar's switch asks Save,
// Discard or Cancel first, and only Cancel keeps the page with the text.

#include "AppPaths.h"
#include "MemoryStore.h"
#include "MemoryView.h"
#include "SidebarView.h"
#include "UiFixture.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

using Choice = DesktopService::UnsavedChoice;

class MemoryLeave : public UiFixture {
protected:
    // Clicks the sidebar's memory button and returns the page now shown. If that page is not a
    // MemoryView it records a failure and returns null, so callers wrap it in ASSERT_TRUE.
    // Otherwise it waits until loading ends, because until then the editors hold no notes.
    MemoryView* openMemory() {
        click(find<QPushButton>(&root(), QStringLiteral("sidebar.memory")));
        auto* page = qobject_cast<MemoryView*>(root().page());
        EXPECT_TRUE(page);
        if (page) {
            EXPECT_TRUE(waitFor([&] { return !page->loading(); }));
        }
        return page;
    }
    // Searches whichever page is current, so after a page change it finds that page's editor, or
    // null.
    QPlainTextEdit* curatedEditor() {
        return find<QPlainTextEdit>(root().page(), QStringLiteral("memory.curated.editor"));
    }
};

} // namespace

// Each row gives the answer to the unsaved-changes question, whether the window then leaves the
// memory page, and the global note stored afterwards. With "- saved" on disk and "- typed" in the
// editor, save stores "- typed", while discard and cancel both keep "- saved".
TEST_F(MemoryLeave, AnotherPageAsksBeforeTypedNotesAreLeft) {
    struct Row {
        const char* name;
        Choice answer;
        bool leaves;
        const char* stored;
    };
    const Row rows[] = {
        {"save", Choice::save, true, "- typed"},
        {"discard", Choice::discard, true, "- saved"},
        {"cancel", Choice::cancel, false, "- saved"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Rows share one window, so each row resets the stored note, the recorded questions and
        // the answer the desktop service will give.
        MemoryStore::setGlobal(QStringLiteral("- saved"));
        desktop.unsavedQuestions.clear();
        desktop.unsavedAnswer = r.answer;
        ASSERT_TRUE(openMemory());
        // A QPointer turns null once its widget is deleted, so it shows whether leaving destroyed
        // the memory page.
        QPointer<QWidget> page = root().page();
        QPlainTextEdit* editor = curatedEditor();
        ASSERT_TRUE(editor);
        editor->setFocus();
        // Selecting everything first makes the typed text replace the loaded "- saved" instead of
        // being added to it.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("- typed"));

        click(find<QPushButton>(&root(), QStringLiteral("sidebar.chat")));
        // One switch attempt asks exactly one question. The store is checked before settle(), so
        // whatever the answer writes must already be on disk when the click returns.
        EXPECT_EQ(desktop.unsavedQuestions.size(), 1);
        EXPECT_EQ(MemoryStore::getGlobal(), QString::fromUtf8(r.stored));
        // Pending events run here before the page's destruction and the new view are checked.
        settle();
        if (r.leaves) {
            EXPECT_EQ(root().view(), MainView::chat);
            EXPECT_TRUE(page.isNull());
        } else {
            EXPECT_EQ(root().view(), MainView::memory);
            EXPECT_EQ(root().sidebar()->view(), MainView::memory);
            // Cancel must keep the very widget that holds the typed text, not a rebuilt page with
            // reloaded notes.
            ASSERT_EQ(root().page(), page.data()) << "the same page, not a new one";
            EXPECT_EQ(curatedEditor()->toPlainText(), "- typed");
            // Discarding on a second try leaves.
            desktop.unsavedAnswer = Choice::discard;
            // This second attempt asks again with discard, so the typed text is dropped and the
            // store still reads "- saved".
            click(find<QPushButton>(&root(), QStringLiteral("sidebar.chat")));
            EXPECT_EQ(root().view(), MainView::chat);
            EXPECT_EQ(MemoryStore::getGlobal(), "- saved");
        }
    }
}

// Two ways out that ask nothing: leaving a page with no edits, and leaving after the typed text
// was saved with the page's own save button.
TEST_F(MemoryLeave, SavedOrUntouchedNotesLeaveWithoutAQuestion) {
    MemoryStore::setGlobal(QStringLiteral("- saved"));
    ASSERT_TRUE(openMemory());
    click(find<QPushButton>(&root(), QStringLiteral("sidebar.history")));
    EXPECT_EQ(root().view(), MainView::history);

    ASSERT_TRUE(openMemory());
    QPlainTextEdit* editor = curatedEditor();
    ASSERT_TRUE(editor);
    editor->setFocus();
    // There is no selectAll, so "more" goes into the loaded text; the save then leaves nothing
    // unsaved.
    QTest::keyClicks(editor, QStringLiteral("more"));
    click(find<QPushButton>(root().page(), QStringLiteral("memory.curated.save")));
    click(find<QPushButton>(&root(), QStringLiteral("sidebar.settings")));
    EXPECT_EQ(root().view(), MainView::settings);
    // Neither leave above recorded a question.
    EXPECT_TRUE(desktop.unsavedQuestions.isEmpty());
}
