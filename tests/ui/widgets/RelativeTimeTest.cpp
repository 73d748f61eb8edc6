/*
 * Table tests for relativeTime. Each Case gives an offset from a fixed now, a language and a unit
 * style; the parameterised test formats now plus that offset and compares the text. The cases'
 * names become the test names, and one plain test checks an invalid moment.
 */
#include "RelativeTime.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace tv;

namespace {

struct Case {
    const char* name;
    qint64 offsetMs; // the moment minus now
    Lang lang;
    RelativeTimeStyle style;
    const char* expected;
};

class RelativeTimeTable : public ::testing::TestWithParam<Case> {};

// Mid-June, midday: no daylight-saving change lies within a day of it in any zone.
QDateTime fixedNow() { return QDateTime(QDate(2026, 6, 15), QTime(12, 0, 0)); }

TEST_P(RelativeTimeTable, Formats) {
    const Case& c = GetParam();
    const QDateTime now = fixedNow();
    EXPECT_EQ(relativeTime(now.addMSecs(c.offsetMs), now, c.lang, c.style), QString::fromUtf8(c.expected));
}

// Millisecond units, so offsets read as counts: kDay is 86 400 000.
constexpr qint64 kSec = 1000, kMin = 60 * kSec, kHour = 60 * kMin, kDay = 24 * kHour;
constexpr auto S = RelativeTimeStyle::shortUnits;
constexpr auto F = RelativeTimeStyle::fullUnits;

// The table shows the rules. Less than a second ago, or ahead by less than a minute, reads as now.
// The largest whole unit is taken and truncated, so 90 minutes gives 1 hr. and 36 hours gives 1
// day. 10 days gives a week, 40 a month and 400 a year.
INSTANTIATE_TEST_SUITE_P(Units, RelativeTimeTable,
                         ::testing::Values(Case{"FiveMinutesShortEn", -5 * kMin, Lang::en, S, "5 min. ago"},
                                           Case{"FiveMinutesShortZh", -5 * kMin, Lang::zh, S, "5分钟前"},
                                           Case{"FiveMinutesFullEn", -5 * kMin, Lang::en, F, "5 minutes ago"},
                                           Case{"FiveMinutesFullZh", -5 * kMin, Lang::zh, F, "5分钟前"},
                                           Case{"OneSecondFullZh", -1 * kSec, Lang::zh, F, "1秒钟前"},
                                           // What just happened reads as now, never as a moment still to come.
                                           Case{"SameMoment", 0, Lang::en, S, "now"},
                                           Case{"SameMomentZh", 0, Lang::zh, S, "现在"},
                                           Case{"SameMomentFullZh", 0, Lang::zh, F, "现在"},
                                           Case{"UnderASecondCountsAsNow", -400, Lang::en, S, "now"},
                                           Case{"JustAheadCountsAsNow", 700, Lang::en, S, "now"},
                                           Case{"SecondsAheadCountsAsNowZh", 5 * kSec, Lang::zh, S, "现在"},
                                           Case{"AMinuteAheadIsAhead", kMin, Lang::en, S, "in 1 min."},
                                           Case{"LargestUnitWins", -90 * kMin, Lang::en, S, "1 hr. ago"},
                                           Case{"ADayAndAHalf", -36 * kHour, Lang::en, S, "1 day ago"},
                                           Case{"TenDaysIsAWeek", -10 * kDay, Lang::en, S, "1 wk. ago"},
                                           Case{"FortyDaysIsAMonth", -40 * kDay, Lang::zh, S, "1个月前"},
                                           Case{"FourHundredDaysIsAYear", -400 * kDay, Lang::en, F, "1 year ago"},
                                           Case{"Future", 3 * kDay, Lang::en, S, "in 3 days"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An invalid moment yields an empty string in place of any phrase.
TEST(RelativeTime, InvalidDateGivesNothing) {
    EXPECT_EQ(relativeTime(QDateTime(), fixedNow(), Lang::en, S), QString());
}

} // namespace
