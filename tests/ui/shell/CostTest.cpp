// The cost chip's colour by budget state, the popover's figures and budget block, and the
// popover following the ledger while it is open.

#include "CostChip.h"
#include "CostRules.h"
#include "CostStore.h"
#include "InkLabel.h"
#include "LinearProgress.h"
#include "TopBarView.h"
#include "UiFixture.h"
#include "UsagePopover.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tv;
using namespace tv::ui;
using namespace tv::test;

namespace {

// Each test seeds the ledger file and the budget first, and only then builds the UI through
// root(). The chip is then looked up by its object name under the top bar.
class CostTest : public UiFixture {
protected:
    // usage.json with `today` spent today and `earlier` on a day of an earlier year.
    void seedUsage(double today, double earlier = 0) {
        QJsonObject days;
        // dayKey of the current time files this entry under today, so it counts towards today,
        // this month and all time. The 2001 entry counts only towards all time.
        const QString key = CostStore::dayKey(QDateTime::currentDateTime());
        days.insert(key, QJsonObject{{"input", 1200}, {"output", 300}, {"cost", today}, {"calls", 2}});
        if (earlier > 0)
            days.insert(QStringLiteral("2001-01-01"),
                        QJsonObject{{"input", 1000000}, {"output", 0}, {"cost", earlier}, {"calls", 1}});
        ASSERT_TRUE(
            writeFile(appData() + QStringLiteral("/usage.json"), QJsonDocument(QJsonObject{{"days", days}}).toJson()));
    }
    void setBudget(double usd) {
        // A budget of 0 means no budget, as the colour table and the last step of
        // BudgetStatesColourTheChipAndTheBar show.
        editSettings([usd](AppSettings& s) { s.monthlyBudgetUSD = usd; });
    }
    CostChip* chip() { return find<CostChip>(&root(), QStringLiteral("topbar.cost")); }
    void waitLoaded() {
        // Building the UI starts the ledger load. The figures are only read once the meter reports
        // that it has loaded.
        root();
        ASSERT_TRUE(waitFor([&] { return meter->isLoaded(); }));
    }
};

} // namespace

// At a budget of 10, a spend of 7.99 is under 80% and stays green. A spend of 8 is exactly 80% and
// turns to warning. A spend of 10 or more is red. With no budget, even 50 keeps the chip secondary
// and the bar green.
TEST(CostRules, ChipAndBarColours) {
    struct Case {
        double budget, month;
        Tok chip, bar;
    };
    const Case cases[] = {{0, 50, Tok::labelSecondary, Tok::green},
                          {10, 7.99, Tok::labelSecondary, Tok::green},
                          {10, 8, Tok::warning, Tok::warning},
                          {10, 10, Tok::red, Tok::red},
                          {10, 12, Tok::red, Tok::red}};
    for (const Case& c : cases) {
        // The state is built the same way the rules expect it. Over needs a positive budget and a
        // spend at or above it. The fraction is capped at 1, so 12 against 10 gives 1.0, and with
        // no budget it is 0.
        const bool over = c.budget > 0 && c.month >= c.budget;
        const double fraction = c.budget > 0 ? qMin(1.0, c.month / c.budget) : 0;
        const BudgetState s{c.budget, over, fraction};
        EXPECT_EQ(chipColor(s), c.chip) << c.budget << " " << c.month;
        EXPECT_EQ(barColor(s), c.bar) << c.budget << " " << c.month;
    }
}

TEST_F(CostTest, EmptyLedgerShowsZeroEverywhereAndNoBudgetBlock) {
    waitLoaded();
    // An empty ledger shows three decimals. Compare ≈$0.420 for 0.42 against ≈$8.00 and ≈$108.00
    // for the larger sums below.
    EXPECT_EQ(chip()->text(), QStringLiteral("≈$0.000"));
    EXPECT_EQ(chip()->colorToken(), Tok::labelSecondary);
    click(chip());
    UsagePopover* pop = chip()->popover();
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }));
    EXPECT_TRUE(chip()->showCost());
    for (const char* name : {"usage.today", "usage.month", "usage.allTime"})
        EXPECT_EQ(find<QLabel>(pop, QString::fromLatin1(name))->text(), QStringLiteral("≈$0.000")) << name;
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.tokens"))->text(), QStringLiteral("0"));
    EXPECT_FALSE(findAny<QWidget>(pop, QStringLiteral("usage.budget"))->isVisible());
    click(chip()); // the chip closes what it opened
    EXPECT_TRUE(waitFor([&] { return !pop->isVisible(); }));
}

TEST_F(CostTest, BudgetStatesColourTheChipAndTheBar) {
    // Today is 8 and the 2001 day is 100, with a million input tokens. A budget of 10 puts the
    // month at exactly 80%, which is the warning threshold.
    seedUsage(8, 100);
    setBudget(10);
    waitLoaded();
    EXPECT_EQ(chip()->text(), QStringLiteral("≈$8.00"));
    EXPECT_EQ(chip()->colorToken(), Tok::warning);
    click(chip());
    UsagePopover* pop = chip()->popover();
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }));
    // All time is 8 + 100 = 108. The tokens across both days come to just over a million, shown as
    // 1.0M.
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.allTime"))->text(), QStringLiteral("≈$108.00"));
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.tokens"))->text(), QStringLiteral("1.0M"));
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.budgetValue"))->text(), QStringLiteral("$10.00"));
    auto* bar = find<LinearProgress>(pop, QStringLiteral("usage.bar"));
    // The bar's value is the month against the budget: 8 / 10 = 0.8.
    EXPECT_DOUBLE_EQ(bar->value(), 0.8);
    EXPECT_EQ(bar->ink(), Ink(Tok::warning));
    EXPECT_FALSE(findAny<QWidget>(pop, QStringLiteral("usage.limit"))->isVisible());
    // The budget lowered while the popover is open: over, red, limit text.
    setBudget(8);
    // This is checked with no wait, so the chip and the open popover follow a settings change at
    // once. A month of 8 against a budget of 8 counts as over, which gives a fraction of 1.0.
    EXPECT_EQ(chip()->colorToken(), Tok::red);
    EXPECT_DOUBLE_EQ(bar->value(), 1.0);
    EXPECT_EQ(bar->ink(), Ink(Tok::red));
    EXPECT_TRUE(find<QLabel>(pop, QStringLiteral("usage.limit"))->isVisible());
    // No budget: the block goes, the chip is secondary whatever the spend.
    setBudget(0);
    // The spend is still 8, yet with the budget removed the chip goes back to secondary.
    EXPECT_EQ(chip()->colorToken(), Tok::labelSecondary);
    EXPECT_FALSE(findAny<QWidget>(pop, QStringLiteral("usage.budget"))->isVisible());
}

TEST_F(CostTest, PopoverFollowsTheLedgerWhileOpen) {
    seedUsage(0.42);
    waitLoaded();
    click(chip());
    UsagePopover* pop = chip()->popover();
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }));
    auto* today = find<QLabel>(pop, QStringLiteral("usage.today"));
    EXPECT_EQ(today->text(), QStringLiteral("≈$0.420"));
    // The exact figure depends on prices, so the test only checks that today changed right away
    // and that the chip agrees with it.
    app().recordUsage(Backend::claude, QString(), 2000000, 1000000);
    EXPECT_NE(today->text(), QStringLiteral("≈$0.420"));
    EXPECT_EQ(chip()->text(), today->text());
    // The reset empties the ledger while the popover stays open and updated.
    app().resetUsage();
    EXPECT_EQ(today->text(), QStringLiteral("≈$0.000"));
    EXPECT_TRUE(pop->isVisible());
}

TEST_F(CostTest, TextsPerLanguage) {
    waitLoaded();
    click(chip());
    UsagePopover* pop = chip()->popover();
    ASSERT_TRUE(waitFor([&] { return pop->isVisible(); }));
    // The fixture starts in Chinese. Switching the language rewrites the texts of the already open
    // popover.
    EXPECT_EQ(chip()->toolTip(), QStringLiteral("本月预计花费（仅 API Key 用量）"));
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.title"))->text(), QStringLiteral("用量与花费（估算）"));
    setLanguage(Lang::en);
    EXPECT_EQ(chip()->toolTip(), QStringLiteral("Estimated spend this month (API-key usage only)"));
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.title"))->text(), QStringLiteral("Usage & spend (estimated)"));
    EXPECT_EQ(find<QLabel>(pop, QStringLiteral("usage.note"))->text(),
              QStringLiteral("Figures are estimates at list prices; your provider bill is authoritative. Local CLI "
                             "login isn't billed here."));
}
