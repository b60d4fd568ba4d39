#include "devices/decoder/decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/testsupport/logcapture.h"

namespace devices::decoder {
namespace {

namespace zone = eventmodel::zone;

constexpr std::string_view kPassingGolden =
    R"({"PassingNo":17,"Code":"KX1234","TimeUnparsed":"2024-06-01;12:30:05.250",)"
    R"("Time":"2024-06-01T12:30:05.25+02:00","Received":"2024-06-01T10:30:05.4Z","IsActive":true,)"
    R"("LoopOnly":false,"Position":{"Flag":"S","Latitude":47.5,"Longitude":8.25,"Altitude":410},"Hits":12,)"
    R"("RSSI":-61,"Battery":29,"Temp":21,"WUC":4711,"LoopID":3,"Channel":2,"InternalData":"ab01",)"
    R"("InternalActiveData":7,"DeviceID":"D-0042","DeviceName":"Finish","OrderID":99,"Customer":4711,)"
    R"("FileNo":3,"MaxRSSIAntenna":2})";

TEST(Passing, JSONGolden) {
    auto p = record::FromJSON<Passing>(kPassingGolden);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->TranspCode, "KX1234");
    EXPECT_EQ(p->MaxRSSI, -61);
    EXPECT_EQ(p->FileNumber, 3);
    EXPECT_EQ(p->Position.ToString(), "S,47.5,8.25,410");
    EXPECT_EQ(record::ToJSON(*p), kPassingGolden);

    auto folded = record::FromJSON<Passing>(R"({"code":"A1","wuc":5,"fileno":8,"TRANSPCODE":"x","Battery":null})");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->TranspCode, "A1");  // the key is "Code"; the member's name is no key
    EXPECT_EQ(folded->WakeupCounter, 5);
    EXPECT_EQ(folded->FileNumber, 8);
}

TEST(Passing, BadJSONNamesTheMember) {
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"Code":17})", "Passing.Code"},
        {R"({"Time":"2024-06-01 12:30:05"})", "Passing.Time"},
        {R"({"Position":{"Latitude":"47.5"}})", "Position.Latitude"},
        {R"({"WUC":1.5})", "Passing.WUC"},
        {R"({"IsActive":1})", "Passing.IsActive"},
    };
    for (const auto& c : cases) {
        auto p = record::FromJSON<Passing>(c.json);
        ASSERT_FALSE(p) << c.json;
        EXPECT_NE(p.error().Text().find(c.member), std::string::npos) << p.error().Text();
    }
    for (std::size_t cut : {std::size_t{1}, kPassingGolden.size() / 3, kPassingGolden.size() - 1}) {
        EXPECT_FALSE(record::FromJSON<Passing>(kPassingGolden.substr(0, cut))) << cut;
    }
}

TEST(Passing, ToBytesAtItsProtocolSteps) {
    auto p = record::FromJSON<Passing>(kPassingGolden);
    ASSERT_TRUE(p);
    constexpr std::string_view kBase = "17;KX1234;2024-06-01;12:30:05.250;99;12;-61;ab01;1;2;3;0;4711;2.9;21;7;Finish";
    const struct {
        float protocol;
        std::string tail;
    } cases[] = {
        {2.4f, "\r\n"},
        {std::nextafter(2.5f, 0.0f), "\r\n"},
        {2.5f, ";3\r\n"},
        {std::nextafter(2.6f, 0.0f), ";3\r\n"},
        {2.6f, ";3;2;D-0042\r\n"},  // the float nearest 2.6 lies below the double 2.6
        {3.0f, ";3;2;D-0042\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(p->ToBytes(c.protocol), std::string(kBase) + c.tail) << c.protocol;

    Passing q;
    q.Battery = -5;  // a tenth: -0.5 shown with one decimal
    q.LoopOnly = true;
    EXPECT_EQ(q.ToBytes(2.0f), "0;;;0;0;0;;0;0;0;1;0;-0.5;0;0;\r\n");
    std::string file;
    q.AppendBytes(file, 2.0f);
    p->AppendBytes(file, 2.4f);
    EXPECT_EQ(file, q.ToBytes(2.0f) + p->ToBytes(2.4f));
}

constexpr std::string_view kStatusGolden =
    R"({"Customer":4711,"ID":"D-0042","DeviceName":"Finish","Firmware":"4.2.1","RecordsCount":1250,)"
    R"("Time":"2024-06-01T12:00:00.5+02:00","TimeZoneOffset":7200,"TimeZone":"Europe/Berlin",)"
    R"("Antennas":"1111","DeadTime":5,"ReactionTime":1,"Notification":"ok","FileNumber":3,)"
    R"("Position":{"Flag":"","Latitude":0,"Longitude":0,"Altitude":0},"BatteryCharge":87,)"
    R"("BoardTemperature":31.5,"ReaderTemperature":2.3,"UHFFrequency":866,"UHFFrequencyRegion":"EU",)"
    R"("UHFFrequencyOptions":{"10":"ETSI low","9":"FCC"},"NetworkInterfaces":[{"Name":"en0","Active":true,"Status":2}],)"
    R"("ActiveExtChannel":2,"ActiveExtLoopID":5,"ActiveExtLoopPower":"80%","TimeSource":1,)"
    R"("ActiveExtension":{"ID":1,"LoopStatus":0,"LoopPower":80,"Channel":2,"LoopID":5,"PowerConn":1,)"
    R"("PowerStatus":0,"BeaconIndex":0,"IsActiveExt":true,"Mode":3,"NoiseAvg":0,"NoisePeak":0,"TransLQI":0,)"
    R"("TransRSSI":0,"BeaconLQI":0,"BeaconRSSI":-90,"BeaconTimestamp":"","ChannelSwitchingMode":"",)"
    R"("BeaconSuccessRate":0,"FWVersion":1.7,"BoxType":0,"BoxMode":0,"Temperature":0,"BufferOverflow":false,)"
    R"("BufferFillState":0,"AvgTransponderRetries":0,"AvgRepeatRetries":0,"Connected":true,)"
    R"("LastSeen":"2024-06-01T09:59:58Z","SinceLastSeen":2.000},"Boxes":null,"Protocol":2.6,)"
    R"("External12Volt":12.1,"ErrorFlags":1041,"HasPower":true,"IsInTimingMode":true,"ReaderIsHealthy":true,)"
    R"("ActiveExtConnected":true,"ActiveExtLoopConnected":true,"ActiveExtLoopUnderPower":false,)"
    R"("TimeIsRunning":true,"AutomaticStandbyEnabled":false,"IsInStandby":false,"BatteryVolt":3.95,)"
    R"("BatteryHours":14,"DeviceTimeAtRequest":"2024-06-01T12:00:00+02:00","Received":"2024-06-01T10:00:00.75Z",)"
    R"("ConnStatus":1})";

TEST(Status, JSONGoldenWithMapListAndOptionalBeacon) {
    auto s = record::FromJSON<Status>(kStatusGolden);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->DeviceID(), "D-0042");
    EXPECT_EQ(s->DeviceType(), DeviceType("Decoder"));
    EXPECT_EQ(s->Protocol, 2.6f);
    EXPECT_EQ(s->UHFFrequencyOptions->at(10), "ETSI low");
    ASSERT_TRUE(s->ActiveExtension);
    EXPECT_EQ(s->ActiveExtension->DeviceName(), "A1");
    EXPECT_FALSE(s->Boxes);
    EXPECT_EQ(s->ConnStatus, ConnectionStatus::kConnected);
    EXPECT_EQ(s->NetworkInterfaces->at(0).ToString(), "en0,1,2");
    EXPECT_EQ(record::ToJSON(*s), kStatusGolden);

    // Through the interface every status record shares.
    const devices::StatusData& any = *s;
    EXPECT_EQ(any.DeviceID(), "D-0042");
}

TEST(Status, ZeroStatusWritesNullForAbsentMapListsAndBeacon) {
    const std::string json = record::ToJSON(Status{});
    for (std::string_view part : {R"("UHFFrequencyOptions":null,"NetworkInterfaces":null,)",
                                  R"("ActiveExtension":null,"Boxes":null,)", R"("ConnStatus":0})"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
    }
    Status s;
    s.UHFFrequencyOptions.emplace();
    s.ActiveExtension.emplace();
    ASSERT_TRUE(record::ReadJSON(R"({"uhffrequencyoptions":null,"activeextension":null,"id":"x","More":{}})", s));
    EXPECT_FALSE(s.UHFFrequencyOptions);
    EXPECT_FALSE(s.ActiveExtension);
    EXPECT_EQ(s.DecoderID, "x");
}

TEST(Status, BadJSONNamesTheMember) {
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"UHFFrequencyOptions":{"x":"a"}})", "StatusData.UHFFrequencyOptions"},
        {R"({"ErrorFlags":4294967296})", "StatusData.ErrorFlags"},
        {R"({"NetworkInterfaces":[{"Active":"yes"}]})", "NetworkInterface.Active"},
        {R"({"ConnStatus":300})", "Status.ConnStatus"},
        {R"({"Protocol":"2.6"})", "StatusData.Protocol"},
    };
    for (const auto& c : cases) {
        auto s = record::FromJSON<Status>(c.json);
        ASSERT_FALSE(s) << c.json;
        EXPECT_NE(s.error().Text().find(c.member), std::string::npos) << s.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<Status>(kStatusGolden.substr(0, kStatusGolden.size() - 2)));
}

TEST(Status, ErrorMsgs) {
    const struct {
        std::uint32_t flags;
        std::vector<std::string> want;
    } cases[] = {
        {0, {}},
        {0x411, {"UHF module reports an error", "Active loop error", "Active time sync error"}},
        {0x7F1,
         {"UHF module reports an error", "Active loop error", "Active loop limit", "Active connection lost",
          "GPS time sync error", "GPS communication error warning", "Active time sync error"}},
        {0x80E | 0x80000000u, {}},  // bits without a text
        {0x340, {"Active connection lost", "GPS time sync error", "GPS communication error warning"}},
    };
    for (const auto& c : cases) {
        Status s;
        s.ErrorFlags = c.flags;
        EXPECT_EQ(s.ErrorMsgs(), c.want) << std::hex << c.flags;
    }
}

zone::Location Berlin() {
    auto loc = zone::Location::Load("Europe/Berlin");
    EXPECT_TRUE(loc) << loc.error();
    return loc.value_or(zone::Location::UTC());
}

TEST(ParseTime, ReadsDateAndTimeOfDayInTheLocation) {
    const zone::Location utc = zone::Location::UTC();
    const zone::Location berlin = Berlin();
    const struct {
        std::string_view text;
        zone::Location loc;
        zone::CivilTime want;  // wall clock in loc
    } cases[] = {
        {"2024-06-01;12:30:05,25", berlin, {2024, 6, 1, 12, 30, 5, 250'000'000}},
        {"2024-06-01;12:30:05.123456789999", utc, {2024, 6, 1, 12, 30, 5, 123'456'789}},  // past nine digits: nothing
        {"2024-06-01;-00:00:01", utc, {2024, 5, 31, 23, 59, 59, 0}},
        {"2024-06-01;-01:00:00.5", berlin, {2024, 5, 31, 22, 59, 59, 500'000'000}},
        {"2024-06-01;25:00:00", utc, {2024, 6, 2, 1, 0, 0, 0}},
        {"2024-06-01;12:30:05:99", utc, {2024, 6, 1, 12, 30, 5, 0}},  // pieces after the third are ignored
        {"2024-06-01;12:30:05.", utc, {2024, 6, 1, 12, 30, 5, 0}},
        {"2024-03-00;08:00:00", utc, {2024, 2, 29, 8, 0, 0, 0}},  // day 0: the last day of the month before
        {"2024-13-01;08:00:00", utc, {2025, 1, 1, 8, 0, 0, 0}},
        {"2024-06-01-extra;08:00:00", utc, {2024, 6, 1, 8, 0, 0, 0}},
        {"0-0-0;00:00:00", utc, {1, 1, 1, 0, 0, 0, 0}},  // year 0: year 1, month and day raised
        {"0-5-3;06:00:00", utc, {1, 6, 4, 6, 0, 0, 0}},
        {"+2024-06-01;12:00:00", utc, {2024, 6, 1, 12, 0, 0, 0}},
        // The clock reading is kept on the days the zone changes its offset, and after them.
        {"2024-03-31;10:00:00", berlin, {2024, 3, 31, 10, 0, 0, 0}},
        {"2024-04-01;10:00:00", berlin, {2024, 4, 1, 10, 0, 0, 0}},
        {"2024-10-27;10:00:00", berlin, {2024, 10, 27, 10, 0, 0, 0}},
        {"2024-10-28;10:00:00", berlin, {2024, 10, 28, 10, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto t = ParseTime(c.text, c.loc);
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        EXPECT_EQ(t->Loc(), c.loc) << c.text;
        EXPECT_EQ(t->Civil(), c.want) << c.text << " gives " << t->Civil().year << "-" << t->Civil().month << "-"
                                      << t->Civil().day << " " << t->Civil().hour << ":" << t->Civil().minute;
    }
    auto zero = ParseTime("0-0-0;00:00:00");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->IsZero());
    auto summer = ParseTime("2024-06-01;12:30:05,25", berlin);
    ASSERT_TRUE(summer);
    EXPECT_EQ(summer->Offset(), 7200);
}

TEST(ParseTime, ErrorsInTheOrderTheyAreChecked) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"2024-06-01 12:30:05", "invalid time format 2024-06-01 12:30:05: should contain exactly one semicolon"},
        {"2024-06-01;12:30;05", "invalid time format 2024-06-01;12:30;05: should contain exactly one semicolon"},
        // The time of day is read before the date.
        {"2024-x-01;", "error parsing time: : invalid time: (empty)"},
        {"2024-06-01;12:30", "error parsing time: 12:30: invalid time: 12:30"},
        {"2024-06-01;-12", "error parsing time: -12: invalid time: 12"},
        {"2024-06-01;x:30:00", "error parsing time: x:30:00: strconv.Atoi: parsing \"x\": invalid syntax"},
        {"2024-06-01;12: 30:00", "error parsing time: 12: 30:00: strconv.Atoi: parsing \" 30\": invalid syntax"},
        {"2024-06-01;12:30:+-5", "error parsing time: 12:30:+-5: strconv.Atoi: parsing \"+-5\": invalid syntax"},
        {"2024-06-01;12:30:05.5x", "error parsing time: 12:30:05.5x: invalid fraction of seconds: 5x"},
        {"2024-06-01;12:30:05,1234567890a",
         "error parsing time: 12:30:05,1234567890a: invalid fraction of seconds: 1234567890a"},
        {"2024-06-01;99999999999:00:00", "error parsing time: 99999999999:00:00: invalid time: 99999999999:00:00"},
        {"2024-06-01;99999999999999999999:00:00",
         "error parsing time: 99999999999999999999:00:00: strconv.Atoi: parsing \"99999999999999999999\": value out of "
         "range"},
    };
    for (const auto& c : cases) {
        auto t = ParseTime(c.text, zone::Location::UTC());
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().Text(), c.want);
        EXPECT_TRUE(t.error().HasStack()) << c.text;
    }
}

TEST(ParseTime, ABadDateIsLoggedAndCountsAsTheZeroDate) {
    const struct {
        std::string_view text, error;
    } cases[] = {
        {"2024-x-01;10:00:00", R"("error":"strconv.Atoi: parsing \"x\": invalid syntax")"},
        {"2024-06;10:00:00", R"("error":"invalid date: 2024-06")"},
        {";10:00:00", R"("error":"invalid date: ")"},
        {"9999999999999-01-01;10:00:00", R"("error":"invalid date: 9999999999999-01-01")"},
    };
    for (const auto& c : cases) {
        lib::testsupport::CapturedLog log;
        auto t = ParseTime(c.text, Berlin());
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        EXPECT_EQ(t->Loc(), zone::Location::UTC());
        EXPECT_EQ(t->Civil(), (zone::CivilTime{1, 1, 1, 10, 0, 0, 0})) << c.text;
        const std::string text = log.sink->Text();
        const std::string date(c.text.substr(0, c.text.find(';')));
        const std::string fields =
            R"("category":"timing.ParseTime.Error","timestr":")" + date + R"(","location":"Europe/Berlin")";
        EXPECT_NE(text.find(fields), std::string::npos) << text;
        EXPECT_NE(text.find(c.error), std::string::npos) << text;
        EXPECT_NE(text.find(R"("msg":"error parsing decoder date")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("log_level":"error")"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace devices::decoder
