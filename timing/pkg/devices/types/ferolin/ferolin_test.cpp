#include "timing/pkg/devices/types/ferolin/ferolin.h"

#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/onlinedecoder/testcustomer/testcustomer.h"

namespace timing::devices::types::ferolin {
namespace {

namespace errors = ::lib::log::errors;
namespace pb = ::devices::zvsp::pb;
using onlinedecoder::testcustomer::kCustomer;
using namespace std::chrono_literals;

const zone::Time kNow = zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0});

TEST(FerolinLatency, TheLastTenDifferentValues) {
    Latency l;
    EXPECT_EQ(l.Avg(), 0);
    l.Add(100);
    l.Add(100);  // the same as the newest: counted once
    EXPECT_EQ(l.Values(), std::vector<std::int64_t>{100});
    l.Add(51);
    EXPECT_EQ(l.Avg(), 75);  // 151 / 2, cut
    l.Add(100);              // equal to an older one, not to the newest
    EXPECT_EQ(l.Values(), (std::vector<std::int64_t>{100, 51, 100}));
    for (std::int64_t v = 1; v <= 11; ++v) l.Add(v * 10);
    EXPECT_EQ(l.Values(), (std::vector<std::int64_t>{20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
    EXPECT_EQ(l.Avg(), 65);
}

TEST(FerolinEstimate, SnapsToTheLocalClockWhenClose) {
    const struct {
        std::string name;
        zone::Duration behind;  // of the device time at the request against now (received now)
        std::int64_t avg;
        bool local;
        zone::Duration estimateBehind;
    } cases[] = {
        {"300 ms behind", 300ms, 0, true, {}},
        {"600 ms behind", 600ms, 0, false, 600ms},
        {"300 ms ahead", -300ms, 0, false, -300ms},
        {"200 ms ahead", -200ms, 0, true, {}},
        {"a mean latency of 100 adds 75 ms", 1000ms, 100, false, 925ms},
        {"which brings it to 499 ms behind", 574ms, 100, true, {}},
        {"500 ms behind", 575ms, 100, false, 500ms},
        {"250 ms ahead", -250ms, 0, false, -250ms},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ::devices::ferolin::Status s;
        s.Received = TimestampOf(kNow);
        s.DeviceTimeAtRequest = TimestampOf(kNow.Add(-tc.behind).In(zone::Location::Fixed(3600)));
        const zone::Time got = Estimate(s, tc.avg, kNow);
        if (tc.local) {
            EXPECT_TRUE(got.Equal(kNow));
            EXPECT_EQ(got.Offset(), 3600);  // shown at the request time's offset
        } else {
            EXPECT_EQ(kNow.Sub(got), tc.estimateBehind);
        }
    }
}

TEST(FerolinPassing, FromTheTrackPing) {
    ::devices::ferolin::TrackPing in;
    in.FileNumber = 4;
    in.TrackpingNo = 17;
    in.TranspCode = "TP1";
    in.Time = TimestampOf(kNow);
    in.Received = TimestampOf(kNow.Add(1234ms));
    in.RSSI = -55;
    in.Hits = 6;
    in.OrderID = 3;
    in.Position.Flag.value = 'U';
    in.Position.Latitude = 1.5;
    in.Position.Altitude = 12;
    in.Box.BoxID = "T-1";
    in.Box.BoxName = "Hill";
    in.Box.Customer = 4711;
    const auto berlin = *zone::Location::Load("Europe/Berlin");
    auto p = ToPassing(eventmodel::record::ToJSON(in), berlin);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(eventmodel::record::FormatRFC3339(p->UTCTime), "2024-06-01T12:00:00+02:00");  // the same instant
    EXPECT_EQ(eventmodel::record::FormatRFC3339(p->Received), "2024-06-01T10:00:01.23Z");
    EXPECT_EQ(p->Transponder, "TP1");
    EXPECT_EQ(p->FileNo, 4);
    EXPECT_EQ(p->PassingNo, 17);
    EXPECT_EQ(p->DeviceID, "T-1");
    EXPECT_EQ(p->DeviceName, "Hill");
    EXPECT_EQ(p->Customer, 4711);
    EXPECT_EQ(p->Position.Flag, "U");
    EXPECT_EQ(p->Position.Altitude, 12.0);
    EXPECT_EQ(p->RSSI, -55);
    EXPECT_EQ(p->Hits, 6);
    EXPECT_EQ(p->OrderID, 3);
    EXPECT_FALSE(p->IsMarker);
    EXPECT_FALSE(ToPassing(R"({"Time":5})", berlin));
}

class FerolinTest : public ::testing::Test {
protected:
    void SetUp() override {
        c.proxy.AddDevice({.customer = kCustomer, .id = "T-1", .type = pb::Ferolin});
        for (int i = 0; i < 3; ++i) c.proxy.AddDetection("T-1", 2, "{}", pb::DETECTION_TYPE_TRACKPING);
        status(40);
    }
    void status(std::int64_t latency) {
        ::devices::ferolin::Status s;
        s.FerolinID = "T-1";
        s.FileNumber = 2;
        s.Latency = latency;
        s.Received = TimestampOf(c.clock->Now().wall);
        s.DeviceTimeAtRequest = TimestampOf(c.clock->Now().wall.Add(-10s));  // ten seconds behind: no snap
        s.ConnStatus = ::devices::ConnectionStatus::kConnected;
        dev->UpdateStatus(c.clock->Now(), std::move(s));
    }
    // Returns whether the customer logged in again since the last look.
    bool loggedIn() {
        for (const std::string& s : c.Seen(true)) {
            if (s.starts_with("ZVSProxy/Token")) return true;
        }
        return false;
    }

    onlinedecoder::testcustomer::Customer c;
    std::shared_ptr<Ferolin> dev = New("T-1", c.user, c.Options());
};

TEST_F(FerolinTest, NoCommandsNoFiles) {
    auto answer = dev->Command("GETSTATUS", "");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Text(), "not supported by this device type");
    EXPECT_EQ(errors::No(answer.error()), 400);
    EXPECT_EQ(errors::No(dev->Files().error()), 400);
    EXPECT_EQ(errors::No(dev->File(1).error()), 400);
    EXPECT_EQ(c.Seen(), std::vector<std::string>{});
}

TEST_F(FerolinTest, EntryAndClock) {
    c.clock->Advance(20s);
    const auto berlin = *zone::Location::Load("Europe/Berlin");
    types::DeviceEntryData e = dev->DeviceEntryData(c.clock->Now().wall, berlin);
    EXPECT_TRUE(e.Connected);
    EXPECT_EQ(e.Customer, kCustomer);
    EXPECT_EQ(e.Type, ::devices::DeviceType("Ferolin"));
    const ExtStatus* s = e.Status.As<ExtStatus>();
    ASSERT_NE(s, nullptr);
    // Ten seconds behind, plus 30 ms for the mean latency of 40, shown in the event's zone.
    EXPECT_EQ(eventmodel::record::FormatRFC3339(s->Time), "2024-06-01T12:00:10.03+02:00");
    EXPECT_EQ(s->DayZeroTime, ::devices::Duration(12h + 10s + 30ms));
    EXPECT_TRUE(dev->Time(zone::Location::UTC()).Equal(TimeOf(s->Time)));
    EXPECT_TRUE(dev->IsExpired());
    c.clock->Advance(1s);
    EXPECT_FALSE(dev->DeviceEntryData(std::nullopt, berlin).Connected);
    EXPECT_TRUE(dev->Disconnected());
    EXPECT_NE(eventmodel::record::ToJSON(*s).find("\"Latency\":40"), std::string::npos);
}

TEST_F(FerolinTest, StartsAtTheProxysCountOfTheCurrentFile) {
    auto stream = dev->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{2, 3}));
    ASSERT_TRUE(c.proxy.WaitForCalls(4));
    auto seen = c.Seen();
    std::erase(seen, "Timing/GetDetectionStream");  // the opening reaches the proxy when it does
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            "Timing/GetDetectionCount customer: 4711 device_id: \"T-1\" file_no: 2 device_type: Ferolin",
            "Timing/GetDetectionStream customer: 4711 device_id: \"T-1\" file_no: -1 live: true device_type: Ferolin",
        }));
    ::devices::ferolin::TrackPing ping;
    ping.FileNumber = 2, ping.TrackpingNo = 4, ping.TranspCode = "TP";
    c.proxy.AddDetection("T-1", 2, eventmodel::record::ToJSON(ping), pb::DETECTION_TYPE_TRACKPING);
    auto p = stream->Recv(zone::Location::UTC());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Transponder, "TP");
    EXPECT_EQ(stream->FileIndex(), (types::FileIndex{2, 4}));
    dev->Close();
    EXPECT_EQ(dev->StreamCount(), 0);
}

TEST_F(FerolinTest, AFailedCountClosesTheLinkOnlyWhenTheLinkFailed) {
    const struct {
        grpc::Status status;
        bool redial;
    } cases[] = {
        {grpc::Status(grpc::StatusCode::UNAVAILABLE, "proxy restarting"), true},
        {grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "slow"), true},
        {grpc::Status(grpc::StatusCode::NOT_FOUND, "file not found"), false},
        {grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "access denied"), false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.status.error_message());
        (void)loggedIn();
        c.proxy.FailNext("GetDetectionCount", tc.status);
        auto stream = dev->GetPassingsStream();
        auto err = stream->Start();
        ASSERT_TRUE(err);
        EXPECT_EQ(dev->StreamCount(), 0);  // not counted: the box can still expire
        (void)c.Seen();
        // The next use of the link dials anew only after a broken link.
        ASSERT_FALSE(stream->Start());
        EXPECT_EQ(loggedIn(), tc.redial);
        EXPECT_EQ(dev->StreamCount(), 1);
        EXPECT_FALSE(stream->Close());
    }
}

}  // namespace
}  // namespace timing::devices::types::ferolin
