#include "devices/calbrix/calbrix.h"

#include <gtest/gtest.h>

namespace devices::calbrix {
namespace {

constexpr std::string_view kStatusGolden =
    R"({"Customer":4711,"System":{"DeviceID":"CBX-000123","DeviceName":"Finish","Firmware":"1.4.0",)"
    R"("Temperature":36.6},"Time":{"Time":"2024-06-01T12:00:00.5+02:00","DeviceTimeAtRequest":"2024-06-01T10:00:00Z",)"
    R"("Received":"2024-06-01T10:00:00.02Z","Offset":7200},"Position":{"Flag":"S","Latitude":47.5,)"
    R"("Longitude":8.25,"Altitude":410},"Data":{"FileNumber":4,"PassingNo":1250,"PassingID":98765},)"
    R"("ActiveInternal":{"Connected":true,"Channel":2,"LoopID":5,"LoopStatus":2,"LoopPower":80,"Boxes":[]},)"
    R"("ActiveExternal":{"Connected":false,"Channel":0,"LoopID":0,"LoopStatus":0,"LoopPower":0,"Boxes":null},)"
    R"("Passive":{"Elements":[1,0,1],"ElementIDs":["E1","E2","E3"],"TransponderType":2,"Power":30},)"
    R"("Power":{"Source":1,"Battery1":{"State":2,"Remaining":340,"Level":91,"Installed":true},)"
    R"("Battery2":{"State":0,"Remaining":0,"Level":0,"Installed":false}},"Settings":{"DeadTime":5,)"
    R"("ReactionTime":1},"ConnStatus":1})";

TEST(StatusData, JSONGoldenWithItsGroups) {
    auto s = record::FromJSON<StatusData>(kStatusGolden);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->DeviceID(), "CBX-000123");
    EXPECT_EQ(s->DeviceType(), DeviceType());  // the JSON does not carry it
    EXPECT_EQ(s->Time.Offset, 7200);
    EXPECT_EQ(s->Time.Now.offsetSeconds, 7200);
    EXPECT_EQ(s->System.Temperature, 36.6f);
    ASSERT_TRUE(s->ActiveInternal.Boxes);
    EXPECT_TRUE(s->ActiveInternal.Boxes->empty());
    EXPECT_FALSE(s->ActiveExternal.Boxes);
    EXPECT_EQ(s->Passive.ElementIDs->at(2), "E3");
    EXPECT_EQ(s->Power.Battery1.Remaining, 340);
    EXPECT_EQ(record::ToJSON(*s), kStatusGolden);

    s->SetDeviceType(kCalbrixOnline);
    const devices::StatusData& any = *s;
    EXPECT_EQ(any.DeviceType(), DeviceType("CalbrixOnline"));
    EXPECT_EQ(record::ToJSON(*s), kStatusGolden);  // still not in JSON
}

TEST(StatusData, ZeroOffsetIsLeftOutAndAbsentListsAreNull) {
    const std::string json = record::ToJSON(StatusData{});
    EXPECT_NE(json.find(R"("Received":"0001-01-01T00:00:00Z"},"Position")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("Passive":{"Elements":null,"ElementIDs":null,)"), std::string::npos) << json;
    StatusData s;
    s.Passive.Elements = std::vector<std::int64_t>{1};
    ASSERT_TRUE(record::ReadJSON(
        R"({"system":{"deviceid":"x"},"TIME":{"offset":-3600},"passive":{"elements":null},"Extra":{"a":[]}})", s));
    EXPECT_EQ(s.DeviceID(), "x");
    EXPECT_EQ(s.Time.Offset, -3600);
    EXPECT_FALSE(s.Passive.Elements);
}

TEST(StatusData, BadJSONNamesTheMember) {
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"System":"CBX"})", "StatusData.System"},
        {R"({"Time":{"Offset":"7200"}})", "TimeStatus.Offset"},
        {R"({"Passive":{"Elements":[1,"2"]}})", "PassiveStatus.Elements"},
        {R"({"Power":{"Battery2":{"Installed":0}}})", "BatteryStatus.Installed"},
        {R"({"ActiveInternal":{"Boxes":[{"Connected":null,"LastSeen":"now"}]}})", "Beacon.LastSeen"},
    };
    for (const auto& c : cases) {
        auto s = record::FromJSON<StatusData>(c.json);
        ASSERT_FALSE(s) << c.json;
        EXPECT_NE(s.error().Text().find(c.member), std::string::npos) << s.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<StatusData>(kStatusGolden.substr(0, kStatusGolden.size() / 2)));
}

constexpr std::string_view kPassingGolden =
    R"({"id":98765,"no":{"file":4,"no":1250},"src":{"device_id":"CBX-000123","device_name":"Finish",)"
    R"("input":"active","no":2,"customer":4711},"transp":{"id":"KX1234","active":{"wuc":4711,"bat":29,)"
    R"("temp":21},"passive":{"order_id":99}},"time":"2024-06-01T10:30:05.25Z","time_offset":7200,)"
    R"("hits":12,"rssi":-61,"loc":{"lat":47.5,"long":8.25,"alt":410.5},"act_data":{"loop_only":true,)"
    R"("loop_id":5,"channel":2,"flags":3},"internal":"ab01"})";

TEST(Passing, JSONGolden) {
    auto p = record::FromJSON<Passing>(kPassingGolden);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->No.No, 1250);
    EXPECT_EQ(p->Src.Customer, 4711);
    ASSERT_TRUE(p->Transp.Active && p->Transp.Passive && p->Loc && p->ActData);
    EXPECT_EQ(p->Transp.Active->Bat, 29);
    EXPECT_EQ(p->Loc->Alt, 410.5);
    EXPECT_TRUE(p->ActData->LoopOnly);
    EXPECT_EQ(record::ToJSON(*p), kPassingGolden);
}

TEST(Passing, EmptyMembersAreLeftOutAsMarked) {
    const struct {
        Passing p;
        std::string_view want;
    } cases[] = {
        {Passing{}, R"({"id":0,"no":{},"src":{"customer":0},"transp":{},"time":"0001-01-01T00:00:00Z"})"},
        // Present sub-records are written even when all their members are left out.
        {Passing{.Transp = {.Active = ActTranspData{}, .Passive = PasTranspData{}},
                 .Loc = Location{},
                 .ActData = ActData{}},
         R"({"id":0,"no":{},"src":{"customer":0},"transp":{"active":{},"passive":{}},)"
         R"("time":"0001-01-01T00:00:00Z","loc":{},"act_data":{}})"},
        {Passing{.Id = 1, .Src = {.No = 3}, .Transp = {.Id = "T"}, .Hits = 2, .Internal = "x"},
         R"({"id":1,"no":{},"src":{"no":3,"customer":0},"transp":{"id":"T"},"time":"0001-01-01T00:00:00Z",)"
         R"("hits":2,"internal":"x"})"},
    };
    for (const auto& c : cases) {
        const std::string json = record::ToJSON(c.p);
        EXPECT_EQ(json, c.want);
        auto back = record::FromJSON<Passing>(json);
        ASSERT_TRUE(back) << json;
        EXPECT_EQ(record::ToJSON(*back), c.want);
    }
}

TEST(Passing, ReadsMixedCaseSkipsUnknownKeysAndNulls) {
    auto p = record::FromJSON<Passing>(
        R"({"ID":5,"Transp":{"Active":{"WUC":7},"passive":null,"extra":1},"Act_Data":{"Loop_ID":3},"loc":null,)"
        R"("new":{"nested":[{"x":null}]},"time":"2024-06-01T10:30:05Z"})");
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Id, 5);
    ASSERT_TRUE(p->Transp.Active);
    EXPECT_EQ(p->Transp.Active->Wuc, 7);
    EXPECT_FALSE(p->Transp.Passive);
    ASSERT_TRUE(p->ActData);
    EXPECT_EQ(p->ActData->LoopId, 3);
    EXPECT_FALSE(p->Loc);

    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"id":"98765"})", "Passing.id"},
        {R"({"transp":{"active":[]}})", "PassingTransponder.active"},
        {R"({"src":{"customer":1.5}})", "PassingSrc.customer"},
        {R"({"loc":{"lat":"47.5"}})", "Location.lat"},
        {R"({"time":1717237805})", "Passing.time"},
    };
    for (const auto& c : cases) {
        auto r = record::FromJSON<Passing>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().Text().find(c.member), std::string::npos) << r.error().Text();
    }
    for (std::size_t cut : {std::size_t{0}, std::size_t{40}, kPassingGolden.size() - 1}) {
        EXPECT_FALSE(record::FromJSON<Passing>(kPassingGolden.substr(0, cut))) << cut;
    }
}

}  // namespace
}  // namespace devices::calbrix
