// The settings page on a real settings store and usage ledger: the budget figures and colours,
// the budget field's commits, the proxy field, the usage reset, the lane pickers, the tour
// replay and the language switch.

#include "SettingsView.h"
#include "AppSettings.h"
#include "ControllerFixture.h"
#include "CostStore.h"
#include "InkLabel.h"
#include "LinearProgress.h"
#include "SegmentedControl.h"
#include "TextStyles.h"
#include "Theme.h"
#include "UiContext.h"
#include "UiPrefs.h"
#include "WaitFor.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

using namespace tv;
using namespace tv::test;
using namespace tv::ui;

namespace {

class SettingsPage : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        ui.setLang(Lang::en);
        prefs = std::make_unique<UiPrefs>();
    }
    void TearDown() override {
        view.reset();
        QLocale::setDefault(QLocale::c());
        prefs.reset();
        ControllerFixture::TearDown();
    }

    SettingsView& show(QAction* updates = nullptr) {
        view = std::make_unique<SettingsView>(app(), ui, *prefs, updates);
        view->resize(900, 1200);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return *view;
    }
    template <typename T>
    T* child(const char* name) const {
        T* w = view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // A ledger in which this month cost `month` and earlier months `earlier`, as a restart reads it.
    void spend(double month, double earlier = 0) {
        UsageLedger l;
        const QDateTime now = QDateTime::currentDateTime();
        if (month > 0)
            l.days[CostStore::dayKey(now)] = DayUsage{100, 50, month, 1};
        if (earlier > 0)
            l.days[QStringLiteral("2001-01-01")] = DayUsage{10, 5, earlier, 1};
        CostStore::save(l);
        view.reset();
        controller.reset();
        meter = std::make_unique<UsageMeter>();
        QCoro::waitFor(meter->load());
        controller = makeController();
    }
    void setBudget(double usd) {
        editSettings([usd](AppSettings& s) { s.monthlyBudgetUSD = usd; });
    }
    void commitBudget(const QString& typed) {
        auto* field = child<QLineEdit>("settings.budget");
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
    }
    QColor token(Tok t) const { return Theme::of(view.get()).color(t); }

    UiContext ui;
    std::unique_ptr<UiPrefs> prefs;
    std::unique_ptr<SettingsView> view;
};

} // namespace

TEST_F(SettingsPage, BudgetBarAndMonthEstimateFollowTheBudget) {
    struct Row {
        const char* name;
        double budget;
        double month;
        bool bar;
        Tok barColour;
        Tok estimateColour;
        const char* estimate;
    } rows[] = {
        {"no budget", 0, 0, false, Tok::green, Tok::labelPrimary, "≈$0.000"},
        {"green below 80 %", 10, 7.99, true, Tok::green, Tok::labelPrimary, "≈$7.99"},
        {"orange from 80 %", 10, 8, true, Tok::warning, Tok::labelPrimary, "≈$8.00"},
        {"red at the budget", 10, 10, true, Tok::red, Tok::red, "≈$10.00"},
        {"red above it", 10, 12.5, true, Tok::red, Tok::red, "≈$12.50"},
        {"a negative budget is none", -5, 3, false, Tok::green, Tok::labelPrimary, "≈$3.00"},
        {"85 %", 20, 17, true, Tok::warning, Tok::labelPrimary, "≈$17.00"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        spend(r.month, 0.42);
        setBudget(r.budget);
        show();
        auto* bar = child<LinearProgress>("settings.budgetBar");
        EXPECT_EQ(bar->isVisible(), r.bar);
        if (r.bar) {
            EXPECT_EQ(bar->currentColor(), token(r.barColour));
            EXPECT_DOUBLE_EQ(bar->value(), std::min(1.0, r.month / r.budget));
        }
        auto* estimate = child<InkLabel>("settings.monthEstimate");
        EXPECT_EQ(estimate->text(), QString::fromUtf8(r.estimate));
        EXPECT_EQ(estimate->currentColor(), token(r.estimateColour));
        EXPECT_EQ(child<QLabel>("settings.totalSpent")->text(),
                  QStringLiteral("Spent $") +
                      (r.month + 0.42 < 1 ? QString::asprintf("%.3f", r.month + 0.42)
                                          : QString::asprintf("%.2f", r.month + 0.42)) +
                      QStringLiteral(" total"));
    }
}

TEST_F(SettingsPage, BudgetFieldTakesNumbersOnCommitAndIgnoresOtherText) {
    setBudget(10);
    show();
    auto* field = child<QLineEdit>("settings.budget");
    EXPECT_EQ(field->text(), "10");
    EXPECT_EQ(field->alignment() & Qt::AlignRight, Qt::AlignRight);

    commitBudget(QStringLiteral("abc"));
    EXPECT_EQ(app().settings().monthlyBudgetUSD, 10);
    EXPECT_EQ(field->text(), "10") << "text that is not a number gives way to the stored budget";

    commitBudget(QStringLiteral("12.345"));
    EXPECT_DOUBLE_EQ(app().settings().monthlyBudgetUSD, 12.345);
    EXPECT_EQ(field->text(), "12.345") << "the budget as it was typed";
    EXPECT_TRUE(child<LinearProgress>("settings.budgetBar")->isVisible());

    // A tiny budget is a budget: the field never reads "0" (no limit) above the bar it fills.
    commitBudget(QStringLiteral("0.001"));
    EXPECT_DOUBLE_EQ(app().settings().monthlyBudgetUSD, 0.001);
    EXPECT_EQ(field->text(), "0.001");
    EXPECT_TRUE(child<LinearProgress>("settings.budgetBar")->isVisible());

    // Leaving the field commits it too.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("0"));
    child<QCheckBox>("settings.autoMemory")->setFocus();
    EXPECT_EQ(app().settings().monthlyBudgetUSD, 0);
    EXPECT_FALSE(child<LinearProgress>("settings.budgetBar")->isVisible());

    // The field reads and shows decimals as the user's locale writes them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    view.reset();
    show();
    commitBudget(QStringLiteral("1,5"));
    EXPECT_DOUBLE_EQ(app().settings().monthlyBudgetUSD, 1.5);
    EXPECT_EQ(child<QLineEdit>("settings.budget")->text(), "1,5");
}

TEST_F(SettingsPage, ProxyAddressShowsOnlyForCustomAndKeepsWhatWasTyped) {
    show();
    auto* mode = child<QComboBox>("settings.proxyMode");
    auto* url = child<QLineEdit>("settings.proxyUrl");
    EXPECT_EQ(mode->currentText(), "System");
    EXPECT_FALSE(url->isVisible());
    auto choose = [mode](int index) {
        mode->setCurrentIndex(index);
        Q_EMIT mode->activated(index);
    };
    choose(1);
    EXPECT_EQ(app().settings().proxyMode, ProxyMode::custom);
    ASSERT_TRUE(url->isVisible());
    EXPECT_EQ(url->placeholderText(), "http://127.0.0.1:7890");
    url->setFocus();
    QTest::keyClicks(url, QStringLiteral("http://User:Pa_ss@proxy.local:3128 "));
    EXPECT_EQ(app().settings().proxyUrl, "http://User:Pa_ss@proxy.local:3128 ") << "stored exactly as typed";
    choose(0);
    EXPECT_FALSE(url->isVisible());
    EXPECT_EQ(app().settings().proxyUrl, "http://User:Pa_ss@proxy.local:3128 ");
    choose(2);
    EXPECT_FALSE(url->isVisible());
    choose(1);
    EXPECT_EQ(url->text(), "http://User:Pa_ss@proxy.local:3128 ");

    auto* scope = child<QComboBox>("settings.proxyScope");
    EXPECT_EQ(scope->currentText(), "Both lanes");
    scope->setCurrentIndex(2);
    Q_EMIT scope->activated(2);
    EXPECT_EQ(app().settings().proxyScope, ProxyScope::slave);
}

namespace {

std::string text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

// Each picker's open list, in the window's font and style, in both languages and themes: wide
// enough for every item in full, and each item where a screen reader says it is, so a click
// at its reported centre lands on it and picks it.
TEST_F(SettingsPage, PickerListsShowEveryItemInFullWhereAccessibilitySaysTheyAre) {
    const QFont before = QApplication::font();
    QApplication::setFont(baseFont());
    for (const bool dark : {false, true}) {
        for (const Lang lang : {Lang::zh, Lang::en}) {
            SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + qPrintable(toString(lang)));
            ui.setLang(lang);
            view.reset();
            show();
            Theme::forDark(dark).applyTo(view.get());
            for (const char* name : {"settings.proxyMode", "settings.proxyScope", "settings.leftLane"}) {
                SCOPED_TRACE(name);
                auto* box = child<QComboBox>(name);
                ASSERT_TRUE(box);
                // Open it as a person does, with a click on the closed button.
                QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
                QAbstractItemView* list = box->view();
                ASSERT_TRUE(waitFor([&] { return list->isVisible(); }));
                QWidget* popup = list->window();
                const QRect shown(popup->mapToGlobal(QPoint(0, 0)), popup->size());
                const QFontMetrics metrics(list->font());
                for (int i = 0; i < box->count(); ++i) {
                    SCOPED_TRACE(box->itemText(i).toStdString());
                    const QModelIndex index = box->model()->index(i, 0);
                    EXPECT_GE(popup->width(), metrics.horizontalAdvance(box->itemText(i)));
                    // Not cut short: the item's cell is as wide as the item asks, and all of it shows.
                    const QRect cell = list->visualRect(index);
                    EXPECT_GE(cell.width(), list->sizeHintForIndex(index).width());
                    EXPECT_TRUE(list->viewport()->rect().contains(cell))
                        << text(cell) << " in " << text(list->viewport()->rect());
                }
                QAccessibleInterface* access = QAccessible::queryAccessibleInterface(list);
                ASSERT_TRUE(access);
                ASSERT_EQ(access->childCount(), box->count());
                for (int i = 0; i < box->count(); ++i) {
                    SCOPED_TRACE(box->itemText(i).toStdString());
                    QAccessibleInterface* item = access->child(i);
                    ASSERT_TRUE(item);
                    EXPECT_EQ(item->text(QAccessible::Name), box->itemText(i));
                    const QRect reported = item->rect();
                    EXPECT_TRUE(shown.contains(reported)) << text(reported) << " in " << text(shown);
                    EXPECT_EQ(QApplication::widgetAt(reported.center()), list->viewport());
                }
                // A click at the last item's reported centre picks it.
                const int last = box->count() - 1;
                const QPoint at = list->viewport()->mapFromGlobal(access->child(last)->rect().center());
                QSignalSpy picked(box, &QComboBox::activated);
                QTest::mouseMove(list->viewport(), at);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));
                ASSERT_EQ(picked.size(), 1);
                EXPECT_EQ(picked.first().first().toInt(), last);
                EXPECT_EQ(box->currentIndex(), last);
            }
        }
    }
    view.reset();
    QApplication::setFont(before);
}

TEST_F(SettingsPage, ResetUsageEmptiesTheRecordAtOnceAndAfterARestart) {
    spend(4.5, 2);
    setBudget(5);
    show();
    EXPECT_EQ(child<InkLabel>("settings.monthEstimate")->text(), "≈$4.50");
    QTest::mouseClick(child<QPushButton>("settings.resetUsage"), Qt::LeftButton);
    EXPECT_TRUE(app().usage().days.isEmpty());
    EXPECT_EQ(child<InkLabel>("settings.monthEstimate")->text(), "≈$0.000");
    EXPECT_EQ(child<QLabel>("settings.totalSpent")->text(), "Spent $0.000 total");
    EXPECT_EQ(child<LinearProgress>("settings.budgetBar")->value(), 0);
    CostStore::waitForSaves();
    EXPECT_TRUE(CostStore::load().days.isEmpty()) << "a restart reads an empty ledger";
}

TEST_F(SettingsPage, LanePickersSetTheLanesAndResetTheirPanes) {
    show();
    auto* left = child<QComboBox>("settings.leftLane");
    auto* right = child<QComboBox>("settings.rightLane");
    QStringList labels;
    for (int i = 0; i < left->count(); ++i)
        labels << left->itemText(i);
    EXPECT_EQ(labels, QStringList({"Claude API", "OpenAI", "DeepSeek", "Claude Code", "Codex"}));
    EXPECT_EQ(left->currentText(), "Claude Code");
    EXPECT_EQ(right->currentText(), "Codex");

    left->setCurrentIndex(2);
    Q_EMIT left->activated(2);
    EXPECT_EQ(app().settings().masterBackend, Backend::deepseek);
    EXPECT_EQ(app().laneOption(AgentKind::claude), LaneOption::deepseek);
    right->setCurrentIndex(0);
    Q_EMIT right->activated(0);
    EXPECT_EQ(app().laneOption(AgentKind::codex), LaneOption::claudeApi);

    // A change made elsewhere (the pane header) shows here too.
    app().selectLaneOption(AgentKind::claude, LaneOption::openAI);
    EXPECT_EQ(left->currentText(), "OpenAI");
    probe().settle();
}

TEST_F(SettingsPage, ReplayTheTourAndTheUpdateRow) {
    prefs->setHasOnboarded(true);
    show();
    EXPECT_FALSE(view->findChild<QToolButton*>(QStringLiteral("settings.checkForUpdates")))
        << "no update row when updates are not configured";
    QTest::mouseClick(child<QPushButton>("settings.replayTour"), Qt::LeftButton);
    EXPECT_FALSE(prefs->hasOnboarded());

    QAction updates(QStringLiteral("Check for Updates…"));
    updates.setEnabled(false);
    view.reset();
    show(&updates);
    auto* button = child<QToolButton>("settings.checkForUpdates");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(button->isEnabled()) << "enabled only while the updater can check";
    updates.setEnabled(true);
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(SettingsPage, AutoMemoryThemeAndLanguageWriteTheSettings) {
    show();
    auto* autoMemory = child<QCheckBox>("settings.autoMemory");
    EXPECT_TRUE(autoMemory->isChecked());
    QTest::mouseClick(autoMemory, Qt::LeftButton, {}, QPoint(8, autoMemory->height() / 2));
    EXPECT_FALSE(app().settings().autoMemory);

    QTest::mouseClick(child<QToolButton>("settings.theme.dark"), Qt::LeftButton);
    EXPECT_EQ(app().settings().theme, ThemeMode::dark);
    QTest::mouseClick(child<QToolButton>("settings.language.zh"), Qt::LeftButton);
    EXPECT_EQ(app().settings().language, Lang::zh);
}

TEST_F(SettingsPage, EveryTextFollowsTheLanguage) {
    show();
    auto texts = [this] {
        QStringList out;
        for (QLabel* l : view->findChildren<QLabel*>())
            out << l->text();
        for (QAbstractButton* b : view->findChildren<QAbstractButton*>())
            out << b->text();
        return out;
    };
    const QStringList en = texts();
    for (const char* t :
         {"Help", "Agent roles", "Network proxy", "Usage & budget", "Appearance", "Replay the quick tour",
          "Left · plan / review", "Right · execute", "Auto-extract long-term memory from chats", "Estimated this month",
          "Monthly budget (USD, 0 = off)", "Reset usage", "Theme", "Language",
          "DeepSeek always connects directly (no proxy).", "中文", "English", "Spent $0.000 total"})
        EXPECT_TRUE(en.contains(QString::fromUtf8(t))) << t;
    ui.setLang(Lang::zh);
    const QStringList zh = texts();
    for (const char* t :
         {"帮助", "智能体角色", "网络代理", "用量与预算", "外观", "再看一次新手引导", "左栏 · 规划/审查", "右栏 · 执行",
          "自动从对话中提炼长期记忆", "本月预计花费", "每月预算（美元，0 = 不限制）", "清空用量记录", "主题", "语言",
          "DeepSeek 始终直连，不走代理。", "中文", "English", "累计 0.000 美元"})
        EXPECT_TRUE(zh.contains(QString::fromUtf8(t))) << t;
    EXPECT_EQ(child<QComboBox>("settings.proxyMode")->itemText(2), "不使用");
}
