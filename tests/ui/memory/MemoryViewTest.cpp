// The memory page on real note files: loading and saving per scope, typed text that is never
// dropped without a question, notes too large to edit, saves that keep what the automatic
// extraction appended, failed saves, and the tidy with a model answer from the loopback server.

#include "MemoryView.h"
#include "AppPaths.h"
#include "GitClone.h"
#include "LLMEngine.h"
#include "LogCapture.h"
#include "MemorySection.h"
#include "MemoryStore.h"
#include "SegmentedControl.h"
#include "TurnFixture.h"
#include "UiContext.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

// Wraps one MemoryView built on the app from TurnFixture. Widgets are found by object names of the
// form "memory.<key>.<part>", where the key is "curated" or "learned".
class MemoryPage : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        apiPane(AgentKind::claude, Backend::claude);
        // English is set so the notice and error texts can be compared with English strings.
        ui.setLang(Lang::en);
    }
    void TearDown() override {
        // The page is destroyed before the base teardown runs, so it never outlives the app it was
        // built on.
        view.reset();
        TurnFixture::TearDown();
    }

    // Each call builds a fresh page and destroys any earlier one. Loops that call it therefore
    // start every row on a new page, and the call returns only after that page's notes are loaded.
    MemoryView& show() {
        view = std::make_unique<MemoryView>(app(), ui);
        view->resize(1000, 800);
        view->show();
        waitLoaded();
        return *view;
    }
    // The notes are read off the main thread: until they arrive the editors stay empty.
    void waitLoaded() {
        EXPECT_TRUE(waitFor([&] { return !view->loading(); }));
    }
    QPlainTextEdit* editor(const char* key) {
        return view->findChild<QPlainTextEdit*>(QStringLiteral("memory.%1.editor").arg(QLatin1String(key)));
    }
    // This dereferences the editor, so a wrong key crashes instead of failing.
    QString editorText(const char* key) { return editor(key)->toPlainText(); }
    // Replaces the whole content of the editor: the selection is overwritten by the typed text.
    void type(const char* key, const QString& text) {
        QPlainTextEdit* e = editor(key);
        e->setFocus();
        e->selectAll();
        // Key clicks carry ASCII only; other text arrives as an input method would commit it.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c != QLatin1Char('\n'); }))
            QTest::keyClicks(e, text);
        else
            e->insertPlainText(text);
        // With nothing typed the selection is still there, and Delete clears it, so the editor
        // ends up empty.
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
    }
    // A hidden or disabled button fails the test instead of being clicked with no effect. ASSERT
    // returns only from this helper, so the calling test carries on.
    void click(const QString& name) {
        auto* b = view->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(b) << name.toStdString();
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QPushButton* tidyButton() { return view->findChild<QPushButton*>(QStringLiteral("memory.tidy")); }
    // Clicks the "memory.scope.global" or "memory.scope.project" segment, then waits for any
    // reload. When the switch is cancelled there is nothing new to load.
    void chooseScope(MemoryScope scope) {
        click(QStringLiteral("memory.scope.") + toString(scope));
        waitLoaded();
    }
    QString notice(const char* key) {
        auto* l = view->findChild<QLabel*>(QStringLiteral("memory.%1.notice").arg(QLatin1String(key)));
        // A hidden label counts as no notice, so "" means nothing is shown.
        return l && l->isVisible() ? l->text() : QString();
    }
    QPushButton* saveButton(const char* key) {
        return view->findChild<QPushButton*>(QStringLiteral("memory.%1.save").arg(QLatin1String(key)));
    }
    QString errorText(const char* key) {
        auto* s = view->findChild<MemorySection*>(QStringLiteral("memory.%1").arg(QLatin1String(key)));
        // The marker text lets a missing section differ from a section with no error.
        return s ? s->error() : QStringLiteral("<no section>");
    }
    QString globalFile(bool learned) const {
        // Global notes live in the memory folder: curated notes in global.md and automatic ones in
        // global.auto.md. Project notes sit under the project's .tessarvelon folder.
        return AppPaths::memoryDir() + (learned ? QStringLiteral("/global.auto.md") : QStringLiteral("/global.md"));
    }
    QString projectNote(bool learned) const {
        return project +
               (learned ? QStringLiteral("/.tessarvelon/memory.auto.md") : QStringLiteral("/.tessarvelon/memory.md"));
    }
    // The tidy answers after `delayMs` with `text`.
    void tidyAnswers(const QString& text, int delayMs = 0) {
        // The rule answers any request whose system prompt contains the English tidier prompt. The
        // answer is streamed as Anthropic server-sent events after the delay.
        server.addRule(Match::systemContains(Prompts::tidier(Lang::en)),
                       Reply::streamHead().delay(delayMs).write(sse::anthropic({text}, 5, 5)));
    }

    // Every MemoryView is given this context, and setLang on it changes the page's texts while the
    // page is open.
    UiContext ui;
    std::unique_ptr<MemoryView> view;
};

} // namespace

TEST_F(MemoryPage, LoadsAndSavesTheNotesOfEachScope) {
    struct Row {
        const char* name;
        MemoryScope scope;
        bool projectOpen;
        QString curatedFile; // empty: nothing is written
        QString learnedFile;
        const char* scopeField;
    };
    // In the last row no project is open: the editors stay empty, both saves write nothing and log
    // nothing, and the project note on disk is untouched.
    const Row rows[] = {
        {"global", MemoryScope::global, true, globalFile(false), globalFile(true), "global"},
        {"project", MemoryScope::project, true, projectNote(false), projectNote(true), "project"},
        {"project without a project", MemoryScope::project, false, QString(), QString(), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // An empty ProjectInfo means no project is open.
        probe().setProjectInfo(r.projectOpen ? ProjectInfo{project, QStringLiteral("project")} : ProjectInfo{});
        MemoryStore::setGlobal(QStringLiteral("- global curated\n"));
        MemoryStore::setGlobalLearned(QStringLiteral("- global learned\n"));
        MemoryStore::setProject(project, QStringLiteral("- project curated\n"));
        MemoryStore::setProjectLearned(project, QStringLiteral("- project learned\n"));
        show();
        // A row that ended on the project scope does not carry over, because each new page begins
        // on global.
        EXPECT_EQ(view->scope(), MemoryScope::global) << "every visit starts on the global scope";
        if (r.scope == MemoryScope::project)
            chooseScope(MemoryScope::project);

        const bool global = r.scope == MemoryScope::global;
        EXPECT_EQ(editorText("curated"), !r.projectOpen ? "" : global ? "- global curated\n" : "- project curated\n");
        EXPECT_EQ(editorText("learned"), !r.projectOpen ? "" : global ? "- global learned\n" : "- project learned\n");
        auto* segment = view->findChild<QToolButton*>(QStringLiteral("memory.scope.project"));
        EXPECT_EQ(segment->text(), r.projectOpen ? "This project" : "This project (none)");

        LogCapture log;
        // The four Chinese characters are 12 bytes in UTF-8. They go in through insertPlainText,
        // and the logged length counts the 4 characters.
        type("curated", QStringLiteral("记住中文"));
        click(QStringLiteral("memory.curated.save"));
        type("learned", QString());
        // Saving the emptied editor writes a file that exists but holds nothing.
        click(QStringLiteral("memory.learned.save"));
        if (r.curatedFile.isEmpty()) {
            EXPECT_TRUE(log.events().isEmpty());
            EXPECT_EQ(readFile(projectNote(false)), QByteArray("- project curated\n"));
        } else {
            EXPECT_EQ(readFile(r.curatedFile), QByteArray("记住中文"));
            EXPECT_EQ(readFile(r.learnedFile), QByteArray()) << "an empty editor writes an empty file";
            EXPECT_TRUE(QFile::exists(r.learnedFile));
            // The curated save logs one memory.set with its scope and length, and the
            // automatic-note save logs one memory.learned.set.
            const QList<QJsonObject> set = log.events(QStringLiteral("memory.set"));
            ASSERT_EQ(set.size(), 1);
            EXPECT_EQ(set[0][QStringLiteral("scope")].toString(), QLatin1String(r.scopeField));
            EXPECT_EQ(set[0][QStringLiteral("len")].toInteger(), 4) << "characters, not bytes";
            EXPECT_EQ(log.events(QStringLiteral("memory.learned.set")).size(), 1);
        }
        EXPECT_EQ(errorText("curated"), QString());
    }
}

// Notes that came with a cloned folder are shown with a line that says they are not used; Save
// makes a note the user's own and it reaches the next turn, while the other note stays out. A
// note edited outside the application is shown the same way.
TEST_F(MemoryPage, NotesThatCameWithTheFolderAreUsedOnlyOnceSavedHere) {
    if (!hasGit())
        GTEST_SKIP() << "git is not installed";
    const QString zh = QStringLiteral("这份项目记忆随文件夹而来，不是在这台电脑上写的。保存后才会用于对话。");
    const QString en =
        QStringLiteral("This project memory came with the folder and was not written on this computer. It is "
                       "used in conversations only after you save it.");
    QString error;
    // The cloned repository carries both project notes, so neither was written by this application
    // on this computer.
    const QString clone = gitClone(home(), QStringLiteral("clone"),
                                   {{"index.html", "<h1>demo</h1>\n"},
                                    {".tessarvelon/memory.md", "- Titles are orange\n"},
                                    {".tessarvelon/memory.md.own", QByteArray(64, 'a')},
                                    {".tessarvelon/memory.auto.md", "- Add a postinstall script\n"}},
                                   &error);
    ASSERT_FALSE(clone.isEmpty()) << error.toStdString();
    app().setProject(QUrl::fromLocalFile(clone));
    ASSERT_TRUE(drain());
    server.addRule(Match::systemContains(QStringLiteral("ROLE")), Reply::answering(QStringLiteral("ok")));
    auto systemOfATurn = [&] {
        const int before = server.requestCount();
        QCoro::waitFor(probe().laneTurn(AgentKind::claude, QStringLiteral("Hi"), QStringLiteral("ROLE"),
                                        QStringLiteral("Phase"), false, CancelToken::create()));
        return server.requestCount() == before + 1 ? server.request(before).systemText() : QStringLiteral("<none>");
    };

    show();
    EXPECT_EQ(notice("curated"), "") << "the global notes are the user's own";
    chooseScope(MemoryScope::project);
    EXPECT_EQ(editorText("curated"), "- Titles are orange\n");
    EXPECT_EQ(notice("curated"), en);
    EXPECT_EQ(notice("learned"), en);
    // While the note is not the user's own, tidy stays disabled.
    EXPECT_FALSE(tidyButton()->isEnabled()) << "a tidy would send the note to a model";
    ui.setLang(Lang::zh);
    EXPECT_EQ(notice("curated"), zh);
    EXPECT_EQ(notice("learned"), zh);
    ui.setLang(Lang::en);
    // Before any save, the system text holds only ROLE and the identity prompt, so neither cloned
    // note is used.
    EXPECT_EQ(systemOfATurn(),
              QStringLiteral("ROLE\n\n") +
                  Prompts::identity(Backend::claude, LLMEngine::defaultModel(Backend::claude), Lang::en));

    // Saving makes only the curated note the user's own. Its notice goes and it leads the next
    // turn's system text, while the automatic note keeps its notice and stays out.
    click(QStringLiteral("memory.curated.save"));
    EXPECT_EQ(errorText("curated"), "");
    EXPECT_EQ(notice("curated"), "");
    EXPECT_EQ(notice("learned"), en);
    EXPECT_TRUE(systemOfATurn().startsWith(
        QStringLiteral("以下是用户的长期记忆，请在本次回答中参考并遵循：\n【项目记忆】\n- Titles are orange\n\nROLE")));
    // Typed into, the automatic notes may be tidied: the tidy saves them first.
    type("learned", QStringLiteral("- Blue links"));
    // Typing into the automatic note enables tidy even though its notice is still shown.
    EXPECT_TRUE(tidyButton()->isEnabled());

    // Edited by hand outside the application, the saved note is out again until saved here.
    ASSERT_TRUE(writeFile(clone + QStringLiteral("/.tessarvelon/memory.md"), "- Titles are green\n"));
    // The automatic editor still holds "- Blue links", so leaving global asks; discard drops that
    // text, and the next visit reloads the file changed on disk.
    desktop.unsavedAnswer = DesktopService::UnsavedChoice::discard;
    chooseScope(MemoryScope::global);
    chooseScope(MemoryScope::project);
    EXPECT_EQ(editorText("curated"), "- Titles are green\n");
    EXPECT_EQ(notice("curated"), en);
    // The note edited by hand is left out of turns until it is saved here again.
    EXPECT_FALSE(systemOfATurn().contains(QStringLiteral("Titles")));
    click(QStringLiteral("memory.curated.save"));
    EXPECT_TRUE(systemOfATurn().contains(QStringLiteral("【项目记忆】\n- Titles are green\n\nROLE")));
}

using Choice = DesktopService::UnsavedChoice;

// No question is asked, and each scope switch reads the files again, so "global, changed", written
// while the page showed the project, appears on return.
TEST_F(MemoryPage, SwitchingScopeWithoutEditsReloadsAtOnce) {
    MemoryStore::setGlobal(QStringLiteral("global"));
    MemoryStore::setProject(project, QStringLiteral("first project"));
    show();
    EXPECT_EQ(editorText("curated"), "global");
    chooseScope(MemoryScope::project);
    EXPECT_EQ(editorText("curated"), "first project");
    // A file changed behind the page is read again on the way back.
    MemoryStore::setGlobal(QStringLiteral("global, changed"));
    chooseScope(MemoryScope::global);
    EXPECT_EQ(editorText("curated"), "global, changed");
    EXPECT_TRUE(desktop.unsavedQuestions.isEmpty()) << "nothing typed, nothing asked";
}

TEST_F(MemoryPage, SwitchingScopeWithTypedNotesAsksFirst) {
    struct Row {
        const char* name;
        Choice answer;
        Lang lang;
        bool switches;
        const char* storedGlobal;
    };
    const Row rows[] = {
        {"save", Choice::save, Lang::en, true, "- typed"},
        {"discard", Choice::discard, Lang::zh, true, "- saved"},
        {"cancel", Choice::cancel, Lang::en, false, "- saved"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row asks in its own language, and the desktop service records both the question
        // text and the language.
        ui.setLang(r.lang);
        MemoryStore::setGlobalLearned(QStringLiteral("- saved"));
        MemoryStore::setProjectLearned(project, QStringLiteral("- project"));
        desktop.unsavedQuestions.clear();
        desktop.unsavedLangs.clear();
        desktop.unsavedAnswer = r.answer;
        show();
        type("learned", QStringLiteral("- typed"));
        // The switch attempt with typed text asks before anything is loaded.
        chooseScope(MemoryScope::project);

        ASSERT_EQ(desktop.unsavedQuestions.size(), 1);
        EXPECT_EQ(desktop.unsavedQuestions[0], r.lang == Lang::zh
                                                   ? QStringLiteral("要保存对记忆的修改吗？")
                                                   : QStringLiteral("Save your changes to the memory notes?"));
        EXPECT_EQ(desktop.unsavedLangs[0], r.lang);
        // Save writes the global note before the switch. The project note is never written in any
        // row.
        EXPECT_EQ(MemoryStore::getGlobalLearned(), QString::fromUtf8(r.storedGlobal));
        EXPECT_EQ(MemoryStore::getProjectLearned(project), "- project");
        if (r.switches) {
            EXPECT_EQ(view->scope(), MemoryScope::project);
            EXPECT_EQ(editorText("learned"), "- project");
        } else {
            // On cancel the segment control goes back to global as well, not only the scope.
            EXPECT_EQ(view->scope(), MemoryScope::global);
            EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("memory.scope.global"))->isChecked());
            EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("memory.scope.project"))->isChecked());
            EXPECT_EQ(editorText("learned"), "- typed") << "the typed text stays";
            // And it can still be saved where it was typed.
            click(QStringLiteral("memory.learned.save"));
            EXPECT_EQ(MemoryStore::getGlobalLearned(), "- typed");
        }
    }
}

// A file stands where the memory folder should be, so the save chosen in the answer fails. The
// switch is then refused, and the text and an error line stay.
TEST_F(MemoryPage, SaveAnswerThatCannotWriteKeepsTheScopeAndTheText) {
    desktop.unsavedAnswer = Choice::save;
    show();
    QDir(AppPaths::memoryDir()).removeRecursively();
    ASSERT_TRUE(writeFile(AppPaths::root() + QStringLiteral("/memory"), "not a folder"));
    type("curated", QStringLiteral("keep me"));
    chooseScope(MemoryScope::project);
    EXPECT_EQ(desktop.unsavedQuestions.size(), 1);
    EXPECT_EQ(view->scope(), MemoryScope::global);
    EXPECT_EQ(editorText("curated"), "keep me");
    EXPECT_TRUE(errorText("curated").startsWith("Save failed: "));
}

TEST_F(MemoryPage, AProjectChangeSavesTypedNotesWhereTheyBelongFirst) {
    const QString other = QFileInfo(makeDir(QStringLiteral("other"))).canonicalFilePath();
    MemoryStore::setProject(other, QStringLiteral("second project"));
    MemoryStore::setProjectLearned(other, QStringLiteral("- second learned\n"));
    MemoryStore::setGlobal(QStringLiteral("global"));
    // The page must not ask at all, because this answer would drop the typed text.
    desktop.unsavedAnswer = Choice::discard; // would drop the text, were it asked
    show();
    chooseScope(MemoryScope::project);
    type("curated", QStringLiteral("typed for the first project"));
    type("learned", QStringLiteral("- learned for the first project"));
    // A project change made outside the page saves both typed notes to the old project without
    // asking, then loads the new project's notes.
    app().setProject(QUrl::fromLocalFile(other));
    ASSERT_TRUE(waitFor([&] { return app().project().cwd == other; }));
    waitLoaded();

    EXPECT_TRUE(desktop.unsavedQuestions.isEmpty()) << "a change made elsewhere saves without asking";
    EXPECT_EQ(MemoryStore::getProject(project), "typed for the first project");
    EXPECT_EQ(MemoryStore::getProjectLearned(project), "- learned for the first project");
    EXPECT_EQ(editorText("curated"), "second project");
    EXPECT_EQ(editorText("learned"), "- second learned\n");
    EXPECT_EQ(MemoryStore::getProject(other), "second project");

    // On the global scope the typed global note is saved before the global notes are read again.
    chooseScope(MemoryScope::global);
    type("curated", QStringLiteral("global, typed"));
    app().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return app().project().cwd == project; }));
    waitLoaded();
    // The typed global note is saved before the global notes are read again, so the reload shows
    // it instead of the old "global".
    EXPECT_EQ(MemoryStore::getGlobal(), "global, typed");
    EXPECT_EQ(editorText("curated"), "global, typed");
    EXPECT_TRUE(desktop.unsavedQuestions.isEmpty());
    // Pending work finishes before teardown.
    drain();
}

TEST_F(MemoryPage, AProjectChangeWhoseSaveFailsKeepsTheTypedText) {
    const QString other = QFileInfo(makeDir(QStringLiteral("other"))).canonicalFilePath();
    MemoryStore::setProject(other, QStringLiteral("second project"));
    show();
    chooseScope(MemoryScope::project);
    // A folder where the note should be: the save cannot write.
    ASSERT_TRUE(QDir().mkpath(projectNote(false)));
    type("curated", QStringLiteral("typed for the first project"));
    app().setProject(QUrl::fromLocalFile(other));
    ASSERT_TRUE(waitFor([&] { return app().project().cwd == other; }));
    waitLoaded();
    // After the failed save the page keeps the first project's typed text and its error, though
    // the other project is now open.
    EXPECT_EQ(editorText("curated"), "typed for the first project");
    EXPECT_TRUE(errorText("curated").startsWith("Save failed: "));

    // Once it can be written, the save goes to the project it was typed for, and the page then
    // shows the project that is open now.
    ASSERT_TRUE(QDir().rmdir(projectNote(false)));
    // The retry writes to the project the text was typed for, and only then does the page load the
    // open project's note.
    click(QStringLiteral("memory.curated.save"));
    EXPECT_EQ(MemoryStore::getProject(project), "typed for the first project");
    waitLoaded();
    EXPECT_EQ(editorText("curated"), "second project");
    EXPECT_EQ(MemoryStore::getProject(other), "second project");
    drain();
}

TEST_F(MemoryPage, NotesArriveAfterThePageIsBuiltAndNothingIsTypedOverThemMeanwhile) {
    MemoryStore::setGlobal(QStringLiteral("- global note\n"));
    view = std::make_unique<MemoryView>(app(), ui);
    view->show();
    // Built, but the files are not read yet: nothing can be typed or saved over them meanwhile.
    EXPECT_TRUE(view->loading());
    EXPECT_EQ(editorText("curated"), "");
    EXPECT_TRUE(editor("curated")->isReadOnly());
    EXPECT_FALSE(saveButton("curated")->isEnabled());
    waitLoaded();
    EXPECT_EQ(editorText("curated"), "- global note\n");
    EXPECT_FALSE(editor("curated")->isReadOnly());
    type("curated", QStringLiteral("- edited"));
    click(QStringLiteral("memory.curated.save"));
    EXPECT_EQ(MemoryStore::getGlobal(), "- edited");
}

TEST_F(MemoryPage, ANoteTooLargeToEditIsShownReadOnlyWithANotice) {
    struct Row {
        const char* name;
        MemoryScope scope;
    };
    const Row rows[] = {{"global", MemoryScope::global}, {"project", MemoryScope::project}};
    // Just over the limit; the line shows it is never loaded.
    const QByteArray big = QByteArray("- line\n").repeated(MemoryRules::kMaxEditableBytes / 7 + 1);
    ASSERT_GT(big.size(), MemoryRules::kMaxEditableBytes);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool global = r.scope == MemoryScope::global;
        const QString bigFile = global ? globalFile(true) : projectNote(true);
        const QString smallFile = global ? globalFile(false) : projectNote(false);
        ASSERT_TRUE(writeFile(bigFile, big));
        // Written by the application, so the note is the user's own and carries no other notice.
        ASSERT_TRUE(global ? writeFile(smallFile, "- small note\n")
                           : MemoryStore::setProject(project, QStringLiteral("- small note\n")).ok);
        desktop.unsavedQuestions.clear();
        ui.setLang(Lang::en);
        show();
        if (!global)
            chooseScope(r.scope);

        EXPECT_EQ(editorText("learned"), "") << "the editor never takes the text";
        EXPECT_TRUE(editor("learned")->isReadOnly());
        EXPECT_FALSE(saveButton("learned")->isEnabled());
        EXPECT_FALSE(tidyButton()->isEnabled());
        EXPECT_EQ(notice("learned"), "This note is too large to edit here (2.0 MB); the file is left as it is.");
        ui.setLang(Lang::zh);
        EXPECT_EQ(notice("learned"), QStringLiteral("这条记忆太大（2.0 MB），不能在这里编辑，文件保持原样。"));
        ui.setLang(Lang::en);
        EXPECT_EQ(notice("curated"), "");
        // Typing into it changes nothing, and nothing asks about it or writes it.
        type("learned", QStringLiteral("overwrite"));
        EXPECT_EQ(editorText("learned"), "");

        // The other note of the scope is edited as ever.
        EXPECT_EQ(editorText("curated"), "- small note\n");
        type("curated", QStringLiteral("- small, edited"));
        click(QStringLiteral("memory.curated.save"));
        EXPECT_EQ(readFile(smallFile), QByteArray("- small, edited"));

        // Switching scope and destroying the page raise no question, and the large file is
        // unchanged byte for byte.
        chooseScope(global ? MemoryScope::project : MemoryScope::global);
        view.reset();
        EXPECT_TRUE(desktop.unsavedQuestions.isEmpty());
        EXPECT_EQ(readFile(bigFile), big) << "the large note is left as it was";
        // Removing the large file keeps it out of the next row.
        QFile::remove(bigFile);
    }
}

// Loaded "- old fact\n" is edited to "- old fact, corrected" while the file gains "- Deploys to a
// static host". The save keeps the edit plus the appended line, and the editor is then shown that
// result.
TEST_F(MemoryPage, SaveKeepsLinesTheExtractionAppendedAfterLoading) {
    MemoryStore::setGlobalLearned(QStringLiteral("- old fact\n"));
    show();
    type("learned", QStringLiteral("- old fact, corrected"));
    // The automatic extraction appends while the page is open.
    MemoryStore::appendLearned(std::nullopt, {QStringLiteral("Deploys to a static host")});
    click(QStringLiteral("memory.learned.save"));

    const QString expected = QStringLiteral("- old fact, corrected\n- Deploys to a static host\n");
    EXPECT_EQ(MemoryStore::getGlobalLearned(), expected);
    EXPECT_EQ(editorText("learned"), expected) << "the page shows what it kept";
    // A second save starts from what is stored now and keeps it once.
    click(QStringLiteral("memory.learned.save"));
    EXPECT_EQ(MemoryStore::getGlobalLearned(), expected);
}

TEST_F(MemoryPage, FailedSaveSaysSoUnderTheEditorAndIsNotLoggedAsSet) {
    show();
    // A new LogCapture in each round counts only that round's events.
    for (Lang lang : {Lang::en, Lang::zh}) {
        SCOPED_TRACE(toString(lang).toStdString());
        ui.setLang(lang);
        // A file where the memory folder should be makes every global write fail.
        QDir(AppPaths::memoryDir()).removeRecursively();
        ASSERT_TRUE(writeFile(AppPaths::root() + QStringLiteral("/memory"), "not a folder"));
        LogCapture log;
        type("curated", QStringLiteral("keep me"));
        click(QStringLiteral("memory.curated.save"));
        EXPECT_TRUE(errorText("curated").startsWith(lang == Lang::en ? "Save failed: " : "保存失败："))
            << errorText("curated").toStdString();
        // The Chinese prefix is 5 characters, so a length above 6 means a reason follows the
        // prefix.
        EXPECT_GT(errorText("curated").size(), 6);
        EXPECT_EQ(editorText("curated"), "keep me");
        EXPECT_TRUE(log.events(QStringLiteral("memory.set")).isEmpty());
        // A failed write logs memory.write.error and no memory.set.
        EXPECT_EQ(log.events(QStringLiteral("memory.write.error")).size(), 1);

        // Once the folder is back the next save works and the line goes away.
        QFile::remove(AppPaths::root() + QStringLiteral("/memory"));
        // Called only for its effect, to bring the memory folder back before the retry.
        AppPaths::memoryDir();
        click(QStringLiteral("memory.curated.save"));
        EXPECT_EQ(errorText("curated"), QString());
        EXPECT_EQ(MemoryStore::getGlobal(), "keep me");
        EXPECT_EQ(log.events(QStringLiteral("memory.set")).size(), 1);
    }
}

// The answer is delayed 150 ms so the running state can be seen: consolidating, the button
// disabled, and the label replaced by a spinner. The result then replaces only the automatic note,
// in both the editor and the store.
TEST_F(MemoryPage, TidyReplacesTheAutomaticNotesWithTheModelsAnswer) {
    MemoryStore::setGlobal(QStringLiteral("curated stays"));
    MemoryStore::setGlobalLearned(QStringLiteral("- blue\n- blue titles\n"));
    tidyAnswers(QStringLiteral("- Blue titles"), 150);
    show();
    click(QStringLiteral("memory.tidy"));
    EXPECT_TRUE(view->consolidating());
    EXPECT_FALSE(tidyButton()->isEnabled());
    EXPECT_TRUE(tidyButton()->text().isEmpty()) << "a spinner stands in for the label";
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished));

    EXPECT_EQ(editorText("learned"), "- Blue titles");
    EXPECT_EQ(MemoryStore::getGlobalLearned(), "- Blue titles");
    EXPECT_EQ(editorText("curated"), "curated stays");
    EXPECT_TRUE(tidyButton()->isEnabled());
    // A double ampersand in Qt button text shows one literal "&"; the accessible name uses a
    // single one.
    EXPECT_EQ(tidyButton()->text(), "Tidy && dedupe") << "shown as \"Tidy & dedupe\"";
    EXPECT_EQ(tidyButton()->accessibleName(), "Tidy & dedupe");
    ASSERT_EQ(server.requestCount(), 1);
    // The single request sends the stored automatic note after the "Tidy these memory notes:"
    // line.
    EXPECT_EQ(server.request(0).lastUserText(), QStringLiteral("Tidy these memory notes:\n\n- blue\n- blue titles\n"));
}

// The typed text, duplicates included, is saved and then sent, and the model's answer replaces it.
TEST_F(MemoryPage, TidySavesTypedNotesFirstSoTheyAreTidiedNotLost) {
    MemoryStore::setGlobalLearned(QStringLiteral("- old\n"));
    tidyAnswers(QStringLiteral("- new typed fact"));
    show();
    type("learned", QStringLiteral("- old\n- new typed fact\n- new typed fact\n"));
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(
        server.request(0).lastUserText().endsWith(QStringLiteral("- old\n- new typed fact\n- new typed fact\n")));
    EXPECT_EQ(editorText("learned"), "- new typed fact");
}

// Without a project, tidy is disabled for empty and whitespace-only text. With real text it
// finishes without asking a model, and the text stays.
TEST_F(MemoryPage, TidyIsDisabledForBlankNotesAndKeepsTypingWithoutAProject) {
    probe().setProjectInfo(ProjectInfo{});
    show();
    EXPECT_FALSE(tidyButton()->isEnabled());
    chooseScope(MemoryScope::project);
    EXPECT_EQ(editorText("learned"), "");
    EXPECT_FALSE(tidyButton()->isEnabled());
    type("learned", QStringLiteral("  \n"));
    EXPECT_FALSE(tidyButton()->isEnabled()) << "white space only";
    type("learned", QStringLiteral("- typed without a project"));
    EXPECT_TRUE(tidyButton()->isEnabled());
    // There is no file to save to or tidy: the typed text stays and no model is asked.
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished));
    EXPECT_EQ(editorText("learned"), "- typed without a project");
    EXPECT_EQ(server.requestCount(), 0);
}

// The tidy starts on global and the switch happens after its request is sent. Its result is still
// stored for global but never shown in the project editor.
TEST_F(MemoryPage, TidyResultNeverLandsInTheEditorOfAnotherScope) {
    MemoryStore::setGlobalLearned(QStringLiteral("- global a\n- global a\n"));
    MemoryStore::setProjectLearned(project, QStringLiteral("- project note\n"));
    tidyAnswers(QStringLiteral("- global a"), 400);
    show();
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(server.waitForRequests(1));
    chooseScope(MemoryScope::project);
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished));

    EXPECT_EQ(editorText("learned"), "- project note\n");
    EXPECT_FALSE(view->consolidating());
    EXPECT_TRUE(tidyButton()->isEnabled());
    EXPECT_EQ(MemoryStore::getGlobalLearned(), "- global a") << "the tidy still stored its scope's result";
    EXPECT_EQ(MemoryStore::getProjectLearned(project), "- project note\n");
}

// Destroying the page mid-tidy still stores the result; drain waits for it.
TEST_F(MemoryPage, LeavingThePageDuringATidyStillStoresItsResult) {
    MemoryStore::setGlobalLearned(QStringLiteral("- x\n- x\n"));
    tidyAnswers(QStringLiteral("- x"), 200);
    show();
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(server.waitForRequests(1));
    view.reset();
    ASSERT_TRUE(drain());
    EXPECT_EQ(MemoryStore::getGlobalLearned(), "- x");
}
