#include "devices/ferolin/ferolin.h"

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"

namespace devices::ferolin {
namespace {

constexpr std::string_view kStatusGolden =
    R"({"ID":"F-0007","Protocol":3,"CustomerID":4711,"FileNumber":12,"DeviceName":"Km 21",)"
    R"("Channel":4,"Time":"2024-06-01T10:00:00.125Z","BatteryCharge":88,"MemoryLeft":97,"Noise":12,)"
    R"("Position":{"Flag":"S","Latitude":47.5,"Longitude":8.25,"Altitude":410},"Cell":"1a2b","LAC":"77",)"
    R"("Satellites":9,"RecordsCount":3120,"Session":"s-42","Temperature":2.3,"BoxType":"TrackBox",)"
    R"("BoxMode":"timing","BoxPower":"battery","ReaderStatus":"ok","PLMN":22801,"NetProvider":"Swisscom",)"
    R"("NetSignal":-71,"Watt":1.25,"Volt":12.6,"Acceleration":{"X":1,"Y":-2,"Z":981},"Latency":140,)"
    R"("BoxHours":1200,"ReaderPower":"30dBm","BoxError":"","Received":"2024-06-01T10:00:00.5Z",)"
    R"("DeviceTimeAtRequest":"2024-06-01T12:00:00.25+02:00","ConnStatus":2})";

TEST(Status, JSONGolden) {
    auto s = record::FromJSON<Status>(kStatusGolden);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->DeviceID(), "F-0007");
    EXPECT_EQ(s->DeviceType(), DeviceType("Ferolin"));
    EXPECT_EQ(s->Customer, 4711);
    EXPECT_EQ(s->Acceleration.Z, 981);
    EXPECT_EQ(s->Volt, 12.6f);
    EXPECT_EQ(s->ConnStatus, ConnectionStatus::kBadConnection);
    EXPECT_EQ(record::ToJSON(*s), kStatusGolden);
}

TEST(Status, ReadsKeysWithoutCaseAndNamesTheMemberOfBadValues) {
    Status s;
    s.Session = "kept";
    ASSERT_TRUE(record::ReadJSON(R"({"customerid":5,"acceleration":{"x":3},"SESSION":null,"Unknown":[]})", s));
    EXPECT_EQ(s.Customer, 5);
    EXPECT_EQ(s.Acceleration.X, 3);
    EXPECT_EQ(s.Session, "kept");
    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"Latency":"140"})", "StatusData.Latency"},
        {R"({"Acceleration":[1,2,3]})", "StatusData.Acceleration"},
        {R"({"Acceleration":{"Y":true}})", "Acceleration.Y"},
        {R"({"Received":0})", "Status.Received"},
        {R"({"Watt":1e40})", "StatusData.Watt"},
    };
    for (const auto& c : cases) {
        auto r = record::FromJSON<Status>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().Text().find(c.member), std::string::npos) << r.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<Status>(kStatusGolden.substr(0, 100)));
}

TEST(Status, AugmentLogAddsTheFieldsInOrder) {
    auto s = record::FromJSON<Status>(kStatusGolden);
    ASSERT_TRUE(s);
    lib::testsupport::CapturedLog log;
    lib::log::Info().Int("before", 1).Augment(*s).Msg("box status");
    const std::string want =
        R"("before":1,"device":"F-0007","customer":4711,"Protocol":3,"BoxType":"TrackBox","BoxName":"Km 21",)"
        R"("BatteryCharge":88,"BoxPower":"battery","Cell":"1a2b","Channel":4,"LAC":"77","MemoryLeft":97,)"
        R"("NetProvider":"Swisscom","NetSignal":-71,"Noise":12,"PLMN":22801,"position":"47.5,8.25",)"
        R"("ReaderStatus":"ok","RecordsCount":3120,"Satellites":9,"Session":"s-42","Temperature":2.3,)"
        R"("BoxError":"",)";
    const std::string text = log.sink->Take();
    EXPECT_NE(text.find(want), std::string::npos) << text;
    EXPECT_NE(text.find(R"("msg":"box status")"), std::string::npos) << text;

    // As an augmenter of a one-line call the fields come after the call's own.
    lib::log::Msg("status again", static_cast<const StatusData&>(*s));
    EXPECT_TRUE(log.sink->Has(R"("device":"F-0007","customer":4711,)")) << log.sink->Text();
}

constexpr std::string_view kTrackPingGolden =
    R"({"FileNumber":12,"Box":{"Version":2,"Customer":4711,"BoxID":"F-0007","BoxType":"TrackBox",)"
    R"("BoxName":"Km 21","BoxTime":"2024-06-01T10:00:00Z","BoxPos":{"Flag":"U","Latitude":0,"Longitude":0,)"
    R"("Altitude":0},"Cell":"1a2b","LAC":"77","Count":3121,"Auth":"c2lnbg=="},"TrackpingNo":3121,)"
    R"("TranspCode":"T123456","Time":"2024-06-01T10:00:01.000000001Z","Received":"2024-06-01T10:00:02Z",)"
    R"("RSSI":-58,"Hits":14,"PeakIndex":6,"Position":{"Flag":"S","Latitude":47.50001,"Longitude":8.25002,)"
    R"("Altitude":411},"MinTime":"2024-06-01T10:00:00.9Z","MinRSSI":-80,"OrderID":77})";

TEST(TrackPing, JSONGolden) {
    auto p = record::FromJSON<TrackPing>(kTrackPingGolden);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Box.BoxID, "F-0007");
    EXPECT_EQ(p->Box.BoxPos.ToString(), "U");
    EXPECT_EQ(p->Time.nanos, 1);
    EXPECT_EQ(p->Position.CoordsString(), "47.50001,8.25002");
    EXPECT_EQ(record::ToJSON(*p), kTrackPingGolden);

    auto folded = record::FromJSON<TrackPing>(R"({"box":{"boxid":"x","BOXPOS":{"flag":"G"}},"trackpingno":4})");
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->Box.BoxID, "x");
    EXPECT_EQ(folded->Box.BoxPos.Flag.value, 'G');
    EXPECT_EQ(folded->TrackpingNo, 4);

    const struct {
        std::string_view json, member;
    } cases[] = {
        {R"({"Box":{"Count":"1"}})", "BoxData.Count"},
        {R"({"Box":"F-0007"})", "TrackPing.Box"},
        {R"({"MinTime":"2024-06-01"})", "TrackPing.MinTime"},
    };
    for (const auto& c : cases) {
        auto r = record::FromJSON<TrackPing>(c.json);
        ASSERT_FALSE(r) << c.json;
        EXPECT_NE(r.error().Text().find(c.member), std::string::npos) << r.error().Text();
    }
    EXPECT_FALSE(record::FromJSON<TrackPing>(kTrackPingGolden.substr(0, kTrackPingGolden.size() - 1)));
}

}  // namespace
}  // namespace devices::ferolin
