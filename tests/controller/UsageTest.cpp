/*
 * These tests check usage metering and the monthly budget through the app controller: calls are
 * summed per day and saved to the usage file, budget readings count only the current month and
 * post a message when reached, the reading follows the month turning over, a reset clears the
 * ledger, and loading or sharing the ledger keeps every call. The fixture fixes the meter clock at
 * a set moment mid-month, so every call lands on one day key. spend() saves a ledger file and then
 * rebuilds the meter and controller from it. usageFile() waits for pending saves before reading
 * the file back.
 */
#include "AppPaths.h"
#include "ControllerFixture.h"
#include "CostStore.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

using namespace tv;
using tv::test::ControllerFixture;

namespace {

// The strings carry no offset, so Qt reads them as local time.
QDateTime at(const char* isoLocal) { return QDateTime::fromString(QString::fromLatin1(isoLocal), Qt::ISODate); }

class Usage : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // Pins the meter's clock, so recorded calls land on one known day and month.
        setNow("2025-03-15T12:00:00");
    }
    void setNow(const char* iso) {
        const QDateTime when = at(iso);
        // The clock returns one moment every time it is read; only another setNow call moves it.
        meter->setClock([when] { return when; });
    }
    void setBudget(double usd) {
        editSettings([usd](AppSettings& s) { s.monthlyBudgetUSD = usd; });
    }
    // Stores a ledger in which this month (March 2025) cost the given amount.
    void spend(double dollars, const char* day = "2025-03-10") {
        // Copies the current ledger and adds the amount and one call to the given day. The file is
        // saved first and only then read back, so the new meter starts from what is stored.
        UsageLedger l = meter->ledger();
        l.days[QString::fromLatin1(day)].cost += dollars;
        l.days[QString::fromLatin1(day)].calls += 1;
        CostStore::save(l);
        auto fresh = std::make_unique<UsageMeter>();
        // The fresh meter is pinned to the same moment as SetUp, not to any later setNow value.
        fresh->setClock([] { return at("2025-03-15T12:00:00"); });
        QCoro::waitFor(fresh->load());
        meter = std::move(fresh);
        // The controller is built again once the new meter is in place.
        controller = makeController();
    }
    QJsonObject usageFile() {
        // Saves may still be pending, so the test waits for them before opening the file;
        // otherwise it could read an older ledger.
        CostStore::waitForSaves();
        QFile f(AppPaths::usageFile());
        // A missing or unreadable file gives an empty object, so lookups on it return defaults.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

} // namespace

// A call with no tokens records nothing and writes no file. Every call with tokens adds to the
// day, emits usageChanged and is saved.
TEST_F(Usage, RecordedCallsAddUpPerDayAndAreSaved) {
    QSignalSpy changed(&app(), &AppController::usageChanged);
    app().recordUsage(Backend::claude, "claude-sonnet-4-6", 0, 0); // nothing metered, nothing saved
    EXPECT_TRUE(app().usage().days.isEmpty());
    EXPECT_EQ(changed.count(), 0);
    CostStore::waitForSaves();
    EXPECT_FALSE(QFile::exists(AppPaths::usageFile()));

    app().recordUsage(Backend::claude, "claude-sonnet-4-6", 100, 50);
    app().recordUsage(Backend::claude, "claude-sonnet-4-6", 200, 25);
    app().recordUsage(Backend::codex, "gpt-4o-mini", 0, 12); // output alone still counts a call
    EXPECT_EQ(changed.count(), 3);

    const DayUsage day = app().usage().days.value("2025-03-15");
    EXPECT_EQ(day.input, 300);
    // 50 + 25 + 12 = 87 output tokens across the three calls.
    EXPECT_EQ(day.output, 87);
    EXPECT_EQ(day.calls, 3);
    // The first two terms match 3 per million input and 15 per million output. Example: 100 × 3e-6
    // + 50 × 15e-6 = 0.00105.
    EXPECT_NEAR(day.cost, 0.00105 + 0.000975 + 12 / 1e6 * 0.6, 1e-12);

    const QJsonObject saved = usageFile()["days"].toObject()["2025-03-15"].toObject();
    EXPECT_EQ(saved["calls"].toInt(), 3);
    EXPECT_EQ(saved["input"].toInt(), 300);
}

TEST_F(Usage, BudgetReadingsCountOnlyThisMonth) {
    struct Row {
        const char* name;
        double budget;
        double spentThisMonth;
        double spentLastMonth;
        bool over;
        double fraction;
    };
    // A budget of zero or below means no budget, so fraction and over stay 0 and false. Past the
    // budget, the fraction stops at 1. Last month's 30 is ignored, so the reading is 1 / 10 = 0.1.
    const Row rows[] = {
        {"no budget", 0, 50, 0, false, 0},       {"negative budget", -5, 50, 0, false, 0},
        {"reached exactly", 10, 10, 0, true, 1}, {"past it", 10, 12, 0, true, 1},
        {"half way", 10, 5, 0, false, 0.5},      {"last month does not count", 10, 1, 30, false, 0.1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts from no file and a new meter and controller, so spending from earlier
        // rows is gone.
        QFile::remove(AppPaths::usageFile());
        meter = std::make_unique<UsageMeter>();
        controller = makeController();
        spend(r.spentThisMonth);
        if (r.spentLastMonth > 0)
            spend(r.spentLastMonth, "2025-02-28");
        setBudget(r.budget);
        EXPECT_EQ(app().overBudget(), r.over);
        EXPECT_NEAR(app().budgetFraction(), r.fraction, 1e-9);
        EXPECT_EQ(probe().budgetBlocked(AgentKind::claude), r.over);
        // Reaching the budget posts exactly one message. Staying under it posts none.
        EXPECT_EQ(app().messages().size(), r.over ? 1 : 0);
    }
}

TEST_F(Usage, BudgetMessageShowsBothAmountsInTheirFormat) {
    struct Row {
        double spent;
        double budget;
        Lang lang;
        const char* text;
    };
    // Below one dollar the amounts show three decimals (0.5004 gives 0.500, 0.4567 gives 0.457).
    // From one dollar up they show two (12.3 gives 12.30).
    const Row rows[] = {
        {0.5004, 0.4567, Lang::en, "Monthly budget reached (≈$0.500 / $0.457). Raise or turn it off in Settings."},
        {12.3, 10, Lang::en, "Monthly budget reached (≈$12.30 / $10.00). Raise or turn it off in Settings."},
        {12.3, 10, Lang::zh, "已达本月预算上限（约 $12.30 / $10.00）。可在「设置」里调高或关闭预算。"},
    };
    for (const Row& r : rows) {
        QFile::remove(AppPaths::usageFile());
        meter = std::make_unique<UsageMeter>();
        spend(r.spent);
        editSettings([&](AppSettings& s) {
            s.monthlyBudgetUSD = r.budget;
            s.language = r.lang;
        });
        ASSERT_TRUE(probe().budgetBlocked(AgentKind::codex));
        ASSERT_EQ(app().messages().size(), 1);
        const ChatMessage& m = app().messages()[0];
        EXPECT_EQ(m.text, QString::fromUtf8(r.text));
        EXPECT_EQ(m.kind, MsgKind::error);
        EXPECT_EQ(m.role, Role::system);
        // The message is tied to the lane that was blocked, codex here.
        EXPECT_EQ(m.lane, AgentKind::codex);
    }
}

TEST_F(Usage, BudgetSignalFollowsSpendingAndTheSetting) {
    // Each input-only call of 100 costs 0.0005, half the 0.001 budget. The signal fires only when
    // the reading changes: at half, at full, and when the budget is turned off. It does not fire
    // for the third call, since the fraction is already at 1.
    setBudget(0.001);
    QSignalSpy budget(&app(), &AppController::budgetChanged);
    app().recordUsage(Backend::claude, "claude-opus-4-8", 100, 0); // 0.0005: half the budget
    EXPECT_EQ(budget.count(), 1);
    app().recordUsage(Backend::claude, "claude-opus-4-8", 100, 0);
    EXPECT_TRUE(app().overBudget());
    EXPECT_EQ(budget.count(), 2);
    app().recordUsage(Backend::claude, "claude-opus-4-8", 100, 0); // capped at 1: nothing changes
    EXPECT_EQ(budget.count(), 2);
    setBudget(0);
    EXPECT_FALSE(app().overBudget());
    EXPECT_EQ(budget.count(), 3);
}

// A month's spending stops counting when the month is over, also while nothing is metered:
// the views are told without waiting for the next call.
TEST_F(Usage, BudgetIsReadAgainWhenTheMonthTurns) {
    // The clock is shared through a pointer, so the test can move it later without calling
    // recordUsage. It starts 0.4 s before the month ends.
    auto now = std::make_shared<QDateTime>(at("2025-03-31T23:59:59.600"));
    meter->setClock([now] { return *now; });
    setBudget(0.001);
    // 400 input tokens cost 0.002, twice the budget, so the month is already over budget.
    app().recordUsage(Backend::claude, "claude-opus-4-8", 400, 0);
    ASSERT_TRUE(app().overBudget());
    QSignalSpy budget(&app(), &AppController::budgetChanged);
    QSignalSpy usage(&app(), &AppController::usageChanged);

    *now = at("2025-04-01T00:00:00.100"); // the clock moves on by itself
    // No call is recorded after the clock moves, so this waits for the meter to notice the new
    // month by itself.
    EXPECT_TRUE(budget.wait(test::kWaitMs));
    EXPECT_EQ(budget.count(), 1);
    EXPECT_FALSE(app().overBudget());
    EXPECT_EQ(app().budgetFraction(), 0);
    EXPECT_GE(usage.count(), 1); // this month's cost, shown beside the budget, is 0 again
}

TEST_F(Usage, ResetEmptiesTheLedgerAndNoEarlierSaveBringsItBack) {
    setBudget(1);
    // Twenty large calls push the spend well past the budget before the reset.
    for (int i = 0; i < 20; ++i)
        app().recordUsage(Backend::claude, "claude-opus-4-8", 10000, 10000);
    app().resetUsage();
    EXPECT_TRUE(app().usage().days.isEmpty());
    EXPECT_EQ(app().budgetFraction(), 0);
    EXPECT_FALSE(app().overBudget());
    const QJsonObject file = usageFile();
    ASSERT_TRUE(file.contains("days"));
    // The saved file must hold an empty days object, not be missing. A save queued before the
    // reset must not bring the old days back.
    EXPECT_TRUE(file["days"].toObject().isEmpty());
}

TEST_F(Usage, StoredLedgerComesBackAndKeepsCallsMeteredWhileLoading) {
    UsageLedger stored;
    stored.days["2025-03-01"] = DayUsage{10, 20, 1.5, 1};
    CostStore::save(stored);

    // The load starts but is not awaited. The call recorded before it finishes must still be kept
    // and merged with the stored day.
    auto loading = meter->load();
    app().recordUsage(Backend::claude, "claude-haiku-4-5", 1000, 0); // while the file is read
    QCoro::waitFor(std::move(loading));
    EXPECT_EQ(app().usage().days.value("2025-03-01"), (DayUsage{10, 20, 1.5, 1}));
    EXPECT_EQ(app().usage().days.value("2025-03-15").calls, 1);
    // Both days, the stored one and today's, reach the file.
    EXPECT_EQ(usageFile()["days"].toObject().size(), 2);

    // Loading again (a second window starting) changes nothing.
    CostStore::save(UsageLedger{});
    // Even though an empty ledger is now stored, the second load keeps both days in memory.
    QCoro::waitFor(meter->load());
    EXPECT_EQ(app().usage().days.size(), 2);
}

TEST_F(Usage, UnreadableLedgerStartsEmpty) {
    struct Row {
        const char* name;
        QByteArray content; // empty: no file
    };
    // Every row, whether the file is missing, not JSON, a day without calls or days of the wrong
    // type, must leave the meter loaded with an empty ledger.
    const Row rows[] = {
        {"missing", {}},
        {"not JSON", "{days:"},
        {"a day without calls", R"({"days":{"2025-03-01":{"input":1,"output":2,"cost":0.1}}})"},
        {"days of the wrong type", R"({"days":[]})"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QFile::remove(AppPaths::usageFile());
        if (!r.content.isEmpty()) {
            ASSERT_TRUE(test::writeFile(AppPaths::usageFile(), r.content));
        }
        UsageMeter fresh;
        QCoro::waitFor(fresh.load());
        EXPECT_TRUE(fresh.isLoaded());
        EXPECT_TRUE(fresh.ledger().days.isEmpty());
    }
}

// Two windows meter into one ledger, so neither overwrites the other's calls in usage.json.
TEST_F(Usage, TwoWindowsShareOneLedger) {
    // The second controller meters into the same ledger, so both show identical usage and the file
    // counts both calls on one day.
    auto second = makeController();
    app().recordUsage(Backend::claude, "claude-opus-4-8", 10, 10);
    second->recordUsage(Backend::deepseek, "deepseek-v4-flash", 10, 10);
    EXPECT_EQ(app().usage(), second->usage());
    EXPECT_EQ(usageFile()["days"].toObject()["2025-03-15"].toObject()["calls"].toInt(), 2);
}
