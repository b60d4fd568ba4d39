// The point-in-time column form: the stored text, the forms read back, and values going through a
// real column (binding, declared types, scanning into variables).
#include "qelserver/pkg/database/sqlite/timeform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <random>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/decimal/decimal.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::sqlvalue::TimePoint;
using namespace std::chrono;

TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t nanos, int offsetMinutes) {
    const auto local = sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos};
    return TimePoint{local - minutes{offsetMinutes}, offsetMinutes * 60};
}

TEST(TimeFormTest, StoredTextForm) {
    struct Case {
        TimePoint tp;
        const char* text;
    };
    for (const Case& c : {
             Case{at(2026, 3, 7, 14, 5, 9, 250'000'000, 60), "2026-03-07 14:05:09.25+01:00"},
             Case{at(1980, 5, 17, 0, 0, 0, 0, 0), "1980-05-17 00:00:00+00:00"},
             Case{at(2026, 1, 1, 23, 59, 59, 1, -330), "2026-01-01 23:59:59.000000001-05:30"},
             Case{at(1899, 12, 30, 0, 0, 0, 0, 0), "1899-12-30 00:00:00+00:00"},
             Case{kZeroTimePoint, "0001-01-01 00:00:00+00:00"},
         }) {
        EXPECT_EQ(FormatTimePoint(c.tp), c.text);
        EXPECT_EQ(ParseTimePoint(c.text), c.tp) << c.text;
    }
}

// The stored text as fmt writes it, the form every file written so far holds.
std::string fmtText(const TimePoint& tp) {
    if (IsZeroTimePoint(tp)) return std::string(kZeroTimeText);
    const auto local = tp.instant + seconds(tp.offsetSeconds);
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const std::int64_t inDay = (local - day).count();
    const std::int64_t secs = inDay / 1'000'000'000;
    std::int64_t frac = inDay % 1'000'000'000;
    std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()), unsigned(ymd.month()),
                                  unsigned(ymd.day()), secs / 3600, secs / 60 % 60, secs % 60);
    if (frac != 0) {
        int width = 9;
        for (; frac % 10 == 0; frac /= 10) --width;
        fmt::format_to(std::back_inserter(out), ".{:0{}}", frac, width);
    }
    const int off = tp.offsetSeconds, absOff = off < 0 ? -off : off;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", off < 0 ? '-' : '+', absOff / 3600, absOff / 60 % 60);
    return out;
}

TEST(TimeFormTest, TextWrittenInPlaceIsTheFormattedText) {
    std::mt19937_64 random(22);
    const std::int64_t lo = -9'000'000'000LL, hi = 9'000'000'000LL;  // 1684 to 2255
    const int offsets[] = {0, 3600, 7200, -18000, -19800, 19800, 45900, 50400, -43200, 60};
    for (int i = 0; i < 200'000; ++i) {
        const std::int64_t secs = lo + std::int64_t(random() % std::uint64_t(hi - lo));
        std::int64_t nanos = std::int64_t(random() % 1'000'000'000);
        if (i % 3 == 0) nanos -= nanos % 1'000'000;  // milliseconds, as devices send them
        if (i % 5 == 0) nanos = 0;
        const TimePoint tp{sys_time<nanoseconds>(nanoseconds(secs * 1'000'000'000 + nanos)), offsets[i % 10]};
        ASSERT_EQ(TimeText(tp).view(), fmtText(tp)) << secs << " " << nanos;
        ASSERT_EQ(TimeText::FromUnix(secs, std::int32_t(nanos), offsets[i % 10]).view(), fmtText(tp));
        ASSERT_EQ(FormatTimePoint(tp), fmtText(tp));
    }
    // Instants before 1970 with a fraction, and the last nanosecond of a day.
    const TimePoint before{sys_time<nanoseconds>(nanoseconds(-1)), 0};
    EXPECT_EQ(TimeText(before).view(), "1969-12-31 23:59:59.999999999+00:00");
    EXPECT_EQ(TimeText(kZeroTimePoint).view(), kZeroTimeText);
    EXPECT_EQ(TimeText().view(), kZeroTimeText);

    // The start of a day of any year, as "{:04}" writes the year.
    for (std::int64_t y : {std::int64_t{0}, std::int64_t{1}, std::int64_t{999}, std::int64_t{1980}, std::int64_t{9999},
                           std::int64_t{10000}, std::int64_t{123456}, std::int64_t{-1}, std::int64_t{-45},
                           std::int64_t{-999}, std::int64_t{-1000}, std::int64_t{-123456},
                           std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(TimeText::DayStart(y, 2, 9).view(), fmt::format("{:04}-{:02}-{:02} 00:00:00+00:00", y, 2, 9)) << y;
    }
}

TEST(TimeFormTest, ReadsEveryAcceptedForm) {
    const TimePoint utc = at(2026, 3, 7, 14, 5, 9, 0, 0);
    const TimePoint noSeconds = at(2026, 3, 7, 14, 5, 0, 0, 0);
    struct Case {
        const char* text;
        TimePoint want;
    };
    for (const Case& c : {
             Case{"2026-03-07 14:05:09+00:00", utc},
             Case{"2026-03-07T15:05:09+01:00", at(2026, 3, 7, 15, 5, 9, 0, 60)},
             Case{"2026-03-07 14:05:09", utc},
             Case{"2026-03-07T14:05:09", utc},
             Case{"2026-03-07T14:05:09Z", utc},
             Case{"2026-03-07 14:05:09.5", at(2026, 3, 7, 14, 5, 9, 500'000'000, 0)},
             Case{"2026-03-07 14:05:09.1234567891", at(2026, 3, 7, 14, 5, 9, 123'456'789, 0)},
             Case{"2026-03-07 14:05", noSeconds},
             Case{"2026-03-07T14:05", noSeconds},
             Case{"2026-03-07", at(2026, 3, 7, 0, 0, 0, 0, 0)},
             // Not a point in time: the zero point.
             Case{"0000-00-00", kZeroTimePoint},
             Case{"0000-00-00 00:00:00", kZeroTimePoint},
             Case{"", kZeroTimePoint},
             Case{"2026-02-30", kZeroTimePoint},
             Case{"2026-03-07 14:05+01:00", kZeroTimePoint},
             Case{"2026-03-07 24:00:00", kZeroTimePoint},
             Case{"2026-3-7", kZeroTimePoint},
             Case{"2026-03-07 14:05:09 ", kZeroTimePoint},
             Case{"0001-01-01 00:00:00+00:00", kZeroTimePoint},
         }) {
        EXPECT_EQ(ParseTimePoint(c.text), c.want) << c.text;
    }
    EXPECT_EQ(TimePointFromUnix(1'000'000'000'000), kZeroTimePoint);  // seconds, but 33658 AD does not fit
    EXPECT_EQ(TimePointFromUnix(1'700'000'000), (TimePoint{sys_seconds{seconds{1'700'000'000}}, 0}));
    EXPECT_EQ(TimePointFromUnix(1'700'000'000'123),
              (TimePoint{sys_time<nanoseconds>{milliseconds{1'700'000'000'123}}, 0}));
    EXPECT_EQ(TimePointFromUnix(-1'700'000'000'123),
              (TimePoint{sys_time<nanoseconds>{milliseconds{-1'700'000'000'123}}, 0}));
}

// A value type that reads itself from a column, as Decimal, Date and DateTime do.
struct Tenths {
    std::int64_t raw = 0;
    Result<void> Scan(const eventmodel::sqlvalue::Value& v) {
        if (!std::holds_alternative<std::int64_t>(v)) return std::unexpected(lib::log::errors::New("not a number"));
        raw = std::get<std::int64_t>(v);
        return {};
    }
};

TEST(TimeFormTest, ColumnsConvertByTheirDeclaredType) {
    const lib::testsupport::TempDir dir("timeform");
    const std::string path = dir.File("event.qel");
    ASSERT_TRUE(SQLite(path).Create());
    SQLite store(path);
    ASSERT_TRUE(store.Open());

    const TimePoint created = at(2026, 3, 7, 14, 5, 9, 250'000'000, 60);
    ASSERT_TRUE(
        store.Exec("INSERT INTO participants (ID, Bib, Created, Modified, DateOfBirth, SendSMS) VALUES (?,?,?,?,?,?)",
                   {std::int64_t{1}, std::int64_t{10}, created, std::int64_t{1'700'000'000}, "0000-00-00", true}));
    ASSERT_TRUE(store.Exec("INSERT INTO rawdata (PID, Invalid, IsMarker, Time) VALUES (1, 2, 0, 360000)"));

    auto stored = store.QueryRow("SELECT Created, typeof(Created) FROM participants");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::get<TimePoint>(stored->at(0)), created);
    EXPECT_EQ(std::get<std::string>(stored->at(1)), "text");
    auto zero = store.QueryRow("SELECT DateOfBirth, OPBalanceDate FROM participants");
    EXPECT_EQ(std::get<std::string>(zero->at(0)), kZeroTimeRowText);  // '0000-00-00' is no point in time
    EXPECT_EQ(std::get<std::string>(zero->at(1)), kZeroTimeRowText);
    auto text = store.QueryRow("SELECT CAST(Created AS TEXT) FROM participants");
    EXPECT_EQ(std::get<std::string>(text->at(0)), "2026-03-07 14:05:09.25+01:00");

    TimePoint c, m, dob, uploaded;
    std::int64_t sendSMS = 0;
    ASSERT_TRUE(store.QueryEach("SELECT Created, Modified, DateOfBirth, Uploaded, SendSMS FROM participants", {},
                                [&](const Row& row) { return row.Scan(c, m, dob, uploaded, sendSMS); }));
    EXPECT_EQ(c, created);
    EXPECT_EQ(m, (TimePoint{sys_seconds{seconds{1'700'000'000}}, 0}));
    EXPECT_EQ(dob, kZeroTimePoint);
    EXPECT_GT(uploaded.instant, sys_days{year{2026} / 1 / 1});  // CURRENT_TIMESTAMP of the insert
    EXPECT_EQ(sendSMS, 1);

    bool invalid = false, marker = true;
    std::optional<std::int64_t> nothing = 5;
    Tenths time;
    ASSERT_TRUE(store.QueryEach("SELECT Invalid, IsMarker, NULL, Time FROM rawdata", {},
                                [&](const Row& row) { return row.Scan(invalid, marker, nothing, time); }));
    EXPECT_TRUE(invalid);  // 2 in a BOOLEAN column
    EXPECT_FALSE(marker);
    EXPECT_FALSE(nothing);
    EXPECT_EQ(time.raw, 360000);

    // The value types of the event records read these columns, the zero point included.
    eventmodel::date::Date born = eventmodel::date::New(2000, 1, 1), empty = born;
    eventmodel::datetime::DateTime when, never;
    eventmodel::decimal::Decimal fee;
    ASSERT_TRUE(store.Exec("UPDATE participants SET DateOfBirth = ?", {at(1980, 5, 17, 0, 0, 0, 0, 0)}));
    auto typed = store.QueryEach("SELECT DateOfBirth, Created, OPBalanceDate, '12.5' FROM participants", {},
                                 [&](const Row& row) { return row.Scan(born, when, never, fee); });
    ASSERT_TRUE(typed) << typed.error().Text();
    EXPECT_EQ(born.String(), "1980-05-17");
    EXPECT_FALSE(when.IsZero());
    EXPECT_TRUE(never.IsZero());
    EXPECT_EQ(fee.ToString(), "12.5");
    ASSERT_TRUE(
        store.QueryEach("SELECT OPBalanceDate FROM participants", {}, [&](const Row& row) { return row.Scan(empty); }));
    EXPECT_TRUE(empty.IsZero());
    EXPECT_TRUE(empty.IsDefined());
    auto notDecimal = store.QueryEach("SELECT Invalid FROM rawdata", {}, [&](const Row& row) { return row.Scan(fee); });
    ASSERT_FALSE(notDecimal);  // a boolean holds no number
    EXPECT_TRUE(notDecimal.error().Text().starts_with("column 0: ")) << notDecimal.error().Text();

    std::int64_t number = 0;
    auto wrong =
        store.QueryEach("SELECT Lastname FROM participants", {}, [&](const Row& row) { return row.Scan(number); });
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Text(), "column 0: cannot read text as integer");

    (void)store.Close();
}

}  // namespace
}  // namespace qelserver::database::sqlite
