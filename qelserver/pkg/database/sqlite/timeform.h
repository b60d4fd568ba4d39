// The point-in-time column form of the event file.
//
// A point in time is stored as text: "2026-03-07 14:05:09.25+01:00" (date, blank, time, the fraction of the
// second only when it is not zero, trailing zeros dropped, then the zone offset; UTC is "+00:00"). Columns
// declared DATE, DATETIME or TIMESTAMP are read back through ParseTimePoint, which also takes the older
// forms other programs wrote; an integer in such a column is seconds (or, when larger than 10^12,
// milliseconds) since 1970.
//
//   std::string text = FormatTimePoint(tp);             // bind this
//   sqlvalue::TimePoint back = ParseTimePoint(text);    // == tp
//
// The zero point in time of the file (0001-01-01 00:00:00 UTC) lies outside what a nanosecond TimePoint
// can hold. In this package it is kZeroTimePoint (the earliest instant); a row hands it out as the text
// kZeroTimeRowText, which the value types' Scan reads as their zero. Every instant before 1678 or after 2261
// that the file holds reads as the zero point too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/sqlvalue/sqlvalue.h"

namespace qelserver::database::sqlite {

// The file's zero point in time; written as "0001-01-01 00:00:00+00:00".
inline constexpr eventmodel::sqlvalue::TimePoint kZeroTimePoint{std::chrono::sys_time<std::chrono::nanoseconds>::min(),
                                                                0};

// The stored text of the zero point in time, and the text a row hands out for it.
inline constexpr std::string_view kZeroTimeText = "0001-01-01 00:00:00+00:00";
inline constexpr std::string_view kZeroTimeRowText = "0001-01-01";

// True for kZeroTimePoint (whatever its offset).
bool IsZeroTimePoint(const eventmodel::sqlvalue::TimePoint& tp);

// The stored text form of `tp`, in the zone offset it carries.
std::string FormatTimePoint(const eventmodel::sqlvalue::TimePoint& tp);

// The stored text form of a point in time held in the object itself: FormatTimePoint without an
// allocation, for binding a value straight from a record (keep the object alive while it is bound).
//
//   const TimeText received = TimeText::FromUnix(t.seconds, t.nanos, t.offsetSeconds);
//   store.Exec(kInsert, {..., received});
class TimeText {
public:
    // The text of the file's zero point in time.
    TimeText();
    // FormatTimePoint(tp).
    explicit TimeText(const eventmodel::sqlvalue::TimePoint& tp);
    // The instant `unixSeconds` + `nanos` (0 to 999999999) since 1970 UTC, shown at `offsetSeconds`; the
    // caller keeps it within the years a TimePoint holds.
    static TimeText FromUnix(std::int64_t unixSeconds, std::int32_t nanos, std::int32_t offsetSeconds);
    // The start of a day in UTC ("1980-05-17 00:00:00+00:00"), for any year: a year outside 0 to 9999 is
    // written with all its digits, a negative one as "-" and three digits at least.
    static TimeText DayStart(std::int64_t year, unsigned month, unsigned day);

    std::string_view view() const { return {buf_, len_}; }

private:
    char buf_[55];
    std::uint8_t len_ = 0;
};

// Reads a stored text in one of the accepted forms (one trailing "Z" is dropped first): date and time
// with offset, with blank or "T", with or without offset, without seconds, or the date alone; a fraction
// may follow the seconds. A form without offset is UTC. Returns kZeroTimePoint for any other text.
eventmodel::sqlvalue::TimePoint ParseTimePoint(std::string_view text);

// An integer of a date column: seconds since 1970 UTC when within ±10^12, else milliseconds.
eventmodel::sqlvalue::TimePoint TimePointFromUnix(std::int64_t value);

}  // namespace qelserver::database::sqlite
