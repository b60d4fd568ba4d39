#include "eventmodel/date/date.h"

#include <gtest/gtest.h>

#include <limits>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/gofmt/gofmt.h"

namespace eventmodel::date {
namespace {

zone::Location berlin() { return *zone::Location::Load("Europe/Berlin"); }

TEST(Date, DayNumbersAndConstants) {
    EXPECT_EQ(New(2024, 5, 17).DaysSinceEpoch(), 19860);
    EXPECT_EQ(New(1970, 1, 1).DaysSinceEpoch(), 0);
    EXPECT_EQ(New(1969, 12, 31).DaysSinceEpoch(), -1);
    EXPECT_EQ(ZeroDate.DaysSinceEpoch(), -719162);
    EXPECT_EQ(ZeroDateVB.DaysSinceEpoch(), -25569);
    EXPECT_EQ(ZeroDate, New(1, 1, 1));
    EXPECT_EQ(ZeroDateVB, New(1899, 12, 30));
    EXPECT_EQ(New(2024, 2, 30), New(2024, 3, 1));
    EXPECT_EQ(New(2024, 13, 1), New(2025, 1, 1));
    EXPECT_EQ(New(2024, 3, 0), New(2024, 2, 29));
    EXPECT_TRUE(New(2024, 5, 17).IsDefined());
    // Absurd fields wrap instead of overflowing (the sanitizer build checks this).
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(New(kMax, kMax, kMax).IsDefined());
    EXPECT_FALSE(ParseISO("-9223372036854775807-01-01"));  // refused, not wrapped (see YearsBeyondTheDayNumber)
    EXPECT_FALSE(Date().IsDefined());
}

TEST(Date, EmptyDatesInEveryForm) {
    for (const Date d : {Date(), ZeroDate, ZeroDateVB}) {
        EXPECT_TRUE(d.IsZero());
        EXPECT_EQ(d.String(), "");
        EXPECT_EQ(d.MarshalJSON(), R"("")");
        EXPECT_EQ(d.Value(), sqlvalue::Value(std::string()));
        EXPECT_TRUE(d.UTC().IsZero());
        EXPECT_TRUE(d.In(berlin()).IsZero());
        EXPECT_TRUE(d.Local().IsZero());
        EXPECT_EQ(d.Format(datelayout::FromUserFormat("dd.mm.yyyy")), "");
    }
    const Date notEmpty = New(1899, 12, 31);
    EXPECT_FALSE(notEmpty.IsZero());
    EXPECT_EQ(notEmpty.String(), "1899-12-31");
}

TEST(Date, CalendarParts) {
    const Date d = New(2024, 5, 17);
    EXPECT_EQ(d.Year(), 2024);
    EXPECT_EQ(d.Month(), 5);
    EXPECT_EQ(d.Day(), 17);
    EXPECT_EQ(d.YearDay(), 138);
    EXPECT_EQ(d.Weekday(), 5);
    EXPECT_EQ(Date(-1).Weekday(), 3);
    EXPECT_EQ(d.ISOWeek().week, 20);
    EXPECT_EQ(New(2024, 2, 10).LastDayOfMonth(), 29);
    EXPECT_EQ(New(2100, 2, 10).LastDayOfMonth(), 28);
    EXPECT_EQ(New(2000, 2, 10).LastDayOfMonth(), 29);
    EXPECT_EQ(Date().Year(), 1970);  // undefined reads as 1970-01-01
    EXPECT_EQ(DaysIn(2023, 2), 28);
}

TEST(Date, ComparingAndComputing) {
    Date undefinedA;
    const Date undefinedB = undefinedA.Add(5);  // defined now
    EXPECT_TRUE(undefinedB.IsDefined());
    EXPECT_EQ(undefinedA.Add(1), New(1970, 1, 2));

    struct EqualCase {
        Date a, b;
        bool want;
    };
    // Undefined dates with different day numbers can only be reached by Scan or copies, so build them
    // through the flag: an undefined date always has day 0 here.
    const EqualCase equalCases[] = {
        {Date(), Date(), true},
        {Date(), ZeroDateVB, false},
        {Date(), Date(0), false},
        {New(2024, 5, 17), Date(19860), true},
        {New(2024, 5, 17), New(2024, 5, 18), false},
    };
    for (const auto& c : equalCases) EXPECT_EQ(c.a.Equal(c.b), c.want);

    EXPECT_TRUE(Date().Before(Date(1)));  // flags not looked at
    EXPECT_FALSE(Date().After(Date(0)));
    EXPECT_EQ(Date().Min(Date(0)), Date());  // the first on a tie, with its flag
    EXPECT_EQ(Date(0).Max(Date()), Date(0));
    EXPECT_EQ(New(2024, 5, 17).Sub(New(2024, 1, 1)), 137);
    // Day numbers wrap at the ends of the 32-bit range instead of overflowing.
    EXPECT_EQ(Date(std::numeric_limits<PeriodOfDays>::max()).Add(1).DaysSinceEpoch(),
              std::numeric_limits<PeriodOfDays>::min());
    EXPECT_EQ(Date(std::numeric_limits<PeriodOfDays>::min()).Sub(Date(1)), std::numeric_limits<PeriodOfDays>::max());

    struct AddCase {
        Date from;
        std::int64_t y, m, d;
        Date want;
    };
    const AddCase addCases[] = {
        {New(2024, 1, 31), 0, 1, 0, New(2024, 3, 2)}, {New(2024, 3, 31), 0, -1, 0, New(2024, 3, 2)},
        {New(2024, 2, 29), 1, 0, 0, New(2025, 3, 1)}, {New(2024, 5, 17), 0, 0, -17, New(2024, 4, 30)},
        {Date(), 0, 0, 1, New(1970, 1, 2)},
    };
    for (const auto& c : addCases) EXPECT_EQ(c.from.AddDate(c.y, c.m, c.d), c.want) << c.from.String();

    // Tenths, truncated toward zero; clock fields ignored.
    EXPECT_EQ(New(2024, 1, 1).AddPeriod({10, 25, -19, 240, 0, 0}), New(2025, 3, 1).AddDate(0, 0, -1));
}

TEST(Date, TextForm) {
    struct Case {
        Date d;
        std::string_view want;
    };
    const Case cases[] = {
        {New(2024, 5, 17), "2024-05-17"},  {New(800, 1, 1), "0800-01-01"},     {New(0, 1, 1), "0000-01-01"},
        {New(9999, 12, 31), "9999-12-31"}, {New(10000, 1, 1), "+10000-01-01"}, {New(-44, 3, 15), "-0044-03-15"},
        {New(-1, 1, 1), "-0001-01-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.d.String(), c.want);
        std::string out = "x";
        EXPECT_EQ(c.d.WriteTo(out), c.want.size());
        EXPECT_EQ(out, "x" + std::string(c.want));
        EXPECT_EQ(ParseISO(c.want), c.d) << c.want;
    }
}

TEST(Date, ParseISO) {
    struct Case {
        std::string_view text;
        Date want;
        std::string_view error;  // empty: success
    };
    const Case cases[] = {
        {"2024-05-17", New(2024, 5, 17), ""},
        {"20240517", New(2024, 5, 17), ""},
        {"+2024-05-17", New(2024, 5, 17), ""},
        {"-0044-03-15", New(-44, 3, 15), ""},
        {"2024-05-17T10:30:00", New(2024, 5, 17), ""},
        {"20240517T1030", New(2024, 5, 17), ""},
        {"12345-01-01", New(12345, 1, 1), ""},
        {"2023-02-29", New(2023, 3, 1), ""},  // fields roll over
        {"2024-13-01", New(2025, 1, 1), ""},
        {"2024-00-00", New(2023, 11, 30), ""},
        {"", {}, "date.ParseISO: string empty"},
        {"2024-05", {}, R"(date.ParseISO: cannot parse "2024-05": incorrect length)"},
        {"-2024-05", {}, R"(date.ParseISO: cannot parse "-2024-05": incorrect length)"},
        {"2024-05-17X10:30", {}, R"(date.ParseISO: cannot parse "2024-05-17X10:30": incorrect length)"},
        {"2024-5-17", {}, R"(date.ParseISO: cannot parse "2024-5-17": incorrect syntax)"},
        {"2024-05-1x", {}, R"(date.ParseISO: cannot parse "2024-05-1x": invalid day)"},
        {"2024-xx-17", {}, R"(date.ParseISO: cannot parse "2024-xx-17": invalid month)"},
        {"2024-05-17T1", {}, R"(date.ParseISO: date-time "2024-05-17T1": not a time)"},
        {"24-05-17", {}, R"(date.ParseISO: cannot parse "24-05-17": invalid year)"},
        {"2024051", {}, R"(date.ParseISO: cannot parse "2024051": incorrect length)"},
        {"2024\n05-17", {}, R"(date.ParseISO: cannot parse "2024\n05-17": incorrect syntax)"},
        {"99999999999999999999-01-01", {}, R"(date.ParseISO: cannot parse "99999999999999999999-01-01": invalid year)"},
        {"99999999999999999999-01-01", {}, R"(date.ParseISO: cannot parse "99999999999999999999-01-01": invalid year)"},
        // Length is checked before the time part, the time part before the form.
        {"+2024-05-17Tab", {}, R"(date.ParseISO: date-time "+2024-05-17Tab": not a time)"},
    };
    for (const auto& c : cases) {
        const auto got = ParseISO(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, c.want) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Date, AutoParse) {
    struct Case {
        std::string_view text;
        Date want;
        std::string_view error;
    };
    const Case cases[] = {
        {"  17.05.2024 \t", New(2024, 5, 17), ""},
        {"17/05/2024", New(2024, 5, 17), ""},
        {"2024/05/17", New(2024, 5, 17), ""},
        {"2024.05.17", New(2024, 5, 17), ""},
        {"2024-05-17T10:00:00", New(2024, 5, 17), ""},         // first and last punctuation differ: unchanged
        {"\u00a017\u201005\u20102024", New(2024, 5, 17), ""},  // Unicode blank and hyphen (3 bytes each)
        {"-17.03.0044", New(-44, 3, 17), ""},
        {"1.5.2024", {}, R"(date.ParseISO: cannot parse "1.5.2024": invalid year)"},
        {"   ", {}, "Date.AutoParse: cannot parse a blank string"},
    };
    for (const auto& c : cases) {
        const auto got = AutoParse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, c.want) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(Date, LayoutForms) {
    const std::string dmy = datelayout::FromUserFormat("dd.mm.yyyy");
    EXPECT_EQ(New(2024, 5, 17).Format(dmy), "17.05.2024");
    EXPECT_EQ(Parse(dmy, "17.05.2024"), New(2024, 5, 17));
    const auto bad = Parse(dmy, "31.02.2024");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), R"(parsing date "31.02.2024" as "dd.mm.yyyy": day out of range)");
}

TEST(Date, PointsInTime) {
    const Date d = New(2024, 5, 17);
    EXPECT_EQ(d.UTC().Unix(), 19860LL * 86400);
    EXPECT_EQ(d.UTC().Loc(), zone::Location::UTC());
    // Start of the day in Berlin: 2024-05-16 22:00 UTC, shown in Berlin.
    const zone::Time start = d.In(berlin());
    EXPECT_EQ(start.Unix(), 19860LL * 86400 - 7200);
    EXPECT_EQ(start.Loc(), berlin());
    EXPECT_EQ(start.Hour(), 0);

    // The day of an instant is its wall-clock day in its own zone, rounding down before 1970.
    const zone::Time lateUTC = zone::Time::FromCivil({2024, 5, 16, 22, 30, 0, 0});
    EXPECT_EQ(NewAt(lateUTC), New(2024, 5, 16));
    EXPECT_EQ(NewAt(lateUTC.In(zone::Location::Fixed(7200))), New(2024, 5, 17));
    EXPECT_EQ(NewAt(zone::Time::FromCivil({1969, 12, 31, 23, 59, 0, 0})), Date(-1));
    EXPECT_EQ(NewAt(zone::Time::FromCivil({1969, 12, 31, 0, 0, 0, 1})), Date(-1));

    const Date today = TodayIn(zone::Location::Fixed(14 * 3600));
    EXPECT_TRUE(today.IsDefined());
    EXPECT_LE(std::abs(today.Sub(TodayIn(zone::Location::UTC()))), 1);
}

// Every text a date writes reads back to the same date, through every reader, over the whole day-number
// range; "99991232" (the DateOfBirth that showed it) rolls over into year 10000.
TEST(Date, EveryWrittenTextReadsBack) {
    constexpr PeriodOfDays kMin = std::numeric_limits<PeriodOfDays>::min();
    constexpr PeriodOfDays kMax = std::numeric_limits<PeriodOfDays>::max();
    const auto rolled = ParseISO("99991232");
    ASSERT_TRUE(rolled);
    EXPECT_EQ(rolled->String(), "+10000-01-01");
    const Date dates[] = {*rolled,         New(9999, 12, 31), New(0, 1, 1),      New(-1, 12, 31),
                          New(-44, 3, 15), New(-10000, 1, 1), New(123456, 7, 8), Date(kMin),
                          Date(kMin + 1),  Date(kMax),        Date(kMax - 1)};
    for (const Date d : dates) {
        const std::string text = d.String();
        EXPECT_EQ(ParseISO(text), d) << text;
        EXPECT_EQ(AutoParse(text), d) << text;
        Date viaText, viaJSON, viaScan;
        EXPECT_TRUE(viaText.UnmarshalText(text)) << text;
        EXPECT_TRUE(viaJSON.UnmarshalJSON(d.MarshalJSON())) << text;
        EXPECT_TRUE(viaScan.Scan(d.Value())) << text;
        EXPECT_EQ(viaText, d) << text;
        EXPECT_EQ(viaJSON, d) << text;
        EXPECT_EQ(viaScan, d) << text;
        Date withTime;  // a date-time text after a long year still reads as its date
        EXPECT_TRUE(withTime.UnmarshalText(text + "T10:00:00Z")) << text;
        EXPECT_EQ(withTime, d) << text;
    }
}

TEST(Date, YearsBeyondTheDayNumberAreRefused) {
    const zone::CivilDate last = Date(std::numeric_limits<PeriodOfDays>::max()).YearMonthDay();
    const zone::CivilDate first = Date(std::numeric_limits<PeriodOfDays>::min()).YearMonthDay();
    const std::string texts[] = {
        "2147483647-01-01",
        "-9223372036854775807-01-01",
        "+6000001-01-01",
        lib::gofmt::Sprintf("+%d-%02d-%02d", last.year, last.month, last.day + 1),
        lib::gofmt::Sprintf("%d-%02d-%02d", first.year, first.month, first.day - 1),
    };
    for (const std::string& text : texts) {
        const auto d = ParseISO(text);
        ASSERT_FALSE(d) << text << " read as " << d->String();
        EXPECT_EQ(d.error(), "date.ParseISO: cannot parse " + lib::gofmt::Quote(text) + ": year out of range");
        Date kept = New(2020, 1, 1);
        EXPECT_FALSE(kept.UnmarshalJSON("\"" + text + "\""));
        EXPECT_EQ(kept, New(2020, 1, 1));
    }
}

TEST(Date, JSONAndText) {
    const Date d = New(800, 1, 1);
    EXPECT_EQ(d.MarshalJSON(), R"("0800-01-01")");
    Date back;
    ASSERT_TRUE(back.UnmarshalJSON(d.MarshalJSON()));
    EXPECT_EQ(back, d);

    struct Case {
        std::string_view raw;
        Date want;  // the value after reading into 2020-01-01
        std::string_view error;
    };
    const Date start = New(2020, 1, 1);
    const Case cases[] = {
        {R"("")", start, ""},
        {"null", start, ""},
        {R"( "2024-05-17" )", New(2024, 5, 17), ""},
        {R"("2024-05-17T10:00:00Z")", New(2024, 5, 17), ""},  // first ten characters
        {R"("\u0032024-05-17")", New(2024, 5, 17), ""},       // escapes decoded
        {R"("17.05.2024")", start, R"(date.ParseISO: cannot parse "17.05.2024": incorrect length)"},
        {"19860", start, "json: cannot unmarshal number into a date"},
        {"true", start, "json: cannot unmarshal bool into a date"},
        {R"("2024-05-17)", start, "invalid JSON string"},
    };
    for (const auto& c : cases) {
        Date v = start;
        const Status s = v.UnmarshalJSON(c.raw);
        EXPECT_EQ(v, c.want) << c.raw;
        if (c.error.empty()) {
            EXPECT_TRUE(s) << c.raw << ": " << s.error();
        } else {
            ASSERT_FALSE(s) << c.raw;
            EXPECT_EQ(s.error(), c.error);
        }
    }
    Date undefined;
    ASSERT_TRUE(undefined.UnmarshalJSON(R"("")"));
    EXPECT_FALSE(undefined.IsDefined());
    ASSERT_TRUE(undefined.UnmarshalText(""));
    EXPECT_FALSE(undefined.IsDefined());
}

TEST(Date, DatabaseScan) {
    using sqlvalue::Value;
    struct Case {
        Value in;
        Date want;  // after scanning into 2020-01-01
        std::string_view error;
    };
    const Date start = New(2020, 1, 1);
    using namespace std::chrono;
    const sqlvalue::TimePoint lateEvening{sys_days{year{2024} / 5 / 16} + hours{22} + minutes{30}, 7200};
    const Case cases[] = {
        {sqlvalue::Null{}, start, ""},
        {Value(std::int64_t{19860}), New(2024, 5, 17), ""},
        {Value(std::string("19860")), New(2024, 5, 17), ""},
        {Value(std::string("-1")), Date(-1), ""},
        {Value(std::string("2024-05-17")), New(2024, 5, 17), ""},
        {Value(std::string("17.05.2024")), New(2024, 5, 17), ""},
        {Value(sqlvalue::Blob{'2', '0', '2', '4', '-', '0', '5', '-', '1', '7'}), New(2024, 5, 17), ""},
        {Value(lateEvening), New(2024, 5, 17), ""},  // its own zone's day
        {Value(std::string("abc")), Date(), R"(date.ParseISO: cannot parse "abc": incorrect length)"},
        {Value(1.5), start, "float64 +1.5 is not a meaningful date"},
        {Value(true), start, "bool true is not a meaningful date"},
    };
    for (const auto& c : cases) {
        Date v = start;
        const Status s = v.Scan(c.in);
        EXPECT_EQ(v, c.want) << c.in.index();
        if (c.error.empty()) {
            EXPECT_TRUE(s) << s.error();
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), c.error);
        }
    }
    EXPECT_EQ(New(2024, 5, 17).Value(), Value(std::string("2024-05-17")));
}

}  // namespace
}  // namespace eventmodel::date
