// datetime: a point in time that remembers whether its time zone is known.
//
// A DateTime is a zone::Time (embedded: its calendar and clock parts, Unix seconds, zone and offset read
// the stored Time and ignore the flag) plus the has-zone flag. A value without zone is a wall-clock
// reading and is stored as that same clock reading in UTC (10:30 without zone is 10:30 UTC). Comparisons
// read a value without zone in the other value's zone (UTC when neither has one).
// Zero: any value at 1899-12-30 00:00:00 UTC or at the zero instant 0001-01-01 00:00:00 UTC; ZeroDate()
// (1899-12-30 without zone) is what readers of an empty input give.
//
//   auto dt = datetime::Parse("17.05.2024 10:30:00");   // optional; without zone
//   dt->ToString();                                       // "2024-05-17 10:30:00"
//   auto at = datetime::Parse("2024-05-17T10:00:00+02:00");
//   dt->After(*at);                                       // true: 10:30 read at +02:00 is after 10:00
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "eventmodel/sqlvalue/sqlvalue.h"
#include "eventmodel/zone/zone.h"

namespace eventmodel::datetime {

using zone::Duration;

// Success, or the error text of a reader.
using Status = std::expected<void, std::string>;

// The reader's message for JSON lengths it does not know.
inline constexpr std::string_view kFormatNotSupported = "date time format not supported";

class DateTime : public zone::Time {
public:
    // The zero instant 0001-01-01 00:00:00 UTC without zone (counts as zero).
    constexpr DateTime() = default;
    // t with the flag as given; a value without zone should hold its wall clock in UTC.
    DateTime(const zone::Time& t, bool hasZone) : zone::Time(t), hasZone_(hasZone) {}

    // The has-zone flag.
    bool HasZone() const { return hasZone_; }
    // True at 1899-12-30 00:00:00 UTC and at the zero instant, whatever the flag.
    bool IsZero() const;
    // The zero instant for a zero value (1899-12-30 included), else the stored Time; stores write this.
    zone::Time ToTime() const;

    // A zero value unchanged. With zone: the same instant shown in loc. Without zone: its wall clock read
    // as a wall clock in loc. The result has a zone.
    DateTime WithTimezone(zone::Location loc) const;

    // Instant order and difference after the zone rule: a value without zone is read in the other's zone.
    bool Before(const DateTime& o) const;
    bool After(const DateTime& o) const;
    // This minus o after the zone rule, saturated at the limits of Duration.
    Duration Sub(const DateTime& o) const;

    // The instant moved by d; the flag is kept.
    DateTime Add(Duration d) const { return DateTime(zone::Time::Add(d), hasZone_); }
    // Calendar arithmetic on the wall clock in the value's zone, with roll-over; the flag is kept.
    DateTime AddDate(std::int64_t years, std::int64_t months, std::int64_t days) const {
        return DateTime(zone::Time::AddDate(years, months, days), hasZone_);
    }
    // The instant rounded to the nearest multiple of d from the zero instant, halves up; d <= 0 leaves
    // it; the flag is kept.
    DateTime Round(Duration d) const { return DateTime(zone::Time::Round(d), hasZone_); }

    // "" when zero; with zone RFC 3339 without fraction in its own zone ("2024-05-17T10:30:00+02:00",
    // "...Z" at offset 0); without zone "2024-05-17" at exactly 00:00:00, else "2024-05-17 10:30:00".
    std::string ToString() const;
    // Appends the ToString text to out.
    void AppendString(std::string& out) const;
    // "" when zero; ToString for an empty layout; the date written with the layout of eventmodel/datelayout
    // when the wall clock reads 00:00:00, else followed by a blank and "hh:mm:ss".
    std::string ToStringWithDateFormat(std::string_view layout) const;

    // JSON: the ToString text as a JSON string ("" when zero).
    void AppendJSON(std::string& out) const;
    std::string MarshalJSON() const;
    // Reads a raw JSON value by its length n, quotes included: 0 or "" give ZeroDate(); n = 12 a date,
    // n = 21 a date and clock without zone, n = 22 or 27 RFC 3339 without fraction with zone; any other
    // length (null, fractions) fails with kFormatNotSupported. On failure the value is unchanged.
    Status UnmarshalJSON(std::string_view raw);

    // Text form (XML attributes and other text uses): RFC 3339 with up to nine fraction digits of the
    // stored Time in its zone, whatever the flag (a value without zone ends in Z); an error for years
    // outside 0..9999.
    std::expected<std::string, std::string> MarshalText() const;
    // Strict RFC 3339 into the Time, flag kept; on failure the value is unchanged and the error is
    // returned.
    Status UnmarshalText(std::string_view text);
    // XML character data: read with Parse; when it does not parse the value is unchanged and no error is
    // reported.
    void UnmarshalXML(std::string_view charData);

    // Database: ToTime as the text "2006-01-02 15:04:05.999999999+07:00" (fraction only when not 0).
    sqlvalue::Value Value() const;
    // Null: unchanged. A time point, or a text in the database form (offset, "T" and seconds optional):
    // its instant as a wall clock in UTC, without zone. Anything else: an error, unchanged.
    Status Scan(const sqlvalue::Value& v);

    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    bool hasZone_ = false;
};

// That wall clock without zone, nanoseconds 0; fields out of range roll over into the next unit.
DateTime New(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
             std::int64_t second);

// 1899-12-30 00:00:00 without zone.
DateTime ZeroDate();

// With zone: the current instant in the local zone. Without zone: the local wall clock stored in UTC.
DateTime Now(bool withZone);

// The wall clock of t (in t's zone) as a value without zone.
DateTime WallClock(const zone::Time& t);

// Reads dd.mm.yyyy, dd/mm/yyyy and yyyy-mm-dd (each optionally followed by a blank and hh:mm:ss), all
// without zone, and RFC 3339 with optional fraction, with zone. Fields are range-checked. nullopt when
// the text fits no form (callers use ZeroDate() then).
std::optional<DateTime> Parse(std::string_view text);

}  // namespace eventmodel::datetime
