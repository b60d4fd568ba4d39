// date: a calendar day without time and without zone (dates of birth, contest days, fee periods, ...).
//
// A Date is a day number (day 0 is 1970-01-01) and a flag saying whether a date is set at all. A date is
// empty when it is not set, or when it is 0001-01-01 (ZeroDate) or 1899-12-30 (ZeroDateVB); every text
// form writes an empty date as "" and every point-in-time form gives the zero instant for it.
// Readers return an error text and leave the date they fill unchanged (except Scan of an unreadable text).
//
//   auto d = date::ParseISO("2024-05-17");       // std::expected<Date, std::string>
//   d->String();                                 // "2024-05-17"
//   d->AddDate(0, 1, 0).String();                // "2024-06-17"
//   date::New(2024, 1, 31).AddDate(0, 1, 0);     // 2024-03-02: months roll over
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "eventmodel/zone/zone.h"

namespace eventmodel::date {

// A count of days: day numbers, day differences and day offsets.
using PeriodOfDays = std::int32_t;

// A calendar period; each field counts tenths (15 is one and a half).
struct Period {
    std::int16_t years = 0;
    std::int16_t months = 0;
    std::int16_t days = 0;
    std::int16_t hours = 0;
    std::int16_t minutes = 0;
    std::int16_t seconds = 0;
};

// Success, or the error text of a reader.
using Status = std::expected<void, std::string>;

class Date {
public:
    // The undefined date (day 0, not set).
    constexpr Date() = default;
    // The defined date with that day number.
    constexpr explicit Date(PeriodOfDays day) : day_(day), isDefined_(true) {}

    // True when undefined, 0001-01-01 or 1899-12-30.
    bool IsZero() const;
    // True when a date is set (0001-01-01 and 1899-12-30 are set, yet empty).
    constexpr bool IsDefined() const { return isDefined_; }

    // Calendar parts of the day number; an undefined date reads as 1970-01-01.
    std::int64_t Year() const { return YearMonthDay().year; }
    int Month() const { return YearMonthDay().month; }
    int Day() const { return YearMonthDay().day; }
    zone::CivilDate YearMonthDay() const { return zone::CivilFromDays(day_); }
    // Day of the year 1..366; day of the week, Sunday 0 to Saturday 6; ISO 8601 year and week.
    int YearDay() const;
    int Weekday() const { return zone::WeekdayOfDays(day_); }
    zone::ISOWeekResult ISOWeek() const { return zone::ISOWeekOfDays(day_); }
    // Days of the date's month, 28 to 31.
    int LastDayOfMonth() const;
    // The day number.
    constexpr PeriodOfDays DaysSinceEpoch() const { return day_; }

    // Midnight UTC of the day; the zero instant for an empty date.
    zone::Time UTC() const;
    // The start of the day in loc (midnight UTC moved back by loc's offset at that midnight), shown in loc;
    // the zero instant for an empty date.
    zone::Time In(zone::Location loc) const;
    // In with the computer's local zone.
    zone::Time Local() const { return In(zone::Location::Local()); }

    // "2024-05-17"; years outside 0..9999 with a sign and at least four digits ("+10000-01-01"); "" when
    // empty.
    std::string String() const;
    // Appends the String text to out (nothing for an empty date); returns the number of bytes written.
    std::size_t WriteTo(std::string& out) const;
    // The date written with a layout of eventmodel/datelayout; "" when empty.
    std::string Format(std::string_view layout) const;

    // Defined flags first: two undefined dates are equal, a defined and an undefined one are not; else the
    // day numbers decide.
    bool Equal(const Date& o) const;
    // Day-number order; the flags are not looked at.
    bool Before(const Date& o) const { return day_ < o.day_; }
    bool After(const Date& o) const { return day_ > o.day_; }
    // This date when its day number is <= (Min) or >= (Max) the other's, else the other.
    Date Min(const Date& o) const { return day_ <= o.day_ ? *this : o; }
    Date Max(const Date& o) const { return day_ >= o.day_ ? *this : o; }
    // This day number minus the other's (wraps at the ends of the range).
    PeriodOfDays Sub(const Date& o) const;
    // The defined date n days later (wraps at the ends of the range).
    Date Add(PeriodOfDays n) const;
    // The defined date moved by years, months and days at once, with roll-over (2024-01-31 + 1 month is
    // 2024-03-02).
    Date AddDate(std::int64_t years, std::int64_t months, std::int64_t days) const;
    // AddDate with the whole years, months and days of a period of tenths (truncated); the clock fields
    // are not used.
    Date AddPeriod(const Period& p) const;

    // JSON: appends the String text as a JSON string ("" for an empty date).
    void AppendJSON(std::string& out) const;
    std::string MarshalJSON() const;
    // Reads a raw JSON value: null changes nothing; a string is read by UnmarshalText; any other value is
    // a type error.
    Status UnmarshalJSON(std::string_view raw);

    // Text and XML: the String text.
    std::string MarshalText() const { return String(); }
    // An empty text changes nothing; else ParseISO of the first ten characters (so "2024-05-17T10:00:00Z"
    // reads as its date), or of the whole date of a signed or longer year ("+10000-01-01"), so every
    // String text reads back. On failure the date keeps its value.
    Status UnmarshalText(std::string_view text);

    // Database: the String text ("" for an empty date, never null).
    sqlvalue::Value Value() const;
    // Null: unchanged. Integer, or a text that is a whole base-10 integer: that day number. Time point:
    // NewAt of it. Other texts: AutoParse; on failure the date becomes undefined and the error is
    // returned. Anything else: an error, unchanged.
    Status Scan(const sqlvalue::Value& v);

    friend constexpr bool operator==(const Date&, const Date&) = default;

private:
    PeriodOfDays day_ = 0;
    bool isDefined_ = false;
};

// 0001-01-01 and 1899-12-30 (the origin of numbers used as dates): defined, yet empty.
inline constexpr Date ZeroDate{-719162};
inline constexpr Date ZeroDateVB{-25569};

// The defined date of a calendar day; months and days out of range roll over (month 13 is January of the
// next year, day 0 the last day of the previous month).
Date New(std::int64_t year, std::int64_t month, std::int64_t day);

// The defined date of the instant's wall-clock day in its own zone.
Date NewAt(const zone::Time& t);

// Today as seen in loc.
Date TodayIn(zone::Location loc);

// Days of the month (1..12) of the year.
int DaysIn(std::int64_t year, int month);

// ISO 8601 reader: "2024-05-17", "20240517", an optional sign, an optional time part that is checked and
// dropped. Errors begin "date.ParseISO: " and quote the whole input. Fields roll over as in New; a
// date whose day number does not fit 32 bits is an error ("year out of range"), never wrapped.
std::expected<Date, std::string> ParseISO(std::string_view text);

// Lenient reader: trims, and turns year-first or day-first dates with one repeated separator
// ("2024/05/17", "17.05.2024") into the ISO form before ParseISO.
std::expected<Date, std::string> AutoParse(std::string_view text);

// Reads text with a layout of eventmodel/datelayout; the layout reader's error is passed on.
std::expected<Date, std::string> Parse(std::string_view layout, std::string_view text);

}  // namespace eventmodel::date
