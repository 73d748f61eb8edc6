// Scenes of the window itself: the empty window on every page, the tour's five pages,
// the usage popover at three budget states, the smallest window with a long project name, and
// every page on a small laptop screen.

#include "Scene.h"

#include "CostChip.h"
#include "OnboardingView.h"
#include "SettingsStore.h"
#include "TopBarView.h"
#include "UsagePopover.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace tv;
using namespace tv::shots;

namespace {

void openPopover(Stage& st, double budget, double spend) {
    st.app().settingsStore().edit([budget](AppSettings& s) { s.monthlyBudgetUSD = budget; });
    if (spend > 0) {
        // One metered call of the wanted cost: the price of a million tokens first.
        st.app().recordUsage(Backend::claude, QString(), 1000000, 0);
        const double perMillion = st.app().usage().total().cost;
        st.app().resetUsage();
        if (perMillion > 0)
            st.app().recordUsage(Backend::claude, QString(), qint64(spend / perMillion * 1e6 + 0.5), 0);
    }
    st.settle(100);
    ui::CostChip* chip = st.window().root()->topBar()->costChip();
    QTest::mouseClick(chip, Qt::LeftButton);
    st.settle(250);
}

Registrar reg(QStringLiteral("shell"), [](SceneList& s) {
    for (ui::MainView v : ui::allMainViews())
        s.add(QStringLiteral("page-") + ui::mainViewKey(v), [v](Stage& st) {
            st.window().root()->setView(v);
            st.settle(300);
        });
    // Every page of the tour ("tour" in the name turns it on).
    for (int page = 1; page <= 5; ++page)
        s.add(QStringLiteral("tour-%1").arg(page), [page](Stage& st) {
            st.settle(300);
            ui::OnboardingView* tour = st.window().root()->tour();
            auto* next = tour ? tour->findChild<QPushButton*>(QStringLiteral("tour.right")) : nullptr;
            for (int i = 1; next && i < page; ++i)
                next->click();
            st.settle(100);
        });
    s.add(QStringLiteral("cost-nobudget"), [](Stage& st) { openPopover(st, 0, 0); });
    s.add(QStringLiteral("cost-80"), [](Stage& st) { openPopover(st, 10, 8); });
    s.add(QStringLiteral("cost-over"), [](Stage& st) { openPopover(st, 10, 10.5); });
    // Every page on a 1366 × 768 laptop at 125 % (1093 × 614), with a project open.
    for (ui::MainView v : ui::allMainViews())
        s.add(QStringLiteral("small-") + ui::mainViewKey(v), [v](Stage& st) {
            const QString dir = st.makeDir(QStringLiteral("Small Site"));
            put(dir, QStringLiteral("index.html"), "<!doctype html><h1>Hello</h1>");
            st.openProject(dir);
            st.useSmallScreen();
            st.window().root()->setView(v);
            st.settle(300);
        });
    // The keyboard's focus on an accent-filled button (Tab until it has it).
    for (const char* target : {"header.connect", "start.start"})
        s.add(QStringLiteral("focus-") + QString::fromLatin1(target).section(u'.', 0, 0), [target](Stage& st) {
            const bool chat = QString::fromLatin1(target).startsWith(QStringLiteral("header"));
            if (chat) {
                st.openProject(st.makeDir(QStringLiteral("Focus Site")));
                st.window().root()->setView(ui::MainView::chat);
            } else if (auto* goal = st.window().root()->findChild<QWidget*>(QStringLiteral("start.goal"))) {
                goal->setFocus();
                QTest::keyClicks(goal, QStringLiteral("a page"));
            }
            st.settle(200);
            st.window().activateWindow();
            st.window().root()->setFocus();
            for (int i = 0; i < 40; ++i) {
                QWidget* now = QApplication::focusWidget();
                if (now && now->objectName() == QString::fromLatin1(target))
                    break;
                QTest::keyClick(now ? now : st.window().root(), Qt::Key_Tab);
                st.settle(20);
            }
            st.settle(150);
        });
    s.add(QStringLiteral("window-min-longname"), [](Stage& st) {
        st.resize(QSize(1040, 640));
        st.openProject(st.makeDir(QStringLiteral("a-very-long-project-folder-name-that-goes-on-and-on-and-on-"
                                                 "for-much-longer-than-the-bar-has-room-for-really")));
        st.app().setMode(Mode::collab);
    });
});

} // namespace
