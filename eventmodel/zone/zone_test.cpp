#include "eventmodel/zone/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string_view>

namespace eventmodel::zone {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Location berlin() {
    static const Location loc = *Location::Load("Europe/Berlin");
    return loc;
}

TEST(Calendar, CivilRoundTripAcrossEras) {
    for (std::int64_t days = -1'000'000; days <= 3'000'000; days += 97) {
        const CivilDate c = CivilFromDays(days);
        ASSERT_EQ(DaysFromCivil(c.year, c.month, c.day), days) << c.year << "-" << c.month << "-" << c.day;
        ASSERT_GE(c.day, 1);
        ASSERT_LE(c.day, DaysIn(c.year, c.month));
    }
}

TEST(Calendar, RollOver) {
    struct Case {
        std::int64_t y, m, d;
        CivilDate want;
    };
    const Case cases[] = {
        {2024, 13, 1, {2025, 1, 1}}, {2024, 3, 0, {2024, 2, 29}},  {2024, 0, 0, {2023, 11, 30}},
        {2024, 2, 30, {2024, 3, 1}}, {2024, -11, 1, {2023, 1, 1}}, {2024, 1, 366, {2024, 12, 31}},
        {0, 1, 1, {0, 1, 1}},        {-44, 3, 15, {-44, 3, 15}},   {2024, 25, 1, {2026, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CivilFromDays(DaysFromCivilRolled(c.y, c.m, c.d)), c.want) << c.y << " " << c.m << " " << c.d;
    }
}

TEST(Calendar, WeekdaysAndISOWeeks) {
    EXPECT_EQ(WeekdayOfDays(0), 4);   // Thursday
    EXPECT_EQ(WeekdayOfDays(-1), 3);  // Wednesday
    struct Case {
        std::int64_t y;
        int m, d;
        ISOWeekResult want;
    };
    const Case cases[] = {
        {2024, 5, 17, {2024, 20}},
        {2021, 1, 3, {2020, 53}},
        {2024, 12, 30, {2025, 1}},
        {2026, 1, 1, {2026, 1}},
    };
    for (const auto& c : cases) {
        const auto w = ISOWeekOfDays(DaysFromCivil(c.y, c.m, c.d));
        EXPECT_EQ(w.year, c.want.year);
        EXPECT_EQ(w.week, c.want.week);
    }
}

TEST(Location, LoadOnceAndCompare) {
    auto a = Location::Load("Europe/Berlin");
    auto b = Location::Load("Europe/Berlin");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, Location::UTC());
    EXPECT_EQ(a->Name(), "Europe/Berlin");
    EXPECT_EQ(*Location::Load("UTC"), Location::UTC());
    EXPECT_EQ(*Location::Load(""), Location::UTC());
    EXPECT_EQ(*Location::Load("Local"), Location::Local());
    EXPECT_EQ(Location::Fixed(7200), Location::Fixed(7200));
    EXPECT_EQ(Location::Fixed(0), Location::UTC());
    const auto bad = Location::Load("Mars/Olympus");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown time zone Mars/Olympus");
}

// The local zone is fixed once per process, so each case runs in a fresh process.
TEST(LocalZoneDeathTest, FollowsTheTZVariable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* tz;
        std::int32_t julyOffset;
        const char* name;  // LocalName
    };
    const Case cases[] = {{"Asia/Tokyo", 9 * 3600, "Asia/Tokyo"},
                          {":Europe/Berlin", 7200, "Europe/Berlin"},
                          {"", 0, "UTC"},
                          {"Nowhere/Special", 0, "UTC"},
                          {"/usr/share/zoneinfo/America/New_York", -4 * 3600, "America/New_York"}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                setenv("TZ", c.tz, 1);
                const std::int64_t july = Time::FromCivil({2024, 7, 1, 12, 0, 0, 0}).Unix();
                const bool ok = Location::Local().OffsetAt(july) == c.julyOffset &&
                                Location::Local().Name() == "Local" && Location::LocalName() == c.name;
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.tz;
    }
}

TEST(Location, OffsetsFollowTheZoneDatabase) {
    const std::int64_t summer = Time::FromCivil({2024, 7, 1, 12, 0, 0, 0}).Unix();
    const std::int64_t winter = Time::FromCivil({2024, 1, 1, 12, 0, 0, 0}).Unix();
    EXPECT_EQ(berlin().OffsetAt(summer), 7200);
    EXPECT_EQ(berlin().OffsetAt(winter), 3600);
    EXPECT_EQ(berlin().AbbreviationAt(summer), "CEST");
    EXPECT_EQ(Location::Fixed(-16200).OffsetAt(summer), -16200);
    EXPECT_EQ(Location::UTC().OffsetAt(summer), 0);
    EXPECT_EQ(berlin().OffsetAt(Time::FromCivil({2036, 7, 1, 12, 0, 0, 0}).Unix()), 7200);
    EXPECT_EQ(berlin().OffsetAt(Time::FromCivil({1900, 7, 1, 12, 0, 0, 0}).Unix()), 3600);
}

TEST(Location, OffsetsAfterTheLastListedChange) {
    struct Case {
        std::string_view zone;
        CivilTime utc;
        std::int32_t want;
        std::string_view abbrev;
    };
    const Case cases[] = {
        {"Europe/Berlin", {2038, 7, 1, 12, 0, 0, 0}, 7200, "CEST"},
        {"Europe/Berlin", {2038, 1, 1, 12, 0, 0, 0}, 3600, "CET"},
        // Last Sunday of March 2040 is the 25th; the change is at 01:00 UTC.
        {"Europe/Berlin", {2040, 3, 25, 0, 59, 59, 0}, 3600, "CET"},
        {"Europe/Berlin", {2040, 3, 25, 1, 0, 0, 0}, 7200, "CEST"},
        {"Europe/Berlin", {2300, 7, 1, 12, 0, 0, 0}, 7200, "CEST"},  // beyond the precomputed table
        {"Europe/Berlin", {2300, 12, 1, 12, 0, 0, 0}, 3600, "CET"},
        {"Australia/Sydney", {2040, 1, 15, 0, 0, 0, 0}, 39600, "AEDT"},  // southern summer
        {"Australia/Sydney", {2040, 7, 15, 0, 0, 0, 0}, 36000, "AEST"},
        {"America/New_York", {2050, 7, 4, 12, 0, 0, 0}, -4 * 3600, "EDT"},
        {"Asia/Tokyo", {2050, 7, 1, 0, 0, 0, 0}, 9 * 3600, "JST"},
    };
    for (const auto& c : cases) {
        const auto loc = Location::Load(c.zone);
        ASSERT_TRUE(loc) << c.zone;
        const std::int64_t unix = Time::FromCivil(c.utc).Unix();
        EXPECT_EQ(loc->OffsetAt(unix), c.want) << c.zone << " " << c.utc.year << "-" << c.utc.month;
        EXPECT_EQ(loc->AbbreviationAt(unix), c.abbrev) << c.zone << " " << c.utc.year;
    }
    // The wall clock in a far year resolves through the rule as well.
    EXPECT_EQ(Time::FromCivil({2300, 7, 1, 12, 0, 0, 0}, berlin()).UTC().Hour(), 10);
}

TEST(Location, WallClocksAtChangesOfOffset) {
    struct Case {
        CivilTime wall;
        CivilTime wantUTC;
    };
    const Case cases[] = {
        {{2024, 5, 17, 10, 30, 0, 0}, {2024, 5, 17, 8, 30, 0, 0}},
        {{2024, 1, 17, 10, 30, 0, 0}, {2024, 1, 17, 9, 30, 0, 0}},
        // 02:30 does not exist on 2024-03-31: the offset before the change gives 03:30 CEST.
        {{2024, 3, 31, 2, 30, 0, 0}, {2024, 3, 31, 1, 30, 0, 0}},
        // 02:30 happens twice on 2024-10-27: the later one (CET) is taken.
        {{2024, 10, 27, 2, 30, 0, 0}, {2024, 10, 27, 1, 30, 0, 0}},
    };
    for (const auto& c : cases) {
        const Time t = Time::FromCivil(c.wall, berlin());
        EXPECT_EQ(t.UTC().Civil(), c.wantUTC) << c.wall.month << "-" << c.wall.day;
        EXPECT_EQ(t.Loc(), berlin());
    }
}

// Readings come in order, so each thread keeps the stretch of its last look-up: the rows run one after
// another on one thread, across changes of offset, back again, into another zone and beyond the table.
TEST(Location, ConsecutiveLookUpsAcrossChangesAndZones) {
    const Location newYork = *Location::Load("America/New_York");
    struct Case {
        Location loc;
        CivilTime utc;
        std::int32_t want;
    };
    const Case cases[] = {
        {berlin(), {2024, 3, 31, 0, 59, 59, 0}, 3600},
        {berlin(), {2024, 3, 31, 1, 0, 0, 0}, 7200},
        {berlin(), {2024, 3, 31, 0, 59, 59, 0}, 3600},
        {newYork, {2024, 3, 31, 1, 0, 0, 0}, -4 * 3600},
        {berlin(), {2024, 3, 31, 1, 0, 0, 0}, 7200},
        {berlin(), {2024, 10, 27, 0, 59, 59, 0}, 7200},
        {berlin(), {2024, 10, 27, 1, 0, 0, 0}, 3600},
        {berlin(), {2028, 2, 29, 23, 30, 0, 0}, 3600},
        {berlin(), {2028, 3, 1, 0, 30, 0, 0}, 3600},
        {berlin(), {2040, 3, 25, 0, 59, 59, 0}, 3600},  // beyond the zone file's list: its rule
        {berlin(), {2040, 3, 25, 1, 0, 0, 0}, 7200},
        {Location::Fixed(3600), {2040, 3, 25, 1, 0, 0, 0}, 3600},
        {berlin(), {2040, 3, 24, 12, 0, 0, 0}, 3600},
    };
    for (const auto& c : cases) {
        const std::int64_t unix = Time::FromCivil(c.utc).Unix();
        EXPECT_EQ(c.loc.OffsetAt(unix), c.want) << c.loc.Name() << " " << c.utc.year << "-" << c.utc.month << "-"
                                                << c.utc.day << " " << c.utc.hour << ":" << c.utc.minute;
    }
    // Wall clocks read one after another across the change to winter time, where 02:30 comes twice.
    struct Wall {
        CivilTime wall;
        CivilTime wantUTC;
    };
    const Wall walls[] = {
        {{2024, 10, 27, 1, 59, 0, 0}, {2024, 10, 26, 23, 59, 0, 0}},
        {{2024, 10, 27, 2, 30, 0, 0}, {2024, 10, 27, 1, 30, 0, 0}},
        {{2024, 10, 27, 1, 59, 0, 0}, {2024, 10, 26, 23, 59, 0, 0}},
        {{2024, 10, 27, 3, 0, 0, 0}, {2024, 10, 27, 2, 0, 0, 0}},
        {{2024, 10, 28, 0, 0, 0, 0}, {2024, 10, 27, 23, 0, 0, 0}},
    };
    for (const auto& w : walls) {
        EXPECT_EQ(Time::FromCivil(w.wall, berlin()).UTC().Civil(), w.wantUTC) << w.wall.day << " " << w.wall.hour;
    }
}

// Day zero is midnight at the offset the date has at noon, wherever the change of that date lies.
TEST(Location, DayZeroIsMidnightAtTheOffsetOfNoon) {
    const Location athens = *Location::Load("Europe/Athens");
    const Location santiago = *Location::Load("America/Santiago");  // changes at midnight
    struct Case {
        const char* name;
        Location loc;
        CivilDate date;
        CivilTime wantUTC;
    };
    const Case cases[] = {
        {"a summer day", athens, {2026, 7, 15}, {2026, 7, 14, 21, 0, 0, 0}},
        {"clocks back at 04:00: midnight at winter time", athens, {2026, 10, 25}, {2026, 10, 24, 22, 0, 0, 0}},
        {"clocks forward at 03:00: midnight at summer time", athens, {2026, 3, 29}, {2026, 3, 28, 21, 0, 0, 0}},
        {"midnight skipped: the hour after it counts", santiago, {2026, 9, 6}, {2026, 9, 6, 3, 0, 0, 0}},
        {"a fixed offset", Location::Fixed(-3 * 3600), {2026, 1, 1}, {2026, 1, 1, 3, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::int64_t days = DaysFromCivil(c.date.year, c.date.month, c.date.day);
        EXPECT_EQ(Time::FromUnix(DayZeroUnix(days, c.loc)).Civil(), c.wantUTC) << c.name;
    }
    EXPECT_EQ(DayZeroUnix(std::int64_t{1} << 45, athens), (std::int64_t{1} << 45) * 86400) << "far days in UTC";
}

TEST(Time, ZeroAndParts) {
    const Time zero;
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.Civil(), (CivilTime{1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(zero.Unix(), kZeroUnix);
    const Time t = Time::FromCivil({2024, 5, 17, 10, 30, 15, 5}, berlin());
    EXPECT_EQ(t.Hour(), 10);
    EXPECT_EQ(t.Minute(), 30);
    EXPECT_EQ(t.Second(), 15);
    EXPECT_EQ(t.Nanosecond(), 5);
    EXPECT_EQ(t.Offset(), 7200);
    EXPECT_EQ(t.UTC().Hour(), 8);
    EXPECT_EQ(t.Weekday(), 5);
    EXPECT_EQ(t.YearDay(), 138);
    EXPECT_EQ(t.UnixMilli(), t.Unix() * 1000);
    EXPECT_TRUE(t.Equal(t.UTC()));
    EXPECT_FALSE(t == t.UTC());
    // Before 1970 the clock parts still count forward from midnight.
    const Time early = Time::FromCivil({1969, 12, 31, 23, 59, 59, 0});
    EXPECT_EQ(early.Unix(), -1);
    EXPECT_EQ(early.Hour(), 23);
    EXPECT_EQ(early.Second(), 59);
}

TEST(Time, Arithmetic) {
    const Time t = Time::FromCivil({2024, 1, 31, 10, 0, 0, 0});
    EXPECT_EQ(t.AddDate(0, 1, 0).Civil(), (CivilTime{2024, 3, 2, 10, 0, 0, 0}));
    EXPECT_EQ(t.Add(nanoseconds(-1)).Civil(), (CivilTime{2024, 1, 31, 9, 59, 59, 999'999'999}));
    EXPECT_EQ(t.Add(hours(14)).Civil().day, 1);
    EXPECT_EQ(t.Add(hours(14)).Sub(t), hours(14));
    // Sub saturates instead of wrapping.
    EXPECT_EQ(Time().Sub(t).count(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(t.Sub(Time()).count(), std::numeric_limits<std::int64_t>::max());
    // Absurd amounts wrap instead of overflowing (the sanitizer build checks this).
    (void)t.AddDate(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1);
    (void)t.Add(nanoseconds(std::numeric_limits<std::int64_t>::max()));
    // AddDate counts on the wall clock of the zone: one day across the change to summer time is 23 h.
    const Time b = Time::FromCivil({2024, 3, 30, 12, 0, 0, 0}, berlin());
    EXPECT_EQ(b.AddDate(0, 0, 1).Sub(b), hours(23));
}

TEST(Time, RoundAndTruncateFromTheZeroInstant) {
    const Time t = Time::FromCivil({2024, 5, 17, 10, 30, 29, 500'000'000});
    EXPECT_EQ(t.Round(seconds(1)).Civil(), (CivilTime{2024, 5, 17, 10, 30, 30, 0}));  // halves up
    EXPECT_EQ(t.Round(minutes(1)).Civil(), (CivilTime{2024, 5, 17, 10, 30, 0, 0}));
    EXPECT_EQ(t.Truncate(hours(1)).Civil(), (CivilTime{2024, 5, 17, 10, 0, 0, 0}));
    EXPECT_EQ(t.Round(nanoseconds(0)), t);
    EXPECT_EQ(t.Round(nanoseconds(-5)), t);
    // Days count from 0001-01-01, so a week rounds to a Monday (the zero instant was a Monday).
    EXPECT_EQ(t.Truncate(hours(24 * 7)).Weekday(), 1);
    const Time before = Time::FromCivil({-5, 1, 1, 0, 0, 0, 7});
    EXPECT_EQ(before.Truncate(seconds(1)).Nanosecond(), 0);
    // Parts of a second round within the second, up into the next one, and before 1970 alike.
    struct Case {
        CivilTime t;
        nanoseconds d;
        CivilTime round, truncate;
    };
    const Case cases[] = {
        {{2024, 5, 17, 10, 30, 29, 994'999'999},
         std::chrono::milliseconds(10),
         {2024, 5, 17, 10, 30, 29, 990'000'000},
         {2024, 5, 17, 10, 30, 29, 990'000'000}},
        {{2024, 5, 17, 10, 30, 29, 995'000'000},
         std::chrono::milliseconds(10),
         {2024, 5, 17, 10, 30, 30, 0},
         {2024, 5, 17, 10, 30, 29, 990'000'000}},
        {{2024, 12, 31, 23, 59, 59, 999'999'999},
         std::chrono::milliseconds(10),
         {2025, 1, 1, 0, 0, 0, 0},
         {2024, 12, 31, 23, 59, 59, 990'000'000}},
        {{1969, 12, 31, 23, 59, 59, 250'000'000},
         std::chrono::milliseconds(500),
         {1969, 12, 31, 23, 59, 59, 500'000'000},
         {1969, 12, 31, 23, 59, 59, 0}},
        {{1, 1, 1, 0, 0, 0, 7}, nanoseconds(5), {1, 1, 1, 0, 0, 0, 5}, {1, 1, 1, 0, 0, 0, 5}},
    };
    for (const auto& c : cases) {
        const Time at = Time::FromCivil(c.t);
        EXPECT_EQ(at.Round(c.d).Civil(), c.round) << c.t.year << " " << c.t.nanosecond << " / " << c.d.count();
        EXPECT_EQ(at.Truncate(c.d).Civil(), c.truncate) << c.t.year << " " << c.t.nanosecond << " / " << c.d.count();
    }
    // FromUnix carries nanoseconds outside the second into the seconds, both ways.
    EXPECT_EQ(Time::FromUnix(10, 2'500'000'000).Unix(), 12);
    EXPECT_EQ(Time::FromUnix(10, 2'500'000'000).Nanosecond(), 500'000'000);
    EXPECT_EQ(Time::FromUnix(10, -1).Unix(), 9);
    EXPECT_EQ(Time::FromUnix(10, -1).Nanosecond(), 999'999'999);
}

TEST(Location, FixedSecZonesAreNamedByTheirOffset) {
    const std::int64_t at = Time::FromCivil({2024, 5, 17, 10, 0, 0, 0}).Unix();
    struct Case {
        std::int32_t offset;
        std::string_view name;
    };
    for (const Case c : {Case{3600, "UTC +3600sec"}, Case{-16200, "UTC -16200sec"}, Case{0, "UTC +0sec"}}) {
        const Location loc = Location::FixedSec(c.offset);
        EXPECT_EQ(loc.Name(), c.name);
        EXPECT_EQ(loc.AbbreviationAt(at), c.name);
        EXPECT_EQ(loc.OffsetAt(at), c.offset);
        EXPECT_TRUE(loc.IsFixed());
        EXPECT_EQ(loc, Location::FixedSec(c.offset));
        EXPECT_NE(loc, Location::Fixed(c.offset)) << "a named zone is a zone of its own";
    }
}

TEST(Location, SpanAtGivesTheStretchOfOneOffset) {
    const std::int64_t summer = Time::FromCivil({2024, 7, 1, 12, 0, 0, 0}).Unix();
    const Location::Span s = berlin().SpanAt(summer);
    EXPECT_EQ(s.offset, 7200);
    EXPECT_EQ(s.start, Time::FromCivil({2024, 3, 31, 1, 0, 0, 0}).Unix());
    EXPECT_EQ(s.end, Time::FromCivil({2024, 10, 27, 1, 0, 0, 0}).Unix());
    const Location::Span fixed = Location::Fixed(3600).SpanAt(summer);
    EXPECT_EQ(fixed.offset, 3600);
    EXPECT_EQ(fixed.start, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(fixed.end, std::numeric_limits<std::int64_t>::max());
}

TEST(Time, WallClockInKeepsTheWallClockAndInKeepsTheInstant) {
    const Time utc = Time::FromCivil({2024, 5, 17, 10, 30, 15, 250});
    const Time wall = utc.WallClockIn(berlin());
    EXPECT_EQ(wall.Civil(), utc.Civil());
    EXPECT_EQ(wall.Loc(), berlin());
    EXPECT_EQ(utc.Sub(wall), hours(2));
    const Time same = utc.In(berlin());
    EXPECT_TRUE(same.Equal(utc));
    EXPECT_EQ(same.Hour(), 12);
    // A wall clock the zone skips resolves as FromCivil does.
    const Time skipped = Time::FromCivil({2024, 3, 31, 2, 30, 0, 0}).WallClockIn(berlin());
    EXPECT_EQ(skipped, Time::FromCivil({2024, 3, 31, 2, 30, 0, 0}, berlin()));
}

TEST(Reading, TimeSinceRunsOnTheSteadyClock) {
    const Reading r{Time::FromCivil({2024, 5, 17, 10, 0, 0, 0}), std::chrono::steady_clock::time_point(hours(5))};
    // The wall clock was set back an hour while 10 s passed.
    const Reading later{r.wall.Add(hours(-1)), r.steady + seconds(10)};
    EXPECT_EQ(r.Until(later), seconds(10));
    // Without steady clock on one side the instants count.
    EXPECT_EQ(Reading::Of(r.wall).Until(later), -(hours(1)));
    EXPECT_EQ(r.Add(seconds(3)).Until(later), seconds(7));
    EXPECT_FALSE(Reading::Of(r.wall).Add(seconds(3)).HasSteady());
    EXPECT_TRUE(Reading::Now().HasSteady());
}

}  // namespace
}  // namespace eventmodel::zone
