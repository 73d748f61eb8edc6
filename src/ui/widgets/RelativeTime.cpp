#include "RelativeTime.h"

#include <unicode/ucal.h>
#include <unicode/ureldatefmt.h>

#include <array>
#include <memory>

namespace tv {

namespace {

// How far ahead of now a moment may lie and still read as now.
constexpr qint64 kJustAheadMs = 60 * 1000;

struct CalendarCloser {
    void operator()(UCalendar* c) const { ucal_close(c); }
};
struct FormatterCloser {
    void operator()(URelativeDateTimeFormatter* f) const { ureldatefmt_close(f); }
};

struct Offset {
    double value = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
};

// The first non-zero difference from the largest unit down; equal moments count as 0 seconds.
Offset offsetBetween(UDate date, UDate now) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCalendar, CalendarCloser> cal(ucal_open(nullptr, 0, "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return {};
    ucal_setMillis(cal.get(), now, &status);
    // Each difference advances the calendar, so the smaller units count only the remainder.
    static constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units{{
        {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
        {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
        {UCAL_DATE, UDAT_REL_UNIT_DAY},
        {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
        {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    }};
    for (const auto& [field, unit] : units) {
        const int32_t diff = ucal_getFieldDifference(cal.get(), date, field, &status);
        if (U_FAILURE(status))
            return {};
        if (diff != 0)
            return {static_cast<double>(diff), unit};
    }
    return {};
}

} // namespace

QString relativeTime(const QDateTime& date, const QDateTime& now, Lang lang, RelativeTimeStyle style) {
    if (!date.isValid() || !now.isValid())
        return {};
    const Offset offset =
        offsetBetween(static_cast<UDate>(date.toMSecsSinceEpoch()), static_cast<UDate>(now.toMSecsSinceEpoch()));
    UErrorCode status = U_ZERO_ERROR;
    const char* locale = lang == Lang::en ? "en_US" : "zh_Hans";
    const UDateRelativeDateTimeFormatterStyle icuStyle =
        style == RelativeTimeStyle::shortUnits ? UDAT_STYLE_SHORT : UDAT_STYLE_LONG;
    std::unique_ptr<URelativeDateTimeFormatter, FormatterCloser> fmt(
        ureldatefmt_open(locale, nullptr, icuStyle, UDISPCTX_CAPITALIZATION_NONE, &status));
    if (U_FAILURE(status))
        return {};
    std::array<UChar, 128> buf{};
    // A moment at now, under a second past it or just ahead of it (a clock a little ahead, a time
    // rounded up) is now: "in 0 sec." would put what just happened in the future.
    const qint64 ahead = date.toMSecsSinceEpoch() - now.toMSecsSinceEpoch();
    const bool isNow = offset.value == 0 || (ahead > 0 && ahead < kJustAheadMs);
    const int32_t len = isNow ? ureldatefmt_format(fmt.get(), 0, UDAT_REL_UNIT_SECOND, buf.data(),
                                                   static_cast<int32_t>(buf.size()), &status)
                              : ureldatefmt_formatNumeric(fmt.get(), offset.value, offset.unit, buf.data(),
                                                          static_cast<int32_t>(buf.size()), &status);
    if (U_FAILURE(status) || len <= 0)
        return {};
    return QString(reinterpret_cast<const QChar*>(buf.data()), len);
}

QString relativeTime(const QDateTime& date, Lang lang, RelativeTimeStyle style) {
    return relativeTime(date, QDateTime::currentDateTime(), lang, style);
}

} // namespace tv
