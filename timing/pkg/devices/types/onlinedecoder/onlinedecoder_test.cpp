#include "timing/pkg/devices/types/onlinedecoder/onlinedecoder.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/onlinedecoder/testcustomer/testcustomer.h"

namespace timing::devices::types::onlinedecoder {
namespace {

namespace errors = ::lib::log::errors;
namespace pb = ::devices::zvsp::pb;
using ::lib::testsupport::CapturedLog;
using ::lib::testsupport::WaitFor;
using ::lib::testsupport::WaitUntil;
using testcustomer::kCustomer;
using namespace std::chrono_literals;

zone::Time at(int h, int m, int s, int ms = 0, zone::Location loc = {}) {
    return zone::Time::FromCivil({2024, 6, 1, h, m, s, ms * 1'000'000}, loc);
}

// A decoder passing as the proxy carries it.
std::string passingJSON(std::int64_t fileNo, std::int64_t no, const std::string& code = "KX1") {
    ::devices::decoder::Passing p;
    p.FileNumber = fileNo;
    p.PassingNo = no;
    p.TranspCode = code;
    p.TimeUnparsed = "2024-06-01;10:00:00.000";
    p.Hits = 4;
    p.MaxRSSI = -60;
    return eventmodel::record::ToJSON(p);
}

class OnlineDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { c.proxy.AddDevice({.customer = kCustomer, .id = "D-1"}); }

    // Hands the device a status of file 3 with 7 passings, taken now.
    void status(float protocol = 2.6f, std::function<void(::devices::decoder::Status&)> more = {}) {
        ::devices::decoder::Status s;
        s.DecoderID = "D-1";
        s.FileNumber = 3;
        s.RecordsCount = 7;
        s.Protocol = protocol;
        s.UtcOffset = 7200;
        s.DeviceTimeAtRequest = TimestampOf(c.clock->Now().wall);
        s.Received = TimestampOf(c.clock->Now().wall);
        s.ConnStatus = ::devices::ConnectionStatus::kConnected;
        if (more) more(s);
        dev->UpdateStatus(c.clock->Now(), std::move(s));
    }

    testcustomer::Customer c;
    std::shared_ptr<OnlineDecoder> dev = New("D-1", c.user, c.Options());
};

// ---- commands ----

TEST_F(OnlineDecoderTest, CommandLinesFollowTheStatusProtocol) {
    std::string sent;
    c.proxy.SetCommandScript([&](const pb::SendCommandRequest& req, std::string& reply) {
        sent = req.command();
        reply = "OK";
        return grpc::Status::OK;
    });
    const struct {
        float protocol;
        std::string command, value, want;
    } cases[] = {
        {1.2f, "SETGPSTIME", "a;b;c;d", "SETGPSTIME"},
        {2.0f, "SETGPSTIME", "a;b;c;d", "SETGPSTIME;a"},
        {2.5f, "SETGPSTIME", "a;b;c;d", "SETGPSTIME;a;b"},
        {2.9f, "SETGPSTIME", "a;b;c;d", "SETGPSTIME;a;b;c"},
        {2.9f, "SETCONFIG;GENERAL;BOXNAME", "Start;Line\t", "SETCONFIG;GENERAL;BOXNAME;Start_Line"},
        {2.9f, "GETSTATUS", "", "GETSTATUS"},
    };
    for (const auto& tc : cases) {
        status(tc.protocol);
        auto answer = dev->Command(tc.command, tc.value);
        ASSERT_TRUE(answer) << answer.error().Text();
        EXPECT_EQ(sent, tc.want) << tc.protocol;
        ASSERT_TRUE(*answer);
        EXPECT_EQ((*answer)->Data, "OK");
        EXPECT_TRUE((*answer)->Success);
    }
    // The proxy's decoder type, for the customer and the decoder's name.
    EXPECT_EQ(c.Seen().back(), "Device/SendCommand customer: 4711 device_id: \"D-1\" command: \"GETSTATUS\"");
}

TEST_F(OnlineDecoderTest, FailedSendsAreErrorsNotAnswers) {
    const struct {
        grpc::Status status;
        std::int64_t code;
        std::string want;
    } cases[] = {
        {grpc::Status(grpc::StatusCode::UNAVAILABLE, "device D-1 is not connected"), 422,
         "timeout sending decoder command: SETCONFIG;GENERAL;BOXNAME=a;b: "},
        {grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "context deadline exceeded"), 422,
         "timeout sending decoder command: SETCONFIG;GENERAL;BOXNAME=a;b: "},
        {grpc::Status(grpc::StatusCode::INTERNAL, "decoder busy"), 0, "error sending decoder command: "},
    };
    status();
    for (const auto& tc : cases) {
        c.proxy.FailNext("SendCommand", tc.status);
        auto answer = dev->Command("SETCONFIG;GENERAL;BOXNAME", "a;b");
        ASSERT_FALSE(answer);
        EXPECT_TRUE(answer.error().Text().starts_with(tc.want)) << answer.error().Text();
        EXPECT_NE(answer.error().Text().find(tc.status.error_message()), std::string::npos);
        EXPECT_EQ(errors::No(answer.error()), tc.code) << answer.error().Text();
    }
    // A customer whose link cannot be had gets that error, and nothing is sent.
    c.user->CloseRPCConn();
    c.proxy.FailNext("Token", grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"));
    (void)c.Seen();
    auto answer = dev->Command("GETSTATUS", "");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().Text().starts_with("rpc authentification failed")) << answer.error().Text();
    EXPECT_EQ(c.Seen(), std::vector<std::string>{});
}

// ---- files ----

TEST_F(OnlineDecoderTest, FileStopsAtThePassingOfTheNextFile) {
    status(2.6f);
    c.proxy.AddDetection("D-1", 3, passingJSON(3, 1));
    c.proxy.AddDetection("D-1", 3, passingJSON(3, 2, "KX2"));
    c.proxy.AddDetection("D-1", 3, passingJSON(4, 1, "KX3"));  // the decoder had moved on
    c.proxy.AddDetection("D-1", 3, passingJSON(3, 3, "KX4"));
    auto content = dev->File(3);
    ASSERT_TRUE(content) << content.error().Text();
    std::string want;
    for (const std::string& json : {passingJSON(3, 1), passingJSON(3, 2, "KX2")}) {
        eventmodel::record::FromJSON<::devices::decoder::Passing>(json)->AppendBytes(want, 2.6f);
    }
    EXPECT_EQ(*content, want);
    EXPECT_EQ(
        c.Seen(),
        (std::vector<std::string>{
            "Timing/GetDetectionStream",
            "Timing/GetDetectionStream customer: 4711 device_id: \"D-1\" file_no: 3 from_detection: 1 amount: 9999999",
        }));

    auto files = dev->Files();
    ASSERT_TRUE(files) << files.error().Text();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ((*files)[0].FileNumber, 3);
}

TEST_F(OnlineDecoderTest, FileWithAnUnreadableDetectionGivesNoContent) {
    status();
    c.proxy.AddDetection("D-1", 3, passingJSON(3, 1));
    c.proxy.AddDetection("D-1", 3, "{\"PassingNo\":");
    auto content = dev->File(3);
    ASSERT_FALSE(content);
    c.proxy.FailNext("GetDetectionStream", grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy restarting"), 1);
    content = dev->File(3);
    ASSERT_FALSE(content);
    EXPECT_NE(content.error().Text().find("proxy restarting"), std::string::npos) << content.error().Text();
}

// ---- detections ----

TEST(OnlineDecoderPassing, FromTheDecoderRecord) {
    ::devices::decoder::Passing in;
    in.PassingNo = 12;
    in.FileNumber = 3;
    in.TranspCode = "KX1";
    in.Time = TimestampOf(at(10, 0, 5, 123, zone::Location::Fixed(7200)));  // the decoder's own offset
    in.Received = TimestampOf(at(8, 0, 5, 125));
    in.Position.Flag.value = 'S';
    in.Position.Latitude = 47.5;
    in.Position.Longitude = 8.25;
    in.Position.Altitude = 410;
    in.Hits = 5;
    in.MaxRSSI = -61;
    in.Battery = 37;
    in.Temperature = 21;
    in.WakeupCounter = 99;
    in.LoopID = 257;
    in.Channel = 3;
    in.InternalData = "abc";
    in.InternalActiveData = 6;
    in.DeviceID = "D-1";
    in.DeviceName = "Finish";
    in.OrderID = 17;
    in.Customer = 4711;
    in.MaxRSSIAntenna = 2;
    const auto berlin = *zone::Location::Load("Europe/Berlin");
    auto p = ToPassing(eventmodel::record::ToJSON(in), berlin);
    ASSERT_TRUE(p) << p.error().Text();
    // The wall clock 10:00:05.123 read in the event's zone, whatever offset the text wrote.
    EXPECT_EQ(TimeOf(p->UTCTime).Unix(), at(10, 0, 5, 0, berlin).Unix());
    EXPECT_EQ(p->UTCTime.nanos, 123'000'000);
    EXPECT_EQ(p->Received.nanos, 130'000'000);  // to the nearest 10 ms
    EXPECT_EQ(p->Transponder, "KX1");
    EXPECT_EQ(p->Position.Flag, "S");
    EXPECT_EQ(p->Position.Altitude, 410.0);
    EXPECT_EQ(p->Battery.ToString(), "3.7");
    EXPECT_EQ(p->LoopID, 1);
    EXPECT_EQ(p->Channel, 3);
    EXPECT_EQ(p->StatusFlags, 6);
    EXPECT_EQ(p->Port, 2);
    EXPECT_EQ(p->RSSI, -61);
    EXPECT_EQ(p->OrderID, 17);
    EXPECT_EQ(p->FileNo, 3);
    EXPECT_EQ(p->PassingNo, 12);
    EXPECT_EQ(p->Customer, 4711);
    EXPECT_EQ(p->DeviceName, "Finish");
    EXPECT_FALSE(p->IsMarker);

    EXPECT_FALSE(ToPassing("[1]", berlin));
}

TEST(OnlineDecoderPassing, Markers) {
    const struct {
        std::string code;
        std::int64_t hits, orderID, rssi;
        bool marker;
    } cases[] = {
        {"0042", 1, 0, 0, true},  {"4A2", 1, 0, 0, false},  {"0", 1, 0, 0, false},
        {"0042", 2, 0, 0, false}, {"0042", 1, 5, 0, false}, {"0042", 1, 0, -40, false},
    };
    for (const auto& tc : cases) {
        ::devices::decoder::Passing in;
        in.TranspCode = tc.code, in.Hits = tc.hits, in.OrderID = tc.orderID, in.MaxRSSI = tc.rssi;
        auto p = ToPassing(eventmodel::record::ToJSON(in), zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->IsMarker, tc.marker) << tc.code << " " << tc.hits << " " << tc.orderID << " " << tc.rssi;
    }
}

// ---- status, clock, entry ----

TEST_F(OnlineDecoderTest, StatusClockAndEntry) {
    status(2.6f, [&](::devices::decoder::Status& s) {
        s.DeviceTimeAtRequest = TimestampOf(at(10, 0, 0));  // the decoder's clock, in UTC on the link
        s.Received = TimestampOf(c.clock->Now().wall);
    });
    c.clock->Advance(5s);
    // The decoder's wall clock (UTC+2) taken in the zone asked for.
    EXPECT_EQ(dev->Time(zone::Location::UTC()).Unix(), at(12, 0, 5).Unix());
    const auto berlin = *zone::Location::Load("Europe/Berlin");
    EXPECT_EQ(dev->Time(berlin).Unix(), at(12, 0, 5, 0, berlin).Unix());

    types::DeviceEntryData e = dev->DeviceEntryData(at(0, 0, 0), berlin);
    EXPECT_EQ(e.Name, "D-1");
    EXPECT_EQ(e.Type, ::devices::DeviceType("OnlineDecoder"));
    EXPECT_EQ(e.Customer, kCustomer);
    EXPECT_TRUE(e.Connected);
    EXPECT_FALSE(e.Manual);
    const ExtStatus* ext = e.Status.As<ExtStatus>();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->DeviceTimeAtRequest.offsetSeconds, 7200);
    EXPECT_EQ(eventmodel::record::FormatRFC3339(ext->Time), "2024-06-01T12:00:05+02:00");
    EXPECT_EQ(ext->DayZeroTime, ::devices::Duration(12h + 5s));
    EXPECT_EQ(dev->DeviceID(), "D-1");
}

TEST_F(OnlineDecoderTest, ConnectedUntilTwentySecondsExpiredAfterFifteen) {
    status();
    c.clock->Advance(15s);
    EXPECT_FALSE(dev->IsExpired());
    c.clock->Advance(5s);
    EXPECT_TRUE(dev->IsExpired());
    EXPECT_TRUE(dev->DeviceEntryData(std::nullopt, std::nullopt).Connected);
    EXPECT_FALSE(dev->Disconnected());
    c.clock->Advance(1s);
    EXPECT_FALSE(dev->DeviceEntryData(std::nullopt, std::nullopt).Connected);
    EXPECT_TRUE(dev->Disconnected());
    // The held state stays reset; the next status brings the proxy's state back.
    status();
    EXPECT_TRUE(dev->DeviceEntryData(std::nullopt, std::nullopt).Connected);

    // A registered stream keeps the device.
    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    c.clock->Advance(1h);
    EXPECT_FALSE(dev->IsExpired());
    EXPECT_FALSE(stream->Close());
    EXPECT_TRUE(dev->IsExpired());
}

TEST_F(OnlineDecoderTest, BeaconsFollowTheActiveExtension) {
    ::devices::activebox::Beacon box;
    box.ID = 5;
    box.Mode = 33;  // counted on any loop and channel
    box.Connected = true;
    box.LastSeen = TimestampOf(c.clock->Now().wall);
    status(2.6f, [&](::devices::decoder::Status& s) {
        s.ActiveExtension = ::devices::activebox::Beacon{};
        s.Boxes = std::vector{box};
    });
    c.clock->Advance(3s);
    const auto boxes = [&] { return *dev->DeviceEntryData(std::nullopt, std::nullopt).Status.As<ExtStatus>()->Boxes; };
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].SinceLastSeen, ::devices::Duration(3s));
    dev->RemoveLoopBox(5);
    EXPECT_TRUE(boxes().empty());
    // Without an active extension there are no beacons.
    status(2.6f, [&](::devices::decoder::Status& s) { s.Boxes = std::vector{box}; });
    EXPECT_TRUE(boxes().empty());
}

// ---- streams ----

class OnlineDecoderStream : public OnlineDecoderTest {
protected:
    void SetUp() override {
        OnlineDecoderTest::SetUp();
        for (int i = 1; i <= 7; ++i) c.proxy.AddDetection("D-1", 3, passingJSON(3, i));
        status();
    }
    // Waits for the proxy to have seen n stream requests of this device and returns them all.
    std::vector<std::string> commands(std::size_t n) {
        EXPECT_TRUE(WaitUntil([&] { return c.proxy.Calls().size() >= n + logins(); }, "the stream commands"));
        return c.Seen();
    }
    std::size_t logins() const {
        std::size_t n = 0;
        for (const auto& call : c.proxy.Calls()) n += call.method.ends_with("/Token") ? 1 : 0;
        return n;
    }
    static constexpr const char* kOpen = "Timing/GetDetectionStream";
    static std::string cmd(const std::string& what) {
        return std::string(kOpen) + " customer: 4711 device_id: \"D-1\" " + what;
    }
};

TEST_F(OnlineDecoderStream, StartFollowsLiveFromTheStatusPosition) {
    auto stream = dev->GetPassingsStream();
    EXPECT_EQ(stream->Replay().Text(), "stream not started");
    ASSERT_FALSE(stream->Start());
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{3, 7}));
    EXPECT_EQ(dev->StreamCount(), 1);
    EXPECT_EQ(commands(2), (std::vector<std::string>{kOpen, cmd("file_no: -1 live: true")}));
    c.proxy.AddDetection("D-1", 3, passingJSON(3, 8, "KX8"));
    auto p = stream->Recv(zone::Location::UTC());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Transponder, "KX8");
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{3, 8}));

    ASSERT_FALSE(stream->Replay());
    EXPECT_EQ(commands(1), (std::vector<std::string>{cmd("file_no: 3 live: true")}));
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{3, 8}));  // replay leaves the position
    EXPECT_FALSE(stream->Close());
    EXPECT_EQ(dev->StreamCount(), 0);
    EXPECT_EQ(stream->Recv(zone::Location::UTC()), std::nullopt);
}

TEST_F(OnlineDecoderStream, ReconnectsBehindTheLastPassingAfterAnEndOrABreak) {
    const struct {
        std::string name;
        grpc::Status end;
        std::chrono::seconds life;
        std::string warning;  // empty: none
    } cases[] = {
        {"end", grpc::Status::OK, 10s, "stream from D-1 ended, trying to reconnect"},
        {"break after ten minutes", grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy restarting"), 600s,
         "stream from D-1 broken with error after 600 sec., trying to reconnect"},
        {"break after an hour", grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy restarting"), 3600s, ""},
    };
    std::int64_t last = 7;  // the detections of file 3 so far
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        CapturedLog log;
        auto stream = dev->GetPassingsStream();
        ASSERT_FALSE(stream->Continue(3, last - 1));
        EXPECT_EQ(commands(2), (std::vector<std::string>{
                                   kOpen, cmd("file_no: 3 from_detection: " + std::to_string(last) + " live: true")}));
        auto p = stream->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PassingNo, last);
        c.clock->Advance(tc.life);
        c.proxy.EndDetectionStreams(tc.end);
        c.proxy.AddDetection("D-1", 3, passingJSON(3, ++last));
        // Past the break the stream goes on right behind the passing it delivered.
        p = stream->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PassingNo, last);
        EXPECT_EQ(commands(2), (std::vector<std::string>{
                                   kOpen, cmd("file_no: 3 from_detection: " + std::to_string(last) + " live: true")}));
        EXPECT_EQ(dev->StreamCount(), 1);
        if (tc.warning.empty()) {
            EXPECT_FALSE(log.sink->Has("trying to reconnect")) << log.sink->Text();
        } else {
            EXPECT_TRUE(log.sink->Has(tc.warning)) << log.sink->Text();
            EXPECT_TRUE(log.sink->Has("\"device\":\"D-1\"")) << log.sink->Text();
        }
        EXPECT_FALSE(stream->Close());
        EXPECT_TRUE(c.proxy.WaitForOpenDetectionStreams(0));
    }
}

TEST_F(OnlineDecoderStream, CloseEndsARecvInItsPause) {
    dev = New("D-1", c.user, c.Options(1h));
    status();
    CapturedLog log;
    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    auto recv = std::async(std::launch::async, [&] { return stream->Recv(zone::Location::UTC()); });
    ASSERT_TRUE(c.proxy.WaitForOpenDetectionStreams(1));
    (void)commands(2);
    c.proxy.EndDetectionStreams(grpc::Status::OK);
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("trying to reconnect"); }, "the stream's end"));
    EXPECT_FALSE(stream->Close());
    ASSERT_TRUE(WaitFor(recv, "Recv to return"));
    EXPECT_EQ(recv.get(), std::nullopt);
    EXPECT_EQ(dev->StreamCount(), 0);
}

TEST_F(OnlineDecoderStream, AFailedStartIsNotCounted) {
    auto stream = dev->GetPassingsStream();
    // The proxy stream opens, the request cannot be sent: no file number that large.
    EXPECT_TRUE(stream->Continue(std::int64_t{1} << 40, 0));
    EXPECT_EQ(dev->StreamCount(), 0);
    EXPECT_TRUE(c.proxy.WaitForOpenDetectionStreams(0));
    c.clock->Advance(16s);
    EXPECT_TRUE(dev->IsExpired());
    EXPECT_FALSE(stream->Close());
}

TEST_F(OnlineDecoderStream, AnUnreadableDetectionEndsTheReaderNotTheStream) {
    CapturedLog log;
    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    (void)commands(2);
    c.proxy.AddDetection("D-1", 3, "{\"Code\":");
    EXPECT_EQ(stream->Recv(zone::Location::UTC()), std::nullopt);
    EXPECT_TRUE(log.sink->Has("error unmarshalling detection")) << log.sink->Text();
    EXPECT_EQ(dev->StreamCount(), 1);
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{3, 7}));
    EXPECT_FALSE(stream->Close());
}

TEST_F(OnlineDecoderStream, StopAllStreamsEndsEveryReader) {
    std::vector<std::shared_ptr<PassingStream>> streams;
    std::vector<std::future<std::optional<eventmodel::Passing>>> readers;
    for (int i = 0; i < 3; ++i) {
        streams.push_back(dev->GetPassingsStream());
        ASSERT_FALSE(streams.back()->Start());
    }
    ASSERT_TRUE(c.proxy.WaitForOpenDetectionStreams(3));
    for (auto& s : streams) {
        readers.push_back(std::async(std::launch::async, [s] { return s->Recv(zone::Location::UTC()); }));
    }
    EXPECT_EQ(dev->StreamCount(), 3);
    dev->Close();
    EXPECT_EQ(dev->StreamCount(), 0);
    for (auto& r : readers) {
        ASSERT_TRUE(WaitFor(r, "a reader to end"));
        EXPECT_EQ(r.get(), std::nullopt);
    }
}

}  // namespace
}  // namespace timing::devices::types::onlinedecoder
