// zone: time zones, points in time and the proleptic Gregorian calendar, below Date and DateTime.
//
// A `Location` is a handle (one pointer) to an interned zone: UTC, a fixed UTC offset, a named zone of
// the system's zone database, or the computer's local zone. Zones are looked up once and never freed, so
// a Location may be copied and kept freely; looking up an offset never touches the zone database again.
// Offsets after the last change a zone file lists (2037 for most zones) follow the file's footer rule.
// A `Time` is an instant (seconds since 1970-01-01 UTC and nanoseconds) together with the Location in
// which its wall clock is read. The default Time is the zero instant 0001-01-01 00:00:00 UTC.
//
//   auto berlin = zone::Location::Load("Europe/Berlin");          // once, at start or per event
//   zone::Time t = zone::Time::FromCivil({2024, 5, 17, 10, 30, 0, 0}, *berlin);
//   t.Hour();                 // 10
//   t.UTC().Hour();           // 8
//   t.Offset();               // 7200
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace eventmodel::zone {

namespace internal {
struct ZoneData;
}

// ---- calendar ---------------------------------------------------------------------------------------

// A calendar date of the proleptic Gregorian calendar (with a year 0 and negative years).
struct CivilDate {
    std::int64_t year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A wall clock: date and time of day, nanoseconds 0..999999999.
struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int nanosecond = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Days since 1970-01-01 of a valid calendar date (month 1..12, day 1..31).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);

// Days since 1970-01-01 of a date whose month and day may lie outside their ranges: month 13 is January
// of the next year, day 0 the last day of the previous month.
std::int64_t DaysFromCivilRolled(std::int64_t year, std::int64_t month, std::int64_t day);

// The calendar date of a day number (days since 1970-01-01).
CivilDate CivilFromDays(std::int64_t days);

// Number of days of the month (1..12) of the year: 28 to 31.
int DaysIn(std::int64_t year, int month);

// Day of the week of a day number: Sunday 0 to Saturday 6.
int WeekdayOfDays(std::int64_t days);

// ISO 8601 year and week (1..53) of a day number.
struct ISOWeekResult {
    std::int64_t year;
    int week;
};
ISOWeekResult ISOWeekOfDays(std::int64_t days);

// Floor division and the matching non-negative remainder.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// ---- zones ------------------------------------------------------------------------------------------

// A time zone. The default Location is UTC. Two Locations are equal when they are the same zone.
class Location {
public:
    constexpr Location() = default;

    // UTC, whose offset is always 0.
    static Location UTC() { return Location(); }

    // A zone with a constant offset east of UTC in seconds; 0 gives UTC. The same offset always gives
    // the same Location.
    static Location Fixed(std::int32_t offsetSeconds);

    // A zone with a constant offset named "UTC %+dsec" ("UTC +3600sec"; 0 gives "UTC +0sec", a zone
    // other than UTC), the name devices give the zone of an offset they report.
    static Location FixedSec(std::int32_t offsetSeconds);

    // The computer's local zone: the zone named by the TZ environment variable when it is set (empty:
    // UTC), else the system's configured zone, else UTC. Determined once per process.
    static Location Local();

    // The zone-database name of the computer's local zone as Local determines it ("America/Sao_Paulo"),
    // "UTC" when it is UTC, "" when the computer names no zone of the database.
    static std::string_view LocalName();

    // The named zone of the system's zone database ("Europe/Berlin"); "UTC" and "" give UTC, "Local" the
    // local zone. The error text names the zone when it is unknown.
    static std::expected<Location, std::string> Load(std::string_view name);

    // The zone's name: "UTC", "Local", the database name, or "" for a fixed offset other than 0.
    std::string_view Name() const;

    // True for UTC and for fixed offsets: the offset never changes.
    bool IsFixed() const;

    // The UTC offset in seconds east of UTC in force at the instant (seconds since 1970-01-01 UTC).
    std::int32_t OffsetAt(std::int64_t unixSeconds) const;

    // The offset in force at the instant and the stretch of instants [start, end) that share it (the
    // whole 64-bit range for fixed offsets), for callers that keep results per stretch.
    struct Span {
        std::int32_t offset;
        std::int64_t start;
        std::int64_t end;
    };
    Span SpanAt(std::int64_t unixSeconds) const;

    // The abbreviation in force at the instant ("CEST"); a fixed offset gives its name.
    std::string_view AbbreviationAt(std::int64_t unixSeconds) const;

    // The instant at which this zone's wall clock reads `localSeconds` (a wall clock counted as seconds
    // since 1970-01-01 00:00 of that clock). A wall clock that the zone skips or repeats at a change of
    // offset resolves to one of the candidates, as the offset before or after the change gives it.
    std::int64_t UnixFromLocal(std::int64_t localSeconds) const;

    friend bool operator==(Location, Location) = default;

private:
    explicit constexpr Location(const internal::ZoneData* z) : zone_(z) {}
    const internal::ZoneData* zone_ = nullptr;  // nullptr is UTC
};

// ---- points in time ---------------------------------------------------------------------------------

using Duration = std::chrono::nanoseconds;

// Seconds from 1970-01-01 to 0001-01-01 00:00:00 UTC, the zero instant.
inline constexpr std::int64_t kZeroUnix = -62135596800;

// An instant with nanosecond resolution read in a Location.
class Time {
public:
    // The zero instant 0001-01-01 00:00:00 UTC.
    constexpr Time() = default;

    // The instant `unixSeconds` + `nanos` (nanos may be any value; it is carried into the seconds) in `loc`.
    static Time FromUnix(std::int64_t unixSeconds, std::int64_t nanos = 0, Location loc = {}) {
        // Inline for the common case of a readers' per-line conversion: nanos already within the second.
        if (nanos >= 0 && nanos < 1'000'000'000) [[likely]]
            return Time(unixSeconds, static_cast<std::int32_t>(nanos), loc);
        return fromUnixCarry(unixSeconds, nanos, loc);
    }

    // The instant at which `loc`'s wall clock reads `c`; out-of-range fields roll over into the next unit.
    static Time FromCivil(const CivilTime& c, Location loc = {});

    // The current instant, shown in the local zone.
    static Time Now();

    // True for the zero instant 0001-01-01 00:00:00 UTC.
    bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }

    Location Loc() const { return loc_; }
    // The same instant shown in another zone.
    Time In(Location loc) const { return Time(sec_, nsec_, loc); }
    Time UTC() const { return In(Location::UTC()); }
    Time Local() const { return In(Location::Local()); }
    // The instant at which loc's wall clock reads what this Time's wall clock reads: the same date, time
    // of day and fraction, only the zone replaced (a clock reading that came without its zone).
    Time WallClockIn(Location loc) const { return Time(loc.UnixFromLocal(LocalSeconds()), nsec_, loc); }

    // UTC offset in seconds in force at this instant in its zone, and the zone's abbreviation.
    std::int32_t Offset() const { return loc_.OffsetAt(sec_); }
    std::string_view ZoneAbbreviation() const { return loc_.AbbreviationAt(sec_); }

    // Seconds, milliseconds, microseconds and nanoseconds since 1970-01-01 UTC (nanoseconds wrap outside
    // about the years 1678 to 2262).
    std::int64_t Unix() const { return sec_; }
    std::int64_t UnixMilli() const;
    std::int64_t UnixMicro() const;
    std::int64_t UnixNano() const;
    // The nanoseconds within the second, 0..999999999.
    int Nanosecond() const { return nsec_; }

    // The wall clock in the Time's zone, and its parts.
    CivilTime Civil() const;
    // Wall-clock seconds since 1970-01-01 00:00 of the zone's clock.
    std::int64_t LocalSeconds() const { return sec_ + Offset(); }
    std::int64_t Year() const { return Civil().year; }
    int Month() const { return Civil().month; }
    int Day() const { return Civil().day; }
    int Hour() const { return static_cast<int>(FloorMod(LocalSeconds(), 86400) / 3600); }
    int Minute() const { return static_cast<int>(FloorMod(LocalSeconds(), 3600) / 60); }
    int Second() const { return static_cast<int>(FloorMod(LocalSeconds(), 60)); }
    // Sunday 0 to Saturday 6; day of the year 1..366; ISO year and week.
    int Weekday() const { return WeekdayOfDays(FloorDiv(LocalSeconds(), 86400)); }
    int YearDay() const;
    ISOWeekResult ISOWeek() const { return ISOWeekOfDays(FloorDiv(LocalSeconds(), 86400)); }

    // The instant moved by d (seconds wrap at the ends of the 64-bit range); the zone is kept.
    Time Add(Duration d) const;
    // This instant minus u, saturated at the limits of Duration.
    Duration Sub(const Time& u) const;
    // Calendar arithmetic on the wall clock in the Time's zone, with roll-over (Jan 31 + 1 month = Mar 2/3).
    Time AddDate(std::int64_t years, std::int64_t months, std::int64_t days) const;
    // The instant rounded to the nearest multiple of d counted from the zero instant, halves up; d <= 0
    // leaves it unchanged.
    Time Round(Duration d) const;
    // The instant rounded down to a multiple of d counted from the zero instant; d <= 0 leaves it unchanged.
    Time Truncate(Duration d) const;

    // Order and equality of instants, whatever the zones.
    bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
    bool Before(const Time& u) const { return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_); }
    bool After(const Time& u) const { return u.Before(*this); }
    int Compare(const Time& u) const { return Before(u) ? -1 : (After(u) ? 1 : 0); }

    // Same instant and same zone.
    friend bool operator==(const Time&, const Time&) = default;

private:
    constexpr Time(std::int64_t s, std::int32_t ns, Location l) : sec_(s), loc_(l), nsec_(ns) {}
    static Time fromUnixCarry(std::int64_t unixSeconds, std::int64_t nanos, Location loc);
    std::int64_t sec_ = kZeroUnix;
    Location loc_;
    std::int32_t nsec_ = 0;
};

// Returns day zero of the date `days` (since 1970-01-01) in loc, in seconds since 1970-01-01 UTC:
// midnight on the wall clock that date has at noon. Times counted from it are real durations across a
// change of offset, and a day whose change lies in the night keeps its wall clock in daytime.
std::int64_t DayZeroUnix(std::int64_t days, Location loc);

// A reading of the clock: the instant, and the steady clock beside it. The time between two readings
// is measured on the steady clock when both have one, so that setting the computer's clock moves no
// "time since"; a reading made from a wall time alone falls back to the instants.
struct Reading {
    Time wall;
    std::chrono::steady_clock::time_point steady{};  // the clock's epoch: none

    // Returns the current instant (shown in the local zone) with the steady clock.
    static Reading Now();
    // Returns a reading of the instant t alone.
    static Reading Of(const Time& t) { return Reading{t, {}}; }

    bool HasSteady() const { return steady != std::chrono::steady_clock::time_point{}; }
    // Returns later minus this reading: on the steady clock when both have one, else on the instants
    // (saturated).
    Duration Until(const Reading& later) const {
        if (HasSteady() && later.HasSteady()) return later.steady - steady;
        return later.wall.Sub(wall);
    }
    // Returns the reading moved by d on both clocks (a reading without steady clock keeps none).
    Reading Add(Duration d) const { return Reading{wall.Add(d), HasSteady() ? steady + d : steady}; }
};

}  // namespace eventmodel::zone
