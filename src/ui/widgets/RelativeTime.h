#pragma once

// "5 min. ago" / "5分钟前": how long ago a moment was, in the interface language, from ICU's
// relative date-time formatter. The unit is the largest calendar unit (year, month, week, day,
// hour, minute, second) in which the two moments differ, counted in the local time zone.

#include "Types.h"

#include <QDateTime>
#include <QString>

namespace tv {

enum class RelativeTimeStyle {
    shortUnits, // "5 min. ago", "5分钟前"
    fullUnits,  // "5 minutes ago", "5分钟前"
};

// `date` relative to `now`: negative offsets read "… ago", a moment not yet reached "in …". A
// moment within a second of now, or less than a minute ahead of it, reads "now" / "现在".
// English uses the en_US locale, Chinese zh_Hans. An invalid date gives the empty text.
QString relativeTime(const QDateTime& date, const QDateTime& now, Lang lang, RelativeTimeStyle style);

// The same relative to the current time.
QString relativeTime(const QDateTime& date, Lang lang, RelativeTimeStyle style);

} // namespace tv
