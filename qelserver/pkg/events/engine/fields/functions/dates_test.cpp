// date, now, formatDate, format, ageondate, elapsedtime and timeFromString.
#include <gtest/gtest.h>

#include <string>

#include "eventmodel/date/date.h"
#include "eventmodel/datetime/datetime.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::datetime::DateTime;
using internal::fixture::BuiltinsTest;

zone::Location berlin() { return *zone::Location::Load("Europe/Berlin"); }

// The wall clock in Berlin, with zone.
DateTime inBerlin(std::int64_t y, int mo, int d, int h = 9, int mi = 30, int s = 0) {
    return DateTime(zone::Time::FromCivil({y, mo, d, h, mi, s, 0}, berlin()), true);
}

TEST(FormatDate, TokensInBothLanguagesKeywordsAndEscapes) {
    const DateTime sat = inBerlin(2024, 6, 1);  // a Saturday, UTC+2
    struct Case {
        DateTime at;
        const char *format, *en, *de;
    } cases[] = {
        {sat, "dd.mm.yyyy hh:nn:ss", "01.06.2024 09:30:00", "01.06.2024 09:30:00"},
        {sat, "d.m.yy", "1.6.24", "1.6.24"},
        {sat, "DD. MMMM YYYY", "01. June 2024", "01. Juni 2024"},
        {sat, "hh:nn \\U\\h\\r", "09:30 uhr", "09:30 uhr"},
        {sat, "Hello", "96llo", "96llo"},  // tokens in any case; copied letters come out lower-case
        {sat, "yyy", "24y", "24y"},
        {sat, "eee ee e", "Saturday Sat 6", "Samstag Sa 6"},
        {sat, "a", "153", "153"},
        {sat, "hh\\", "09", "09"},  // a trailing backslash ends the format
        {sat, "\\\\d", "\\1", "\\1"},
        {inBerlin(2024, 6, 3), "dddd", "3rd3", "3rd3"},
        {inBerlin(2024, 6, 11), "ddd", "11th", "11th"},
        {inBerlin(2024, 6, 22), "ddd", "22nd", "22nd"},
        {inBerlin(2024, 6, 2, 7, 5, 3), "eee e h:n:s", "Sunday 7 7:5:3", "Sonntag 7 7:5:3"},
        {inBerlin(2024, 3, 9), "mmmm mmm m", "March Mar 3", "März Mär 3"},
        {inBerlin(2024, 9, 9), "mmm", "Sept", "Sept"},
        {inBerlin(2024, 10, 9), "mmm", "Oct", "Okt"},
        {inBerlin(2021, 1, 3), "isoweek", "2020-53", "2020-53"},
        {inBerlin(2021, 1, 3), "ww w", "53 53", "53 53"},
        {inBerlin(2024, 1, 8), "ww w", "02 2", "02 2"},
        {sat, "UTC", "2024-06-01T09:30:00+02:00", "2024-06-01T09:30:00+02:00"},
        {sat, "unix", "1717227000", "1717227000"},
        {eventmodel::datetime::New(2024, 6, 1, 9, 30, 0), "utc", "2024-06-01T09:30:00Z", "2024-06-01T09:30:00Z"},
        {DateTime(), "unix", "", ""},
        {eventmodel::datetime::ZeroDate(), "dd", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatDate(c.at, c.format, DateLanguage::kEnglish), c.en) << c.format;
        EXPECT_EQ(formatDate(c.at, c.format, DateLanguage::kGerman), c.de) << c.format;
    }
}

// 2024-06-01 10:30 UTC.
zone::Time fixedNow() { return zone::Time::FromUnix(1'717'237'800); }

class DateEventTest : public enginetest::EventFixture {
protected:
    DateEventTest() { SetSetting("EventTimeZone", vt::RString("Europe/Berlin")); }
    RListPtr call(const Function& f, std::vector<FieldPtr> params) {
        return f.GetValueMulti({1, 2}, FieldParams(std::move(params)), nullptr);
    }
    static FieldPtr lit(const Variant& v) { return valuefields::NewField(v); }
};

TEST_F(DateEventTest, DateAndNowOnAFixedClockInTheEventZone) {
    const FuncDate date(E().Settings.get(), &fixedNow);
    const FuncNow now(E().Settings.get(), &fixedNow);
    for (const RListPtr& l : {call(date, {}), call(now, {lit(vt::RInt(1)), lit(vt::RInt(2))})}) {
        ASSERT_EQ(l->Len(), 2);
        const DateTime at = l->Item(1).asDateTime();
        EXPECT_EQ(at.ToString(), "2024-06-01 12:30:00");
        EXPECT_FALSE(at.HasZone());
    }
    EXPECT_EQ(call(date, {lit(vt::RString("utc"))})->Item(0).toString(), "2024-06-01T12:30:00+02:00");
    EXPECT_EQ(call(date, {lit(vt::RString("mmmm"))})->Item(1).toString(), "June");
    SetSetting("EventCountry", vt::RString("276"));
    EXPECT_EQ(call(date, {lit(vt::RString("mmmm"))})->Item(1).toString(), "Juni");

    // A value of its own: read in its own zone; an empty value gives the empty text.
    const DateTime utc(zone::Time::FromUnix(1'717'237'800), true);
    EXPECT_EQ(call(date, {lit(vt::RString("hh:nn")), lit(vt::RDateTime(utc))})->Item(0).toString(), "10:30");
    EXPECT_EQ(call(date, {lit(vt::RString("hh:nn")), lit(Variant())})->Item(0).toString(), "");
    const RListPtr three = call(date, {lit(vt::RString("d")), lit(Variant()), lit(Variant())});
    EXPECT_TRUE(vt::IsEmpty(three->Item(0)));

    Dependency dep;
    date.AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(BuiltinsTest, FormatWithAndWithoutTheUTCReference) {
    probes->Set(
        "V",
        {{1, vt::RDecimal(*eventmodel::decimal::FromString("3723.5"))}, {2, vt::RString("90 s")}, {4, vt::RInt(5)}});
    probes->Set("F", {{1, vt::RString("hh:mm:ss")}, {2, vt::RString("")}, {4, vt::RString("UTC")}});
    const DateTime day(zone::Time::FromCivil({2024, 5, 31, 22, 0, 0, 0}), true);
    probes->Set("Contest.DateX.UTC", {{1, vt::RDateTime(day)}, {4, vt::RDateTime(day)}});
    EXPECT_EQ(eval("format([V])"), "1:02:03,50|1:30,00||5,00");  // "-D:HH:MM:Ss,kk"
    EXPECT_EQ(eval("format([V]; \"\")"), "1:02:03,50|1:30,00||5,00");
    EXPECT_EQ(eval("format([V]; \"m:ss\")"), "62:03|1:30||0:05");
    EXPECT_EQ(eval("format([V]; [F])"), "01:02:03|1:30,00||2024-05-31T22:00:05Z");
    EXPECT_EQ(eval("format([V]; \"UTC\")", {4}), "2024-05-31T22:00:05Z");
    EXPECT_EQ(eval("format()"), "|||");
}

TEST_F(BuiltinsTest, AgeOnDateCarriesOverAndStaysEmptyBeyondTheCalendar) {
    const auto date = [](std::int64_t y, int m, int d) { return vt::RDate(eventmodel::date::New(y, m, d)); };
    probes->Set("DateOfBirth",
                {{1, date(2000, 12, 31)}, {2, date(2001, 1, 1)}, {4, vt::RDate(eventmodel::date::ZeroDateVB)}});
    EXPECT_EQ(eval("ageondate(2024; 12; 31)"), "24|23|-1|-1");
    EXPECT_EQ(eval("ageondate(2024; 13; 0)"), "24|23|-1|-1");  // month 13 day 0: 2024-12-31
    EXPECT_EQ(eval("ageondate(2025; 0; 2)"), "23|23|-1|-1");   // month 0: December 2024
    EXPECT_EQ(eval("ageondate(2024; 12)"), "~|~|~|~");
    EXPECT_EQ(eval("ageondate(9223372036854775807; 1; 1)"), "~|~|-1|-1");
    EXPECT_EQ(eval("ageondate(2024; 1; 9000000000000000000)"), "~|~|-1|-1");
    EXPECT_EQ(eval("ageondate(6000000; 1; 1)"), "~|~|-1|-1");  // a day number beyond a date
}

TEST_F(BuiltinsTest, ElapsedTimeAndTimeFromString) {
    probes->Set("T", {{1, vt::RString("1:00:00")},
                      {2, vt::RDecimal(*eventmodel::decimal::FromString("75.5"))},
                      {3, vt::RString("")}});
    EXPECT_EQ(eval("elapsedtime([T])"), "[3600|HH:mm:ss]|[75.5|HH:mm:ss]||");
    EXPECT_EQ(eval("elapsedtime([T]; \"mm:ss\")"), "[3600|mm:ss]|[75.5|mm:ss]||");
    EXPECT_EQ(eval("elapsedtime(\"1:02:03,5\"; \"\")", {1}), "[3723.5|]");
    EXPECT_EQ(eval("elapsedtime()", {1}), "");
    EXPECT_EQ(eval("timeFromString(\"-1:30\")", {1}), "-90");
    EXPECT_EQ(eval("timeFromString(\"\")", {1}), "0");
    EXPECT_EQ(eval("timeFromString(\"1:02:03.45678\")", {1}), "3723.4567");
    EXPECT_EQ(eval("timeFromString()", {1}), "0");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
