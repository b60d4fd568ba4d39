#include "devices/activebox/usbbox/usbbox.h"

#include <gtest/gtest.h>

namespace devices::activebox::usbbox {
namespace {

TEST(StatusData, JSONGoldenWithBoxesAndPassingMemory) {
    constexpr std::string_view golden =
        R"({"ID":31,"FirmwareVersion":12,"HardwareVersion":3,"BoxType":2,"BatteryVoltage":3900,)"
        R"("BatteryState":1,"BatteryLevel":87,"InternalTemperature":24.6,"Tick":18446744073709551615,)"
        R"("SupplyVoltage":12100,"Channel":2,"LoopStatus":1,"LoopID":5,"LoopPower":70,"BeepOut":1,)"
        R"("Boxes":[{"ID":7,"LoopStatus":0,"LoopPower":0,"Channel":2,"LoopID":5,"PowerConn":0,)"
        R"("PowerStatus":0,"BeaconIndex":0,"IsActiveExt":false,"Mode":0,"NoiseAvg":0,"NoisePeak":0,)"
        R"("TransLQI":0,"TransRSSI":0,"BeaconLQI":0,"BeaconRSSI":-90,"BeaconTimestamp":"",)"
        R"("ChannelSwitchingMode":"","BeaconSuccessRate":0,"FWVersion":1.1,"BoxType":0,"BoxMode":0,)"
        R"("Temperature":0,"BufferOverflow":false,"BufferFillState":0,"AvgTransponderRetries":0,)"
        R"("AvgRepeatRetries":0,"Connected":true,"LastSeen":"2024-06-01T08:00:00Z","SinceLastSeen":2.000}],)"
        R"("PassingInfo":{"Count":120,"StartID":4294967295,"StartTick":100,"StartTime":"2024-06-01T07:00:00Z",)"
        R"("StartDayZeroTime":25200.000,"LastID":120,"LastTick":9000,"LastTime":"2024-06-01T07:59:59.999Z",)"
        R"("LastDayZeroTime":28799.000},"Mode":3})";
    auto s = record::FromJSON<StatusData>(golden);
    ASSERT_TRUE(s) << s.error().Text();
    ASSERT_TRUE(s->Boxes && s->PassingInfo);
    EXPECT_EQ(s->Boxes->at(0).DeviceName(), "A7");
    EXPECT_EQ(s->PassingInfo->StartID, 4294967295u);
    EXPECT_EQ(s->PassingInfo->LastDayZeroTime.Int(), 28799);
    EXPECT_EQ(record::ToJSON(*s), golden);
}

TEST(StatusData, AbsentListAndPassingMemoryAreNull) {
    const std::string json = record::ToJSON(StatusData{});
    EXPECT_NE(json.find(R"("Boxes":null,"PassingInfo":null,"Mode":0})"), std::string::npos) << json;
    StatusData s;
    s.Boxes.emplace();
    s.PassingInfo.emplace();
    ASSERT_TRUE(record::ReadJSON(R"({"boxes":null,"passinginfo":null,"tick":1})", s));
    EXPECT_FALSE(s.Boxes);
    EXPECT_FALSE(s.PassingInfo);
    EXPECT_EQ(s.Tick, 1u);
    auto empty = record::FromJSON<StatusData>(R"({"Boxes":[]})");
    ASSERT_TRUE(empty);
    EXPECT_NE(record::ToJSON(*empty).find(R"("Boxes":[])"), std::string::npos);
}

TEST(StatusData, BadJSONNamesTheMember) {
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"PassingInfo":{"StartID":-1}})", "PassingInfo.StartID"},
        {R"({"Boxes":{"ID":1}})", "StatusData.Boxes"},
        {R"({"Boxes":[{"ID":"1"}]})", "BeaconData.ID"},
        {R"({"Tick":1.5})", "StatusData.Tick"},
    };
    for (const auto& c : cases) {
        auto s = record::FromJSON<StatusData>(c.json);
        ASSERT_FALSE(s) << c.json;
        EXPECT_NE(s.error().Text().find(c.member), std::string::npos) << s.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<StatusData>(R"({"ID":31,"Boxes":[{"ID":7})"));
}

}  // namespace
}  // namespace devices::activebox::usbbox
