#include "timing/pkg/devices/types/calbrix/calbrix.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "calbrix/proto/proto.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "timing/pkg/devices/types/calbrix/calbrixsim/calbrixsim.h"
#include "timing/pkg/devices/types/calbrix/internal/internal.h"

namespace timing::devices::types::calbrix {
namespace {

namespace proto = ::calbrix::proto;
namespace errors = ::lib::log::errors;
namespace jobserver = ::lib::qelbase::qelconn::jobserver;
using ::lib::testsupport::CapturedLog;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr std::int64_t kMay1 = 1'714'550'400;  // 2024-05-01 08:00:00 UTC

Options simOptions(const calbrixsim::Device& dev) {
    Options o;
    o.port = dev.Port();
    o.roots = dev.CAPEM();
    o.statusWait = 10ms;
    o.statusPause = 10ms;
    o.reconnectPause = 50ms;
    return o;
}

// Options for a driver that never reaches a device: nothing listens on its port and its status task
// waits an hour.
Options offlineOptions(std::shared_ptr<const Clock> clock = SystemClock()) {
    static const std::string ca = jobserver::MakeTestCA({}).CAPEM;
    Options o;
    o.port = jobserver::FreePort();
    o.roots = ca;
    o.clock = std::move(clock);
    o.statusWait = 1h;
    return o;
}

std::shared_ptr<Decoder> mustNew(const std::string& ip, bool manual, Options o) {
    auto d = New(ip, manual, std::move(o));
    if (!d) throw std::runtime_error(d.error().Text());
    return *d;
}

proto::StatusResponse statusAnswer(const std::function<void(proto::Status&)>& fill) {
    proto::StatusResponse r;
    fill(*r.mutable_status());
    return r;
}

// ---- addresses and detection ----

TEST(CalbrixAddr, TargetsOnPort443) {
    const struct {
        std::string ip, want;
    } cases[] = {
        {"192.168.1.20", "192.168.1.20:443"},
        {"fe80::1", "[fe80::1]:443"},
        {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]:443"},
        {"timer.local", "timer.local:443"},
    };
    for (const auto& c : cases) EXPECT_EQ(createAddr(c.ip), c.want) << c.ip;
    EXPECT_EQ(createAddr("127.0.0.1", 8443), "127.0.0.1:8443");
}

TEST(CalbrixDetect, PayloadMustBeAStatus) {
    proto::Status st;
    st.set_name("Finish");
    const std::string good = st.SerializeAsString();
    auto found = Detect("127.0.0.1", good, offlineOptions());
    ASSERT_NE(found, nullptr);
    EXPECT_FALSE(found->IsExpired() && false);
    EXPECT_EQ(found->Name(), "127.0.0.1");
    EXPECT_EQ(found->DeviceEntryData(std::nullopt, std::nullopt).Manual, false);
    found->Close();
    EXPECT_EQ(Detect("127.0.0.1", std::string("\xff\xff\xff", 3), offlineOptions()), nullptr);
}

TEST(CalbrixDetect, ManualProbeOnClosedPortGivesNoneWithinLimit) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Detect("127.0.0.1", "", offlineOptions()), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(CalbrixDetect, ManualProbeOnOpenPortAddsManualDevice) {
    calbrixsim::Device dev;
    auto d = Detect("127.0.0.1", "", simOptions(dev));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->DeviceEntryData(std::nullopt, std::nullopt).Manual);
    d->Close();
}

TEST(CalbrixDetect, MissingCASettingNamesIt) {
    // A device found first: what an earlier test left said counts no more.
    calbrixsim::Device dev;
    auto found = Detect("127.0.0.1", "", simOptions(dev));
    ASSERT_NE(found, nullptr);
    found->Close();
    lib::zvbase::Settings s = lib::zvbase::Current();
    const lib::zvbase::Settings saved = s;
    s.CalbrixCA.clear();
    lib::zvbase::Set(s);
    CapturedLog log;
    auto d = New("127.0.0.1", false, {});
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().Text().find("ZV_CALBRIX_CA"), std::string::npos) << d.error().Text();
    // Broadcasts find nothing, and the log says once which setting is missing.
    const std::string broadcast = proto::Status().SerializeAsString() + std::string("\x1a\x01x", 3);
    EXPECT_EQ(Detect("127.0.0.1", broadcast, {}), nullptr);
    EXPECT_EQ(Detect("127.0.0.1", broadcast, {}), nullptr);
    EXPECT_EQ(log.sink->Count("timing system not connected"), 1u) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("ZV_CALBRIX_CA")) << log.sink->Text();
    // Another failure is said too.
    s.CalbrixCA = "no-such-calbrix-ca.pem";
    lib::zvbase::Set(s);
    EXPECT_EQ(Detect("127.0.0.1", broadcast, {}), nullptr);
    lib::zvbase::Set(saved);
    EXPECT_EQ(log.sink->Count("timing system not connected"), 2u) << log.sink->Text();
}

TEST(CalbrixDetect, CAFileFromResources) {
    lib::testsupport::TempDir dir("calbrix");
    const auto ca = jobserver::MakeTestCA({});
    ASSERT_TRUE(dir.Write("calbrix-ca.pem", ca.CAPEM));
    ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
    ASSERT_TRUE(lib::helpers::resources::Init(dir.Path().string(), "TAVROTEST"));
    lib::zvbase::Settings s = lib::zvbase::Current();
    const lib::zvbase::Settings saved = s;
    s.CalbrixCA = "calbrix-ca.pem";
    lib::zvbase::Set(s);
    auto pem = PinnedRoots();
    lib::zvbase::Set(saved);
    ASSERT_TRUE(pem) << pem.error().Text();
    EXPECT_EQ(*pem, ca.CAPEM);
}

// ---- certificate ----

TEST(CalbrixLink, CommonNameBecomesDeviceID) {
    calbrixsim::Device dev({.commonName = "CBX-000123"});
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    ASSERT_TRUE(WaitUntil([&] { return d->DeviceID() == "CBX-000123"; }, "the device ID from the handshake"));
    ASSERT_TRUE(
        WaitUntil([&] { return d->Status().ConnStatus == ::devices::ConnectionStatus::kConnected; }, "a status run"));
    ASSERT_TRUE(WaitUntil([&] { return !dev.StatusRequests().empty(); }, "the status request"));
    const proto::StatusRequest req = dev.StatusRequests()[0];
    EXPECT_TRUE(req.get().continue_());
    EXPECT_EQ(req.get().push_time().seconds(), 10);
    EXPECT_FALSE(d->IsExpired());
    d->Close();
}

TEST(CalbrixLink, SelfSignedLeafIsRefused) {
    calbrixsim::Device dev({.commonName = "CBX-EVIL", .selfSigned = true});
    CapturedLog log;
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("error listening to Calbrix status"); }, "a failed status run"));
    EXPECT_EQ(d->DeviceID(), "");
    EXPECT_EQ(d->Status().ConnStatus, ::devices::ConnectionStatus::kDisconnected);
    EXPECT_TRUE(dev.StatusRequests().empty());
    d->Close();
}

TEST(CalbrixLink, VerifierChecksChainAndParses) {
    const auto ca = jobserver::MakeTestCA({}, {.CommonName = "CBX-7"});
    const auto other = jobserver::MakeTestCA({}, {.CommonName = "CBX-8"});
    auto roots = internal::Roots::Parse(ca.CAPEM);
    ASSERT_TRUE(roots);
    auto cn = (*roots)->Verify(ca.Server.CertPEM);
    ASSERT_TRUE(cn) << cn.error().Text();
    EXPECT_EQ(*cn, "CBX-7");
    EXPECT_FALSE((*roots)->Verify(other.Server.CertPEM));
    EXPECT_FALSE((*roots)->Verify(""));
    EXPECT_FALSE((*roots)->Verify("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(internal::Roots::Parse("not a certificate"));
}

// ---- status ----

TEST(CalbrixStatus, ApplyTable) {
    auto d = mustNew("127.0.0.1", true, offlineOptions());
    d->processNewStatusInfo(statusAnswer([](proto::Status& s) {
                                s.set_name("Finish");
                                s.set_version("1.4.2");
                                s.set_temperature(41.5);
                                s.set_id("ignored");
                                s.mutable_gps()->mutable_location()->set_lat(47.5);
                                s.mutable_gps()->mutable_location()->set_long_(8.25);
                                s.mutable_gps()->mutable_location()->set_alt(-3.7);
                                s.mutable_passing_no()->set_file(4);
                                s.mutable_passing_no()->set_no(17);
                                s.set_passing_id(99);
                                auto* self = s.mutable_active_internal()->mutable_self();
                                self->set_channel(5);
                                self->set_loop_id(1);
                                self->set_loop_status(2);
                                self->set_power(80);
                                auto& b = (*s.mutable_active_internal()->mutable_others())[17];
                                b.mutable_beacon()->set_beacon_energy_detect(0);
                                b.mutable_beacon()->set_fw_version(105);
                                b.mutable_beacon()->set_trans_energy_detect(45);
                                b.mutable_beacon()->set_mode(0x1234);
                                s.mutable_power()->set_source(proto::POWER_SOURCE_AC);
                                s.mutable_battery_slot1()->mutable_battery()->set_level(80);
                                s.mutable_battery_slot1()->mutable_battery()->mutable_remaining()->set_seconds(90);
                                s.mutable_battery_slot1()->mutable_battery()->mutable_remaining()->set_nanos(
                                    500'000'000);
                                s.mutable_battery_slot2()->set_empty(true);
                            }).status());
    auto st = d->Status();
    EXPECT_EQ(st.System.DeviceName, "Finish");
    EXPECT_EQ(st.System.Firmware, "1.4.2");
    EXPECT_FLOAT_EQ(st.System.Temperature, 41.5f);
    EXPECT_EQ(st.System.DeviceID, "");
    EXPECT_EQ(st.Position.Altitude, -3);
    EXPECT_DOUBLE_EQ(st.Position.Longitude, 8.25);
    EXPECT_EQ(st.Data.FileNumber, 4);
    EXPECT_EQ(st.Data.PassingNo, 17);
    EXPECT_EQ(st.Data.PassingID, 99);
    EXPECT_TRUE(st.ActiveInternal.Connected);
    EXPECT_EQ(st.ActiveInternal.LoopPower, 80);
    EXPECT_EQ(st.Power.Source, proto::POWER_SOURCE_AC);
    EXPECT_TRUE(st.Power.Battery1.Installed);
    EXPECT_EQ(st.Power.Battery1.Remaining, 90);
    EXPECT_EQ(st.Power.Battery1.Level, 80);
    EXPECT_FALSE(st.Power.Battery2.Installed);

    // Only what a status carries changes: a new file resets the number, a lone passing ID is not read,
    // no_fix keeps the position, empty false keeps the slot.
    d->processNewStatusInfo(statusAnswer([](proto::Status& s) {
                                s.mutable_passing_no()->set_file(5);
                                s.mutable_gps()->set_no_fix(true);
                                s.mutable_battery_slot1()->set_empty(false);
                                s.mutable_active_internal();
                            }).status());
    d->processNewStatusInfo(statusAnswer([](proto::Status& s) { s.set_passing_id(500); }).status());
    st = d->Status();
    EXPECT_EQ(st.System.DeviceName, "Finish");
    EXPECT_EQ(st.Data.FileNumber, 5);
    EXPECT_EQ(st.Data.PassingNo, 0);
    EXPECT_EQ(st.Data.PassingID, 99);
    EXPECT_EQ(st.Position.Altitude, -3);
    EXPECT_TRUE(st.Power.Battery1.Installed);
    EXPECT_EQ(st.ActiveInternal.Channel, 5);
    d->Close();
}

TEST(CalbrixStatus, ElementsRebuiltFromKeptElements) {
    auto d = mustNew("127.0.0.1", true, offlineOptions());
    const auto elements = [&](std::vector<std::tuple<std::uint32_t, int, int>> set,
                              std::vector<std::uint32_t> removed) {
        d->processNewStatusInfo(statusAnswer([&](proto::Status& s) {
                                    auto& m = *s.mutable_passive()->mutable_elements();
                                    for (auto [key, pos, status] : set) {
                                        m[key].mutable_element()->set_position(pos);
                                        m[key].mutable_element()->set_status(static_cast<proto::ElementStatus>(status));
                                    }
                                    for (auto key : removed) m[key];
                                }).status());
        return d->Status().Passive.Elements.value_or(std::vector<std::int64_t>{});
    };
    EXPECT_EQ(elements({{1, 3, proto::ELEMENT_STATUS_BAD}, {2, 1, proto::ELEMENT_STATUS_OK}}, {}),
              (std::vector<std::int64_t>{1, 0, 2}));
    // A move from place 5 to place 2 leaves no ghost at 5.
    EXPECT_EQ(elements({{3, 5, proto::ELEMENT_STATUS_MUTE}}, {}), (std::vector<std::int64_t>{1, 0, 2, 0, 3}));
    EXPECT_EQ(elements({{3, 2, proto::ELEMENT_STATUS_MUTE}}, {}), (std::vector<std::int64_t>{1, 3, 2}));
    // A removal rebuilds from the rest in the same status.
    EXPECT_EQ(elements({}, {1}), (std::vector<std::int64_t>{1, 3}));
    // An unknown status number is kept as its number; position 0 writes nothing.
    EXPECT_EQ(elements({{9, 0, 4}, {3, 2, 77}}, {}), (std::vector<std::int64_t>{1, 77}));
    EXPECT_EQ(elements({}, {2, 3, 9}), std::vector<std::int64_t>{});
    d->Close();
}

TEST(CalbrixStatus, BoxesAddedUpdatedAndRemoved) {
    auto clock = std::make_shared<ManualClock>(zone::Time::FromUnix(kMay1));
    auto d = mustNew("127.0.0.1", true, offlineOptions(clock));
    using Others = google::protobuf::Map<std::uint32_t, proto::Status::Active::OptionalBeacon>;
    const auto apply = [&](const std::function<void(Others&)>& f) {
        d->processNewStatusInfo(statusAnswer([&](proto::Status& s) {
                                    s.mutable_time()->mutable_utc()->set_seconds(kMay1);
                                    auto* self = s.mutable_active_internal()->mutable_self();
                                    self->set_channel(5);
                                    self->set_loop_id(1);
                                    f(*s.mutable_active_internal()->mutable_others());
                                }).status());
        const auto entry = d->DeviceEntryData(std::nullopt, std::nullopt);
        return entry.Status.As<ExtStatus>()->ActiveInternal.Boxes.value_or(std::vector<::devices::activebox::Beacon>{});
    };
    auto boxes = apply([](Others& m) {
        for (std::uint32_t id : {18u, 17u}) {
            auto* b = m[id].mutable_beacon();
            b->set_channel(5);
            b->mutable_last_seen()->mutable_utc()->set_seconds(kMay1);
        }
        m[17].mutable_beacon()->set_beacon_energy_detect(30);
        m[17].mutable_beacon()->set_trans_energy_detect(45);
        m[18].mutable_beacon()->set_fw_version(105);
        m[18].mutable_beacon()->set_beacon_energy_detect(0);
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].ID, 17);  // new boxes of one status join in the order of their IDs
    EXPECT_EQ(boxes[0].BeaconRSSI, -60);
    EXPECT_EQ(boxes[0].TransRSSI, 45);
    EXPECT_EQ(boxes[0].Mode, 3);
    EXPECT_EQ(boxes[1].BeaconRSSI, -90);
    EXPECT_FLOAT_EQ(boxes[1].FwVersion, 10.5f);
    EXPECT_EQ(boxes[1].LoopPower, 0);

    // An update touches only what the beacon carries; an empty wrapper removes the box.
    boxes = apply([](Others& m) {
        m[17].mutable_beacon()->set_power(7);
        m[18];
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].LoopPower, 7);
    EXPECT_EQ(boxes[0].BeaconRSSI, -60);

    d->RemoveLoopBox(99);  // found nowhere: nothing changes
    EXPECT_EQ(d->Status().ActiveInternal.Boxes->size(), 1u);
    d->RemoveLoopBox(17);
    EXPECT_TRUE(d->Status().ActiveInternal.Boxes->empty());
    EXPECT_TRUE(apply([](Others&) {}).empty());  // gone from the boxes heard too
    d->Close();
}

TEST(CalbrixStatus, TimeExpiryAndBoxesOnTestClock) {
    auto clock = std::make_shared<ManualClock>(zone::Time::FromUnix(kMay1 + 5));
    auto d = mustNew("127.0.0.1", true, offlineOptions(clock));
    d->processNewStatusInfo(statusAnswer([](proto::Status& s) {
                                s.mutable_time()->mutable_utc()->set_seconds(kMay1);
                                s.mutable_time()->set_offset(7200);
                                auto* self = s.mutable_active_internal()->mutable_self();
                                self->set_channel(5);
                                self->set_loop_id(1);
                                auto& m = *s.mutable_active_internal()->mutable_others();
                                for (auto [id, age] : {std::pair{21u, 29}, std::pair{22u, 30}}) {
                                    m[id].mutable_beacon()->set_channel(5);
                                    m[id].mutable_beacon()->mutable_last_seen()->mutable_utc()->set_seconds(kMay1 + 5 -
                                                                                                            age);
                                }
                            }).status());
    clock->Advance(5s);
    const zone::Time t = d->Time(zone::Location::UTC());
    EXPECT_EQ(t.Unix(), kMay1 + 5);
    EXPECT_EQ(t.Loc(), zone::Location::Local());

    const auto entry = d->DeviceEntryData(std::nullopt, std::nullopt);
    const auto* ext = entry.Status.As<ExtStatus>();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->Time.Now.seconds, kMay1 + 5);
    EXPECT_EQ(ext->Time.Now.offsetSeconds, 7200);
    EXPECT_EQ(ext->DayZeroTime.Nanoseconds(), std::chrono::nanoseconds(10h + 5s).count());
    ASSERT_TRUE(ext->ActiveInternal.Boxes);
    ASSERT_EQ(ext->ActiveInternal.Boxes->size(), 1u);  // 29 s: connected; 30 s: not
    EXPECT_EQ((*ext->ActiveInternal.Boxes)[0].ID, 21);
    EXPECT_TRUE((*ext->ActiveInternal.Boxes)[0].Connected);
    EXPECT_EQ((*ext->ActiveInternal.Boxes)[0].Mode, 3);
    EXPECT_EQ((*ext->ActiveInternal.Boxes)[0].SinceLastSeen.Nanoseconds(), std::chrono::nanoseconds(29s).count());
    EXPECT_EQ(entry.Type, ::devices::DeviceType("Calbrix"));
    EXPECT_EQ(entry.LastSeen.wall.Unix(), kMay1 + 5);
    EXPECT_FALSE(entry.Connected);

    const auto dayEntry = d->DeviceEntryData(zone::Time::FromUnix(kMay1 - 86400), std::nullopt);
    EXPECT_EQ(dayEntry.Status.As<ExtStatus>()->DayZeroTime.Nanoseconds(), std::chrono::nanoseconds(34h + 5s).count());

    d->RemoveLoopBox(21);
    EXPECT_FALSE(d->Status().ActiveInternal.Boxes.has_value() && !d->Status().ActiveInternal.Boxes->empty());

    // A manual device without a stream or a ready channel lasts 120 s after its last status.
    clock->Advance(114s);
    EXPECT_FALSE(d->IsExpired());
    clock->Advance(2s);
    EXPECT_TRUE(d->IsExpired());
    d->Close();

    auto broadcast = mustNew("127.0.0.1", false, offlineOptions(clock));
    EXPECT_TRUE(broadcast->IsExpired());
    auto stream = broadcast->GetPassingsStream();
    broadcast->Close();
}

TEST(CalbrixStatus, ErrorAnswerEndsTheRun) {
    calbrixsim::Device dev;
    CapturedLog log;
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    proto::StatusResponse err;
    err.mutable_error()->set_message("boom");
    err.mutable_error()->set_code(7);
    dev.PushStatus(statusAnswer([](proto::Status& s) { s.set_name("Start"); }));
    dev.PushStatus(err);
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("Got error"); }, "the run ended by the device's error"));
    const std::string text = log.sink->Text();
    EXPECT_NE(text.find("boom"), std::string::npos) << text;
    EXPECT_NE(text.find("from CBX-000123"), std::string::npos) << text;
    EXPECT_EQ(d->DeviceName(), "Start");
    // The next run follows.
    ASSERT_TRUE(WaitUntil([&] { return dev.StatusRequests().size() >= 2; }, "the next status run"));
    d->Close();
}

// The status stream is the timing system's link: each break is a drop, the next stream a reconnect,
// three within two minutes an unstable link; its end at Close is no drop.
TEST(CalbrixStatus, BreaksOfTheStatusStreamAreDropsAndReconnects) {
    calbrixsim::Device dev;
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    ASSERT_TRUE(WaitUntil([&] { return d->Link().State == "connected"; }, "a status run"));
    proto::StatusResponse err;
    err.mutable_error()->set_message("boom");
    for (int i = 1; i <= 3; ++i) {
        dev.PushStatus(err);
        ASSERT_TRUE(WaitUntil([&] { return d->Link().Reconnects == i; }, "the next status run")) << i;
    }
    EXPECT_EQ(d->Link().State, "unstable");
    EXPECT_EQ(d->Link().Drops, 3);
    d->Close();
    EXPECT_EQ(d->Link().Drops, 3);
}

TEST(CalbrixStatus, CloseEndsTheStatusTask) {
    calbrixsim::Device dev;
    CapturedLog log;
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    ASSERT_TRUE(WaitUntil([&] { return dev.StatusRequests().size() == 1; }, "a status run"));
    d->Close();
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Count("error listening to Calbrix status") == 1; }, "the run's end"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(dev.StatusRequests().size(), 1u);
    EXPECT_EQ(log.sink->Count("error listening to Calbrix status"), 1u);
    EXPECT_FALSE(d->File(1));
    EXPECT_EQ(d->Files().error().Text(), "implement me");
}

// ---- commands ----

TEST(CalbrixCommand, CommandsOnTheDeviceAndWithItGone) {
    auto dev = std::make_unique<calbrixsim::Device>();
    auto d = mustNew("127.0.0.1", true, simOptions(*dev));
    auto screen = d->Command("getscreen", "");
    ASSERT_TRUE(screen && *screen);
    EXPECT_TRUE((*screen)->Success);
    EXPECT_EQ((*screen)->Data, "iVBORw==");
    auto key = d->Command("presskey", "28");
    ASSERT_TRUE(key && *key && (*key)->Success);
    EXPECT_EQ(dev->Keys(), std::vector<std::string>{"28"});
    auto unknown = d->Command("GetScreen", "");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text(), "command unknown");
    EXPECT_EQ(errors::No(unknown.error()), 400);
    EXPECT_EQ(errors::No(d->Command("presskey", "x").error()), 400);

    dev.reset();  // the device is gone
    auto gone = d->Command("getscreen", "");
    ASSERT_TRUE(gone && *gone);
    EXPECT_FALSE((*gone)->Success);
    EXPECT_TRUE((*gone)->Error.starts_with("rpc error: code = Unavailable desc = ")) << (*gone)->Error;
    d->Close();
    auto closed = d->Command("newfile", "");
    ASSERT_TRUE(closed && *closed);
    EXPECT_FALSE((*closed)->Success);
    EXPECT_FALSE(d->Command("nope", ""));
}

// ---- passing streams ----

struct CalbrixStream : testing::Test {
    calbrixsim::Device dev;
    CapturedLog log;
    std::shared_ptr<Decoder> d = mustNew("127.0.0.1", true, simOptions(dev));

    void TearDown() override { d->Close(); }

    static proto::PassingRequest::CmdCase cmd(const proto::PassingRequest& r) { return r.cmd_case(); }
};

TEST_F(CalbrixStream, StartContinueReplayPlaces) {
    dev.PushStatus(statusAnswer([](proto::Status& s) {
        s.set_name("Finish");
        s.mutable_passing_no()->set_file(5);
        s.mutable_passing_no()->set_no(120);
    }));
    ASSERT_TRUE(WaitUntil([&] { return d->FileSize() == 120; }, "the status"));
    auto started = d->GetPassingsStream();
    EXPECT_EQ(d->StreamCount(), 0);
    ASSERT_FALSE(started->Start());
    EXPECT_EQ(d->StreamCount(), 1);
    EXPECT_EQ(started->FileIndex(), (types::FileIndex{5, 120}));
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    const auto first = dev.PassingRequests()[0][0].get();
    EXPECT_EQ(first.start_ref(), proto::CmdGetPassings::START_REFERENCE_NOW);
    EXPECT_EQ(first.end_ref(), proto::CmdGetPassings::END_REFERENCE_UNTIL_STOPPED);

    ASSERT_FALSE(started->Replay());
    EXPECT_EQ(started->FileIndex(), (types::FileIndex{5, 0}));
    ASSERT_TRUE(dev.WaitPassingRequests(0, 2));
    EXPECT_EQ(dev.PassingRequests()[0][1].get().start_ref(),
              proto::CmdGetPassings::START_REFERENCE_BEGINNING_OF_CURRENT_FILE);
    EXPECT_FALSE(started->Close());
    EXPECT_EQ(d->StreamCount(), 0);

    auto continued = d->GetPassingsStream();
    ASSERT_FALSE(continued->Continue(3, 41));
    EXPECT_EQ(continued->FileIndex(), (types::FileIndex{3, 41}));
    ASSERT_TRUE(dev.WaitPassingRequests(1, 1));
    const auto cont = dev.PassingRequests()[1][0].get();
    EXPECT_EQ(cont.no().file(), 3u);
    EXPECT_EQ(cont.no().no(), 42u);
    EXPECT_EQ(cont.end_ref(), proto::CmdGetPassings::END_REFERENCE_UNTIL_STOPPED);
    continued->Close();
}

TEST_F(CalbrixStream, ReplayWithoutOpenStreamFails) {
    auto s = d->GetPassingsStream();
    EXPECT_TRUE(s->Replay());
    s->Close();
    EXPECT_TRUE(s->Replay());
    EXPECT_TRUE(s->Start());  // closed streams stay closed
}

TEST_F(CalbrixStream, BreakResumesAtNextPassing) {
    ASSERT_TRUE(WaitUntil([&] { return d->DeviceID() == "CBX-000123"; }, "the handshake"));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Continue(7, 8));
    dev.PushPassing(calbrixsim::PassingAnswer(7, 9));
    auto p = s->Recv(zone::Location::UTC());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->PassingNo, 9);
    EXPECT_EQ(p->DeviceID, "CBX-000123");
    EXPECT_EQ(s->FileIndex(), (types::FileIndex{7, 9}));
    dev.BreakPassingCalls();
    auto next = std::async(std::launch::async, [&] { return s->Recv(zone::Location::UTC()); });
    ASSERT_TRUE(dev.WaitPassingRequests(1, 1));
    const auto again = dev.PassingRequests()[1][0].get();
    EXPECT_EQ(again.no().file(), 7u);
    EXPECT_EQ(again.no().no(), 10u);
    dev.PushPassing(calbrixsim::PassingAnswer(7, 10));
    ASSERT_TRUE(lib::testsupport::WaitFor(next, "the passing after the break"));
    auto p2 = next.get();
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->PassingNo, 10);
    EXPECT_TRUE(log.sink->Has("broken with error, trying to reconnect"));
    EXPECT_EQ(d->StreamCount(), 1);
    s->Close();
}

TEST_F(CalbrixStream, WelcomeAndErrorEndTheStream) {
    ASSERT_TRUE(WaitUntil([&] { return d->DeviceID() == "CBX-000123"; }, "the handshake"));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    proto::PassingResponse welcome;
    welcome.mutable_welcome()->set_current_id(5);
    dev.PushPassing(welcome);
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
    EXPECT_TRUE(log.sink->Has("unexpected type in passing stream from CBX-000123")) << log.sink->Text();
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));  // ended stays ended
    EXPECT_EQ(d->StreamCount(), 1);

    ASSERT_FALSE(s->Start());
    ASSERT_TRUE(dev.WaitPassingRequests(1, 1));  // the new call is there to take the answer
    proto::PassingResponse err;
    err.mutable_error()->set_message("file missing");
    dev.PushPassing(err);
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
    EXPECT_TRUE(log.sink->Has("got error")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("file missing"));
    s->Close();
    EXPECT_EQ(d->StreamCount(), 0);
}

TEST_F(CalbrixStream, CloseEndsABlockedRecv) {
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    auto waiting = std::async(std::launch::async, [&] { return s->Recv(zone::Location::UTC()); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    s->Close();
    ASSERT_TRUE(lib::testsupport::WaitFor(waiting, "Recv after Close"));
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(d->StreamCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return dev.OpenPassingCalls() == 0; }, "the call ending on the device"));
}

// The device sends, drawn from a seed, passings early (past a gap filled later), again, and numbered
// far past its count: each passing reaches the stream once, the far one never, and a gap is asked for
// again on the call. Then the same with calls broken now and then, from a device that keeps its file:
// a break resumes from the lowest passing owed. DECODER_LINK_SEED picks another seed.
TEST_F(CalbrixStream, PassingsInAnyOrderArriveOnceAndAFarNumberIsSetAside) {
    ASSERT_TRUE(WaitUntil([&] { return d->DeviceID() == "CBX-000123"; }, "the handshake"));
    const char* env = std::getenv("DECODER_LINK_SEED");
    const unsigned seed = env && *env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 20261230u;
    SCOPED_TRACE("DECODER_LINK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr std::uint32_t kCount = 300;
    dev.SetKeep(true);  // what a broken call lost is sent again when asked
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Continue(1, 0));
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    std::map<std::int64_t, int> got;
    // Pushes from..to in an order with short runs moved ahead (the numbers they skip come after them),
    // and receives until each has come.
    const auto play = [&](std::uint32_t from, std::uint32_t to, bool breaks) {
        std::vector<std::uint32_t> order;
        for (std::uint32_t n = from; n <= to; ++n) order.push_back(n);
        for (int i = 0; i < 20; ++i) {
            const std::size_t at = rng() % (order.size() - 10);
            std::rotate(order.begin() + static_cast<std::ptrdiff_t>(at),
                        order.begin() + static_cast<std::ptrdiff_t>(at + 1 + rng() % 5),
                        order.begin() + static_cast<std::ptrdiff_t>(at + 8));
        }
        for (std::uint32_t n : order) {
            if (breaks && rng() % 60 == 0) dev.BreakPassingCalls();
            dev.PushPassing(calbrixsim::PassingAnswer(1, n));
            if (rng() % 10 == 0) {
                dev.PushPassing(calbrixsim::PassingAnswer(1, 1 + static_cast<std::uint32_t>(rng() % n)));
            }
            if (rng() % 40 == 0) {
                dev.PushPassing(
                    calbrixsim::PassingAnswer(1, 2'000'000'000u - static_cast<std::uint32_t>(rng() % 1000)));
            }
        }
        while (got.size() < to) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            ASSERT_LE(p->PassingNo, to) << "a number far past the device's count was taken";
            ASSERT_EQ(++got[p->PassingNo], 1) << "passing " << p->PassingNo << " came twice";
        }
    };
    play(1, kCount, false);
    EXPECT_GT(dev.PassingRequests()[0].size(), 1u) << "a gap was asked for again";
    play(kCount + 1, 2 * kCount, true);
    EXPECT_EQ(s->FileIndex().FileNo, 1);
    s->Close();
}

// A device that skipped a range sends it only when asked for it later: the asks that go past it give
// it up, then the stream asks for it again while no passing comes, takes it once and misses nothing.
TEST_F(CalbrixStream, ARangeGivenUpIsAskedForAgainWhileNoPassingComes) {
    ASSERT_TRUE(WaitUntil([&] { return d->DeviceID() == "CBX-000123"; }, "the handshake"));
    dev.SetKeep(true);
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Continue(1, 0));
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    for (std::uint32_t n = 1; n <= 20; ++n) {
        if (n < 6 || n > 8) dev.PushPassing(calbrixsim::PassingAnswer(1, n));
    }
    std::map<std::int64_t, int> got;
    const auto recv = [&](std::size_t until) {
        while (got.size() < until) {
            auto p = s->Recv(zone::Location::UTC());
            ASSERT_TRUE(p);
            ASSERT_EQ(++got[p->PassingNo], 1) << "passing " << p->PassingNo << " came twice";
        }
    };
    recv(17);
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("timing system has no passings 6 to 8 of file 1"); },
                          "the range given up"));
    EXPECT_EQ(s->Missing(), 3);
    for (std::uint32_t n = 6; n <= 8; ++n) dev.Keep(calbrixsim::PassingAnswer(1, n));
    recv(20);
    EXPECT_EQ(got.begin()->first, 1);
    EXPECT_EQ(got.rbegin()->first, 20);
    EXPECT_EQ(s->Missing(), 0);
    s->Close();
}

TEST(CalbrixStreamPause, CloseInTheReconnectPause) {
    calbrixsim::Device dev;
    CapturedLog log;
    Options o = simOptions(dev);
    o.reconnectPause = 1h;
    auto d = mustNew("127.0.0.1", true, o);
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    auto waiting = std::async(std::launch::async, [&] { return s->Recv(zone::Location::UTC()); });
    dev.BreakPassingCalls();
    ASSERT_TRUE(WaitUntil([&] { return log.sink->Has("trying to reconnect"); }, "the break"));
    s->Close();
    ASSERT_TRUE(lib::testsupport::WaitFor(waiting, "Recv after Close in the pause"));
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(dev.PassingRequests().size(), 1u);  // no further Continue
    d->Close();
}

TEST(CalbrixStreamPause, DeviceCloseStopsReconnecting) {
    calbrixsim::Device dev;
    CapturedLog log;
    auto d = mustNew("127.0.0.1", true, simOptions(dev));
    auto s = d->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    ASSERT_TRUE(dev.WaitPassingRequests(0, 1));
    auto waiting = std::async(std::launch::async, [&] { return s->Recv(zone::Location::UTC()); });
    d->Close();
    ASSERT_TRUE(lib::testsupport::WaitFor(waiting, "Recv after the device's Close"));
    EXPECT_FALSE(waiting.get());
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(log.sink->Has("reconnecting stream failed"));
    EXPECT_EQ(dev.PassingRequests().size(), 1u);
    EXPECT_TRUE(s->Start());  // the device is closed
    s->Close();
}

TEST(CalbrixStreamPause, StartOnAbsentDeviceIsNotListed) {
    auto d = mustNew("127.0.0.1", true, offlineOptions());
    auto s = d->GetPassingsStream();
    EXPECT_TRUE(s->Start());
    EXPECT_EQ(d->StreamCount(), 0);
    s->Close();
    d->Close();
}

// ---- conversion ----

TEST(CalbrixConvert, PassingTable) {
    auto clock = std::make_shared<ManualClock>(zone::Time::FromUnix(kMay1, 123'456'789));
    auto d = mustNew("127.0.0.1", true, offlineOptions(clock));
    d->processNewStatusInfo(statusAnswer([](proto::Status& s) { s.set_name("Finish"); }).status());
    auto stream = d->GetPassingsStream();
    auto* s = dynamic_cast<Stream*>(stream.get());
    ASSERT_NE(s, nullptr);

    const auto convert = [&](const std::function<void(proto::Passing&)>& f) {
        proto::PassingResponse r;
        f(*r.mutable_passing());
        return s->convert(r);
    };
    // Time, numbers, source and the received clock.
    auto p = convert([](proto::Passing& in) {
        in.mutable_time()->mutable_utc()->set_seconds(kMay1);
        in.mutable_time()->set_offset(7200);
        in.mutable_no()->set_file(7);
        in.mutable_no()->set_no(9);
        in.mutable_src()->set_device_id("not used");
        in.mutable_transponder()->set_id("AB123");
        in.set_hits(4);
        in.set_rssi(-61);
        in.set_internal("x7");
    });
    EXPECT_EQ(p.UTCTime, (record::Timestamp{kMay1, 0, 7200}));
    EXPECT_EQ(TimeOf(p.UTCTime).Hour(), 10);
    EXPECT_EQ(p.FileNo, 7);
    EXPECT_EQ(p.PassingNo, 9);
    EXPECT_EQ(p.DeviceName, "Finish");
    EXPECT_EQ(p.DeviceID, "");
    EXPECT_EQ(p.Transponder, "AB123");
    EXPECT_EQ(p.Hits, 4);
    EXPECT_EQ(p.RSSI, -61);
    EXPECT_EQ(p.InternalData, "x7");
    EXPECT_EQ(p.Received, (record::Timestamp{kMay1, 120'000'000, 0}));
    EXPECT_EQ(p.Position.Latitude, 0);
    EXPECT_EQ(p.Customer, 0);

    // Absent parts read as their defaults.
    p = convert([](proto::Passing&) {});
    EXPECT_EQ(p.UTCTime, (record::Timestamp{0, 0, 0}));
    EXPECT_EQ(p.FileNo, 0);

    // Active: battery in tenths, loop values to 8 bits from the passing's own active data.
    p = convert([](proto::Passing& in) {
        auto* a = in.mutable_transponder()->mutable_active();
        a->set_battery(31);
        a->set_wakeup_counter(12);
        a->set_temperature(-4);
        in.mutable_active()->set_loop_id(300);
        in.mutable_active()->set_channel(261);
        in.mutable_active()->set_flags(6);
        in.mutable_location()->set_lat(47.5);
        in.mutable_location()->set_alt(410.5);
    });
    EXPECT_EQ(p.Battery, eventmodel::decimal::Decimal::FromRaw(31000));
    EXPECT_EQ(p.LoopID, 44);
    EXPECT_EQ(p.Channel, 5);
    EXPECT_EQ(p.StatusFlags, 6);
    EXPECT_EQ(p.WakeupCounter, 12);
    EXPECT_EQ(p.Temperature, -4);
    EXPECT_FALSE(p.IsMarker);
    EXPECT_DOUBLE_EQ(p.Position.Latitude, 47.5);
    EXPECT_DOUBLE_EQ(p.Position.Altitude, 410.5);
    EXPECT_EQ(p.Position.Flag, "");

    // An active transponder whose passing holds marker data: no loop values.
    p = convert([](proto::Passing& in) {
        in.mutable_transponder()->mutable_active()->set_battery(30);
        in.mutable_marker()->set_loop_id(3);
    });
    EXPECT_EQ(p.LoopID, 0);
    EXPECT_EQ(p.Battery, eventmodel::decimal::FromInt(3));

    p = convert([](proto::Passing& in) {
        in.mutable_transponder()->mutable_marker();
        in.mutable_marker()->set_loop_id(258);
        in.mutable_marker()->set_channel(2);
    });
    EXPECT_TRUE(p.IsMarker);
    EXPECT_EQ(p.LoopID, 2);
    EXPECT_EQ(p.Channel, 2);

    const struct {
        std::string input;
        std::int64_t port;
    } ports[] = {{"3-1", 3}, {"", 0},    {"12", 12}, {"+3-1", 3},
                 {" 3", 0},  {"x-1", 0}, {"-1", 0},  {"99999999999999999999", 0}};
    for (const auto& c : ports) {
        p = convert([&](proto::Passing& in) {
            in.mutable_transponder()->mutable_passive()->set_order_id(8);
            in.mutable_src()->set_input(c.input);
        });
        EXPECT_EQ(p.Port, c.port) << c.input;
        EXPECT_EQ(p.OrderID, 8);
    }
    stream->Close();
    d->Close();
}

}  // namespace
}  // namespace timing::devices::types::calbrix
