// The window as a screen reader meets it, through Qt's own accessibility interfaces: every
// control that takes the focus has a name and a role on every page, painted texts can be read,
// and accessible actions change the application as a click does.

#include "AppController.h"
#include "ChangesView.h"
#include "CostStore.h"
#include "HistoryStore.h"
#include "OnboardingView.h"
#include "QtPrinters.h"
#include "SettingsStore.h"
#include "SnapshotStore.h"
#include "UiFixture.h"

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleTextInterface>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

// A null object gives a null interface, which every caller and walk accept.
QAccessibleInterface* iface(QObject* o) { return o ? QAccessible::queryAccessibleInterface(o) : nullptr; }

// The name comes from Qt's metadata for the Role enum. A value without a key is shown as its
// number.
QString roleName(QAccessible::Role role) {
    const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role);
}

// Where an interface sits, for a failure message: the nearest object name up the tree.
QString describe(QAccessibleInterface* i) {
    // Climbs at most three levels and stops at the first object that has a name. An unnamed QLabel
    // inside "pane.claude" reads "pane.claude/QLabel (StaticText)".
    QStringList path;
    for (QAccessibleInterface* at = i; at && path.size() < 3; at = at->parent()) {
        if (at->object() && !at->object()->objectName().isEmpty()) {
            path.prepend(at->object()->objectName());
            break;
        }
        path.prepend(at->object() ? QString::fromLatin1(at->object()->metaObject()->className())
                                  : roleName(at->role()));
    }
    return path.join(QLatin1Char('/')) + QStringLiteral(" (") + roleName(i->role()) + QLatin1Char(')');
}

QString wholeText(QAccessibleInterface* i) {
    QAccessibleTextInterface* t = i ? i->textInterface() : nullptr;
    // The whole text is characters 0 up to characterCount. An interface with no text interface
    // gives an empty string.
    return t ? t->text(0, t->characterCount()) : QString();
}

// The root view inside a window host.
QObject* rootOf(QWidget* window) { return window->findChild<QWidget*>(QStringLiteral("root")); }

// Every interface below `root` that a person can reach now (not invisible), depth first.
void walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& visit, int depth = 0) {
    // An invisible node is pruned together with everything below it. The depth cap of 60 bounds a
    // tree that loops back on itself.
    if (!root || !root->isValid() || depth > 60)
        return;
    if (root->state().invisible)
        return;
    visit(root);
    for (int i = 0; i < root->childCount(); ++i)
        walk(root->child(i), visit, depth + 1);
}

// The controls of the window (and of a popup open over it) a person can move the focus to that
// a screen reader could not announce: no name, or no role of a control. `met` collects the
// object names of the controls the walk met.
QStringList unannounced(QWidget* window, QSet<QString>* met = nullptr) {
    // `seen` keeps an interface that is reached twice, from both the window and the popup, from
    // being reported twice.
    QStringList bad;
    QSet<QAccessibleInterface*> seen;
    auto check = [&](QAccessibleInterface* i) {
        if (seen.contains(i))
            return;
        seen.insert(i);
        const QAccessible::State s = i->state();
        if (!s.focusable)
            return;
        // Names are collected even for controls that fail the check, because `met` only proves the
        // walk reached them.
        if (met && i->object())
            met->insert(i->object()->objectName());
        const QAccessible::Role role = i->role();
        // A read-only text is read out by its content.
        const bool named = !i->text(QAccessible::Name).trimmed().isEmpty() ||
                           (role == QAccessible::StaticText && !wholeText(i).trimmed().isEmpty());
        // Qt calls the window's content and a scroll area a client area; anything else that
        // takes the focus has the role of a control.
        const bool clientArea = qobject_cast<QAbstractScrollArea*>(i->object()) || i->object() == rootOf(window);
        if (!named || role == QAccessible::NoRole || (role == QAccessible::Client && !clientArea))
            bad << describe(i);
    };
    // A popup is walked from its own root, sharing `seen`. With no popup, iface gives null and
    // walk does nothing.
    walk(iface(window), check);
    walk(iface(activePopup()), check);
    return bad;
}

// Whether a widget whose object name starts with `prefix` is below `root`.
bool hasNamed(QWidget* root, const QString& prefix) {
    // findChildren searches every level below `root`.
    const auto all = root->findChildren<QWidget*>();
    return std::any_of(all.begin(), all.end(), [&](QWidget* w) { return w->objectName().startsWith(prefix); });
}

// The first interface below `root` (a person can reach) that `match` accepts.
QAccessibleInterface* findIn(QAccessibleInterface* root, const std::function<bool(QAccessibleInterface*)>& match) {
    // The walk runs to the end, but only the first accepted interface in depth-first order is
    // kept.
    QAccessibleInterface* found = nullptr;
    walk(root, [&](QAccessibleInterface* i) {
        if (!found && match(i))
            found = i;
    });
    return found;
}

void act(QAccessibleInterface* i, const QString& action) {
    ASSERT_TRUE(i);
    QAccessibleActionInterface* a = i->actionInterface();
    ASSERT_TRUE(a) << describe(i).toStdString();
    // On failure, the message lists the actions the interface does offer.
    ASSERT_TRUE(a->actionNames().contains(action))
        << describe(i).toStdString() << " offers " << a->actionNames().join(QLatin1Char(',')).toStdString();
    a->doAction(action);
}

class A11y : public UiFixture {
protected:
    // Two snapshots of the project, an hour and a minute old, whose index.html differs.
    // openProject waits for exactly these two checkpoints.
    void SetUp() override {
        UiFixture::SetUp();
        project = makeDir(QStringLiteral("site"));
        const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
        put(QStringLiteral("index.html"), "<h1>A</h1>\n");
        put(QStringLiteral("notes.txt"), "one\ntwo\nthree\n");
        ASSERT_TRUE(SnapshotStore::snapshot(project, QStringLiteral("Initial state"), now - 3600));
        put(QStringLiteral("index.html"), "<h1>B</h1>\n");
        ASSERT_TRUE(SnapshotStore::snapshot(project, QStringLiteral("Edit the heading"), now - 60));
    }

    void put(const QString& rel, const QByteArray& bytes) {
        // Fails the test if the file cannot be written, since every case relies on these files.
        ASSERT_TRUE(writeFile(project + QLatin1Char('/') + rel, bytes));
    }

    void openProject() {
        app().setProject(QUrl::fromLocalFile(project));
        // Two checkpoints means both SetUp snapshots have been loaded.
        ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 2; }));
    }

    // A conversation in the history folder, so the history page has a row.
    void storeConversation() {
        // Each future is waited on, so the conversation is on disk before the history page reads
        // it.
        history->startSession(QStringLiteral("seed"), project, QStringLiteral("site"), Mode::solo).waitForFinished();
        ChatMessage m;
        m.id = QStringLiteral("m1");
        m.role = Role::user;
        m.text = QStringLiteral("Build a homepage");
        m.ts = QDateTime::currentMSecsSinceEpoch();
        m.lane = AgentKind::claude;
        m.pending = false;
        history->recordMessage(QStringLiteral("seed"), m).waitForFinished();
        history->flush().waitForFinished();
    }

    // Writes usage.json with a single entry under today's key. 1200 input plus 300 output tokens
    // are shown as "1.5K" total tokens, and `today` is the day's cost.
    void seedUsage(double today) {
        QJsonObject days;
        days.insert(CostStore::dayKey(QDateTime::currentDateTime()),
                    QJsonObject{{"input", 1200}, {"output", 300}, {"cost", today}, {"calls", 2}});
        ASSERT_TRUE(
            writeFile(appData() + QStringLiteral("/usage.json"), QJsonDocument(QJsonObject{{"days", days}}).toJson()));
    }

    void show(MainView view) {
        // Each page switch is followed by settle() before anything is checked.
        root().setView(view);
        settle();
    }

    QString project;
};

} // namespace

// The cases run in order and each one builds on the state left by the one before. The "no project"
// pages come before openProject, the collab case follows the solo chat, and the tour case closes
// the usage popover the previous case opened.
TEST_F(A11y, EveryFocusableControlHasANameAndARoleOnEveryPage) {
    storeConversation();
    seedUsage(12);
    // The left pane connects with a key, so its key fields and the default-URL box are shown; a
    // budget that is spent shows the budget block and the limit wherever they appear.
    editSettings([](AppSettings& s) {
        s.storedConnectMethod[Lane::master] = ConnectMethod::key;
        s.monthlyBudgetUSD = 10;
    });
    struct Case {
        const char* name;
        std::function<void()> show;
        QString control; // one the walk must meet, so it is known to reach the page
    };
    // `control` is a control that must be met on each page. Without it, a walk that never reached
    // the page would pass with nothing to report.
    const QList<Case> cases = {
        {"start, no project", [&] { show(MainView::start); }, QStringLiteral("start.goal")},
        {"chat, no project", [&] { show(MainView::chat); }, QStringLiteral("composer.field")},
        {"changes, no project", [&] { show(MainView::changes); }, QStringLiteral("sidebar.changes")},
        {"share, no project", [&] { show(MainView::share); }, QStringLiteral("sidebar.share")},
        {"start",
         [&] {
             openProject();
             show(MainView::start);
         },
         QStringLiteral("start.template.homepage")},
        {"chat, solo",
         [&] {
             ControllerProbe{app()}.post(Role::claude, MsgKind::text, QStringLiteral("Here is **the plan**."));
             show(MainView::chat);
         },
         QStringLiteral("header.key")},
        {"chat, collab",
         [&] {
             app().setMode(Mode::collab);
             show(MainView::chat);
         },
         QStringLiteral("header.lane")},
        {"changes",
         [&] {
             show(MainView::changes);
             // The cards of the changes page appear only after they are built, so the test waits
             // for the index.html card.
             ASSERT_TRUE(waitFor([&] { return findAny<QWidget>(&host(), QStringLiteral("changes.card.index.html")); }));
             settle();
         },
         QStringLiteral("changes.card.diff")},
        {"history",
         [&] {
             show(MainView::history);
             ASSERT_TRUE(waitFor([&] { return hasNamed(&host(), QStringLiteral("history.row.")); }));
             settle();
         },
         QStringLiteral("history.search")},
        {"history, searched",
         [&] {
             // Typing into the search field switches the list to search hits, which are named
             // "history.hit." instead of "history.row.".
             QTest::keyClicks(find<QLineEdit>(&host(), QStringLiteral("history.search")), QStringLiteral("homepage"));
             ASSERT_TRUE(waitFor([&] { return hasNamed(&host(), QStringLiteral("history.hit.")); }));
             settle();
         },
         QStringLiteral("history.search")},
        {"memory", [&] { show(MainView::memory); }, QStringLiteral("memory.scope.global")},
        {"run", [&] { show(MainView::run); }, QStringLiteral("run.run")},
        {"share", [&] { show(MainView::share); }, QStringLiteral("share.export")},
        {"settings", [&] { show(MainView::settings); }, QStringLiteral("settings.autoMemory")},
        {"usage popover",
         [&] {
             click(find<QWidget>(&host(), QStringLiteral("topbar.cost")));
             ASSERT_TRUE(waitFor([&] { return activePopup() != nullptr; }));
         },
         QStringLiteral("topbar.cost")},
        {"tour",
         [&] {
             if (QWidget* popup = activePopup())
                 popup->close();
             prefs().setHasOnboarded(false);
             ASSERT_TRUE(waitFor([&] { return root().tour() != nullptr; }));
             click(find<QPushButton>(root().tour(), QStringLiteral("tour.right")));
         },
         QStringLiteral("tour.left")},
    };
    root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        // Each page is checked in both languages. Switching back to zh at the end of the loop lets
        // every case start from the same language.
        for (Lang lang : {Lang::zh, Lang::en}) {
            setLanguage(lang);
            ASSERT_TRUE(waitFor([&] { return ui().lang() == lang; }));
            settle();
            // A language switch may build parts of the page again (the changes page's cards):
            // walk until the page's own control is back.
            QSet<QString> met;
            QStringList bad;
            // Re-walks until the page's control is met. `bad` keeps the result of the last walk,
            // which is the one that gets reported.
            EXPECT_TRUE(waitFor([&] {
                met.clear();
                bad = unannounced(&host(), &met);
                return met.contains(c.control);
            })) << c.control.toStdString()
                << " not met";
            EXPECT_TRUE(bad.isEmpty()) << (lang == Lang::en ? "en: " : "zh: ")
                                       << bad.join(QStringLiteral(", ")).toStdString();
        }
        setLanguage(Lang::zh);
    }
}

TEST_F(A11y, PaintedTextsCanBeRead) {
    // Two more snapshots are added on top of SetUp's two, so four checkpoints are awaited. The
    // newest changes the heading from B to D and keeps the paragraph.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    put(QStringLiteral("index.html"), "<h1>B</h1>\n<p>hello</p>\n");
    ASSERT_TRUE(SnapshotStore::snapshot(project, QStringLiteral("Before the heading"), now - 30));
    put(QStringLiteral("index.html"), "<h1>D</h1>\n<p>hello</p>\n");
    const auto newest = SnapshotStore::snapshot(project, QStringLiteral("Edit the heading again"), now - 10);
    ASSERT_TRUE(newest);
    app().setProject(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitFor([&] { return app().checkpoints().size() == 4; }));
    show(MainView::changes);
    const QString card = QStringLiteral("changes.card.index.html");
    // The cards are made again off the main thread after a language switch, and a new card is
    // shown on the event loop's next turn after it is placed.
    auto cardShown = [&] {
        const QWidget* w = findAny<QWidget>(&host(), card);
        return w && shown(w);
    };
    ASSERT_TRUE(waitFor(cardShown));
    settle();

    struct Words {
        Lang lang;
        const char *kind, *added, *removed, *unchanged, *blank;
    };
    for (const Words& w : {Words{Lang::en, "Modified", "Added: ", "Removed: ", "Unchanged: ", "blank line"},
                           Words{Lang::zh, "修改", "新增：", "删除：", "未改动：", "空行"}}) {
        SCOPED_TRACE(w.lang == Lang::en ? "en" : "zh");
        auto* page = findAny<ChangesView>(&host(), QStringLiteral("page.changes"));
        ASSERT_TRUE(page);
        // When the language changes, the cards are rebuilt. The wait needs cardsVersion to pass
        // its earlier value so the old cards are not read. When there is no change, no rebuild is
        // awaited.
        const quint64 madeBefore = page->cardsVersion();
        const bool switches = ui().lang() != w.lang;
        setLanguage(w.lang);
        ASSERT_TRUE(waitFor([&] { return ui().lang() == w.lang; }));
        ASSERT_TRUE(waitFor([&] { return (!switches || page->cardsVersion() > madeBefore) && cardShown(); }));
        settle();
        // The detail header's title.
        QAccessibleInterface* title = iface(find<QWidget>(&host(), QStringLiteral("changes.header.label")));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->role(), QAccessible::StaticText);
        // The title is the newest checkpoint's label.
        EXPECT_EQ(title->text(QAccessible::Name), QStringLiteral("Edit the heading again"));
        // The card's kind and path.
        QWidget* cardWidget = find<QWidget>(&host(), card);
        ASSERT_TRUE(cardWidget);
        QAccessibleInterface* cardIface = iface(cardWidget);
        // Both the path and the kind chip are searched for by role and text anywhere inside the
        // card, not at a fixed position.
        QAccessibleInterface* path = findIn(cardIface, [](QAccessibleInterface* i) {
            return i->role() == QAccessible::StaticText && i->text(QAccessible::Name) == QStringLiteral("index.html");
        });
        EXPECT_TRUE(path) << "the path is readable";
        QAccessibleInterface* kind = findIn(cardIface, [&](QAccessibleInterface* i) {
            return i->role() == QAccessible::StaticText && i->text(QAccessible::Name) == QString::fromUtf8(w.kind);
        });
        EXPECT_TRUE(kind) << "the kind chip is readable";
        // The diff: one item per line, named with its kind.
        QAccessibleInterface* diff = iface(find<QWidget>(cardWidget, QStringLiteral("changes.card.diff")));
        ASSERT_TRUE(diff);
        EXPECT_EQ(diff->role(), QAccessible::List);
        EXPECT_FALSE(diff->text(QAccessible::Name).isEmpty());
        QStringList lines;
        // Each line must be a ListItem, and the links must agree both ways: the line's parent is
        // the list, and indexOfChild gives back its own index.
        for (int i = 0; i < diff->childCount(); ++i) {
            QAccessibleInterface* line = diff->child(i);
            ASSERT_TRUE(line);
            EXPECT_EQ(line->role(), QAccessible::ListItem);
            EXPECT_EQ(line->parent(), diff);
            EXPECT_EQ(diff->indexOfChild(line), i);
            lines << line->text(QAccessible::Name);
        }
        // The diff of the newest checkpoint against the one before it: the B heading removed, the
        // D heading added, then the paragraph and a blank line left unchanged, each named with its
        // kind prefix.
        const QStringList expected = {QString::fromUtf8(w.removed) + QStringLiteral("<h1>B</h1>"),
                                      QString::fromUtf8(w.added) + QStringLiteral("<h1>D</h1>"),
                                      QString::fromUtf8(w.unchanged) + QStringLiteral("<p>hello</p>"),
                                      QString::fromUtf8(w.unchanged) + QString::fromUtf8(w.blank)};
        EXPECT_EQ(lines, expected);
    }

    // The share page's project path.
    show(MainView::share);
    QAccessibleInterface* path = iface(find<QWidget>(&host(), QStringLiteral("share.path")));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->role(), QAccessible::StaticText);
    // The share page's path reads as the opened project's folder.
    EXPECT_EQ(path->text(QAccessible::Name), app().project().cwd.value_or(QString()));
}

TEST_F(A11y, TheCostChipReadsItsAmountAndItsPopoverItsWholeText) {
    // A cost of 0.42 is shown as "≈$0.420", three decimals behind the approximate sign.
    seedUsage(0.42);
    setLanguage(Lang::en);
    root();
    ASSERT_TRUE(waitFor([&] { return meter->isLoaded(); }));
    QWidget* chipWidget = find<QWidget>(&host(), QStringLiteral("topbar.cost"));
    ASSERT_TRUE(chipWidget);
    // The chip's name is filled in once the meter has loaded, so the test waits for it. If the
    // wait fails, the message shows the name actually read.
    ASSERT_TRUE(waitFor([&] { return iface(chipWidget)->text(QAccessible::Name).contains(QStringLiteral("≈$0.420")); }))
        << iface(chipWidget)->text(QAccessible::Name).toStdString();
    QAccessibleInterface* chip = iface(chipWidget);
    EXPECT_EQ(chip->role(), QAccessible::Button);
    EXPECT_EQ(chip->text(QAccessible::Description), QStringLiteral("Estimated spend this month (API-key usage only)"));
    EXPECT_FALSE(chip->state().expanded);

    // Pressing through the accessible action must open the popover and mark the chip expanded, as
    // a click does.
    act(chip, QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return activePopup() != nullptr; }));
    EXPECT_TRUE(chip->state().expanded);
    // The popover hangs below the chip in the tree, and reads as one text.
    QAccessibleInterface* popover = findIn(chip, [](QAccessibleInterface* i) { return i->textInterface() != nullptr; });
    ASSERT_TRUE(popover) << "the popover is reachable from the chip";
    EXPECT_EQ(popover->parent(), chip);
    EXPECT_EQ(popover->text(QAccessible::Name), QStringLiteral("Usage & spend (estimated)"));
    const QString text = wholeText(popover);
    for (const char* part : {"Usage & spend (estimated)", "Today", "This month", "All time", "≈$0.420", "Total tokens",
                             "1.5K", "Figures are estimates at list prices"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << " in " << text.toStdString();
    // With no monthly budget set yet, the popover has no budget line.
    EXPECT_FALSE(text.contains(QStringLiteral("Monthly budget"))) << "no budget, no budget line";

    // The same popover interface is read again after the change, so its text must update in place.
    editSettings([](AppSettings& s) { s.monthlyBudgetUSD = 10; });
    ASSERT_TRUE(waitFor([&] { return wholeText(popover).contains(QStringLiteral("Monthly budget")); }));
    EXPECT_TRUE(wholeText(popover).contains(QStringLiteral("$10.00")));

    setLanguage(Lang::zh);
    ASSERT_TRUE(waitFor([&] { return wholeText(popover).contains(QStringLiteral("本月预算")); }));
    EXPECT_EQ(popover->text(QAccessible::Name), QStringLiteral("用量与花费（估算）"));

    // A second press closes the popover and clears the expanded state.
    act(chip, QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return activePopup() == nullptr; }));
    EXPECT_FALSE(chip->state().expanded);
}

TEST_F(A11y, TheTourReadsItsPage) {
    setHasOnboarded(false);
    OnboardingView* tour = root().tour();
    ASSERT_TRUE(tour);
    QAccessibleInterface* dots = iface(find<QWidget>(tour, QStringLiteral("tour.dots")));
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->role(), QAccessible::StaticText);
    // The step indicator reads "current / total". Pressing the right button moves it from "1 / 5"
    // to "2 / 5" on the same interface.
    EXPECT_EQ(dots->text(QAccessible::Name), QStringLiteral("1 / 5"));
    act(iface(find<QPushButton>(tour, QStringLiteral("tour.right"))), QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return tour->step() == 1; }));
    EXPECT_EQ(dots->text(QAccessible::Name), QStringLiteral("2 / 5"));
}

TEST_F(A11y, TheSidebarsCurrentRowIsChecked) {
    root();
    // On each of three pages, exactly the current page's row is checked. The new-project row is
    // never checked.
    for (MainView v : {MainView::start, MainView::history, MainView::settings}) {
        SCOPED_TRACE(mainViewKey(v).toStdString());
        show(v);
        for (MainView row : allMainViews()) {
            QAccessibleInterface* i = iface(find<QWidget>(&host(), QStringLiteral("sidebar.") + mainViewKey(row)));
            ASSERT_TRUE(i);
            EXPECT_EQ(i->state().checked, row == v) << mainViewKey(row).toStdString();
        }
        EXPECT_FALSE(iface(find<QWidget>(&host(), QStringLiteral("sidebar.newProject")))->state().checked);
    }
}

TEST_F(A11y, AccessibleActionsDoWhatAClickDoes) {
    storeConversation();
    editSettings([](AppSettings& s) {
        s.storedConnectMethod[Lane::master] = ConnectMethod::key;
        s.baseURLs[Lane::master] = QStringLiteral("https://proxy.example/anthropic");
    });
    openProject();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    const QString press = QAccessibleActionInterface::pressAction();
    auto checked = [&](const QString& name) { return findAny<QAbstractButton>(&host(), name)->isChecked(); };
    auto urlField = [&] {
        return findAny<QLineEdit>(findAny<QWidget>(&host(), QStringLiteral("pane.claude")),
                                  QStringLiteral("header.url"));
    };
    struct Case {
        const char* name;
        MainView page;
        QString control; // within the left pane when it starts with "header."
        QString action;
        std::function<bool()> done; // what the click does, seen in the application
    };
    // The cases depend on their order. The collab segment is toggled twice, so the second toggle
    // checks that a selected segment stays selected. The default URL is turned off and then back
    // on, so its field's enabled state is seen in both directions.
    const QList<Case> cases = {
        {"collab segment, toggled", MainView::chat, QStringLiteral("topbar.mode.collab"), toggle,
         [&] { return app().mode() == Mode::collab && checked("topbar.mode.collab") && !checked("topbar.mode.solo"); }},
        {"the selected segment, toggled again", MainView::chat, QStringLiteral("topbar.mode.collab"), toggle,
         [&] { return app().mode() == Mode::collab && checked("topbar.mode.collab") && !checked("topbar.mode.solo"); }},
        {"solo segment, toggled", MainView::chat, QStringLiteral("topbar.mode.solo"), toggle,
         [&] { return app().mode() == Mode::solo && checked("topbar.mode.solo") && !checked("topbar.mode.collab"); }},
        {"default base_url, toggled off", MainView::chat, QStringLiteral("header.defaultUrl"), toggle,
         [&] {
             return !app().settings().useDefaultBaseURL[Lane::master] && urlField()->isEnabled() &&
                    urlField()->text() == QStringLiteral("https://proxy.example/anthropic");
         }},
        {"default base_url, toggled on", MainView::chat, QStringLiteral("header.defaultUrl"), toggle,
         [&] { return app().settings().useDefaultBaseURL[Lane::master] && !urlField()->isEnabled(); }},
        {"dark theme segment, toggled", MainView::settings, QStringLiteral("settings.theme.dark"), toggle,
         [&] { return app().settings().theme == ThemeMode::dark && !checked("settings.theme.system"); }},
        {"automatic memory box, toggled", MainView::settings, QStringLiteral("settings.autoMemory"), toggle,
         [&] { return !app().settings().autoMemory; }},
        {"memory scope segment, toggled", MainView::memory, QStringLiteral("memory.scope.project"), toggle,
         [&] { return checked("memory.scope.project") && !checked("memory.scope.global"); }},
        {"reveal card, pressed", MainView::share, QStringLiteral("share.reveal"), press,
         [&] { return desktop.revealed == QStringList{project}; }},
        {"sidebar row, pressed", MainView::start, QStringLiteral("sidebar.history"), press,
         [&] { return root().view() == MainView::history; }},
    };
    root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (root().view() != c.page)
            show(c.page);
        // Controls whose names start with "header." are looked up in the left pane, because each
        // pane has controls of those names.
        QWidget* scope = c.control.startsWith(QStringLiteral("header."))
                             ? find<QWidget>(&host(), QStringLiteral("pane.claude"))
                             : &host();
        QWidget* control = find<QWidget>(scope, c.control);
        ASSERT_TRUE(control);
        act(iface(control), c.action);
        // done() is checked again after settle, to catch an action whose effect is undone on a
        // later turn of the loop.
        EXPECT_TRUE(waitFor(c.done));
        settle();
        EXPECT_TRUE(c.done()) << "and it stays so";
    }
}

TEST_F(A11y, AHistoryRowOpensItsConversationWhenPressed) {
    storeConversation();
    show(MainView::history);
    ASSERT_TRUE(waitFor([&] { return hasNamed(&host(), QStringLiteral("history.row.")); }));
    QWidget* row = nullptr;
    // The last matching widget that is a button is taken as the row.
    for (QWidget* w : host().findChildren<QWidget*>())
        if (w->objectName().startsWith(QStringLiteral("history.row.")) && qobject_cast<QAbstractButton*>(w))
            row = w;
    ASSERT_TRUE(row);
    act(iface(row), QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitFor([&] { return root().view() == MainView::chat; }));
}

namespace {

// What a screen reader says for a widget that has the focus: its accessible name, or for a field
// whose name is empty, the text it holds or its placeholder as the toolkit reads them.
QString spoken(QWidget* w) {
    QAccessibleInterface* i = iface(w);
    if (!i)
        return {};
    // A name made only of white space counts as no name.
    const QString name = i->text(QAccessible::Name).trimmed();
    if (!name.isEmpty())
        return name;
    // Only static text falls back to its content. Any other role with an empty name stays
    // unspoken.
    return i->role() == QAccessible::StaticText ? wholeText(i).trimmed() : QString();
}

QString nameOf(QWidget* w) {
    // An unnamed widget is shown by its class name, and a null one as "(none)".
    return w ? (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
             : QStringLiteral("(none)");
}

} // namespace

// The chat page walked with Tab as a keyboard user walks it: the message bubbles are no stops
// on the way to the composer, and every stop says what it is.
TEST_F(A11y, TabWalksTheChatPageThroughNamedControlsOnly) {
    openProject();
    editSettings([](AppSettings& s) { s.storedConnectMethod[Lane::master] = ConnectMethod::key; });
    ControllerProbe probe{app()};
    // Both panes are marked as validated, so their headers show the controls of a connected
    // session.
    for (AgentKind pane : kPanes)
        probe.setSessionAuth(pane, AuthStatus{true, QStringLiteral("key validated")});
    // A turn under way shows a bubble with no text yet.
    probe.post(Role::codex, MsgKind::text, QString(), true, std::nullopt, AgentKind::codex);
    // Twelve exchanges make 24 more bubbles, each reply with bold text and a link, so a bubble
    // that took the focus would show up among the stops.
    for (int i = 0; i < 12; ++i) {
        probe.post(Role::user, MsgKind::text, QStringLiteral("Make part %1 clearer").arg(i));
        probe.post(Role::claude, MsgKind::text,
                   QStringLiteral("Done with **part %1**, see [the page](https://example.com).").arg(i));
    }
    show(MainView::chat);
    // Solo is walked in both languages, and collab once in zh.
    for (auto [mode, lang] :
         {std::pair{Mode::solo, Lang::zh}, std::pair{Mode::solo, Lang::en}, std::pair{Mode::collab, Lang::zh}}) {
        SCOPED_TRACE(std::string(mode == Mode::collab ? "collab, " : "solo, ") + (lang == Lang::en ? "en" : "zh"));
        app().setMode(mode);
        setLanguage(lang);
        ASSERT_TRUE(waitFor([&] { return ui().lang() == lang; }));
        settle();
        QWidget* start = find<QWidget>(&host(), QStringLiteral("sidebar.chat"));
        ASSERT_TRUE(start);
        // The walk starts from the sidebar's chat row and ends when the focus comes back to it.
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == start; }));
        QStringList stops;
        QStringList unnamed;
        QStringList bubbles;
        // At most 200 Tab presses, so a focus chain that never comes back ends the loop. The next
        // expectation then reports the stops it passed.
        for (int n = 0; n < 200; ++n) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            ASSERT_TRUE(now);
            if (now == start)
                break;
            stops << nameOf(now);
            if (spoken(now).isEmpty())
                unnamed << nameOf(now);
            // A stop counts as a bubble when it lies anywhere inside a MessageRow, not only when
            // it is the row itself.
            for (QWidget* w = now; w; w = w->parentWidget())
                if (w->inherits("tv::ui::MessageRow"))
                    bubbles << nameOf(now);
        }
        EXPECT_EQ(QApplication::focusWidget(), start) << "the walk comes round: " << stops.join(", ").toStdString();
        EXPECT_TRUE(stops.contains(QStringLiteral("composer.field"))) << stops.join(", ").toStdString();
        EXPECT_TRUE(bubbles.isEmpty()) << bubbles.join(", ").toStdString();
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString() << " in " << stops.join(", ").toStdString();
    }
}
