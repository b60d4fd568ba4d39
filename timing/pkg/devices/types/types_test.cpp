#include "timing/pkg/devices/types/types.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

#include "devices/fields.h"
#include "eventmodel/record/fields.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/clock.h"

namespace timing::devices::types {

// A driver's status record as the entries carry it.
struct TestStatus {
    std::string ID{};
    record::Timestamp Time{};
};
const record::Table& JSONTable(const TestStatus*) {
    static constexpr record::Field kFields[] = {record::F<&TestStatus::ID>("ID"), record::F<&TestStatus::Time>("Time")};
    static constexpr record::Table kTable{"TestStatus", kFields};
    return kTable;
}

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using zone::CivilTime;
using zone::Location;
using zone::Time;

// The local zone is fixed once per process: these tests read it as Berlin's, with summer time.
const bool kLocalIsBerlin = [] { return setenv("TZ", "Europe/Berlin", 1) == 0; }();

Location berlin() {
    static const Location loc = *Location::Load("Europe/Berlin");
    return loc;
}

Time at(CivilTime c, Location loc = {}) { return Time::FromCivil(c, loc); }

TEST(DayZeroTime, Table) {
    ASSERT_TRUE(kLocalIsBerlin);
    const Location plus2 = Location::Fixed(7200);
    const Location minus5 = Location::Fixed(-5 * 3600);
    struct Case {
        const char* name;
        std::optional<Time> startDay;
        Time t;
        std::optional<Location> loc;
        zone::Duration want;
    };
    const Case cases[] = {
        {"the date seen in the location decides", std::nullopt, at({2024, 5, 5, 23, 30, 0, 0}), plus2, minutes(90)},
        {"midnight of its own date", std::nullopt, at({2024, 5, 5, 0, 0, 0, 0}, plus2), std::nullopt, {}},
        {"without location, t's own zone", std::nullopt, at({2024, 5, 5, 8, 15, 0, 0}, plus2), std::nullopt,
         hours(8) + minutes(15)},
        {"start day two days back", at({2024, 5, 4, 0, 0, 0, 0}, plus2), at({2024, 5, 5, 8, 0, 0, 0}, plus2),
         std::nullopt, hours(32)},
        {"a start day ignores the location", at({2024, 5, 4, 0, 0, 0, 0}, plus2), at({2024, 5, 5, 8, 0, 0, 0}, plus2),
         minus5, hours(32)},
        {"before the start day", at({2024, 5, 4, 0, 0, 0, 0}), at({2024, 5, 3, 23, 0, 0, 0}), std::nullopt, -hours(1)},
        {"year 1 without start day", std::nullopt, at({1, 1, 1, 10, 0, 0, 0}), std::nullopt, hours(10)},
        {"year 1 with a start day", at({2024, 5, 4, 0, 0, 0, 0}), at({1, 1, 1, 10, 0, 0, 0}), std::nullopt, hours(10)},
        {"year 1 in the start day's zone", at({2024, 5, 4, 0, 0, 0, 0}, plus2), at({1, 1, 1, 10, 0, 0, 0}, plus2),
         std::nullopt, hours(10)},
        {"year 1, a day and more", std::nullopt, at({1, 1, 2, 1, 0, 0, 5}, minus5), minus5,
         hours(25) + zone::Duration(5)},
        {"centuries beyond the start day saturate", at({2024, 5, 4, 0, 0, 0, 0}), at({2900, 1, 1, 0, 0, 0, 0}),
         std::nullopt, zone::Duration::max()},
        // Day zero is midnight at the offset of noon: the daytime of a change day keeps its wall clock,
        // and the night before the change counts real time back from it.
        {"local zone: noon of the day summer time begins", std::nullopt, at({2024, 3, 31, 12, 0, 0, 0}, berlin()),
         Location::Local(), hours(12)},
        {"local zone: 01:30 CET before clocks go forward", std::nullopt, at({2024, 3, 31, 1, 30, 0, 0}, berlin()),
         Location::Local(), hours(2) + minutes(30)},
        {"local zone: noon of the day it ends", std::nullopt, at({2024, 10, 27, 12, 0, 0, 0}, berlin()),
         Location::Local(), hours(12)},
        {"local zone: 02:30 CEST before clocks go back", std::nullopt, at({2024, 10, 27, 0, 30, 0, 0}, Location::UTC()),
         Location::Local(), hours(1) + minutes(30)},
        {"local zone, the instant given in UTC", std::nullopt, at({2024, 7, 1, 22, 30, 0, 0}), Location::Local(),
         minutes(30)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DayZeroTime(c.startDay, c.t, c.loc), c.want) << c.name;
    }
}

// Every minute of the days around both changes of offset, in the local and a fixed zone alternately,
// against the real time since noon of the date the instant shows, plus 12 h.
TEST(DayZeroTime, RealTimeSinceNoonOfTheDateShownAcrossChangesOfOffset) {
    for (const CivilTime from : {CivilTime{2024, 3, 30, 0, 0, 0, 0}, CivilTime{2024, 10, 26, 0, 0, 0, 0}}) {
        const Time start = at(from, berlin());
        for (int m = 0; m < 3 * 24 * 60; m += 7) {
            const Time t = start.Add(minutes(m));
            for (const Location z : {Location::Local(), Location::Fixed(-3 * 3600)}) {
                const CivilTime c = t.In(z).Civil();
                const Time noon = at({c.year, c.month, c.day, 12, 0, 0, 0}, z);
                ASSERT_EQ(DayZeroTime(std::nullopt, t, z), t.Sub(noon) + hours(12)) << m << " min, zone " << z.Name();
            }
        }
    }
}

TEST(DayZeroTime, MillDateIsTheFirstDayOfTheYear1000) {
    EXPECT_EQ(MillDate().UTC().Civil(), (CivilTime{1000, 1, 1, 0, 0, 0, 0}));
    // Just before it a reading counts from year 1; from it on, from its own midnight.
    EXPECT_GT(DayZeroTime(std::nullopt, MillDate().Add(zone::Duration(-1))), hours(24 * 365));
    EXPECT_EQ(DayZeroTime(std::nullopt, MillDate()), zone::Duration(0));
}

TEST(StatusDayZeroTime, TakesTheStartDaysDateInTheDeviceClocksZone) {
    const Location plus2 = Location::Fixed(7200);
    // The start day as the event gives it (late on 3 May in UTC is 4 May in the device's zone, but its
    // own date counts), the device clock at 08:00 on 5 May in UTC+2.
    const Time startDay = at({2024, 5, 3, 23, 30, 0, 0});
    const Time deviceNow = at({2024, 5, 5, 8, 0, 0, 0}, plus2);
    EXPECT_EQ(StatusDayZeroTime(startDay, deviceNow), hours(56));
    EXPECT_EQ(StatusDayZeroTime(std::nullopt, deviceNow), hours(8));
}

// ---- list entries ----

DeviceEntryData entry() {
    DeviceEntryData e;
    e.Name = "192.168.1.20";
    e.Type = ::devices::DeviceType("Decoder");
    e.Customer = 4711;
    e.LastSeen = {at({2024, 6, 1, 12, 0, 0, 500'000'000}, Location::Fixed(7200)),
                  std::chrono::steady_clock::time_point(hours(100))};
    e.Status = StatusRecord::Of(TestStatus{"D-0042", record::Timestamp{1717236000, 0, 0}});
    e.Manual = true;
    e.Connected = true;
    return e;
}

TEST(DeviceEntryData, JSONBytes) {
    const DeviceEntryData e = entry();
    const zone::Reading now{e.LastSeen.wall.Add(hours(-1)), e.LastSeen.steady + std::chrono::milliseconds(2500)};
    EXPECT_EQ(ToJSON(e, now),
              R"({"Name":"192.168.1.20","Type":"Decoder","Customer":4711,"LastSeen":"2024-06-01T12:00:00.5+02:00",)"
              R"("SinceLastSeen":2.500,"Status":{"ID":"D-0042","Time":"2024-06-01T10:00:00Z"},"ManuallyAdded":true})")
        << "SinceLastSeen runs on the steady clock, whatever the wall clock did";

    DeviceEntryData never;
    never.Name = "Marlune";
    never.Type = ::devices::DeviceType("Marlune");
    never.Connected = true;
    EXPECT_EQ(ToJSON(never, now),
              R"({"Name":"Marlune","Type":"Marlune","Customer":0,"LastSeen":"0001-01-01T00:00:00Z",)"
              R"("SinceLastSeen":9223372036.855,"Status":null,"ManuallyAdded":false})");

    DeviceMap map{{"b", never}, {"a", e}};
    const std::string json = ToJSON(map, now);
    EXPECT_TRUE(json.starts_with(R"({"a":{"Name":"192.168.1.20",)")) << json;
    EXPECT_NE(json.find(R"(},"b":{"Name":"Marlune",)"), std::string::npos) << json;
    EXPECT_EQ(json.find("Connected"), std::string::npos);
}

TEST(DeviceEntryData, SinceLastSeenGrowsBetweenWritings) {
    auto clock = std::make_shared<ManualClock>();
    DeviceEntryData e = entry();
    e.LastSeen = clock->Now();
    const std::string first = ToJSON(e, clock->Now());
    clock->Advance(seconds(3));
    const std::string second = ToJSON(e, clock->Now());
    EXPECT_NE(first.find(R"("SinceLastSeen":0.000)"), std::string::npos) << first;
    EXPECT_NE(second.find(R"("SinceLastSeen":3.000)"), std::string::npos) << second;
}

// SinceLastSeen is written without a float; its digits must be those of the duration's own form.
TEST(DeviceEntryData, SinceLastSeenDigitsAreThoseOfTheDurationForm) {
    DeviceEntryData e = entry();
    e.LastSeen = zone::Reading::Of(e.LastSeen.wall);
    std::vector<std::int64_t> spans = {0,
                                       1,
                                       499'999,
                                       500'000,
                                       500'001,
                                       999'999,
                                       1'000'000,
                                       1'499'999'999,
                                       2'500'000'000,
                                       86'400'000'000'000,
                                       3'723'999'500'000,
                                       9'000'000'000'000'000'000};
    for (std::int64_t base : {std::int64_t{0}, std::int64_t{12'345'000'000}, std::int64_t{8'000'000'000'000'000'000}}) {
        for (std::int64_t near = 500'000 - 9000; near <= 500'000 + 9000; near += 997) spans.push_back(base + near);
        for (int i = 0; i < 200; ++i) spans.push_back(base + std::int64_t(i) * 7'777'777);
    }
    for (const std::int64_t ns : spans) {
        for (const std::int64_t signedNs : {ns, -ns}) {
            const zone::Reading now = zone::Reading::Of(e.LastSeen.wall.Add(std::chrono::nanoseconds(signedNs)));
            const std::string json = ToJSON(e, now);
            std::string want = R"("SinceLastSeen":)";
            eventmodel::record::ValueCodec<::devices::Duration>::Write(want, ::devices::Duration(signedNs));
            EXPECT_NE(json.find(want + ","), std::string::npos) << signedNs << " " << json;
        }
    }
}

TEST(DeviceEntryData, ReadsBackAndNamesTheMemberThatDoesNotRead) {
    const DeviceEntryData e = entry();
    const zone::Reading now{e.LastSeen.wall.Add(seconds(4)), {}};
    const std::string json = ToJSON(DeviceMap{{e.Name, e}}, now);
    auto back = DeviceMapFromJSON(json);
    ASSERT_TRUE(back) << back.error().Text();
    ASSERT_EQ(back->count(e.Name), 1u);
    const DeviceEntryData& r = back->at(e.Name);
    EXPECT_EQ(r.Type, e.Type);
    EXPECT_EQ(r.Customer, 4711);
    EXPECT_TRUE(r.LastSeen.wall.Equal(e.LastSeen.wall));
    EXPECT_TRUE(r.Manual);
    EXPECT_EQ(r.Status.Raw().text, R"({"ID":"D-0042","Time":"2024-06-01T10:00:00Z"})");
    EXPECT_EQ(ToJSON(*back, now), json) << "read back, it writes the same bytes";

    struct Bad {
        std::string_view json;
        std::string_view names;
    };
    for (const Bad& b :
         {Bad{R"({"Name":"x","Customer":"7"})", "DeviceEntryData.Customer"},
          Bad{R"({"LastSeen":"yesterday"})", "DeviceEntryData.LastSeen"},
          Bad{R"({"ManuallyAdded":1})", "DeviceEntryData.ManuallyAdded"}, Bad{R"({"Status":{"ID":})", "json:"}}) {
        auto r = EntryFromJSON(b.json);
        ASSERT_FALSE(r) << b.json;
        EXPECT_NE(r.error().Text().find(b.names), std::string::npos) << r.error().Text();
    }
    auto badMap = DeviceMapFromJSON(R"({"a":{"Name":"a"},"b":{"Customer":true}})");
    ASSERT_FALSE(badMap);
    EXPECT_NE(badMap.error().Text().find("DeviceEntryData.Customer"), std::string::npos) << badMap.error().Text();
    EXPECT_FALSE(DeviceMapFromJSON(R"({"a":{}} x)"));
}

TEST(StatusRecord, HoldsOneRecordOfAnyType) {
    const StatusRecord s = StatusRecord::Of(TestStatus{"A7", {}});
    ASSERT_NE(s.As<TestStatus>(), nullptr);
    EXPECT_EQ(s.As<TestStatus>()->ID, "A7");
    EXPECT_EQ(s.As<CommandResponse>(), nullptr);
    EXPECT_FALSE(StatusRecord().HasValue());
    EXPECT_FALSE(StatusRecord::FromRawJSON({"null"}).HasValue());
}

TEST(CommandResponse, JSONKeys) {
    EXPECT_EQ(record::ToJSON(CommandResponse{"<ok>", false, "no answer"}),
              R"({"data":"\u003cok\u003e","success":false,"error":"no answer"})");
}

}  // namespace
}  // namespace timing::devices::types
