#include "devices/zvsp/rpconv/rpconv.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/zvsp/rpconv/internal/steps.h"
#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"

namespace devices::zvsp::rpconv {
namespace {

namespace zone = eventmodel::zone;
namespace record = eventmodel::record;

// The conversion's present moment in every test: 2024-06-01 10:00:00 UTC.
constexpr std::int64_t kNow = 1717236000;
const zone::Time now = zone::Time::FromUnix(kNow, 0, zone::Location::UTC());

std::string rfc(const record::Timestamp& t) { return record::FormatRFC3339(t); }

google::protobuf::Timestamp stamp(std::int64_t seconds, std::int32_t nanos = 0) {
    google::protobuf::Timestamp t;
    t.set_seconds(seconds);
    t.set_nanos(nanos);
    return t;
}

pb::Status decoderStatus() {
    pb::Status s;
    s.set_device_id("D-1");
    s.mutable_decoder_status();
    return s;
}

// Return the record a conversion made, which must be of that kind.
decoder::Status asDecoder(std::unique_ptr<devices::StatusData> s) {
    const auto* d = dynamic_cast<const decoder::Status*>(s.get());
    if (d == nullptr) throw std::runtime_error("not a decoder status");
    return *d;
}

ferolin::Status asFerolin(std::unique_ptr<devices::StatusData> s) {
    const auto* f = dynamic_cast<const ferolin::Status*>(s.get());
    if (f == nullptr) throw std::runtime_error("not a ferolin status");
    return *f;
}

// ---- device types ----

TEST(DeviceType, TextsToTheProxyEnumAndBack) {
    struct Case {
        const char* text;
        int want;  // -1: unknown
    };
    const Case toEnum[] = {
        {"Decoder", pb::OnlineDecoder},
        {"OnlineDecoder", pb::OnlineDecoder},
        {"Ferolin", pb::Ferolin},
        {"Calbrix", pb::Calbrix},
        {"CalbrixOnline", -1},
        {"decoder", -1},
        {"", -1},
    };
    for (const auto& c : toEnum) {
        auto got = ToDeviceType(devices::DeviceType(c.text));
        if (c.want < 0) {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().Text(), "unknown device type") << c.text;
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, c.want) << c.text;
        }
    }

    struct Back {
        int value;
        const char* want;  // null: unknown
    };
    const Back fromEnum[] = {{0, "OnlineDecoder"}, {1, "Ferolin"}, {2, "Calbrix"}, {3, nullptr}, {-1, nullptr}};
    for (const auto& c : fromEnum) {
        auto got = FromDeviceType(static_cast<pb::DeviceType>(c.value));
        if (c.want == nullptr) {
            ASSERT_FALSE(got) << c.value;
            EXPECT_EQ(got.error().Text(), "unknown device type") << c.value;
        } else {
            ASSERT_TRUE(got) << c.value;
            EXPECT_EQ(got->Text(), c.want);
        }
    }
}

TEST(DeviceList, EntriesInOrderWithTheirBytesUnchanged) {
    pb::GetStatusListJsonReply reply;
    auto add = [&](int type, std::string json) {
        auto* e = reply.add_status();
        e->set_device_type(static_cast<pb::DeviceType>(type));
        e->set_status(std::move(json));
    };
    auto empty = FromDeviceListJSON(reply);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    add(1, R"({"ID":"T-7"})");
    add(0, R"({"ID":"D-1", "x" : [1,2]})");
    add(2, std::string("\0\xff", 2));  // bytes pass as they are, whatever they hold
    auto list = FromDeviceListJSON(reply);
    ASSERT_TRUE(list) << list.error().Text();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].Type.Text(), "Ferolin");
    EXPECT_EQ((*list)[0].Data, R"({"ID":"T-7"})");
    EXPECT_EQ((*list)[1].Type.Text(), "OnlineDecoder");
    EXPECT_EQ((*list)[1].Data, R"({"ID":"D-1", "x" : [1,2]})");
    EXPECT_EQ((*list)[2].Type.Text(), "Calbrix");
    EXPECT_EQ((*list)[2].Data, std::string("\0\xff", 2));

    // A type this program does not know fails the whole list instead of ending the task.
    add(3, "{}");
    auto bad = FromDeviceListJSON(reply);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "unknown device type");
}

// ---- times ----

TEST(Times, RunTimeDecoderClockIsOneCalendarYearBack) {
    struct Case {
        const char* name;
        bool hasTime;
        std::int64_t seconds;
        bool runTime;
        const char* want;
    };
    const Case cases[] = {
        {"time of day", true, 1710496800, false, "2024-03-15T10:00:00Z"},
        {"run time", true, 1710496800, true, "2023-03-15T10:00:00Z"},
        {"run time from a leap day", true, 1709200800, true, "2023-03-01T10:00:00Z"},
        {"run time to a leap day's year", true, 1748772000, true, "2024-06-01T10:00:00Z"},
        {"absent time", false, 0, false, "1970-01-01T00:00:00Z"},
        {"absent run time", false, 0, true, "1969-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        pb::Status s = decoderStatus();
        if (c.hasTime) *s.mutable_real_time_at_request() = stamp(c.seconds, 250'000'000);
        s.set_is_run_time(c.runTime);
        const auto d = asDecoder(FromDevice(&s, now));
        std::string want = c.want;
        if (c.hasTime) want.insert(want.size() - 1, ".25");
        EXPECT_EQ(rfc(d.Time), want) << c.name;
        EXPECT_EQ(d.DeviceTimeAtRequest, d.Time) << c.name;
    }

    // A Ferolin box's time is taken as it is, whatever the run-time flag says.
    pb::Status f;
    f.mutable_ferolin_status();
    *f.mutable_real_time_at_request() = stamp(1709200800);
    f.set_is_run_time(true);
    EXPECT_EQ(rfc(asFerolin(FromDevice(&f, now)).DeviceTimeAtRequest), "2024-02-29T10:00:00Z");
}

TEST(Times, SpansBeforeNow) {
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    struct Case {
        const char* name;
        bool present;
        std::int64_t seconds;
        std::int32_t nanos;
        record::Timestamp want;
    };
    const Case cases[] = {
        {"absent: now", false, 0, 0, {kNow, 0, 0}},
        {"30 s", true, 30, 0, {kNow - 30, 0, 0}},
        {"250 ms", true, 0, 250'000'000, {kNow - 1, 750'000'000, 0}},
        {"negative: after now", true, -5, 0, {kNow + 5, 0, 0}},
        {"300 years: no instant", true, 300LL * 31'557'600, 0, record::Timestamp{}},
        {"largest nanoseconds: no instant", true, kMaxSeconds, 854'775'807, record::Timestamp{}},
        {"one below the largest", true, kMaxSeconds, 854'775'806, {kNow - kMaxSeconds - 1, 145'224'194, 0}},
        {"most negative seconds",
         true,
         std::numeric_limits<std::int64_t>::min(),
         0,
         {kNow + kMaxSeconds, 854'775'808, 0}},
        {"most negative nanoseconds", true, -kMaxSeconds, -854'775'808, {kNow + kMaxSeconds, 854'775'808, 0}},
    };
    for (const auto& c : cases) {
        pb::Status s = decoderStatus();
        if (c.present) {
            s.mutable_since_received()->set_seconds(c.seconds);
            s.mutable_since_received()->set_nanos(c.nanos);
        }
        const auto got = asDecoder(FromDevice(&s, now)).Received;
        EXPECT_EQ(got, c.want) << c.name << ": " << rfc(got);

        // The boxes' last-seen instants follow the same rules.
        pb::Beacon b;
        if (c.present) *b.mutable_since_last_seen() = s.since_received();
        EXPECT_EQ(internal::fromBeacon(&b, now)->LastSeen, c.want) << c.name;
    }
}

TEST(Times, NowIsShownInItsZone) {
    const auto berlin = zone::Location::Fixed(7200);
    pb::Status s = decoderStatus();
    s.mutable_since_received()->set_seconds(60);
    const auto d = asDecoder(FromDevice(&s, now.In(berlin)));
    EXPECT_EQ(rfc(d.Received), "2024-06-01T11:59:00+02:00");
}

// ---- decoder ----

TEST(Decoder, EveryFieldInItsPlace) {
    pb::Status s;
    s.set_customer(12);
    s.set_device_id("D-4711");
    s.set_device_name("Finish");
    s.set_file_no(3);
    s.set_battery_charge(87);
    s.set_temperature(41.5f);
    s.set_records_count(1234);
    *s.mutable_real_time() = stamp(1);  // not used
    *s.mutable_real_time_at_request() = stamp(1717235990, 500'000'000);
    s.set_utc_offset(7200);
    s.set_time_zone_name("Europe/Berlin");
    s.mutable_position()->set_flag("Sx");
    s.mutable_position()->set_latitude(47.5);
    s.mutable_position()->set_longitude(8.25);
    s.mutable_position()->set_altitude(410);
    s.set_connected(true);  // not used
    s.set_conn_status(static_cast<pb::ConnStatus>(0x102));
    s.set_device_type(pb::Ferolin);  // not used: the oneof tells the kind
    s.mutable_since_received()->set_seconds(2);
    auto* in = s.mutable_decoder_status();
    in->set_protocol(2.6f);
    in->set_firmware("4.2");
    in->set_antennas("1111");
    in->set_has_power(true);
    in->set_is_in_timing_mode(true);
    in->set_reader_is_healthy(true);
    in->set_time_is_running(true);
    in->set_reader_temperature(38.25f);
    in->set_dead_time(5);
    in->set_reaction_time(6);
    in->set_notification("low battery");
    in->set_uhf_frequency(868);
    in->set_uhf_frequency_region("EU");
    (*in->mutable_uhf_frequency_options())[10] = "EU 865.7";
    (*in->mutable_uhf_frequency_options())[2] = "EU 868.0";
    in->set_time_source(3);
    in->set_automatic_standby_enabled(true);
    in->set_is_in_standby(false);
    in->set_error_flags(0x7'0000'0011);
    in->set_external_12_volt(12.5f);
    in->mutable_poll_interval()->set_seconds(10);  // not used
    auto* nic = in->add_network_interfaces();
    nic->set_name("eth0");
    nic->set_active(true);
    nic->set_status(2);
    in->add_network_interfaces()->set_name("wlan0");
    auto* box = in->add_active_boxes();
    box->set_id(21);
    box->set_beacon_index(99);
    box->set_beacon_lqi(1);
    box->set_beacon_rssi(-2);
    box->set_beacon_timestamp("12:00:01");
    box->set_is_active_ext(false);
    box->set_channel(4);
    box->set_channel_switching_mode("auto");
    box->set_loop_id(7);
    box->set_loop_power(60);
    box->set_loop_status(4);
    box->set_mode(0x1FF);
    box->set_noise_avg(8);
    box->set_noise_peak(9);
    box->set_power_conn(1);
    box->set_power_status(2);
    box->set_trans_lqi(3);
    box->set_trans_rssi(-4);
    box->set_connected(true);
    box->mutable_since_last_seen()->set_seconds(5);
    in->add_active_boxes()->set_id(22);

    const auto d = asDecoder(FromDevice(&s, now));
    EXPECT_EQ(d.DeviceID(), "D-4711");
    EXPECT_EQ(
        record::ToJSON(d),
        R"({"Customer":12,"ID":"D-4711","DeviceName":"Finish","Firmware":"4.2","RecordsCount":1234,)"
        R"("Time":"2024-06-01T09:59:50.5Z","TimeZoneOffset":7200,"TimeZone":"Europe/Berlin",)"
        R"("Antennas":"1111","DeadTime":5,"ReactionTime":6,"Notification":"low battery","FileNumber":3,)"
        R"("Position":{"Flag":"S","Latitude":47.5,"Longitude":8.25,"Altitude":410},"BatteryCharge":87,)"
        R"("BoardTemperature":41.5,"ReaderTemperature":38.25,"UHFFrequency":868,"UHFFrequencyRegion":"EU",)"
        R"("UHFFrequencyOptions":{"10":"EU 865.7","2":"EU 868.0"},)"
        R"("NetworkInterfaces":[{"Name":"eth0","Active":true,"Status":2},{"Name":"wlan0","Active":false,"Status":0}],)"
        R"("ActiveExtChannel":0,"ActiveExtLoopID":0,"ActiveExtLoopPower":"","TimeSource":3,"ActiveExtension":null,)"
        R"("Boxes":[{"ID":21,"LoopStatus":4,"LoopPower":60,"Channel":4,"LoopID":7,"PowerConn":1,"PowerStatus":2,)"
        R"("BeaconIndex":99,"IsActiveExt":false,"Mode":255,"NoiseAvg":8,"NoisePeak":9,"TransLQI":3,"TransRSSI":-4,)"
        R"("BeaconLQI":1,"BeaconRSSI":-2,"BeaconTimestamp":"12:00:01","ChannelSwitchingMode":"auto",)"
        R"("BeaconSuccessRate":0,"FWVersion":0,"BoxType":0,"BoxMode":0,"Temperature":0,"BufferOverflow":false,)"
        R"("BufferFillState":0,"AvgTransponderRetries":0,"AvgRepeatRetries":0,"Connected":true,)"
        R"("LastSeen":"2024-06-01T09:59:55Z","SinceLastSeen":0.000},)"
        R"({"ID":22,"LoopStatus":0,"LoopPower":0,"Channel":0,"LoopID":0,"PowerConn":0,"PowerStatus":0,)"
        R"("BeaconIndex":0,"IsActiveExt":false,"Mode":0,"NoiseAvg":0,"NoisePeak":0,"TransLQI":0,"TransRSSI":0,)"
        R"("BeaconLQI":0,"BeaconRSSI":0,"BeaconTimestamp":"","ChannelSwitchingMode":"",)"
        R"("BeaconSuccessRate":0,"FWVersion":0,"BoxType":0,"BoxMode":0,"Temperature":0,"BufferOverflow":false,)"
        R"("BufferFillState":0,"AvgTransponderRetries":0,"AvgRepeatRetries":0,"Connected":false,)"
        R"("LastSeen":"2024-06-01T10:00:00Z","SinceLastSeen":0.000}],)"
        R"("Protocol":2.6,"External12Volt":12.5,"ErrorFlags":17,"HasPower":true,"IsInTimingMode":true,)"
        R"("ReaderIsHealthy":true,"ActiveExtConnected":false,"ActiveExtLoopConnected":false,)"
        R"("ActiveExtLoopUnderPower":false,"TimeIsRunning":true,"AutomaticStandbyEnabled":true,)"
        R"("IsInStandby":false,"BatteryVolt":0,"BatteryHours":0,)"
        R"("DeviceTimeAtRequest":"2024-06-01T09:59:50.5Z","Received":"2024-06-01T09:59:58Z","ConnStatus":2})");
}

TEST(Decoder, ActiveExtensionLoopStates) {
    struct Case {
        const char* name;
        bool present;
        int loopStatus;
        int loopPower;
        bool connected, underPower;
        const char* power;
    };
    const Case cases[] = {
        {"under power", true, 2, 80, true, true, "80%"},  {"loop off", true, 1, 80, false, false, "80%"},
        {"loop fine", true, 0, 0, true, false, "0%"},     {"other code", true, 5, 100, true, false, "100%"},
        {"no extension", false, 2, 80, false, false, ""},
    };
    for (const auto& c : cases) {
        pb::Status s = decoderStatus();
        if (c.present) {
            auto* ext = s.mutable_decoder_status()->mutable_active_extension();
            ext->set_loop_status(c.loopStatus);
            ext->set_loop_power(c.loopPower);
            ext->set_channel(6);
            ext->set_loop_id(9);
            ext->set_is_active_ext(true);
        }
        const auto d = asDecoder(FromDevice(&s, now));
        EXPECT_EQ(d.ActiveExtConnected, c.present) << c.name;
        EXPECT_EQ(d.ActiveExtension.has_value(), c.present) << c.name;
        EXPECT_EQ(d.ActiveExtLoopConnected, c.connected) << c.name;
        EXPECT_EQ(d.ActiveExtLoopUnderPower, c.underPower) << c.name;
        EXPECT_EQ(d.ActiveExtLoopPower, c.power) << c.name;
        EXPECT_EQ(d.ActiveExtChannel, c.present ? 6 : 0) << c.name;
        EXPECT_EQ(d.ActiveExtLoopID, c.present ? 9 : 0) << c.name;
        if (c.present) {
            EXPECT_TRUE(d.ActiveExtension->IsActiveExt) << c.name;
            EXPECT_EQ(d.ActiveExtension->LoopPower, c.loopPower) << c.name;
        }
    }
}

TEST(Decoder, EmptyListsAndMapsAreNone) {
    pb::Status s = decoderStatus();
    const auto d = asDecoder(FromDevice(&s, now));
    EXPECT_FALSE(d.Boxes.has_value());
    EXPECT_FALSE(d.NetworkInterfaces.has_value());
    EXPECT_FALSE(d.UHFFrequencyOptions.has_value());
    EXPECT_FALSE(d.ActiveExtension.has_value());
}

TEST(Beacons, AbsentEntriesAreSkipped) {
    pb::Beacon a, b;
    a.set_id(1);
    b.set_id(2);
    const std::vector<const pb::Beacon*> withGap{&a, nullptr, &b};
    auto boxes = internal::fromBeaconList(withGap, now);
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), 2u);
    EXPECT_EQ((*boxes)[0].ID, 1);
    EXPECT_EQ((*boxes)[1].ID, 2);

    const std::vector<const pb::Beacon*> onlyGaps{nullptr, nullptr};
    EXPECT_FALSE(internal::fromBeaconList(onlyGaps, now).has_value());
    EXPECT_FALSE(internal::fromBeacon(nullptr, now).has_value());
}

// ---- Ferolin ----

TEST(Ferolin, EveryFieldInItsPlace) {
    pb::Status s;
    s.set_customer(12);
    s.set_device_id("T-0815");
    s.set_device_name("Hill top");
    s.set_file_no(4);
    s.set_battery_charge(55);
    s.set_temperature(-3.5f);
    s.set_records_count(77);
    *s.mutable_real_time_at_request() = stamp(1717235000);
    s.set_utc_offset(3600);       // decoders only
    s.set_time_zone_name("CET");  // decoders only
    s.mutable_position()->set_flag("U");
    s.mutable_position()->set_latitude(46.1);
    s.set_conn_status(pb::BADCONNECTION);
    s.mutable_since_received()->set_seconds(1);
    auto* in = s.mutable_ferolin_status();
    in->set_protocol(3);
    in->set_channel(2);
    in->set_memory_left(4096);
    in->set_noise(11);
    in->set_cell("C1");
    in->set_lac("L2");
    in->set_satellites(9);
    in->set_session("S3");
    in->set_box_variant(pb::FerolinStatus::Selvik);
    in->set_box_mode(pb::FerolinStatus::FAST);
    in->set_box_power(pb::SUNNY);
    in->set_reader_status(pb::FerolinStatus::MULT);
    in->set_net_plmn(22801);
    in->set_net_provider("Swisscom");
    in->set_net_signal(pb::GOOD);
    in->set_watt(1.5f);
    in->set_volt(3.7f);
    in->mutable_acceleration()->set_x(1);
    in->mutable_acceleration()->set_y(-2);
    in->mutable_acceleration()->set_z(3);
    in->set_latency(120);
    in->set_boxhours(400);
    in->set_reader_power("30dBm");

    const auto f = asFerolin(FromDevice(&s, now));
    EXPECT_EQ(f.DeviceID(), "T-0815");
    EXPECT_EQ(record::ToJSON(f),
              R"({"ID":"T-0815","Protocol":3,"CustomerID":12,"FileNumber":4,"DeviceName":"Hill top","Channel":2,)"
              R"("Time":"0001-01-01T00:00:00Z","BatteryCharge":55,"MemoryLeft":4096,"Noise":11,)"
              R"("Position":{"Flag":"U","Latitude":46.1,"Longitude":0,"Altitude":0},"Cell":"C1","LAC":"L2",)"
              R"("Satellites":9,"RecordsCount":77,"Session":"S3","Temperature":-3.5,"BoxType":"Selvik",)"
              R"("BoxMode":"FAST","BoxPower":"SUNNY","ReaderStatus":"MULT","PLMN":22801,"NetProvider":"Swisscom",)"
              R"("NetSignal":3,"Watt":1.5,"Volt":3.7,"Acceleration":{"X":1,"Y":-2,"Z":3},"Latency":120,)"
              R"("BoxHours":400,"ReaderPower":"30dBm","BoxError":"","Received":"2024-06-01T09:59:59Z",)"
              R"("DeviceTimeAtRequest":"2024-06-01T09:43:20Z","ConnStatus":2})");
}

TEST(Ferolin, EnumNamesAndUnknownNumbers) {
    struct Case {
        const char* name;
        int reader, variant, mode, power, signal;
        const char *wantReader, *wantVariant, *wantMode, *wantPower;
        int wantSignal;
    };
    const Case cases[] = {
        {"zeros", 0, 0, 0, 0, 0, "ON", "Dunvik", "NORM", "BATTERY", 0},
        {"named", 1, 1, 4, 4, 4, "OFF", "Selvik", "MOFF", "ERROR", 4},
        {"reader unknown", 6, 0, 0, 0, 0, "", "Dunvik", "NORM", "BATTERY", 0},
        {"last reader state", 11, 0, 0, 0, 0, "NA", "Dunvik", "NORM", "BATTERY", 0},
        {"numbers without names", 12, 2, 5, 5, 9, "", "", "", "", 9},
        {"negative numbers", -1, -1, -1, -1, -1, "", "", "", "", -1},
    };
    for (const auto& c : cases) {
        pb::Status s;
        auto* in = s.mutable_ferolin_status();
        in->set_reader_status(static_cast<pb::FerolinStatus::ReaderStatus>(c.reader));
        in->set_box_variant(static_cast<pb::FerolinStatus::BoxVariant>(c.variant));
        in->set_box_mode(static_cast<pb::FerolinStatus::FerolinMode>(c.mode));
        in->set_box_power(static_cast<pb::PowerStatus>(c.power));
        in->set_net_signal(static_cast<pb::SignalStrength>(c.signal));
        // Through the wire, as the proxy's numbers arrive.
        pb::Status back;
        ASSERT_TRUE(back.ParseFromString(s.SerializeAsString()));
        const auto f = asFerolin(FromDevice(&back, now));
        EXPECT_EQ(f.ReaderStatus, c.wantReader) << c.name;
        EXPECT_EQ(f.BoxType, c.wantVariant) << c.name;
        EXPECT_EQ(f.BoxMode, c.wantMode) << c.name;
        EXPECT_EQ(f.BoxPower, c.wantPower) << c.name;
        EXPECT_EQ(f.NetSignal, c.wantSignal) << c.name;
    }
}

// ---- neither kind, files ----

TEST(FromDevice, NeitherKindIsNoneAndLoggedAtFatal) {
    lib::testsupport::CapturedLog log;
    pb::Status s;
    s.set_device_id("X-1");
    EXPECT_EQ(FromDevice(&s, now), nullptr);
    EXPECT_EQ(FromDevice(nullptr, now), nullptr);
    EXPECT_EQ(log.sink->Count("FromDevice: unknown type"), 2u) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("fatal")) << log.sink->Text();
}

TEST(FromFile, FieldsAndTheEpochForNoTime) {
    EXPECT_FALSE(FromFile(nullptr).has_value());

    pb::File f;
    f.set_customer(12);
    f.set_device_id("D-1");
    f.set_file_no(5);
    f.set_count(300);
    auto got = FromFile(&f);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(record::ToJSON(*got),
              R"({"Customer":12,"DeviceID":"D-1","FileNumber":5,"Count":300,"Created":"1970-01-01T00:00:00Z",)"
              R"("CountWasMissing":false})");
    *f.mutable_created() = stamp(1717236000, 1);
    EXPECT_EQ(rfc(FromFile(&f)->Created), "2024-06-01T10:00:00.000000001Z");
}

}  // namespace
}  // namespace devices::zvsp::rpconv
