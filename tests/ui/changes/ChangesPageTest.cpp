// The changes page on a project whose checkpoints A → B → C were made by the checkpoint store.

#include "AppPaths.h"
#include "ChangesTimeline.h"
#include "ChangesView.h"
#include "CheckpointDetail.h"
#include "DiffBody.h"
#include "ElidedLabel.h"
#include "EmptyState.h"
#include "FileCard.h"
#include "InkLabel.h"
#include "KindChip.h"
#include "OwnProof.h"
#include "QtPrinters.h"
#include "TimelineRow.h"
#include "UiFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace tv;
using namespace tv::ui;
using SnapshotStore::ChangeKind;
using SnapshotStore::FileChange;
using tv::test::find;
using tv::test::findAny;
using tv::test::readFile;
using tv::test::readText;
using tv::test::shown;
using tv::test::waitFor;
using tv::test::writeFile;

namespace {

// A load the test lets through when it wants.
struct Gate {
    bool open = false;
    QStringList asked;
};

QCoro::Task<QList<FileChange>> gatedChanges(QPointer<AppController> app, std::shared_ptr<Gate> gate, QString id,
                                            QString held) {
    gate->asked << id;
    if (id == held)
        while (!gate->open)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (!app)
        co_return {};
    co_return co_await app->changes(id);
}

QString numbered(int from, int to, const QString& word) {
    QString s;
    for (int i = from; i <= to; ++i)
        s += word + QString::number(i) + QLatin1Char('\n');
    return s;
}

class ChangesPage : public tv::test::UiFixture {
protected:
    static constexpr int kLoadMs = 20000;

    void SetUp() override {
        UiFixture::SetUp();
        setLanguage(Lang::en);
        project = makeDir(QStringLiteral("site"));
        const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        // A: three files.
        put(QStringLiteral("index.html"), "<h1>A</h1>\n");
        put(QStringLiteral("notes.txt"), "remember\n");
        put(QStringLiteral("app.js"), numbered(1, 1000, QStringLiteral("line ")).toUtf8());
        A = *SnapshotStore::snapshot(project, QStringLiteral("Initial state"), now - 7200);
        // B: 400 lines of app.js rewritten (800 diff lines, past the cap) and a stylesheet added.
        put(QStringLiteral("app.js"),
            (numbered(1, 400, QStringLiteral("changed ")) + numbered(401, 1000, QStringLiteral("line "))).toUtf8());
        put(QStringLiteral("style.css"), "body {}\n");
        B = *SnapshotStore::snapshot(project, QStringLiteral("Add styles"), now - 3600);
        // C: the notes deleted and the page edited.
        QFile::remove(project + QStringLiteral("/notes.txt"));
        put(QStringLiteral("index.html"), "<h1>C</h1>\n");
        C = *SnapshotStore::snapshot(project, QStringLiteral("Edit page"), now - 300);
    }

    void put(const QString& rel, const QByteArray& bytes) {
        ASSERT_TRUE(writeFile(project + QLatin1Char('/') + rel, bytes));
    }

    // Opens the project as the user would and waits for the controller's list.
    void openProject() {
        app().setProject(QUrl::fromLocalFile(project));
        ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 3; }, kLoadMs));
    }

    ChangesView* showPage() {
        root().setView(MainView::changes);
        settle();
        return findAny<ChangesView>(&host(), QStringLiteral("page.changes"));
    }

    // Whether the detail has made a card for every change the page holds now. Cards are made as
    // they come near the view, so until then this scrolls the column on by a page, as a reader
    // would (a wait calls it again and again).
    static bool allCardsMade(ChangesView* page) {
        const auto* detail = page->findChild<CheckpointDetail*>();
        if (!detail || detail->cards().size() == page->cards().size())
            return true;
        if (auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("changes.cards"))) {
            QScrollBar* bar = scroll->verticalScrollBar();
            if (bar->value() < bar->maximum())
                bar->setValue(bar->value() + bar->pageStep());
        }
        return false;
    }

    // Waits until the page has the checkpoint selected, its changes loaded and every card made.
    // A load reads two checkpoints and diffs them off the main thread: a loaded machine with few
    // cores takes its time.
    bool loaded(ChangesView* page, const QString& id) {
        return waitFor(
            [&] { return page->selected() == id && !page->loading() && page->loadedId() == id && allCardsMade(page); },
            kLoadMs);
    }

    QStringList cardPaths(ChangesView* page) {
        QStringList paths;
        for (FileCard* card : page->findChild<CheckpointDetail*>()->cards())
            paths << card->pathLabel()->fullText();
        return paths;
    }

    TimelineRow* row(ChangesView* page, const QString& id) {
        return findAny<TimelineRow>(page, QStringLiteral("changes.row.") + id);
    }

    QString project;
    SnapshotStore::Meta A, B, C;
};

} // namespace

TEST_F(ChangesPage, InitialSelectionFollowsTheHead) {
    struct Case {
        const char* name;
        std::optional<QString> head; // written into HEAD; absent: HEAD removed
        QString selected;
        bool detailShown;
    };
    const QString unlisted = QStringLiteral("000000000000999");
    const QList<Case> cases = {
        {"head is the newest", C.id, C.id, true},
        {"head is older", A.id, A.id, true},
        {"no head: the newest", std::nullopt, C.id, true},
        // HEAD naming no checkpoint of ours is no head at all.
        {"unlisted head", unlisted, C.id, true},
    };
    const QString headFile = project + QStringLiteral("/.tessarvelon/snapshots/HEAD");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.head)
            ASSERT_TRUE(writeFile(headFile, c.head->toUtf8()));
        else
            QFile::remove(headFile);
        // Opened without the controller's own first checkpoint, which a folder without a head gets.
        ControllerProbe{app()}.setProjectInfo({project, QStringLiteral("site")});
        ChangesView* page = showPage();
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([&] { return page->selected() == c.selected && !page->loading(); }, kLoadMs));
        EXPECT_EQ(shown(findAny<QWidget>(page, QStringLiteral("changes.header"))), c.detailShown);
        EXPECT_EQ(shown(findAny<QWidget>(page, QStringLiteral("changes.noSelection"))), !c.detailShown);
        for (const SnapshotStore::Meta& m : {A, B, C}) {
            EXPECT_EQ(row(page, m.id)->content().selected, m.id == c.selected) << qPrintable(m.label);
            EXPECT_EQ(row(page, m.id)->content().current, c.head && m.id == *c.head) << qPrintable(m.label);
        }
        root().setView(MainView::start);
        settle();
    }
}

// A folder whose ".tessarvelon" is not a plain folder keeps no checkpoints, and the empty page says
// so instead of promising a version after each edit.
TEST_F(ChangesPage, AFolderThatCannotKeepCheckpointsSaysSo) {
    struct Row {
        const char* what;
        Lang lang;
        std::function<bool(const QString& data)> plant;
        QString subtitle;
    };
    const QString elsewhere = makeDir(QStringLiteral("elsewhere"));
    const Row rows[] = {
        {".tessarvelon is a file", Lang::zh, [](const QString& data) { return writeFile(data, "x"); },
         QStringLiteral("⚠️ 这个项目里的 .tessarvelon 不是普通文件夹，无法保存检查点。")},
        {".tessarvelon is a link", Lang::en, [&](const QString& data) { return QFile::link(elsewhere, data); },
         QStringLiteral("⚠️ This project's .tessarvelon is not a plain folder, so no checkpoints can be kept.")},
        {"snapshots is a FIFO", Lang::en,
         [](const QString& data) {
             return QDir().mkpath(data) && ::mkfifo(QFile::encodeName(data + "/snapshots").constData(), 0600) == 0;
         },
         QStringLiteral("⚠️ This project's .tessarvelon is not a plain folder, so no checkpoints can be kept.")},
    };
    ChangesView* page = showPage();
    ASSERT_TRUE(page);
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        setLanguage(r.lang);
        const QString dir = makeDir(QStringLiteral("odd%1").arg(++n));
        ASSERT_TRUE(r.plant(dir + QStringLiteral("/.tessarvelon")));
        app().setProject(QUrl::fromLocalFile(dir));
        ASSERT_TRUE(waitFor([&] { return app().checkpointsUnavailable(); }, kLoadMs));
        ASSERT_TRUE(waitFor([&] { return shown(findAny<QWidget>(page, QStringLiteral("changes.noCheckpoints"))); }));
        auto* empty = findAny<EmptyState>(page, QStringLiteral("changes.noCheckpoints"));
        EXPECT_EQ(empty->subtitleLabel()->text(), r.subtitle);
    }

    // A plain folder opened next promises checkpoints again.
    setLanguage(Lang::en);
    app().setProject(QUrl::fromLocalFile(makeDir(QStringLiteral("plain"))));
    ASSERT_TRUE(waitFor([&] { return !app().checkpointsUnavailable() && app().checkpoints().size() == 1; }, kLoadMs));
    EXPECT_EQ(findAny<EmptyState>(page, QStringLiteral("changes.noCheckpoints"))->subtitleLabel()->text(),
              "Each time the AI edits files, a roll-backable version appears here.");
}

// A key that cannot be read keeps every checkpoint from being made: the page says why.
TEST_F(ChangesPage, AnUnreadableKeyIsSaidOnTheEmptyPage) {
    const QString data = makeDir(QStringLiteral("data"));
    AppPaths::overrideRootForTesting(data);
    ASSERT_TRUE(QDir().mkdir(data + "/own.key")); // a folder where the key should be
    OwnProof::forgetForTesting();
    setLanguage(Lang::en);
    ChangesView* page = showPage();
    ASSERT_TRUE(page);
    app().setProject(QUrl::fromLocalFile(makeDir(QStringLiteral("project"))));
    ASSERT_TRUE(waitFor([&] { return app().checkpointsUnavailable(); }, kLoadMs));
    ASSERT_TRUE(waitFor([&] { return shown(findAny<QWidget>(page, QStringLiteral("changes.noCheckpoints"))); }));
    EXPECT_EQ(
        findAny<EmptyState>(page, QStringLiteral("changes.noCheckpoints"))->subtitleLabel()->text(),
        QStringLiteral("⚠️ This computer's verification key can't be read, so earlier checkpoints and project "
                       "notes can't be confirmed and no checkpoints are kept this time."));
    EXPECT_TRUE(QFileInfo(data + "/own.key").isDir());
    AppPaths::overrideRootForTesting(appData());
    OwnProof::forgetForTesting();
}

TEST_F(ChangesPage, NoProjectAndNoCheckpoints) {
    ChangesView* page = showPage();
    ASSERT_TRUE(page);
    auto* empty = find<EmptyState>(page, QStringLiteral("changes.noProject"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->titleLabel()->text(), "No project selected");
    EXPECT_FALSE(page->selected());

    // An open folder without checkpoints (the controller has not captured one).
    ControllerProbe{app()}.setProjectInfo({makeDir(QStringLiteral("empty")), QStringLiteral("empty")});
    ASSERT_TRUE(waitFor([&] { return shown(findAny<QWidget>(page, QStringLiteral("changes.noCheckpoints"))); }));
    EXPECT_EQ(findAny<EmptyState>(page, QStringLiteral("changes.noCheckpoints"))->titleLabel()->text(),
              "No changes yet");
    EXPECT_FALSE(page->selected());
}

TEST_F(ChangesPage, TimelineRowsShowCurrentChipRailAndCaption) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    const QList<TimelineRow*> rows = page->findChild<ChangesTimeline*>()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->content().label, "Edit page"); // newest first
    EXPECT_TRUE(rows[0]->content().current);
    EXPECT_FALSE(rows[0]->chipRect().isNull());
    EXPECT_TRUE(rows[1]->chipRect().isNull());
    EXPECT_EQ(rows[0]->content().caption, "5 min. ago · 3 files");
    EXPECT_FALSE(rows[0]->railRect().isEmpty());
    EXPECT_TRUE(rows[2]->railRect().isEmpty()) << "the oldest row has no rail line";

    setLanguage(Lang::zh);
    ASSERT_TRUE(waitFor([&] { return ui().lang() == Lang::zh; }));
    EXPECT_EQ(rows[0]->content().caption, "5分钟前 · 3 个文件");
    EXPECT_EQ(rows[0]->content().chip, "当前");
}

// A checkpoint just made (its time even a little ahead of this clock's now) happened now.
TEST_F(ChangesPage, AJustMadeCheckpointReadsAsNow) {
    put(QStringLiteral("index.html"), "<h1>D</h1>\n");
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    ASSERT_TRUE(SnapshotStore::snapshot(project, QStringLiteral("Just made"), now + 0.5));
    app().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 4; }, kLoadMs));
    ChangesView* page = showPage();
    ASSERT_TRUE(page);
    const QList<TimelineRow*> rows = page->findChild<ChangesTimeline*>()->rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->content().label, "Just made");
    EXPECT_TRUE(rows[0]->content().caption.startsWith(QStringLiteral("now · ")))
        << rows[0]->content().caption.toStdString();
    setLanguage(Lang::zh);
    ASSERT_TRUE(waitFor([&] { return ui().lang() == Lang::zh; }));
    EXPECT_TRUE(rows[0]->content().caption.startsWith(QStringLiteral("现在 · ")))
        << rows[0]->content().caption.toStdString();
}

TEST_F(ChangesPage, RowClickSelectsAndShowsTheCards) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    EXPECT_EQ(cardPaths(page), (QStringList{"index.html", "notes.txt"}));

    tv::test::click(row(page, A.id));
    EXPECT_EQ(page->selected(), A.id) << "the row is selected at once";
    ASSERT_TRUE(loaded(page, A.id));
    EXPECT_EQ(cardPaths(page), (QStringList{"app.js", "index.html", "notes.txt"}));
    EXPECT_EQ(find<ElidedLabel>(page, QStringLiteral("changes.header.label"))->fullText(), "Initial state");
    EXPECT_EQ(find<InkLabel>(page, QStringLiteral("changes.header.time"))->text(), "2 hr. ago");
}

TEST_F(ChangesPage, CardsForAddedModifiedAndDeletedFilesWithTheCap) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    auto cards = [&] { return page->findChild<CheckpointDetail*>()->cards(); };
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(cards()[0]->chip()->text(), "Modified");
    EXPECT_EQ(cards()[0]->chip()->currentColor(), Theme::of(page).color(Tok::warning));
    EXPECT_EQ(cards()[1]->chip()->text(), "Deleted");
    EXPECT_EQ(cards()[1]->chip()->currentColor(), Theme::of(page).red);
    const QList<DiffLine>& deleted = cards()[1]->body()->lines();
    ASSERT_EQ(deleted.size(), 2); // "remember" and the empty line after its line feed
    EXPECT_EQ(deleted[0].kind, DiffLine::Kind::del);
    EXPECT_EQ(deleted[0].text, "remember");

    tv::test::click(row(page, B.id));
    ASSERT_TRUE(loaded(page, B.id));
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(cards()[0]->pathLabel()->fullText(), "app.js");
    const QList<DiffLine>& capped = cards()[0]->body()->lines();
    ASSERT_EQ(capped.size(), 601) << "600 lines, then the notice";
    EXPECT_EQ(capped.last().kind, DiffLine::Kind::gap);
    EXPECT_EQ(capped.last().text, "…diff too large, truncated");
    EXPECT_EQ(cards()[1]->chip()->text(), "Added");
    EXPECT_EQ(cards()[1]->chip()->currentColor(), Theme::of(page).green);
    const QList<DiffLine>& added = cards()[1]->body()->lines();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].kind, DiffLine::Kind::add);
    EXPECT_EQ(added[0].text, "body {}");

    // The notices are made again in the new language, and every card anew.
    const quint64 before = page->cardsVersion();
    setLanguage(Lang::zh);
    ASSERT_TRUE(waitFor([&] { return page->cardsVersion() > before && allCardsMade(page); }, kLoadMs));
    ASSERT_EQ(cards().size(), 2);
    EXPECT_EQ(cards()[0]->body()->lines().last().text, "…改动过大，已截断");
    EXPECT_EQ(cards()[1]->chip()->text(), "新增");
}

TEST_F(ChangesPage, ANewCheckpointIsSelectedAndLoadedWithoutAClick) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    put(QStringLiteral("extra.js"), "let x = 1;\n");
    QCoro::waitFor(app().captureCheckpoint(QStringLiteral("Add extra"), project));
    ASSERT_EQ(app().checkpoints().size(), 4);
    const QString newest = app().checkpoints().first().id;
    ASSERT_TRUE(loaded(page, newest));
    EXPECT_EQ(cardPaths(page), QStringList{"extra.js"});
    EXPECT_TRUE(row(page, newest)->content().current);
}

TEST_F(ChangesPage, ASlowLoadForAnEarlierSelectionNeverShowsItsFiles) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    auto gate = std::make_shared<Gate>();
    QPointer<AppController> controller(&app());
    const QString held = B.id;
    page->setChangesSource([controller, gate, held](QString id) { return gatedChanges(controller, gate, id, held); });

    tv::test::click(row(page, B.id));
    ASSERT_TRUE(waitFor([&] { return gate->asked.contains(B.id); }));
    EXPECT_TRUE(page->loading());
    EXPECT_TRUE(shown(findAny<QWidget>(page, QStringLiteral("changes.loading"))));

    tv::test::click(row(page, C.id));
    ASSERT_TRUE(loaded(page, C.id));
    gate->open = true;
    tv::test::spin(100);
    ASSERT_TRUE(waitFor([&] { return gate->asked.count(B.id) == 1; }));
    EXPECT_EQ(page->selected(), C.id);
    EXPECT_EQ(page->loadedId(), C.id);
    EXPECT_EQ(cardPaths(page), (QStringList{"index.html", "notes.txt"}));
    EXPECT_EQ(find<ElidedLabel>(page, QStringLiteral("changes.header.label"))->fullText(), "Edit page");
}

TEST_F(ChangesPage, EmptyStatesOfTheDetail) {
    // A checkpoint of an empty folder, then one with nothing changed since.
    const QString empty = makeDir(QStringLiteral("blank"));
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    const auto first = SnapshotStore::snapshot(empty, QStringLiteral("Empty"), now - 60);
    const auto same = SnapshotStore::snapshot(empty, QStringLiteral("Same"), now - 30);
    ASSERT_TRUE(first && same);
    app().setProject(QUrl::fromLocalFile(empty));
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 2; }, kLoadMs));
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, same->id));
    auto* none = find<EmptyState>(page, QStringLiteral("changes.noFileChanges"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->titleLabel()->text(), "No file changes in this step");
    EXPECT_EQ(none->subtitleLabel()->text(), "No differences from the previous version.");

    tv::test::click(row(page, first->id));
    ASSERT_TRUE(loaded(page, first->id));
    EXPECT_EQ(none->subtitleLabel()->text(), "This is the project's initial state.");
}

TEST_F(ChangesPage, RollbackButtonConfirmationAndFilesOnDisk) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    auto* button = findAny<QPushButton>(page, QStringLiteral("changes.rollback"));
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->isEnabled()) << "the current checkpoint";
    EXPECT_EQ(button->toolTip(), "Already the current state");

    tv::test::click(row(page, A.id));
    ASSERT_TRUE(loaded(page, A.id));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->toolTip().isEmpty());

    // Cancel calls nothing.
    const int messagesBefore = app().messages().size();
    tv::test::click(button);
    ASSERT_TRUE(waitFor([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
    EXPECT_EQ(page->confirmation()->text(), "Roll back to this version?");
    EXPECT_EQ(page->confirmation()->informativeText(),
              "Your files will return to the “\u2068Initial state\u2069” state; any later changes are undone.");
    ASSERT_TRUE(page->rollbackTarget());
    tv::test::click(find<QPushButton>(page->confirmation(), QStringLiteral("changes.confirm.cancel")));
    ASSERT_TRUE(waitFor([&] { return !page->confirmation(); }));
    EXPECT_FALSE(page->rollbackTarget());
    tv::test::spin(50);
    EXPECT_EQ(app().currentCheckpointId(), C.id);
    EXPECT_EQ(app().messages().size(), messagesBefore);
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/notes.txt")));

    // Confirm brings back A's files.
    tv::test::click(button);
    ASSERT_TRUE(waitFor([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
    tv::test::click(find<QPushButton>(page->confirmation(), QStringLiteral("changes.confirm.rollback")));
    ASSERT_TRUE(waitFor([&] { return app().currentCheckpointId() == A.id && !app().rollingBack(); }, kLoadMs));
    ASSERT_TRUE(loaded(page, A.id));
    EXPECT_EQ(readFile(project + QStringLiteral("/index.html")), "<h1>A</h1>\n");
    EXPECT_EQ(readFile(project + QStringLiteral("/notes.txt")), "remember\n");
    EXPECT_EQ(readFile(project + QStringLiteral("/app.js")), numbered(1, 1000, QStringLiteral("line ")).toUtf8());
    EXPECT_FALSE(QFile::exists(project + QStringLiteral("/style.css")));
    EXPECT_EQ(app().checkpoints().size(), 3) << "the newer checkpoints stay listed";
    EXPECT_TRUE(row(page, A.id)->content().current);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), "Already the current state");
    ASSERT_FALSE(app().claudeMessages().isEmpty());
    EXPECT_EQ(app().claudeMessages().last().text,
              "⏪ Rolled back to “\u2068Initial state\u2069”. Later changes were undone.");
}

TEST_F(ChangesPage, RefreshKeepsTheSelectionAndReloadsIt) {
    openProject();
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, C.id));
    tv::test::click(row(page, B.id));
    ASSERT_TRUE(loaded(page, B.id));
    const quint64 before = page->cardsVersion();
    tv::test::click(find<QWidget>(page, QStringLiteral("changes.refresh")));
    ASSERT_TRUE(waitFor([&] { return page->cardsVersion() > before && !page->loading(); }, kLoadMs));
    EXPECT_EQ(page->selected(), B.id);
}

TEST_F(ChangesPage, AFirstCheckpointOfManyFilesShowsEveryCard) {
    const QString big = makeDir(QStringLiteral("big"));
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(writeFile(big + QStringLiteral("/src/file%1.js").arg(i, 3, 10, QLatin1Char('0')),
                              numbered(1, 80, QStringLiteral("line ")).toUtf8()));
    app().setProject(QUrl::fromLocalFile(big)); // its first checkpoint lists every file as added
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 1; }, tv::test::kWaitMs));
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, app().checkpoints().first().id));
    ASSERT_TRUE(waitFor([&] { return cardPaths(page).size() == 120; }, tv::test::kWaitMs));
    const QStringList paths = cardPaths(page);
    EXPECT_EQ(paths.first(), "src/file000.js");
    EXPECT_EQ(paths.last(), "src/file119.js");
}

// A checkpoint label with markup and file names with controls in them, as a hostile folder or a
// model's answer can make them: the label reads as typed, each name shows its controls as marks.
TEST_F(ChangesPage, MarkupInALabelAndControlsInFileNamesShowAsTheyAre) {
    const QString odd = makeDir(QStringLiteral("odd"));
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    ASSERT_TRUE(writeFile(odd + QStringLiteral("/evil\u202Elmth.txt.html"), "<p>x</p>\n"));
    ASSERT_TRUE(writeFile(odd + QStringLiteral("/two\nlines.txt"), "y\n"));
    const QString label = QStringLiteral("<b>Bold</b> <a href=\"tvprobe://x\">step</a>");
    const auto first = SnapshotStore::snapshot(odd, label, now - 600);
    ASSERT_TRUE(writeFile(odd + QStringLiteral("/two\nlines.txt"), "z\n"));
    const auto later = SnapshotStore::snapshot(odd, QStringLiteral("Later"), now - 60);
    ASSERT_TRUE(first && later);
    app().setProject(QUrl::fromLocalFile(odd));
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 2; }, kLoadMs));
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, later->id));

    tv::test::click(row(page, first->id));
    ASSERT_TRUE(loaded(page, first->id));
    EXPECT_EQ(cardPaths(page), (QStringList{"evil<U+202E>lmth.txt.html", "two<U+000A>lines.txt"}));
    EXPECT_EQ(find<ElidedLabel>(page, QStringLiteral("changes.header.label"))->fullText(), label);

    tv::test::click(find<QPushButton>(page, QStringLiteral("changes.rollback")));
    ASSERT_TRUE(waitFor([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
    QLabel* message = nullptr;
    for (QLabel* l : page->confirmation()->findChildren<QLabel*>())
        if (l->text() == page->confirmation()->informativeText())
            message = l;
    ASSERT_TRUE(message);
    EXPECT_EQ(readText(message),
              "Your files will return to the “\u2068" + label + "\u2069” state; any later changes are undone.");
    tv::test::click(find<QPushButton>(page->confirmation(), QStringLiteral("changes.confirm.cancel")));
    ASSERT_TRUE(waitFor([&] { return !page->confirmation(); }));
}

TEST_F(ChangesPage, RollbackConfirmationShowsItsMessageOnOneOrTwoLines) {
    // Checkpoint labels are up to 48 characters of the request that made them.
    const QString longZh = QStringLiteral(
        "把首页的标题改成更大的橙色字体，并在下面加一个联系我们的按钮和一段简短的自我介绍文字谢谢你呀好吗");
    const QString longEn = QStringLiteral("Make the homepage title bigger and add a contact");
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    put(QStringLiteral("index.html"), "<h1>D</h1>\n");
    const auto D = SnapshotStore::snapshot(project, longZh, now - 200);
    put(QStringLiteral("index.html"), "<h1>E</h1>\n");
    const auto E = SnapshotStore::snapshot(project, longEn, now - 100);
    put(QStringLiteral("index.html"), "<h1>F</h1>\n");
    const auto F = SnapshotStore::snapshot(project, QStringLiteral("Latest"), now - 50);
    ASSERT_TRUE(D && E && F);
    app().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 6; }, kLoadMs));
    ChangesView* page = showPage();
    ASSERT_TRUE(loaded(page, F->id));
    auto* button = findAny<QPushButton>(page, QStringLiteral("changes.rollback"));
    ASSERT_TRUE(button);

    for (const SnapshotStore::Meta& target : {A, *D, *E}) {
        SCOPED_TRACE(target.label.toStdString());
        tv::test::click(row(page, target.id));
        ASSERT_TRUE(loaded(page, target.id));
        tv::test::click(button);
        ASSERT_TRUE(waitFor([&] { return page->confirmation() && page->confirmation()->isVisible(); }));
        QMessageBox* box = page->confirmation();
        // Both languages on the open box: a switch re-lays it out.
        for (Lang lang : {Lang::zh, Lang::en}) {
            setLanguage(lang);
            ASSERT_TRUE(waitFor([&] { return ui().lang() == lang; }));
            settle();
            auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
            ASSERT_TRUE(message);
            ASSERT_TRUE(message->text().contains(target.label));
            // Lines of the wrapped message: its height at its width over the height of one line.
            const QMargins m = message->contentsMargins();
            const int line = message->heightForWidth(QWIDGETSIZE_MAX) - m.top() - m.bottom();
            ASSERT_GT(line, 0);
            const int lines = (message->heightForWidth(message->width()) - m.top() - m.bottom() + line / 2) / line;
            EXPECT_LE(lines, 2) << (lang == Lang::zh ? "zh" : "en") << ": " << lines << " lines in a box of "
                                << box->width() << " pixels";
            EXPECT_LE(box->width(), 800) << "the box stays a dialog, not a banner";
        }
        setLanguage(Lang::en);
        tv::test::click(find<QPushButton>(box, QStringLiteral("changes.confirm.cancel")));
        ASSERT_TRUE(waitFor([&] { return !page->confirmation(); }));
    }
}

// A checkpoint of twenty files, each card taller than the view: the cards come as the column
// scrolls down to them, in the files' order, each once it is near the view and not before; the
// view never shows a card that is not made yet, and the scroll range stays what it was at first.
TEST_F(ChangesPage, CardsOfManyFilesAppearAsTheyScrollIntoView) {
    const QString many = makeDir(QStringLiteral("many"));
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        files << QStringLiteral("src/part%1.js").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(
            writeFile(many + QLatin1Char('/') + files.last(), numbered(1, 300, QStringLiteral("line ")).toUtf8()));
    }
    app().setProject(QUrl::fromLocalFile(many)); // its first checkpoint lists every file as added
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 1; }, kLoadMs));
    ChangesView* page = showPage();
    const QString id = app().checkpoints().first().id;
    auto* detail = page->findChild<CheckpointDetail*>();
    ASSERT_TRUE(
        waitFor([&] { return page->loadedId() == id && !page->loading() && !detail->cards().isEmpty(); }, kLoadMs));
    settle();
    tv::test::spin(100);
    settle();
    auto* scroll = find<QScrollArea>(page, QStringLiteral("changes.cards"));
    QScrollBar* bar = scroll->verticalScrollBar();
    const int view = scroll->viewport()->height();
    ASSERT_GT(view, 100);
    ASSERT_EQ(page->cards().size(), 20);
    EXPECT_EQ(cardPaths(page), QStringList{files.first()}) << "only the card in view is made";
    const int range = bar->maximum();
    EXPECT_GT(range, 20 * 2 * view) << "the column is as long as all twenty cards";

    // The view is covered by made cards: the last one made reaches past its bottom.
    auto covered = [&] {
        const QList<FileCard*> made = detail->cards();
        return made.size() == 20 || made.last()->geometry().bottom() >= bar->value() + view;
    };
    int deepest = 0;
    int steps = 0;
    while (bar->value() < bar->maximum() && steps++ < 400) {
        bar->setValue(bar->value() + bar->pageStep());
        deepest = std::max(deepest, bar->value());
        ASSERT_TRUE(waitFor(covered, kLoadMs)) << "at " << bar->value();
        const QList<FileCard*> made = detail->cards();
        EXPECT_EQ(cardPaths(page), files.mid(0, made.size())) << "in the files' order";
        for (FileCard* card : made)
            EXPECT_LT(card->geometry().top(), deepest + 2 * view)
                << qPrintable(card->pathLabel()->fullText()) << " made too early";
    }
    ASSERT_TRUE(waitFor([&] { return detail->cards().size() == 20; }, kLoadMs));
    EXPECT_EQ(cardPaths(page), files);
    EXPECT_EQ(bar->maximum(), range) << "the cards were as tall as the column expected";
    EXPECT_EQ(detail->cards().last()->body()->lines().size(), 301);
}
