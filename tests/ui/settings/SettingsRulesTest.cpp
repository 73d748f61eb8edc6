// The usage and budget figures of the settings page and its budget field's reading and writing.

#include "SettingsRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tv;
using namespace tv::SettingsRules;

TEST(SettingsRules, BudgetBarAndEstimateColours) {
    // (budget, month cost) as the controller turns them into a fraction and an over-budget flag.
    struct Row {
        double budget;
        double cost;
        bool barShown;
        Tint bar;
        Tint estimate;
    } rows[] = {
        {0, 0, false, Tint::green, Tint::primary},    {0, 50, false, Tint::green, Tint::primary},
        {10, 7.99, true, Tint::green, Tint::primary}, {10, 8, true, Tint::orange, Tint::primary},
        {10, 10, true, Tint::red, Tint::red},         {10, 25, true, Tint::red, Tint::red},
        {-5, 3, false, Tint::green, Tint::primary},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.budget << " / " << r.cost);
        const bool over = r.budget > 0 && r.cost >= r.budget;
        const double fraction = r.budget > 0 ? std::min(1.0, r.cost / r.budget) : 0;
        const BudgetLook look = budgetLook(r.budget, fraction, over);
        EXPECT_EQ(look.barShown, r.barShown);
        if (r.barShown) {
            EXPECT_EQ(look.barTint, r.bar);
        }
        EXPECT_EQ(look.estimateTint, r.estimate);
        EXPECT_DOUBLE_EQ(look.barValue, fraction);
    }
}

TEST(SettingsRules, AmountsIgnoreTheLocale) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Row {
        double cost;
        const char* estimate;
        const char* zh;
        const char* en;
    } rows[] = {
        {0, "≈$0.000", "累计 0.000 美元", "Spent $0.000 total"},
        {0.42, "≈$0.420", "累计 0.420 美元", "Spent $0.420 total"},
        {12.5, "≈$12.50", "累计 12.50 美元", "Spent $12.50 total"},
        {1.0, "≈$1.00", "累计 1.00 美元", "Spent $1.00 total"},
        {0.9996, "≈$1.000", "累计 1.000 美元", "Spent $1.000 total"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(estimateText(r.cost), QString::fromUtf8(r.estimate));
        EXPECT_EQ(totalText(r.cost, Lang::zh), QString::fromUtf8(r.zh));
        EXPECT_EQ(totalText(r.cost, Lang::en), QString::fromUtf8(r.en));
    }
    QLocale::setDefault(QLocale::c());
}

TEST(SettingsRules, BudgetFieldReadsAndWritesTheLocalesDecimals) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    struct Read {
        const QLocale* locale;
        const char* text;
        std::optional<double> value;
    } reads[] = {
        {&us, "12.345", 12.345},  {&us, " 20 ", 20}, {&us, "1,000.5", 1000.5},
        {&us, "-3", -3},          {&us, "abc", {}},  {&us, "", {}},
        {&us, "1,5", {}},         {&us, "inf", {}},  {&de, "1,5", 1.5},
        {&de, "1.000,5", 1000.5}, {&de, "1.5", {}},  {&de, "nan", {}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(testing::Message() << r.locale->name().toStdString() << " '" << r.text << "'");
        EXPECT_EQ(parseBudget(QString::fromUtf8(r.text), *r.locale), r.value);
    }

    struct Write {
        const QLocale* locale;
        double value;
        const char* text;
    } writes[] = {
        // The value as it was set, to its own precision: a tiny budget never reads as "0" (none).
        {&us, 0, "0"},
        {&us, 12.345, "12.345"},
        {&us, 12.5, "12.5"},
        {&us, 20, "20"},
        {&us, 0.001, "0.001"},
        {&us, 0.3, "0.3"},
        {&us, 1234.5, "1,234.5"},
        {&us, -0.001, "-0.001"},
        {&us, -0.0, "0"},
        {&us, -5, "-5"},
        {&de, 1.5, "1,5"},
        {&de, 0.001, "0,001"},
        {&de, 1234.25, "1.234,25"},
        {&de, 3, "3"},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(testing::Message() << w.locale->name().toStdString() << " " << w.value);
        const QString text = formatBudget(w.value, *w.locale);
        EXPECT_EQ(text, QString::fromUtf8(w.text));
        // What the field shows reads back as the value itself.
        EXPECT_EQ(parseBudget(text, *w.locale), w.value == 0 ? 0.0 : w.value);
    }
}
