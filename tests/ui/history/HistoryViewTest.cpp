// The history page over a real history folder: three stored conversations and a damaged file,
// searched, deleted and reopened in the chat page; and in the real window, searches of a day's
// history whose hits replace each other.

#include "HistoryView.h"
#include "AppSettings.h"
#include "ControllerFixture.h"
#include "ElidedLabel.h"
#include "HistoryRow.h"
#include "HistoryRules.h"
#include "HistoryStore.h"
#include "InkLabel.h"
#include "QtPrinters.h"
#include "SearchRow.h"
#include "SymbolView.h"
#include "UiContext.h"
#include "UiFixture.h"
#include "WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <map>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

// Builds a finished message; codex messages go to the codex lane and every other role, the user's
// included, to the claude lane.
ChatMessage message(const QString& id, Role role, const QString& text, qint64 ts) {
    ChatMessage m;
    m.id = id;
    m.role = role;
    m.text = text;
    m.ts = ts;
    m.lane = role == Role::codex ? AgentKind::codex : AgentKind::claude;
    m.pending = false;
    return m;
}

class HistoryPage : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ui.setLang(Lang::en);
        now = QDateTime::currentMSecsSinceEpoch();
        weatherDir = makeDir(QStringLiteral("weather"));
        todoDir = makeDir(QStringLiteral("todo"));
        // Stored through a store of their own, as an earlier run of the application left them.
        HistoryStore::Options options;
        options.dir = historyDir;
        // The store reads this clock, and each stored session takes the time set just before its
        // startSession. That gives exact ages for the captions.
        qint64 clock = 0;
        options.now = [&clock] { return clock; };
        {
            // The store lives only in this block. It is flushed and destroyed before the test
            // opens the folder, and before clock, which its callback refers to, goes out of scope.
            HistoryStore seed(options);
            // Every session is started under the same key "seed", so each start replaces the
            // current one. Each write is awaited, and the id comes from the session current under
            // that key.
            auto store = [&](const QString& cwd, const QString& name, Mode mode, qint64 at,
                             const QList<ChatMessage>& messages) {
                clock = at;
                seed.startSession(QStringLiteral("seed"), cwd, name, mode).waitForFinished();
                for (const ChatMessage& m : messages)
                    seed.recordMessage(QStringLiteral("seed"), m).waitForFinished();
                return seed.current(QStringLiteral("seed")).result()->id;
            };
            const qint64 minute = 60 * 1000;
            weather = store(weatherDir, QStringLiteral("weather"), Mode::solo, now - 5 * minute,
                            {message("w1", Role::user, "Build a weather dashboard", now - 6 * minute),
                             message("w2", Role::claude, "Done: the alpha layout is in place", now - 5 * minute)});
            todo = store(todoDir, QStringLiteral("todo"), Mode::collab, now - 120 * minute,
                         {message("t1", Role::user, "A todo app with alpha sorting", now - 122 * minute),
                          message("t2", Role::claude, "Plan ready", now - 121 * minute),
                          message("t3", Role::codex, "Wrote index.html", now - 120 * minute)});
            // Misc shares weather's folder but has its own name, and with no user message it has
            // no question to take a title from.
            untitled =
                store(weatherDir, QStringLiteral("misc"), Mode::solo, now - 3 * 24 * 60 * minute,
                      {message("u1", Role::claude, "alpha notes without a question", now - 3 * 24 * 60 * minute)});
            seed.flush().waitForFinished();
        }
        // The name follows the stored files' pattern but the JSON is cut off; the list must still
        // show just the three good sessions.
        ASSERT_TRUE(writeFile(historyDir + QStringLiteral("/s_damaged_1.json"), "{\"id\": \"s_damaged_1\", broken"));
    }
    void TearDown() override {
        // The view is destroyed before the base fixture tears down the app it was built on.
        view.reset();
        ControllerFixture::TearDown();
    }

    // Replaces any earlier view and waits until it has rows or loaded metas. The Search argument
    // is handed to the view; the search tests below pass their own function here.
    HistoryView& show(HistoryView::Search search = {}) {
        view = std::make_unique<HistoryView>(
            app(), ui, [this] { ++chatOpened; }, nullptr, std::move(search));
        view->resize(900, 700);
        view->show();
        EXPECT_TRUE(waitFor([this] { return !rows().isEmpty() || !view->metas().isEmpty(); }));
        return *view;
    }
    // Only visible rows count, sorted by y, so index 0 is the top row on screen.
    QList<HistoryRow*> rows() const {
        QList<HistoryRow*> out;
        for (HistoryRow* r : view->findChildren<HistoryRow*>())
            if (r->isVisible())
                out << r;
        std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return out;
    }
    QList<SearchRow*> hitRows() const {
        QList<SearchRow*> out;
        for (SearchRow* r : view->findChildren<SearchRow*>())
            if (r->isVisible())
                out << r;
        std::sort(out.begin(), out.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        return out;
    }
    QLineEdit* field() const { return view->findChild<QLineEdit*>(QStringLiteral("history.search")); }
    InkLabel* empty() const { return view->findChild<InkLabel*>(QStringLiteral("history.empty")); }
    // Selecting all first lets new text replace the old. An empty query deletes the selection with
    // Backspace, and a line break cannot be typed into the field, so that text is inserted in one
    // edit.
    void setQuery(const QString& text) {
        field()->setFocus();
        field()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field(), Qt::Key_Backspace);
        else if (text.contains(QLatin1Char('\n')))
            field()->insert(text); // pasted: a line break cannot be typed into the field
        else
            QTest::keyClicks(field(), text);
    }
    // fullText gives the title before eliding, so a narrow row does not change the comparison.
    static QString titleOf(QWidget* row) { return row->findChild<ElidedLabel*>()->fullText(); }
    HistoryRow* rowOf(const QString& id) const {
        for (HistoryRow* r : rows())
            if (r->meta().id == id)
                return r;
        return nullptr;
    }

    UiContext ui;
    std::unique_ptr<HistoryView> view;
    int chatOpened = 0;
    qint64 now = 0;
    QString weatherDir, todoDir;
    QString weather, todo, untitled;
};

} // namespace

TEST_F(HistoryPage, ListsSavedConversationsNewestFirstAndSkipsDamagedFiles) {
    // Both languages run in one test; show() rebuilds the view for each. The order is newest first
    // by stored time: 5 minutes, 2 hours, then 3 days.
    for (Lang lang : {Lang::en, Lang::zh}) {
        SCOPED_TRACE(toString(lang).toStdString());
        ui.setLang(lang);
        show();
        ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
        const QList<HistoryRow*> r = rows();
        EXPECT_EQ(r[0]->meta().id, weather);
        EXPECT_EQ(r[1]->meta().id, todo);
        EXPECT_EQ(r[2]->meta().id, untitled);
        EXPECT_EQ(titleOf(r[0]), "Build a weather dashboard");
        EXPECT_EQ(titleOf(r[2]), "（未命名对话）") << "the same placeholder in both languages";
        EXPECT_EQ(r[0]->findChild<SymbolView*>()->symbol(), "person");
        EXPECT_EQ(r[1]->findChild<SymbolView*>()->symbol(), "person.2");

        const QString weatherCaption = r[0]->findChild<ElidedLabel*>(QStringLiteral("history.row.caption"))->fullText();
        const QString todoCaption = r[1]->findChild<ElidedLabel*>(QStringLiteral("history.row.caption"))->fullText();
        if (lang == Lang::en) {
            // The caption wraps the project name in Unicode isolate marks, then gives the message
            // count and the age. The ages come from the fixture clock: 5 and 120 minutes.
            EXPECT_EQ(weatherCaption, "\u2068weather\u2069 · 2 msgs · 5 minutes ago");
            EXPECT_EQ(todoCaption, "\u2068todo\u2069 · 3 msgs · 2 hours ago");
            EXPECT_EQ(r[2]->findChild<ElidedLabel*>(QStringLiteral("history.row.caption"))->fullText(),
                      "\u2068misc\u2069 · 1 msgs · 3 days ago")
                << "no singular form";
            EXPECT_EQ(field()->placeholderText(), "Search all conversations…");
            EXPECT_EQ(r[0]->deleteAction()->text(), "Delete");
        } else {
            EXPECT_EQ(weatherCaption, "\u2068weather\u2069 · 2 条 · 5分钟前");
            EXPECT_EQ(todoCaption, "\u2068todo\u2069 · 3 条 · 2小时前");
            EXPECT_EQ(field()->placeholderText(), "搜索所有对话…");
            EXPECT_EQ(r[0]->deleteAction()->text(), "删除");
        }
        EXPECT_FALSE(empty()->isVisible());
    }
}

TEST_F(HistoryPage, EmptyFolderSaysSo) {
    // Removes only the three good sessions. The broken file stays, and the page must still report
    // an empty list.
    for (const QString& id : {weather, todo, untitled})
        QFile::remove(historyDir + QLatin1Char('/') + id + QStringLiteral(".json"));
    view = std::make_unique<HistoryView>(app(), ui, [this] { ++chatOpened; });
    view->show();
    // With no row to wait for, the test waits for the content signal instead.
    ASSERT_TRUE(waitForSignal(view.get(), &HistoryView::contentChanged));
    EXPECT_TRUE(empty()->isVisible());
    EXPECT_EQ(empty()->text(), "No saved conversations yet");
    // Changing the language updates the notice in place, without rebuilding the view.
    ui.setLang(Lang::zh);
    EXPECT_EQ(empty()->text(), "还没有保存的对话");
}

TEST_F(HistoryPage, TypingSearchesAndBlankQueriesShowTheList) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    // The uppercase query matches "alpha" in all three sessions, and its hits take the place of
    // the list rows.
    setQuery(QStringLiteral("ALPHA"));
    ASSERT_TRUE(waitFor([this] { return hitRows().size() == 3; }));
    EXPECT_TRUE(rows().isEmpty());
    const QList<SearchRow*> hits = hitRows();
    // Newest message first, each with its conversation's title and an excerpt.
    EXPECT_EQ(hits[0]->hit().sessionId, weather);
    EXPECT_EQ(titleOf(hits[0]), "Build a weather dashboard");
    EXPECT_EQ(hits[0]->findChild<ElidedLabel*>(QStringLiteral("history.hit.snippet"))->fullText(),
              "Done: the alpha layout is in place");
    // Excerpts are allowed up to two lines.
    EXPECT_EQ(hits[0]->findChild<ElidedLabel*>(QStringLiteral("history.hit.snippet"))->maxLines(), 2);
    EXPECT_EQ(hits[1]->hit().sessionId, todo);
    EXPECT_EQ(hits[2]->hit().sessionId, untitled);

    setQuery(QStringLiteral("no such words"));
    ASSERT_TRUE(waitFor([this] { return view->hits().isEmpty() && empty()->isVisible(); }));
    EXPECT_EQ(empty()->text(), "No matches");

    // A query of only whitespace and a line break counts as blank: no search runs and the saved
    // list comes back.
    setQuery(QStringLiteral("   \n"));
    EXPECT_FALSE(view->searching());
    EXPECT_TRUE(waitFor([this] { return rows().size() == 3; }));
    EXPECT_TRUE(hitRows().isEmpty());

    setQuery(QStringLiteral("alpha"));
    ASSERT_TRUE(waitFor([this] { return hitRows().size() == 3; }));
    // Emptying the field after a search drops its hits as well as restoring the list.
    setQuery(QString());
    EXPECT_FALSE(view->searching()) << "an emptied field shows the saved list";
    EXPECT_TRUE(waitFor([this] { return rows().size() == 3; }));
    EXPECT_TRUE(waitFor([this] { return view->hits().isEmpty(); }));
}

// A long list builds the rows near the visible area only, and the rest as the user scrolls.
TEST_F(HistoryPage, ALongListBuildsItsRowsAsTheyComeIntoView) {
    constexpr int count = 400;
    // The search function answers at once with 400 hits, each with a distinct id and title. The
    // test therefore looks only at how many rows the view builds.
    show([](const QString& query) {
        QList<SearchHit> hits;
        for (int i = 0; i < count; ++i) {
            SearchHit hit;
            hit.sessionId = QStringLiteral("s%1").arg(i);
            hit.messageId = query + QString::number(i);
            hit.sessionTitle = QStringLiteral("hit %1").arg(i);
            hits << hit;
        }
        QPromise<QList<SearchHit>> promise;
        promise.start();
        promise.addResult(hits);
        promise.finish();
        return promise.future();
    });
    QTest::keyClicks(field(), QStringLiteral("alpha"));
    ASSERT_TRUE(waitFor([this] { return view->hits().size() == count; }));
    // Rows show once the event loop has run; then a while for any rows built beyond the need.
    ASSERT_TRUE(waitFor([this] { return !hitRows().isEmpty(); }));
    // A short spin lets any extra building finish before counting. With 400 hits, fewer than 100
    // rows may be built.
    spin(100);
    const int first = int(hitRows().size());
    EXPECT_LT(first, count / 4);
    EXPECT_EQ(titleOf(hitRows()[0]), "hit 0");
    auto* bar = view->findChild<QScrollArea*>(QStringLiteral("history.scroll"))->verticalScrollBar();
    EXPECT_TRUE(waitFor(
        [&] {
            // The bar is pushed to its end on every poll, because building more rows makes the
            // content taller and moves the maximum.
            bar->setValue(bar->maximum());
            return hitRows().size() == count;
        },
        kWaitMs));
    EXPECT_EQ(titleOf(hitRows().last()), QStringLiteral("hit %1").arg(count - 1));
}

TEST_F(HistoryPage, OnlyTheAnswerOfTheNewestQueryIsShown) {
    // Searches that answer only when the test says so, in any order.
    std::map<QString, std::shared_ptr<QPromise<QList<SearchHit>>>> pending;
    show([&](const QString& query) {
        auto promise = std::make_shared<QPromise<QList<SearchHit>>>();
        promise->start();
        pending[query] = promise;
        return promise->future();
    });
    auto answer = [&](const QString& query, const QString& title) {
        SearchHit hit;
        hit.sessionId = weather;
        hit.messageId = query;
        hit.sessionTitle = title;
        pending.at(query)->addResult(QList<SearchHit>{hit});
        pending.at(query)->finish();
    };
    QTest::keyClicks(field(), QStringLiteral("abc"));
    // Typing "abc" key by key starts one search per key, three in all: "a", "ab" and "abc".
    ASSERT_EQ(pending.size(), 3u);
    answer(QStringLiteral("abc"), QStringLiteral("for abc"));
    ASSERT_TRUE(waitFor([this] { return hitRows().size() == 1; }));
    // Answers for the older texts come in late and are dropped.
    answer(QStringLiteral("a"), QStringLiteral("for a"));
    answer(QStringLiteral("ab"), QStringLiteral("for ab"));
    spin(50);
    ASSERT_EQ(hitRows().size(), 1);
    EXPECT_EQ(titleOf(hitRows()[0]), "for abc");
}

TEST_F(HistoryPage, DeleteRemovesTheFileAndReloadsTheListButNotTheHits) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    HistoryRow* row = rowOf(todo);
    ASSERT_TRUE(row);
    row->deleteAction()->trigger();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 2; }));
    EXPECT_FALSE(QFile::exists(historyDir + QLatin1Char('/') + todo + QStringLiteral(".json")));
    EXPECT_EQ(rows()[0]->meta().id, weather);
    EXPECT_EQ(rows()[1]->meta().id, untitled);
    EXPECT_EQ(chatOpened, 0) << "deleting opens nothing";
}

// The row's menu draws its one command, Delete, in the destructive red, in both themes.
TEST_F(HistoryPage, DeleteInTheRowMenuIsRed) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    ui.attach(view.get());
    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
        ui.setThemeMode(mode);
        HistoryRow* row = rows()[0];
        // A context-menu event at (20, 10) on the top row opens its menu, as a right click would.
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
        QApplication::sendEvent(row, &request);
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitFor([&] {
            menu = row->findChild<QMenu*>(QStringLiteral("history.menu"));
            return menu && menu->isVisible();
        }));
        const QImage image = menu->grab().toImage();
        int red = 0;
        // A pixel counts as red when its red channel exceeds both green and blue by more than 90.
        // More than 10 such pixels must appear in each theme.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() - c.green() > 90 && c.red() - c.blue() > 90)
                    ++red;
            }
        EXPECT_GT(red, 10);
        menu->close();
        // The menu must be gone from the row before the next theme, so the next lookup finds the
        // new menu and not this one.
        ASSERT_TRUE(waitFor([&] { return row->findChild<QMenu*>(QStringLiteral("history.menu")) == nullptr; }));
    }
}

TEST_F(HistoryPage, OpeningARowOrAHitResumesItsWholeConversationInTheChatPage) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    QTest::mouseClick(rowOf(todo), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return chatOpened == 1; }));
    EXPECT_EQ(app().mode(), Mode::collab);
    EXPECT_EQ(app().project(), (ProjectInfo{todoDir, QStringLiteral("todo")}));
    QStringList texts;
    for (const ChatMessage& m : app().messages())
        texts << m.text;
    EXPECT_EQ(texts, QStringList({"A todo app with alpha sorting", "Plan ready", "Wrote index.html"}));

    // A hit opens its conversation the same way.
    view.reset();
    show();
    setQuery(QStringLiteral("dashboard"));
    ASSERT_TRUE(waitFor([this] { return hitRows().size() == 1; }));
    QTest::mouseClick(hitRows()[0], Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return chatOpened == 2; }));
    EXPECT_EQ(app().project().name, QStringLiteral("weather"));
    EXPECT_EQ(app().messages().size(), 2);
    // Lets tasks started by the reopening finish before teardown.
    probe().settle();
}

TEST_F(HistoryPage, TheConversationBeingRecordedIsListedAndOpensWithItsUnsavedMessages) {
    app().setProject(QUrl::fromLocalFile(weatherDir));
    // Two messages posted in the weather project start a conversation that is recorded but not yet
    // flushed to a file.
    probe().post(Role::user, MsgKind::text, QStringLiteral("Live question"), false, std::nullopt, AgentKind::claude);
    probe().post(Role::claude, MsgKind::text, QStringLiteral("Live answer"), false, std::nullopt, AgentKind::claude);
    probe().settle();
    show();
    // The live conversation is listed with the three stored ones, on top as the newest.
    ASSERT_TRUE(waitFor([this] { return rows().size() == 4; }));
    HistoryRow* live = rows()[0];
    EXPECT_EQ(titleOf(live), "Live question");
    // Switching projects moves the chat on, and the click must still bring back both messages from
    // memory.
    app().setProject(QUrl::fromLocalFile(todoDir)); // the chat moves on; the conversation stays in memory
    probe().settle();
    QTest::mouseClick(rowOf(live->meta().id), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return chatOpened == 1; }));
    ASSERT_EQ(app().messages().size(), 2);
    EXPECT_EQ(app().messages()[1].text, "Live answer");
    probe().settle();
}

TEST_F(HistoryPage, AConversationWhoseFileVanishedOrBrokeOpensNothing) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    // One file is removed and another is made unreadable after the rows are shown. Clicking either
    // changes neither the project nor the messages, and the page keeps its three rows.
    QFile::remove(historyDir + QLatin1Char('/') + weather + QStringLiteral(".json"));
    ASSERT_TRUE(writeFile(historyDir + QLatin1Char('/') + todo + QStringLiteral(".json"), "{ not json"));
    const ProjectInfo before = app().project();
    QTest::mouseClick(rowOf(weather), Qt::LeftButton);
    QTest::mouseClick(rowOf(todo), Qt::LeftButton);
    spin(200);
    EXPECT_EQ(chatOpened, 0);
    EXPECT_EQ(app().project(), before);
    EXPECT_TRUE(app().messages().isEmpty());
    EXPECT_EQ(rows().size(), 3) << "the page does not change";
}

TEST_F(HistoryPage, AConversationWhoseFolderIsGoneOpensWithoutAProject) {
    show();
    ASSERT_TRUE(waitFor([this] { return rows().size() == 3; }));
    editSettings([](AppSettings& s) { s.language = Lang::en; });
    ASSERT_TRUE(QDir(todoDir).removeRecursively());
    QTest::mouseClick(rowOf(todo), Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return chatOpened == 1; }));
    EXPECT_EQ(app().project(), ProjectInfo{});
    ASSERT_EQ(app().claudeMessages().size(), 3);
    EXPECT_TRUE(app().claudeMessages().last().text.startsWith("This conversation's project folder no longer exists"));
    probe().settle();
    EXPECT_FALSE(QFileInfo::exists(todoDir));
}

// The project's name in a caption is a folder's name: its controls show as marks.
TEST(HistoryRules, ControlCharactersInTheProjectNameShowAsMarks) {
    SessionMeta meta;
    // The name holds a direction-control character, and the caption must show it as a visible mark
    // inside the isolates.
    meta.projectName = QStringLiteral("evil\u202Eetis");
    meta.messageCount = 2;
    const QDateTime now = QDateTime::currentDateTime();
    meta.updatedAt = now.toMSecsSinceEpoch() - 5 * 60 * 1000;
    EXPECT_EQ(HistoryRules::caption(meta, Lang::en, now), "\u2068evil<U+202E>etis\u2069 · 2 msgs · 5 minutes ago");
}

namespace {

class HistoryWindow : public UiFixture {};

} // namespace

// A day's history searched in the window: each query has more than the 200 hits shown, and each
// answer replaces the last one's rows. Only the rows near the visible area are built, every time,
// and the rows in view are the newest hits of the query now in the field, in order.
TEST_F(HistoryWindow, TwoHundredHitsReplacedTwiceBuildOnlyTheRowsInViewAndShowTheRightOnes) {
    // 60 conversations of 15 messages each, one minute apart from t0. Words cycle by message
    // index, so each word appears in 5 messages per conversation, 300 hits in all, which is more
    // than the 200 kept.
    const char* const words[] = {"alpha", "beta", "gamma"};
    const qint64 t0 = 1'750'000'000'000;
    for (int c = 0; c < 60; ++c) {
        Session s;
        s.id = HistoryStore::genId(t0 + c * 60'000, quint32(c + 1));
        s.projectCwd = makeDir(QStringLiteral("p"));
        s.projectName = QStringLiteral("p");
        s.title = QStringLiteral("conversation %1").arg(c);
        s.createdAt = t0 + c * 60'000;
        for (int m = 0; m < 15; ++m) {
            ChatMessage msg;
            msg.id = QStringLiteral("c%1m%2").arg(c).arg(m);
            msg.n = m + 1;
            msg.role = m % 2 ? Role::claude : Role::user;
            msg.ts = s.createdAt + m * 1000;
            msg.text = QStringLiteral("note %1 of %2 says %3 ✅ and goes on for a while so that the excerpt wraps "
                                      "over its two lines and is cut at the end of the second one")
                           .arg(m)
                           .arg(c)
                           .arg(QString::fromLatin1(words[m % 3]));
            s.messages << msg;
        }
        // A conversation's time is its last message's: t0 + c·60000 + 14000.
        s.updatedAt = s.messages.last().ts;
        s.messageCount = int(s.messages.size());
        ASSERT_TRUE(writeFile(historyDir + QLatin1Char('/') + s.id + QStringLiteral(".json"),
                              QJsonDocument(toJson(s).toObject()).toJson(QJsonDocument::Compact)));
    }
    root().setView(MainView::history);
    auto* page = qobject_cast<HistoryView*>(root().page());
    ASSERT_TRUE(page);
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("history.search"));
    auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("history.scroll"));
    ASSERT_TRUE(field && scroll);
    for (const char* word : words) {
        const QString query = QString::fromLatin1(word);
        SCOPED_TRACE(word);
        field->setText(query); // pasted: one edit, one search
        // The wait also checks that the first snippet holds the new word, so the previous query's
        // 200 hits are not taken for this one's.
        ASSERT_TRUE(waitFor([&] { return page->hits().size() == 200 && page->hits().first().snippet.contains(query); },
                            kWaitMs));
        settle();
        const QList<SearchRow*> built = page->findChildren<SearchRow*>();
        // Counts every SearchRow the page has built, visible or not.
        EXPECT_LT(built.size(), 80) << "built beyond the visible area";
        QList<SearchRow*> inView;
        // A row is in view when its rectangle, mapped into viewport coordinates, meets the
        // viewport. Sorting by y makes row i line up with hit i.
        const QRect shown(QPoint(), scroll->viewport()->size());
        for (SearchRow* row : built)
            if (row->isVisible() && shown.intersects(QRect(row->mapTo(scroll->viewport(), QPoint()), row->size())))
                inView << row;
        std::sort(inView.begin(), inView.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        ASSERT_GT(inView.size(), 5);
        for (int i = 0; i < inView.size(); ++i) {
            const SearchHit& hit = page->hits()[i];
            EXPECT_EQ(inView[i]->hit(), hit) << i;
            EXPECT_EQ(inView[i]->findChild<ElidedLabel*>(QStringLiteral("history.hit.title"))->fullText(),
                      hit.sessionTitle);
            auto* snippet = inView[i]->findChild<ElidedLabel*>(QStringLiteral("history.hit.snippet"));
            EXPECT_EQ(snippet->fullText(), hit.snippet);
            EXPECT_TRUE(hit.snippet.contains(query)) << hit.snippet.toStdString();
            // A tooltip is set only when the excerpt is elided, and then it carries the full
            // snippet.
            EXPECT_EQ(snippet->toolTip(), snippet->isElided() ? hit.snippet : QString());
        }
        // The newest first: conversation 59's last note that says the word.
        EXPECT_EQ(page->hits().first().sessionTitle, QStringLiteral("conversation 59"));
    }
}
