#include "devices/activebox/activebox.h"

#include <gtest/gtest.h>

namespace devices::activebox {
namespace {

constexpr std::string_view kBeaconGolden =
    R"({"ID":12,"LoopStatus":5,"LoopPower":80,"Channel":3,"LoopID":7,"PowerConn":1,"PowerStatus":2,)"
    R"("BeaconIndex":4,"IsActiveExt":true,"Mode":3,"NoiseAvg":11,"NoisePeak":19,"TransLQI":200,)"
    R"("TransRSSI":-61,"BeaconLQI":180,"BeaconRSSI":-90,"BeaconTimestamp":"12:00:01.250",)"
    R"("ChannelSwitchingMode":"auto","BeaconSuccessRate":98,"FWVersion":2.3,"BoxType":2,"BoxMode":1,)"
    R"("Temperature":31,"BufferOverflow":true,"BufferFillState":40,"AvgTransponderRetries":2,)"
    R"("AvgRepeatRetries":1,"Connected":true,"LastSeen":"2024-06-01T10:00:05.5+02:00","SinceLastSeen":12.000})";

TEST(Beacon, JSONGoldenWritesEmbeddedKeysFlatAndReadsBack) {
    auto b = record::FromJSON<Beacon>(kBeaconGolden);
    ASSERT_TRUE(b) << b.error().Text();
    EXPECT_EQ(b->FwVersion, 2.3f);
    EXPECT_EQ(b->BeaconRSSI, -90);
    EXPECT_EQ(b->SinceLastSeen, Duration(std::chrono::seconds(12)));
    EXPECT_EQ(b->LastSeen.offsetSeconds, 7200);
    EXPECT_EQ(record::ToJSON(*b), kBeaconGolden);
}

TEST(Beacon, ReadsKeysWithoutCaseSkipsUnknownOnesAndKeepsFieldsOnNull) {
    Beacon b;
    b.BeaconTimestamp = "kept";
    b.Tick = 99;
    ASSERT_TRUE(
        record::ReadJSON(R"({"id":4,"fwversion":1.25,"CONNECTED":true,"Tick":5,"BeaconTimestamp":null,"New":{"x":[1]},)"
                         R"("sincelastseen":3.9})",
                         b));
    EXPECT_EQ(b.ID, 4);
    EXPECT_EQ(b.FwVersion, 1.25f);
    EXPECT_TRUE(b.Connected);
    EXPECT_EQ(b.Tick, 99u);  // not in JSON: a key "Tick" is unknown
    EXPECT_EQ(b.BeaconTimestamp, "kept");
    EXPECT_EQ(b.SinceLastSeen, Duration(std::chrono::seconds(3)));
    EXPECT_EQ(record::ToJSON(Beacon{}).find("Tick"), std::string::npos);
}

TEST(Beacon, BadJSONNamesTheMember) {
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"Mode":256})", "BeaconData.Mode"},
        {R"({"Connected":"yes"})", "Beacon.Connected"},
        {R"({"SinceLastSeen":"12"})", "Beacon.SinceLastSeen"},
        {R"({"LastSeen":"yesterday"})", "Beacon.LastSeen"},
        {R"({"FWVersion":true})", "BeaconData.FWVersion"},
    };
    for (const auto& c : cases) {
        auto b = record::FromJSON<Beacon>(c.json);
        ASSERT_FALSE(b) << c.json;
        EXPECT_NE(b.error().Text().find(c.member), std::string::npos) << b.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<Beacon>(kBeaconGolden.substr(0, kBeaconGolden.size() / 2)));
}

TEST(Beacon, NameAndLoopStatusTexts) {
    const struct {
        std::int64_t status;
        std::vector<std::string> want;
    } cases[] = {
        {0, {}},
        {1, {"Loop fault"}},
        {2, {"Loop limit"}},
        {7, {"Loop fault", "Loop limit", "Loop overvoltage error"}},
        {4 | 8 | 16, {"Loop overvoltage error"}},
    };
    for (const auto& c : cases) {
        Beacon b;
        b.LoopStatus = c.status;
        EXPECT_EQ(b.LoopStatusMsgs(), c.want) << c.status;
    }
    Beacon b;
    b.ID = 1203;
    EXPECT_EQ(b.DeviceName(), "A1203");
}

}  // namespace
}  // namespace devices::activebox
