#include "eventmodel/datetime/datetime.h"

#include <gtest/gtest.h>

#include "eventmodel/datelayout/datelayout.h"

namespace eventmodel::datetime {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using zone::Location;

const Location kPlus2 = Location::Fixed(7200);

// A value with zone: that wall clock in loc.
DateTime at(std::int64_t y, int mo, int d, int h, int mi, int s, Location loc, int ns = 0) {
    return DateTime(zone::Time::FromCivil({y, mo, d, h, mi, s, ns}, loc), true);
}

DateTime parsed(std::string_view text) {
    auto v = Parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(ZeroDate());
}

TEST(DateTimeZero, WhatCountsAsZero) {
    struct Case {
        DateTime v;
        bool zero;
    };
    const Case cases[] = {
        {ZeroDate(), true},
        {DateTime(), true},
        {at(1899, 12, 30, 0, 0, 0, Location::UTC()), true},
        {at(1899, 12, 30, 1, 0, 0, Location::Fixed(3600)), true},  // the same instant
        {New(1899, 12, 30, 0, 0, 1), false},
        {DateTime(ZeroDate().Add(nanoseconds(1))), false},
        {DateTime(zone::Time(), true), true},
        {New(1, 1, 1, 0, 0, 0), true},
        {New(2024, 5, 17, 0, 0, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.IsZero(), c.zero) << c.v.Unix();
        EXPECT_EQ(c.v.ToTime().IsZero(), c.zero);
        if (c.zero) {
            EXPECT_EQ(c.v.ToString(), "");
            EXPECT_EQ(c.v.MarshalJSON(), R"("")");
        }
    }
    EXPECT_FALSE(ZeroDate().HasZone());
    EXPECT_EQ(ZeroDate().Year(), 1899);
}

TEST(DateTimeText, ToString) {
    struct Case {
        DateTime v;
        std::string_view want;
    };
    const DateTime plus2Midnight = at(2024, 5, 17, 0, 0, 0, kPlus2);
    const Case cases[] = {
        {New(2024, 5, 17, 0, 0, 0), "2024-05-17"},
        {DateTime(New(2024, 5, 17, 0, 0, 0).Add(milliseconds(500))), "2024-05-17"},  // fraction not looked at
        {New(2024, 5, 17, 0, 0, 1), "2024-05-17 00:00:01"},
        {New(2024, 5, 17, 10, 30, 0), "2024-05-17 10:30:00"},
        {DateTime(New(2024, 5, 17, 10, 30, 0).Add(milliseconds(999))), "2024-05-17 10:30:00"},
        {plus2Midnight, "2024-05-17T00:00:00+02:00"},
        {plus2Midnight.WithTimezone(Location::UTC()), "2024-05-16T22:00:00Z"},
        {at(2024, 5, 17, 10, 30, 0, Location::Fixed(-(3 * 3600 + 1800))), "2024-05-17T10:30:00-03:30"},
        {at(2024, 5, 17, 10, 30, 0, *Location::Load("Europe/Berlin")), "2024-05-17T10:30:00+02:00"},
        {New(2024, 5, 17, 24, 0, 0), "2024-05-18"},  // roll-over
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.ToString(), c.want);
        // Every written text reads back to the same text, through Parse and through JSON.
        EXPECT_EQ(parsed(c.want).ToString(), c.want);
        DateTime j;
        ASSERT_TRUE(j.UnmarshalJSON(c.v.MarshalJSON())) << c.want;
        EXPECT_EQ(j.ToString(), c.want);
    }
}

TEST(DateTimeText, ToStringWithDateFormat) {
    const std::string dmy = datelayout::FromUserFormat("dd.mm.yyyy");
    struct Case {
        DateTime v;
        std::string_view layout;
        std::string_view want;
    };
    const Case cases[] = {
        {New(2024, 5, 17, 0, 0, 0), dmy, "17.05.2024"},
        {New(2024, 5, 17, 10, 30, 0), dmy, "17.05.2024 10:30:00"},
        {at(2024, 5, 17, 2, 0, 0, kPlus2), dmy, "17.05.2024 02:00:00"},
        {at(2024, 5, 17, 0, 0, 0, kPlus2), dmy, "17.05.2024"},
        {New(2024, 5, 17, 10, 30, 0), "", "2024-05-17 10:30:00"},
        {ZeroDate(), dmy, ""},
        {New(2024, 5, 17, 23, 5, 9), "%H", "%H 23:05:09"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.v.ToStringWithDateFormat(c.layout), c.want) << c.want;
}

TEST(DateTimeParse, Forms) {
    struct Case {
        std::string_view text;
        std::optional<DateTime> want;  // nullopt: fails
    };
    const Case cases[] = {
        {"17.05.2024", New(2024, 5, 17, 0, 0, 0)},
        {"17.05.2024 10:30:00", New(2024, 5, 17, 10, 30, 0)},
        {"17/05/2024", New(2024, 5, 17, 0, 0, 0)},
        {"17/05/2024 10:30:00", New(2024, 5, 17, 10, 30, 0)},
        {"2024-05-17", New(2024, 5, 17, 0, 0, 0)},
        {"2024-05-17 10:30:00", New(2024, 5, 17, 10, 30, 0)},
        {"2024-05-17T10:30:00Z", at(2024, 5, 17, 10, 30, 0, Location::UTC())},
        {"2024-05-17T10:30:00+02:00", at(2024, 5, 17, 10, 30, 0, kPlus2)},
        {"2024-05-17T10:30:00.123+02:00", at(2024, 5, 17, 10, 30, 0, kPlus2, 123'000'000)},
        {"2024-05-17T10:30:00.123456789123Z", at(2024, 5, 17, 10, 30, 0, Location::UTC(), 123'456'789)},
        {"1.5.2024", std::nullopt},  // length 8
        {"17.05.24", std::nullopt},
        {"30.02.2024", std::nullopt},  // day out of range
        {"17.13.2024", std::nullopt},
        {"17.05.2024 24:00:00", std::nullopt},
        {"17.05.2024 10:60:00", std::nullopt},
        {"17.05.2024 10:30:60", std::nullopt},
        {"17.05.2024T10:30:00", std::nullopt},
        {"2024-05-17T10:30:00", std::nullopt},   // 19 characters, no blank
        {"1.2.3 4", std::nullopt},               // two points: no other form tried
        {"2024.05.17T10:30:00Z", std::nullopt},  // two points again
        {"2024-05-17T10:30:00.Z", std::nullopt},
        {"2024-05-17T10:30:00+2:00", std::nullopt},
        {"2024-05-17T10:30:00+24:00", std::nullopt},
        {"2024-05-17t10:30:00Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = Parse(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(*got, *c.want) << c.text;
        EXPECT_EQ(got->HasZone(), c.want->HasZone());
    }
    // Values without zone are stored as the same clock reading in UTC.
    EXPECT_EQ(parsed("17.05.2024 10:30:00").Loc(), Location::UTC());
    EXPECT_EQ(parsed("17.05.2024 10:30:00").Hour(), 10);
    EXPECT_EQ(parsed("2024-05-17T10:30:00+02:00").Offset(), 7200);
}

TEST(DateTimeCompare, ZoneRule) {
    const DateTime wall1030 = New(2024, 5, 17, 10, 30, 0);
    struct Case {
        DateTime a, b;
        bool before, after;
        Duration sub;
    };
    const Case cases[] = {
        // The wall clock is read in the other value's zone.
        {wall1030, at(2024, 5, 17, 10, 0, 0, kPlus2), false, true, minutes(30)},
        {wall1030, at(2024, 5, 17, 11, 0, 0, kPlus2), true, false, minutes(-30)},
        {at(2024, 5, 17, 11, 0, 0, kPlus2), wall1030, false, true, minutes(30)},
        // 10:30 without zone against 08:30Z: read as 10:30 UTC.
        {wall1030, at(2024, 5, 17, 8, 30, 0, Location::UTC()), false, true, hours(2)},
        // Both with zone: instants as they are (10:30+02:00 is 08:30Z).
        {at(2024, 5, 17, 10, 30, 0, kPlus2), at(2024, 5, 17, 8, 30, 0, Location::UTC()), false, false, {}},
        // Both without zone: wall clocks.
        {wall1030, New(2024, 5, 17, 10, 0, 0), false, true, minutes(30)},
        {wall1030, wall1030, false, false, {}},
        // A named zone: the wall clock takes Berlin's offset of that day.
        {New(2024, 1, 17, 10, 30, 0), at(2024, 1, 17, 10, 0, 0, *Location::Load("Europe/Berlin")), false, true,
         minutes(30)},
        // Zero values keep their stored instant.
        {ZeroDate(), at(1899, 12, 30, 0, 30, 0, kPlus2), false, true, minutes(90)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Before(c.b), c.before) << c.a.ToString() << " vs " << c.b.ToString();
        EXPECT_EQ(c.a.After(c.b), c.after) << c.a.ToString() << " vs " << c.b.ToString();
        EXPECT_EQ(c.a.Sub(c.b), c.sub) << c.a.ToString() << " vs " << c.b.ToString();
    }
}

TEST(DateTimeZones, WithTimezoneAndNow) {
    const DateTime wall = New(2024, 5, 17, 10, 30, 0);
    const DateTime a = wall.WithTimezone(kPlus2);
    EXPECT_TRUE(a.HasZone());
    EXPECT_EQ(a.ToString(), "2024-05-17T10:30:00+02:00");
    EXPECT_EQ(a.UTC().Hour(), 8);
    const DateTime z = at(2024, 5, 17, 10, 30, 0, Location::UTC());
    EXPECT_EQ(z.WithTimezone(kPlus2).ToString(), "2024-05-17T12:30:00+02:00");
    const DateTime zero = ZeroDate().WithTimezone(kPlus2);
    EXPECT_EQ(zero, ZeroDate());
    EXPECT_FALSE(zero.HasZone());

    // Now without zone keeps the local wall clock in UTC; WallClock is that step.
    const zone::Time localNow = zone::Time::FromCivil({2024, 5, 17, 10, 30, 0, 0}, kPlus2);
    const DateTime noZone = WallClock(localNow);
    EXPECT_FALSE(noZone.HasZone());
    EXPECT_EQ(noZone.Loc(), Location::UTC());
    EXPECT_EQ(noZone.Hour(), 10);
    const DateTime withZone(localNow, true);
    EXPECT_EQ(withZone.UTC().Hour(), 8);
    EXPECT_EQ(withZone.Hour(), 10);

    EXPECT_TRUE(Now(true).HasZone());
    EXPECT_EQ(Now(true).Loc(), Location::Local());
    EXPECT_FALSE(Now(false).HasZone());
    EXPECT_LE(std::abs(Now(false).Sub(WallClock(zone::Time::Now())).count()), seconds(5).count() * 1'000'000'000);
}

TEST(DateTimeArithmetic, FlagKept) {
    const DateTime jan31 = New(2024, 1, 31, 10, 0, 0);
    EXPECT_EQ(jan31.AddDate(0, 1, 0), New(2024, 3, 2, 10, 0, 0));
    EXPECT_EQ(New(2023, 1, 31, 10, 0, 0).AddDate(0, 1, 0), New(2023, 3, 3, 10, 0, 0));
    EXPECT_FALSE(jan31.AddDate(0, 1, 0).HasZone());
    const DateTime z = at(2024, 1, 31, 10, 0, 0, kPlus2);
    EXPECT_TRUE(z.AddDate(0, 0, 1).HasZone());
    EXPECT_EQ(z.AddDate(0, 0, 1).ToString(), "2024-02-01T10:00:00+02:00");
    EXPECT_EQ(z.Add(hours(1)).ToString(), "2024-01-31T11:00:00+02:00");
    const DateTime frac = DateTime(New(2024, 5, 17, 10, 30, 29).Add(milliseconds(500)));
    EXPECT_EQ(frac.Round(seconds(1)), New(2024, 5, 17, 10, 30, 30));
    EXPECT_EQ(frac.Round(minutes(1)), New(2024, 5, 17, 10, 30, 0));
    EXPECT_EQ(frac.Round(nanoseconds(0)), frac);
    EXPECT_TRUE(z.Round(hours(1)).HasZone());
}

TEST(DateTimeJSON, ReaderByLength) {
    const DateTime start = New(2020, 1, 1, 12, 0, 0);
    struct Case {
        std::string_view raw;
        std::optional<DateTime> want;  // nullopt: fails and keeps start
        std::string_view error;        // checked when not empty
    };
    const Case cases[] = {
        {"", ZeroDate(), ""},
        {R"("")", ZeroDate(), ""},
        {R"("2024-05-17")", New(2024, 5, 17, 0, 0, 0), ""},
        {R"("2024-05-17 10:30:00")", New(2024, 5, 17, 10, 30, 0), ""},
        {R"("2024-05-17T10:30:00Z")", at(2024, 5, 17, 10, 30, 0, Location::UTC()), ""},
        {R"("2024-05-17T10:30:00+02:00")", at(2024, 5, 17, 10, 30, 0, kPlus2), ""},
        {"null", std::nullopt, kFormatNotSupported},
        {R"("2024-05-17 10:30:00.5")", std::nullopt, kFormatNotSupported},
        {R"("2024-05-17T10:30:00.123Z")", std::nullopt, kFormatNotSupported},
        {R"("17.05.2024")", std::nullopt, R"(parsing time "17.05.2024": cannot parse as "yyyy-mm-dd hh:mm:ss")"},
        {R"("2024-02-30")", std::nullopt, R"(parsing time "2024-02-30": day out of range)"},
        {R"("2024-05-17T10:30:00.1234Z")", std::nullopt, ""},  // 27 long, but a fraction: the reader fails
        {R"("2024-05-17T10:30:00X")", std::nullopt, ""},
        {"12", std::nullopt, kFormatNotSupported},
    };
    for (const auto& c : cases) {
        DateTime v = start;
        const Status s = v.UnmarshalJSON(c.raw);
        if (c.want) {
            ASSERT_TRUE(s) << c.raw << ": " << s.error();
            EXPECT_EQ(v, *c.want) << c.raw;
            EXPECT_EQ(v.HasZone(), c.want->HasZone());
        } else {
            ASSERT_FALSE(s) << c.raw;
            EXPECT_EQ(v, start) << c.raw;
            if (!c.error.empty()) {
                EXPECT_EQ(s.error(), c.error);
            }
        }
    }
}

TEST(DateTimeText, TextAndXMLForms) {
    struct Case {
        DateTime v;
        std::string_view want;
    };
    const Case cases[] = {
        {New(2024, 5, 17, 10, 30, 0), "2024-05-17T10:30:00Z"},  // without zone ends in Z
        {at(2024, 5, 17, 10, 30, 0, kPlus2, 120'000'000), "2024-05-17T10:30:00.12+02:00"},
        {at(2024, 5, 17, 10, 30, 0, Location::UTC(), 1), "2024-05-17T10:30:00.000000001Z"},
        {DateTime(), "0001-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto text = c.v.MarshalText();
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.want);
        DateTime back(zone::Time(), c.v.HasZone());
        ASSERT_TRUE(back.UnmarshalText(*text));
        EXPECT_TRUE(back.Equal(c.v));
        EXPECT_EQ(back.HasZone(), c.v.HasZone());  // the flag is kept
    }
    EXPECT_FALSE(New(10000, 1, 1, 0, 0, 0).MarshalText());
    EXPECT_FALSE(New(-1, 1, 1, 0, 0, 0).MarshalText());

    DateTime v = New(2024, 5, 17, 10, 30, 0);
    for (std::string_view bad : {"17.05.2024", "2024-05-17 10:30:00", "2024-05-17T10:30:00", "2024-05-17T25:00:00Z"}) {
        EXPECT_FALSE(v.UnmarshalText(bad)) << bad;
        EXPECT_EQ(v, New(2024, 5, 17, 10, 30, 0));  // an unreadable text loses nothing
    }

    DateTime x = New(2024, 5, 17, 10, 30, 0);
    x.UnmarshalXML("not a date");
    EXPECT_EQ(x, New(2024, 5, 17, 10, 30, 0));
    x.UnmarshalXML("18.05.2024 11:00:00");
    EXPECT_EQ(x, New(2024, 5, 18, 11, 0, 0));
    x.UnmarshalXML("2024-05-17T10:30:00.5+02:00");
    EXPECT_EQ(x, at(2024, 5, 17, 10, 30, 0, kPlus2, 500'000'000));
}

TEST(DateTimeDatabase, ValueAndScan) {
    using sqlvalue::Value;
    EXPECT_EQ(New(2024, 5, 17, 10, 30, 0).Value(), Value(std::string("2024-05-17 10:30:00+00:00")));
    EXPECT_EQ(at(2024, 5, 17, 10, 30, 0, kPlus2, 5'000'000).Value(),
              Value(std::string("2024-05-17 10:30:00.005+02:00")));
    EXPECT_EQ(ZeroDate().Value(), Value(std::string("0001-01-01 00:00:00+00:00")));

    const DateTime start = New(2020, 1, 1, 12, 0, 0);
    using namespace std::chrono;
    struct Case {
        Value in;
        std::optional<DateTime> want;
    };
    const Case cases[] = {
        {sqlvalue::Null{}, start},
        {Value(std::string("2024-05-17 10:30:00+00:00")), New(2024, 5, 17, 10, 30, 0)},
        {Value(std::string("2024-05-17 10:30:00+02:00")), New(2024, 5, 17, 8, 30, 0)},  // the instant in UTC
        {Value(std::string("2024-05-17T10:30:00Z")), New(2024, 5, 17, 10, 30, 0)},
        {Value(std::string("2024-05-17 10:30")), New(2024, 5, 17, 10, 30, 0)},
        {Value(std::string("2024-05-17")), New(2024, 5, 17, 0, 0, 0)},
        {Value(std::string("2024-05-17 10:30:00.25")), DateTime(New(2024, 5, 17, 10, 30, 0).Add(milliseconds(250)))},
        {Value(std::string("0001-01-01 00:00:00+00:00")), DateTime()},
        {Value(sqlvalue::TimePoint{sys_days{year{2024} / 5 / 17} + hours{8}, 7200}), New(2024, 5, 17, 8, 0, 0)},
        {Value(std::string("2024-02-30 10:00:00")), std::nullopt},
        {Value(std::string("garbage")), std::nullopt},
        {Value(std::int64_t{5}), std::nullopt},
        {Value(1.5), std::nullopt},
    };
    for (const auto& c : cases) {
        DateTime v = start;
        const Status s = v.Scan(c.in);
        EXPECT_EQ(s.has_value(), c.want.has_value()) << c.in.index();
        EXPECT_EQ(v, c.want.value_or(start)) << c.in.index();
        EXPECT_FALSE(v.HasZone());
    }
    // What Value writes, Scan reads back (as a value without zone, at the same instant).
    const DateTime z = at(2024, 5, 17, 10, 30, 0, kPlus2, 123);
    DateTime back;
    ASSERT_TRUE(back.Scan(z.Value()));
    EXPECT_TRUE(back.Equal(z));
    ASSERT_TRUE(back.Scan(ZeroDate().Value()));
    EXPECT_TRUE(back.IsZero());
}

// Every text a date-time writes reads back to the same value, at the ends of the four-digit years too.
TEST(DateTimeText, EveryWrittenTextReadsBack) {
    const DateTime values[] = {
        New(0, 1, 1, 0, 0, 0),
        New(0, 1, 1, 0, 0, 1),
        New(9999, 12, 31, 23, 59, 59),
        New(2024, 5, 17, 10, 30, 0),
        at(0, 1, 1, 0, 30, 0, kPlus2, 0),
        at(9999, 12, 31, 23, 59, 59, kPlus2, 0),
        at(2024, 5, 17, 0, 0, 0, kPlus2, 0),
        at(2024, 5, 17, 10, 30, 0, kPlus2, 120'000'000),
    };
    for (const DateTime& v : values) {
        const std::string text = v.ToString();
        DateTime viaJSON, viaScan, viaText;
        ASSERT_TRUE(viaJSON.UnmarshalJSON(v.MarshalJSON())) << text;
        EXPECT_EQ(viaJSON.ToString(), text);
        EXPECT_EQ(viaJSON.HasZone(), v.HasZone()) << text;
        ASSERT_TRUE(viaScan.Scan(v.Value())) << text;
        EXPECT_TRUE(viaScan.Equal(v)) << text;
        const auto rfc = v.MarshalText();
        ASSERT_TRUE(rfc) << text;
        ASSERT_TRUE(viaText.UnmarshalText(*rfc)) << *rfc;
        EXPECT_TRUE(viaText.Equal(v)) << *rfc;
        const auto parsed = Parse(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->ToString(), text);
    }
}

// Outside 0..9999 the writers put a signed or longer year; every reader of those forms takes it back,
// and a year no Time can hold is refused instead of wrapped into another one.
TEST(DateTimeText, YearsOutsideFourDigitsReadBack) {
    const DateTime values[] = {
        New(10000, 1, 1, 0, 0, 0),
        New(-1, 12, 31, 23, 59, 59),
        New(-44, 3, 15, 12, 0, 0),
        New(123456, 6, 1, 8, 0, 0),
        at(10000, 1, 1, 0, 30, 0, kPlus2, 0),
        at(-1, 12, 31, 23, 0, 0, kPlus2, 0),
        New(9999, 12, 31, 23, 59, 59).Add(seconds(1)),  // arithmetic past the four-digit years
    };
    for (const DateTime& v : values) {
        const std::string text = v.ToString();
        DateTime viaJSON, viaScan;
        ASSERT_TRUE(viaJSON.UnmarshalJSON(v.MarshalJSON())) << text;
        EXPECT_EQ(viaJSON.ToString(), text);
        EXPECT_EQ(viaJSON.HasZone(), v.HasZone()) << text;
        const auto dbText = std::get<std::string>(v.Value());
        ASSERT_TRUE(viaScan.Scan(v.Value())) << dbText;
        EXPECT_TRUE(viaScan.Equal(v)) << dbText;
        const auto again = Parse(text);
        ASSERT_TRUE(again) << text;
        EXPECT_EQ(again->ToString(), text);
        // The strict RFC 3339 text form keeps its four-digit rule and says so.
        EXPECT_FALSE(v.MarshalText()) << text;
    }
    DateTime keep = New(2024, 5, 17, 10, 30, 0);
    for (const std::string_view raw :
         {"\"999999999999-01-01\"", "\"9999999999999-01-01\"", "\"-999999999999-01-01T00:00:00Z\""}) {
        EXPECT_FALSE(keep.UnmarshalJSON(raw)) << raw;
        EXPECT_EQ(keep.ToString(), "2024-05-17 10:30:00") << raw;
    }
    EXPECT_FALSE(keep.Scan(sqlvalue::Value(std::string("999999999999-01-01 00:00:00"))));
    EXPECT_FALSE(Parse("999999999999-01-01"));
    // Four-digit forms read exactly as before: other lengths are still not supported.
    EXPECT_EQ(keep.UnmarshalJSON("\"2024-05-17T10:30:00.5Z\"").error(), kFormatNotSupported);
    EXPECT_FALSE(keep.UnmarshalJSON("x2024-05-17x"));
}

}  // namespace
}  // namespace eventmodel::datetime
