// The memory page on real note files: loading and saving per scope, saves that keep what the
// automatic extraction appended, failed saves, and the tidy with a model answer from the
// loopback server.

#include "AppPaths.h"
#include "LogCapture.h"
#include "MemorySection.h"
#include "MemoryStore.h"
#include "MemoryView.h"
#include "SegmentedControl.h"
#include "TurnFixture.h"
#include "UiContext.h"

#include <QPlainTextEdit>

#include <algorithm>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class MemoryPage : public TurnFixture {
protected:
    void SetUp() override {
        TurnFixture::SetUp();
        apiPane(AgentKind::claude, Backend::claude);
        ui.setLang(Lang::en);
    }
    void TearDown() override {
        view.reset();
        TurnFixture::TearDown();
    }

    MemoryView& show() {
        view = std::make_unique<MemoryView>(app(), ui);
        view->resize(1000, 800);
        view->show();
        return *view;
    }
    QPlainTextEdit* editor(const char* key) {
        return view->findChild<QPlainTextEdit*>(QStringLiteral("memory.%1.editor").arg(QLatin1String(key)));
    }
    QString editorText(const char* key) { return editor(key)->toPlainText(); }
    void type(const char* key, const QString& text) {
        QPlainTextEdit* e = editor(key);
        e->setFocus();
        e->selectAll();
        // Key clicks carry ASCII only; other text arrives as an input method would commit it.
        if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c != QLatin1Char('\n'); }))
            QTest::keyClicks(e, text);
        else
            e->insertPlainText(text);
        if (text.isEmpty())
            QTest::keyClick(e, Qt::Key_Delete);
    }
    void click(const QString& name) {
        auto* b = view->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(b) << name.toStdString();
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QPushButton* tidyButton() { return view->findChild<QPushButton*>(QStringLiteral("memory.tidy")); }
    void chooseScope(MemoryScope scope) { click(QStringLiteral("memory.scope.") + toString(scope)); }
    QString errorText(const char* key) {
        auto* s = view->findChild<MemorySection*>(QStringLiteral("memory.%1").arg(QLatin1String(key)));
        return s ? s->error() : QStringLiteral("<no section>");
    }
    QString globalFile(bool learned) const {
        return AppPaths::memoryDir() + (learned ? QStringLiteral("/global.auto.md") : QStringLiteral("/global.md"));
    }
    QString projectNote(bool learned) const {
        return project + (learned ? QStringLiteral("/.tessarvelon/memory.auto.md") : QStringLiteral("/.tessarvelon/memory.md"));
    }
    // The tidy answers after `delayMs` with `text`.
    void tidyAnswers(const QString& text, int delayMs = 0) {
        server.addRule(Match::systemContains(Prompts::tidier(Lang::en)),
                       Reply::streamHead().delay(delayMs).write(sse::anthropic({text}, 5, 5)));
    }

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
    const Row rows[] = {
        {"global", MemoryScope::global, true, globalFile(false), globalFile(true), "global"},
        {"project", MemoryScope::project, true, projectNote(false), projectNote(true), "project"},
        {"project without a project", MemoryScope::project, false, QString(), QString(), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        probe().setProjectInfo(r.projectOpen ? ProjectInfo{project, QStringLiteral("project")} : ProjectInfo{});
        MemoryStore::setGlobal(QStringLiteral("- global curated\n"));
        MemoryStore::setGlobalLearned(QStringLiteral("- global learned\n"));
        MemoryStore::setProject(project, QStringLiteral("- project curated\n"));
        MemoryStore::setProjectLearned(project, QStringLiteral("- project learned\n"));
        show();
        EXPECT_EQ(view->scope(), MemoryScope::global) << "every visit starts on the global scope";
        if (r.scope == MemoryScope::project)
            chooseScope(MemoryScope::project);

        const bool global = r.scope == MemoryScope::global;
        EXPECT_EQ(editorText("curated"), !r.projectOpen ? "" : global ? "- global curated\n" : "- project curated\n");
        EXPECT_EQ(editorText("learned"), !r.projectOpen ? "" : global ? "- global learned\n" : "- project learned\n");
        auto* segment = view->findChild<QToolButton*>(QStringLiteral("memory.scope.project"));
        EXPECT_EQ(segment->text(), r.projectOpen ? "This project" : "This project (none)");

        LogCapture log;
        type("curated", QStringLiteral("记住中文"));
        click(QStringLiteral("memory.curated.save"));
        type("learned", QString());
        click(QStringLiteral("memory.learned.save"));
        if (r.curatedFile.isEmpty()) {
            EXPECT_TRUE(log.events().isEmpty());
            EXPECT_EQ(readFile(projectNote(false)), QByteArray("- project curated\n"));
        } else {
            EXPECT_EQ(readFile(r.curatedFile), QByteArray("记住中文"));
            EXPECT_EQ(readFile(r.learnedFile), QByteArray()) << "an empty editor writes an empty file";
            EXPECT_TRUE(QFile::exists(r.learnedFile));
            const QList<QJsonObject> set = log.events(QStringLiteral("memory.set"));
            ASSERT_EQ(set.size(), 1);
            EXPECT_EQ(set[0][QStringLiteral("scope")].toString(), QLatin1String(r.scopeField));
            EXPECT_EQ(set[0][QStringLiteral("len")].toInteger(), 4) << "characters, not bytes";
            EXPECT_EQ(log.events(QStringLiteral("memory.learned.set")).size(), 1);
        }
        EXPECT_EQ(errorText("curated"), QString());
    }
}

TEST_F(MemoryPage, SwitchingScopeOrProjectReloadsAndDropsUnsavedEdits) {
    MemoryStore::setGlobal(QStringLiteral("global"));
    MemoryStore::setProject(project, QStringLiteral("first project"));
    show();
    type("curated", QStringLiteral("unsaved"));
    chooseScope(MemoryScope::project);
    EXPECT_EQ(editorText("curated"), "first project");
    chooseScope(MemoryScope::global);
    EXPECT_EQ(editorText("curated"), "global") << "edits that were not saved are gone";

    const QString other = QFileInfo(makeDir(QStringLiteral("other"))).canonicalFilePath();
    MemoryStore::setProject(other, QStringLiteral("second project"));
    chooseScope(MemoryScope::project);
    app().setProject(QUrl::fromLocalFile(other));
    EXPECT_EQ(editorText("curated"), "second project");
    drain();
}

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
        EXPECT_GT(errorText("curated").size(), 6);
        EXPECT_EQ(editorText("curated"), "keep me");
        EXPECT_TRUE(log.events(QStringLiteral("memory.set")).isEmpty());
        EXPECT_EQ(log.events(QStringLiteral("memory.write.error")).size(), 1);

        // Once the folder is back the next save works and the line goes away.
        QFile::remove(AppPaths::root() + QStringLiteral("/memory"));
        AppPaths::memoryDir();
        click(QStringLiteral("memory.curated.save"));
        EXPECT_EQ(errorText("curated"), QString());
        EXPECT_EQ(MemoryStore::getGlobal(), "keep me");
        EXPECT_EQ(log.events(QStringLiteral("memory.set")).size(), 1);
    }
}

TEST_F(MemoryPage, TidyReplacesTheAutomaticNotesWithTheModelsAnswer) {
    MemoryStore::setGlobal(QStringLiteral("curated stays"));
    MemoryStore::setGlobalLearned(QStringLiteral("- blue\n- blue titles\n"));
    tidyAnswers(QStringLiteral("- Blue titles"), 150);
    show();
    click(QStringLiteral("memory.tidy"));
    EXPECT_TRUE(view->consolidating());
    EXPECT_FALSE(tidyButton()->isEnabled());
    EXPECT_TRUE(tidyButton()->text().isEmpty()) << "a spinner stands in for the label";
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished, 10000));

    EXPECT_EQ(editorText("learned"), "- Blue titles");
    EXPECT_EQ(MemoryStore::getGlobalLearned(), "- Blue titles");
    EXPECT_EQ(editorText("curated"), "curated stays");
    EXPECT_TRUE(tidyButton()->isEnabled());
    EXPECT_EQ(tidyButton()->text(), "Tidy && dedupe") << "shown as \"Tidy & dedupe\"";
    EXPECT_EQ(tidyButton()->accessibleName(), "Tidy & dedupe");
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.request(0).lastUserText(), QStringLiteral("Tidy these memory notes:\n\n- blue\n- blue titles\n"));
}

TEST_F(MemoryPage, TidySavesTypedNotesFirstSoTheyAreTidiedNotLost) {
    MemoryStore::setGlobalLearned(QStringLiteral("- old\n"));
    tidyAnswers(QStringLiteral("- new typed fact"));
    show();
    type("learned", QStringLiteral("- old\n- new typed fact\n- new typed fact\n"));
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished, 10000));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.request(0).lastUserText().endsWith(QStringLiteral("- old\n- new typed fact\n- new typed fact\n")));
    EXPECT_EQ(editorText("learned"), "- new typed fact");
}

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
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished, 10000));
    EXPECT_EQ(editorText("learned"), "- typed without a project");
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(MemoryPage, TidyResultNeverLandsInTheEditorOfAnotherScope) {
    MemoryStore::setGlobalLearned(QStringLiteral("- global a\n- global a\n"));
    MemoryStore::setProjectLearned(project, QStringLiteral("- project note\n"));
    tidyAnswers(QStringLiteral("- global a"), 400);
    show();
    click(QStringLiteral("memory.tidy"));
    ASSERT_TRUE(server.waitForRequests(1));
    chooseScope(MemoryScope::project);
    ASSERT_TRUE(waitForSignal(view.get(), &MemoryView::tidyFinished, 10000));

    EXPECT_EQ(editorText("learned"), "- project note\n");
    EXPECT_FALSE(view->consolidating());
    EXPECT_TRUE(tidyButton()->isEnabled());
    EXPECT_EQ(MemoryStore::getGlobalLearned(), "- global a") << "the tidy still stored its scope's result";
    EXPECT_EQ(MemoryStore::getProjectLearned(project), "- project note\n");
}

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
