#include "timing/pkg/devices/types/calbrixonline/calbrixonline.h"

#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/onlinedecoder/testcustomer/testcustomer.h"

namespace timing::devices::types::calbrixonline {
namespace {

namespace errors = ::lib::log::errors;
namespace pb = ::devices::zvsp::pb;
using onlinedecoder::testcustomer::kCustomer;
using namespace std::chrono_literals;

class CalbrixOnlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        c.proxy.AddDevice({.customer = kCustomer, .id = "C-1", .type = pb::Calbrix});
        c.proxy.SetCommandScript([this](const pb::SendCommandRequest& req, std::string& out) {
            sent.push_back(req.command());
            out = reply;
            return grpc::Status::OK;
        });
    }

    // Hands the device a status of file 2 with 40 passings, its clock at 09:00 UTC+1.
    void status(std::function<void(::devices::calbrix::StatusData&)> more = {}) {
        ::devices::calbrix::StatusData s;
        s.Customer = kCustomer;
        s.System.DeviceID = "C-1";
        s.Time.Now = TimestampOf(zone::Time::FromCivil({2024, 6, 1, 9, 0, 0, 0}, zone::Location::Fixed(3600)));
        s.Time.Offset = 3600;
        s.Data.FileNumber = 2;
        s.Data.PassingNo = 40;
        s.ConnStatus = ::devices::ConnectionStatus::kDisconnected;  // the proxy's view is not used
        if (more) more(s);
        dev->UpdateStatus(std::move(s));
    }

    onlinedecoder::testcustomer::Customer c;
    std::shared_ptr<CalbrixOnline> dev = New("C-1", c.user, c.Options());
    std::vector<std::string> sent;  // command bytes the proxy got
    std::string reply;              // what the device answers
};

// Returns the request without its random id.
std::string withoutID(std::string json) {
    const std::size_t at = json.find("\"id\":");
    if (at == std::string::npos) return json;
    const std::size_t end = json.find(',', at);
    json.erase(at, end + 1 - at);
    return json;
}

TEST_F(CalbrixOnlineTest, Commands) {
    const struct {
        std::string command, value, reply;
        std::string wantSent;  // empty: nothing sent
        std::string wantData, wantError;
        bool wantSuccess;
    } cases[] = {
        {"newfile", "", R"({"requestId":1,"newFileResponse":{}})", R"({"newFile":{}})", "", "", true},
        {"presskey", "28", R"({"pressKeyResponse":{}})", R"({"pressKey":{"key":"KEY_OK"}})", "", "", true},
        {"getscreen", "", R"({"getScreenResponse":{"image":"AAEC"}})", R"({"getScreen":{}})", "AAEC", "", true},
        {"getscreen", "", R"({"getScreenResponse":{}})", R"({"getScreen":{}})", "", "", true},
        {"getsettings", R"(["b","a"])",
         R"({"getSettingsResponse":{"settings":[{"key":"b","intVal":2},{"key":"a","stringVal":"x"},{"key":"c"}]}})",
         R"({"getSettings":{"keys":["b","a"]}})", R"({"a":"x","b":2})", "", true},
        {"getsettings", "[]", R"({"getSettingsResponse":{"settings":[{"key":"a"}]}})", R"({"getSettings":{}})", "{}",
         "", true},
        {"setsettings", R"({"a":1.9,"b":-1.9,"c":true,"d":"t"})", R"({"setSettingsResponse":{}})",
         R"({"setSettings":{"settings":[{"key":"a","intVal":1},{"key":"b","intVal":-1},{"key":"c","boolVal":true},)"
         R"({"key":"d","stringVal":"t"}]}})",
         "", "", true},
        {"setsettings", "{}", R"({"setSettingsResponse":{}})", R"({"setSettings":{}})", "", "", true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.command + " " + tc.value);
        sent.clear();
        reply = tc.reply;
        auto answer = dev->Command(tc.command, tc.value);
        ASSERT_TRUE(answer) << answer.error().Text();
        ASSERT_TRUE(*answer);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(withoutID(sent[0]), tc.wantSent);
        EXPECT_EQ((*answer)->Data, tc.wantData);
        EXPECT_EQ((*answer)->Success, tc.wantSuccess);
        EXPECT_EQ((*answer)->Error, tc.wantError);
    }
    EXPECT_EQ(c.Seen().back().rfind("Device/SendCommand customer: 4711 device_id: \"C-1\" command: ", 0), 0u);
}

TEST_F(CalbrixOnlineTest, CommandFailures) {
    const struct {
        std::string command, value, reply;
        std::optional<grpc::Status> fail;
        bool sends;
        std::string wantError;
        std::int64_t wantCode;
    } cases[] = {
        {"NEWFILE", "", "", std::nullopt, false, "command unknown", 400},
        {"presskey", "ok", "", std::nullopt, false, "invalid key", 400},
        {"getsettings", "{", "", std::nullopt, false, "json:", 0},
        {"setsettings", "[1]", "", std::nullopt, false, "json:", 0},
        {"newfile", "", R"({"error":{"message":"busy"}})", std::nullopt, true, "command unknown", 400},
        {"newfile", "", R"({"requestId":3})", std::nullopt, true, "command unknown", 400},
        {"newfile", "x", "", grpc::Status(grpc::StatusCode::UNAVAILABLE, "device C-1 is not connected"), true,
         "timeout sending Calbrix command: newfile=x: ", 422},
        {"newfile", "", "", grpc::Status(grpc::StatusCode::INTERNAL, "boom"), true,
         "error sending Calbrix command: ", 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.command + " " + tc.value);
        sent.clear();
        reply = tc.reply;
        if (tc.fail) c.proxy.FailNext("SendCommand", *tc.fail);
        auto answer = dev->Command(tc.command, tc.value);
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().Text().starts_with(tc.wantError)) << answer.error().Text();
        EXPECT_EQ(errors::No(answer.error()), tc.wantCode);
        EXPECT_EQ(!sent.empty() || tc.fail, tc.sends);
    }
    // An answer that does not read is an answer, not an error.
    reply = "not json";
    auto answer = dev->Command("newfile", "");
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE((*answer)->Success);
    EXPECT_FALSE((*answer)->Error.empty());
}

TEST_F(CalbrixOnlineTest, EntryConnectionAndBeacons) {
    ::devices::activebox::Beacon near, far;
    near.ID = 1, near.Mode = 33, near.Connected = true;
    far.ID = 2, far.Mode = 33, far.Connected = true;
    const zone::Time deviceAt = zone::Time::FromCivil({2024, 6, 1, 9, 0, 0, 0}, zone::Location::Fixed(3600));
    near.LastSeen = TimestampOf(deviceAt.Add(-29s));
    far.LastSeen = TimestampOf(deviceAt.Add(-30s));
    status([&](::devices::calbrix::StatusData& s) {
        s.ActiveInternal.Boxes = std::vector{near, far};
        s.ActiveExternal.Boxes = std::vector{far};
        s.Time.DuringRequest = TimestampOf(deviceAt.Add(-1h));  // overwritten by Now
    });
    const auto ext = [&](zone::Duration after, std::optional<zone::Time> startDay = std::nullopt) {
        c.clock->Advance(after);
        auto e = dev->DeviceEntryData(startDay, std::nullopt);
        EXPECT_EQ(e.Customer, 0);
        EXPECT_EQ(e.Type, ::devices::DeviceType("CalbrixOnline"));
        return std::make_pair(e.Connected, *e.Status.As<ExtStatus>());
    };
    auto [connected, s] = ext(0s, zone::Time::FromCivil({2024, 5, 31, 0, 0, 0, 0}));
    EXPECT_TRUE(connected);
    EXPECT_EQ(s.Customer, kCustomer);
    EXPECT_EQ(eventmodel::record::FormatRFC3339(s.Time.Now), "2024-06-01T09:00:00+01:00");
    EXPECT_EQ(s.DayZeroTime, ::devices::Duration(33h));  // from midnight of 31 May at the device's offset
    ASSERT_EQ(s.ActiveInternal.Boxes->size(), 2u);
    EXPECT_TRUE((*s.ActiveInternal.Boxes)[0].Connected);
    EXPECT_FALSE((*s.ActiveInternal.Boxes)[1].Connected);
    EXPECT_EQ((*s.ActiveInternal.Boxes)[1].SinceLastSeen, ::devices::Duration(30s));
    EXPECT_TRUE((*s.ActiveExternal.Boxes)[0].Connected);  // the external loop's are left as reported

    std::tie(connected, s) = ext(15s);
    EXPECT_FALSE(dev->IsExpired());
    std::tie(connected, s) = ext(5s);
    EXPECT_TRUE(connected);
    EXPECT_EQ(eventmodel::record::FormatRFC3339(s.Time.Now), "2024-06-01T09:00:20+01:00");
    EXPECT_TRUE(dev->IsExpired());
    std::tie(connected, s) = ext(1s);
    EXPECT_FALSE(connected);

    dev->RemoveLoopBox(2);
    std::tie(connected, s) = ext(0s);
    EXPECT_EQ(s.ActiveInternal.Boxes->size(), 1u);
    EXPECT_TRUE(s.ActiveExternal.Boxes->empty());
    EXPECT_EQ(dev->DeviceID(), "C-1");
    EXPECT_EQ(dev->Time(zone::Location::UTC()).Unix(), deviceAt.Add(21s).Unix());
}

TEST(CalbrixOnlinePassing, FromTheTimingSystemRecord) {
    const zone::Time now = zone::Time::FromCivil({2024, 6, 1, 8, 0, 0, 4'000'000});
    const struct {
        std::string name, json;
        std::function<void(const eventmodel::Passing&)> check;
    } cases[] = {
        {"full",
         R"({"id":9,"no":{"file":2,"no":41},"src":{"device_id":"C-1","device_name":"Finish","input":"12-3","customer":4711},)"
         R"("transp":{"id":"T7","active":{"wuc":5,"bat":37,"temp":21},"passive":{"order_id":8}},)"
         R"("time":"2024-06-01T07:59:59.5Z","time_offset":7200,"hits":3,"rssi":-70,"loc":{"lat":47.5,"long":8.25,"alt":410},)"
         R"("act_data":{"loop_id":300,"channel":4,"flags":6},"internal":"x"})",
         [](const eventmodel::Passing& p) {
             EXPECT_EQ(eventmodel::record::FormatRFC3339(p.UTCTime), "2024-06-01T09:59:59.5+02:00");
             EXPECT_EQ(eventmodel::record::FormatRFC3339(p.Received), "2024-06-01T08:00:00Z");
             EXPECT_EQ(p.Transponder, "T7");
             EXPECT_EQ(p.Port, 12);
             EXPECT_FALSE(p.IsMarker);
             EXPECT_EQ(p.Battery.ToString(), "3.7");
             EXPECT_EQ(p.WakeupCounter, 5);
             EXPECT_EQ(p.Temperature, 21);
             EXPECT_EQ(p.OrderID, 8);
             EXPECT_EQ(p.LoopID, 44);  // low 8 bits
             EXPECT_EQ(p.Channel, 4);
             EXPECT_EQ(p.StatusFlags, 6);
             EXPECT_EQ(p.Position.Altitude, 410.0);
             EXPECT_EQ(p.Position.Flag, "");
             EXPECT_EQ(p.FileNo, 2);
             EXPECT_EQ(p.PassingNo, 41);
             EXPECT_EQ(p.Customer, 4711);
             EXPECT_EQ(p.DeviceName, "Finish");
             EXPECT_EQ(p.InternalData, "x");
             EXPECT_EQ(p.Hits, 3);
             EXPECT_EQ(p.RSSI, -70);
         }},
        {"trigger without number",
         R"({"id":1,"no":{"file":1,"no":1},"src":{"input":"trigger-a","customer":0},"transp":{"id":"M"},"time":"2024-06-01T08:00:00Z"})",
         [](const eventmodel::Passing& p) {
             EXPECT_TRUE(p.IsMarker);
             EXPECT_EQ(p.Port, 0);
             EXPECT_EQ(p.Battery.ToString(), "0");
             EXPECT_EQ(p.WakeupCounter, 0);
             EXPECT_EQ(p.Temperature, 0);
             EXPECT_EQ(p.OrderID, 0);
             EXPECT_EQ(p.Position.Latitude, 0.0);
             EXPECT_EQ(p.UTCTime.offsetSeconds, 0);
         }},
        {"input of digits alone", R"({"src":{"input":"7"},"transp":{"id":"M"},"time":"2024-06-01T08:00:00Z"})",
         [](const eventmodel::Passing& p) { EXPECT_EQ(p.Port, 7); }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto p = ToPassing(tc.json, now);
        ASSERT_TRUE(p) << p.error().Text();
        tc.check(*p);
    }
    EXPECT_FALSE(ToPassing(R"({"no":"x"})", now));
}

TEST_F(CalbrixOnlineTest, StreamAndFile) {
    status();
    for (int i = 1; i <= 2; ++i) {
        c.proxy.AddDetection(
            "C-1", 2,
            R"({"no":{"file":2,"no":)" + std::to_string(i) + R"(},"transp":{"id":"T"},"time":"2024-06-01T08:00:00Z"})");
    }
    c.proxy.AddDetection("C-1", 2, R"({"no":{"file":3,"no":1},"transp":{"id":"T"},"time":"2024-06-01T08:00:00Z"})");
    auto content = dev->File(2);
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(*content, "");
    c.proxy.AddDetection("C-1", 1, "{");
    EXPECT_FALSE(dev->File(1));  // an unreadable detection fails the read
    (void)c.Seen();

    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{2, 40}));
    ASSERT_TRUE(c.proxy.WaitForCalls(2));
    EXPECT_EQ(
        c.Seen().back(),
        "Timing/GetDetectionStream customer: 4711 device_id: \"C-1\" file_no: -1 live: true device_type: Calbrix");
    c.proxy.AddDetection(
        "C-1", 2,
        R"({"no":{"file":2,"no":5},"src":{"input":"trigger"},"transp":{"id":"T"},"time":"2024-06-01T08:00:00Z"})");
    auto p = stream->Recv(zone::Location::UTC());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->IsMarker);
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{2, 5}));
    EXPECT_EQ(dev->StreamCount(), 1);
    dev->Close();
    EXPECT_EQ(dev->StreamCount(), 0);
}

}  // namespace
}  // namespace timing::devices::types::calbrixonline
