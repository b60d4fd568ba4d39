#include "timing/pkg/devices/types/usbbox/usbbox.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <numeric>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "serialio/serialio.h"
#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"
#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

namespace timing::devices::types::usbbox {
namespace {

using namespace std::chrono_literals;
using lib::testsupport::CapturedLog;
using lib::testsupport::TempDir;
using lib::testsupport::WaitUntil;
using serialio::serialiotest::LineChange;
using usbboxsim::Emulator;
using usbboxsim::RecordingPorts;

// A stored passing line: transponder;wake-ups;tick;hits;RSSI;battery;temperature;loop only;loop;channel;status;spare.
std::string passingLine(std::string_view transponder = "KX1234", std::string_view tick = "3e8") {
    return std::string(transponder) + ";11;" + std::string(tick) + ";3;46;25;15;0;0;1;0;0";
}

class BoxTest : public testing::Test {
protected:
    BoxTest() {
        ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        passingsfile::SetUpPassingFileDirectory();
    }
    ~BoxTest() override {
        for (auto& b : boxes_) b->Close();
        ::unsetenv("XDG_DATA_HOME");
        passingsfile::SetUpPassingFileDirectory();
    }

    // Short limits, and no periodic poll unless a test asks for one.
    static Options options() {
        Options o;
        o.commandTimeout = 1s;
        o.pollInterval = 1h;
        o.idlePause = 10ms;
        o.streamCycle = 10ms;
        o.streamErrorPause = 20ms;
        o.detectPause = 1ms;
        return o;
    }

    std::shared_ptr<Box> box(Options o = options()) {
        auto b = New(emu_.Port(), ::devices::DeviceType(kKordala), o);
        boxes_.push_back(b);
        return b;
    }

    std::string backupText(const std::shared_ptr<Box>& b) {
        std::string name = b->Name();
        std::replace(name.begin(), name.end(), '/', '_');
        std::ifstream in(passingsfile::Directory() + "/" + name + "_" + today() + ".txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string today() {
        const zone::Time t = zone::Time::Now();
        return lib::gofmt::Sprintf("%04d-%02d-%02d", t.Year(), t.Month(), t.Day());
    }

    TempDir data_{"usbbox"};
    RecordingPorts ports_;
    Emulator emu_;
    std::vector<std::shared_ptr<Box>> boxes_;
};

// ---- detection ----

TEST_F(BoxTest, DetectionByBoxType) {
    struct Case {
        std::int64_t value;
        std::string word;
        std::optional<std::string_view> type;
    };
    const Case cases[] = {
        {0x1E, "INFOGET", kVestora},
        {0x28, "INFOGET", kKordala},
        {0x28, "INFOFGET", kKordala},
        {0x1F, "INFOGET", std::nullopt},
    };
    for (const Case& c : cases) {
        emu_.SetBoxType(c.value);
        emu_.SetInfoWord(c.word);
        auto b = DetectSerial(emu_.Port(), options());
        if (b) boxes_.push_back(b);
        ASSERT_EQ(b != nullptr, c.type.has_value()) << c.value << " " << c.word;
        if (b) {
            EXPECT_EQ(b->DeviceType().Text(), *c.type);
            b->Close();
        }
        EXPECT_FALSE(serialio::IsHeld(emu_.Port())) << "detection closes what it opened";
    }
}

TEST_F(BoxTest, DetectionOfASilentPortLogsNothing) {
    emu_.SetSilent(true);
    CapturedLog log;
    EXPECT_EQ(DetectSerial(emu_.Port(), options()), nullptr);
    EXPECT_FALSE(log.sink->Has("error detecting usb timing")) << log.sink->Text();
    EXPECT_EQ(emu_.Count("ASCII"), 1);
    EXPECT_EQ(emu_.Count("INFOGET"), 0);
}

TEST_F(BoxTest, DetectionOfAMalformedAnswerIsLogged) {
    emu_.Once("INFOGET;04", {"INFOGET;04", "04;zz"});
    CapturedLog log;
    EXPECT_EQ(DetectSerial(emu_.Port(), options()), nullptr);
    EXPECT_TRUE(log.sink->Has("usbtiming INFOGET: returned value is not hex: zz")) << log.sink->Text();
}

TEST_F(BoxTest, DetectionLeavesPortsOfOthersAlone) {
    // A box of ours has the port open: detection uses its connection and leaves it open.
    auto b = box();
    ASSERT_TRUE(b->ConnOpen());
    const int opens = ports_.Opens(emu_.Port());
    auto again = DetectSerial(emu_.Port(), options());
    ASSERT_TRUE(again);
    boxes_.push_back(again);
    EXPECT_EQ(ports_.Opens(emu_.Port()), opens);
    EXPECT_TRUE(serialio::IsHeld(emu_.Port()));
    EXPECT_TRUE(b->sendCmd("TIMESTAMPGET").has_value());
    EXPECT_EQ(ports_.Opens(emu_.Port()), opens) << "the box's port stayed open";
    again->Close();
    b->Close();

    // Another part of the program holds the port: nothing is written to its device.
    auto other = serialio::Open(emu_.Port(), serialio::Mode{.BaudRate = 9600});
    ASSERT_TRUE(other.has_value()) << other.error().Text();
    emu_.ClearCommands();
    EXPECT_EQ(DetectSerial(emu_.Port(), options()), nullptr);
    EXPECT_TRUE(emu_.Commands().empty());
    (*other)->Close();
}

// ---- opening and clock ----

TEST_F(BoxTest, OpeningByFirmware) {
    struct Case {
        std::int64_t firmware;
        bool confset;
        bool versionError;
    };
    for (const Case& c : {Case{0x18, false, true}, Case{0x19, false, false}, Case{0x1A, true, false}}) {
        emu_.SetFirmware(c.firmware);
        emu_.ClearCommands();
        CapturedLog log;
        auto b = box();
        EXPECT_TRUE(b->ConnOpen());
        EXPECT_EQ(emu_.Count("CONFSET;B3;1"), c.confset ? 1 : 0) << c.firmware;
        EXPECT_EQ(log.sink->Has("usb timing box version has to be at least v2.5"), c.versionError) << c.firmware;
        const auto cmds = emu_.Commands();
        ASSERT_GE(cmds.size(), 3u);
        EXPECT_EQ(cmds[0].command, "ASCII");
        EXPECT_EQ(cmds[1].command, "INFOGET;02");
        // Every idle poll closes the port; the next command opens and initialises again.
        b->pollStatus();
        EXPECT_FALSE(b->ConnOpen());
        ASSERT_TRUE(b->sendCmd("TIMESTAMPGET").has_value());
        EXPECT_EQ(emu_.Count("CONFSET;B3;1"), c.confset ? 2 : 0) << c.firmware;
        b->Close();
    }
}

TEST_F(BoxTest, TickZeroSetsTheClockWithADTRPulse) {
    emu_.SetEpochRef(0, 0);
    emu_.SetTickAtSet(7);
    auto b = box();
    const auto sets = emu_.Commands();
    auto it = std::find_if(sets.begin(), sets.end(),
                           [](const usbboxsim::Received& r) { return r.command.starts_with("EPOCHREFSET;"); });
    ASSERT_NE(it, sets.end());
    ASSERT_EQ(it->command.size(), std::string("EPOCHREFSET;").size() + 8) << it->command;
    const std::int64_t s = std::stoll(it->command.substr(12), nullptr, 16);
    const TimeReference ref = b->TimeRef();
    EXPECT_EQ(ref.Tick, 7u);
    EXPECT_TRUE(ref.ComputerTime.Equal(UsbUnixTimeZero().Add(std::chrono::seconds(s))));

    auto port = ports_.Last(emu_.Port());
    ASSERT_TRUE(port);
    std::vector<LineChange> dtr;
    for (const LineChange& c : port->Lines()) {
        if (c.line == LineChange::DTR) dtr.push_back(c);
    }
    // Off at open and by the configuration, then the pulse.
    ASSERT_EQ(dtr.size(), 4u);
    const LineChange on = dtr[2], off = dtr[3];
    EXPECT_TRUE(on.on);
    EXPECT_FALSE(off.on);
    EXPECT_GE(off.at - on.at, 200ms);
    EXPECT_LT(off.at - on.at, 600ms);
    // Raised 3 ms before second s begins on the computer's clock.
    const auto steadyNow = std::chrono::steady_clock::now();
    const zone::Time wallNow = zone::Time::Now();
    const zone::Time onWall = wallNow.Add(-(steadyNow - on.at));
    const zone::Duration early = UsbUnixTimeZero().Add(std::chrono::seconds(s)).Sub(onWall);
    EXPECT_LE(early, 3ms + 1ms) << "never before";
    EXPECT_GT(early, 3ms - 150ms) << "a busy machine may be late, not much";
}

TEST_F(BoxTest, ATickOtherThanZeroKeepsTheBoxReference) {
    emu_.SetEpochRef(0x100, 1);
    auto b = box();
    EXPECT_EQ(emu_.Count("EPOCHREFSET"), 0);
    const TimeReference ref = b->TimeRef();
    EXPECT_EQ(ref.Tick, 1u);
    EXPECT_TRUE(ref.ComputerTime.Equal(UsbUnixTimeZero().Add(256s)));
}

TEST(Epoch, LocalMidnightOfThirtiethNovember1969) {
    EXPECT_EQ(UsbUnixTimeZero().Local().Civil(), (zone::CivilTime{1969, 11, 30, 0, 0, 0, 0}));
}

TEST_F(BoxTest, TickConversion) {
    const zone::Time now = zone::Time::Now();
    const zone::Time ten =
        zone::Time::FromCivil({now.Year(), now.Month(), now.Day(), 10, 0, 0, 0}, zone::Location::Local());
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(ten.Sub(UsbUnixTimeZero())).count();
    struct Case {
        std::int64_t firmware;
        std::uint64_t tick;
        zone::CivilTime want;
    };
    const Case cases[] = {
        {0x19, 1256, {now.Year(), now.Month(), now.Day(), 10, 0, 1, 0}},
        {0x1A, 3048, {now.Year(), now.Month(), now.Day(), 10, 0, 1, 0}},
        {0x19, 999, {now.Year(), now.Month(), now.Day(), 9, 59, 59, 997'000'000}},
        {0x1A, 1000, {now.Year(), now.Month(), now.Day(), 10, 0, 0, 0}},
    };
    emu_.SetEpochRef(seconds, 1000);
    for (const Case& c : cases) {
        emu_.SetFirmware(c.firmware);
        auto b = box();
        EXPECT_EQ(b->computerTime(c.tick).Civil(), c.want) << c.firmware << " " << c.tick;
        EXPECT_EQ(b->computerTime(c.tick).Loc(), zone::Location::Local());
        b->Close();
    }
}

// ---- status ----

TEST_F(BoxTest, StatusValues) {
    emu_.SetConf(6, 2);
    emu_.SetConf(7, 0);
    emu_.SetTick(0x4000);
    auto b = box();
    const Status s = b->GetStatus();
    EXPECT_EQ(s.ID, 0x7b);
    EXPECT_EQ(b->DeviceID(), "A123");
    EXPECT_EQ(s.FirmwareVersion, 0x19);
    EXPECT_EQ(s.BoxType, 0x28);
    EXPECT_EQ(s.BatteryVoltage, 0x0e10);
    EXPECT_EQ(s.InternalTemperature, 21.0f);
    EXPECT_EQ(s.SupplyVoltage, 0x1388);
    EXPECT_EQ(s.Channel, 3) << "shown plus 1";
    EXPECT_EQ(s.LoopID, 1);
    EXPECT_EQ(s.LoopPower, 0x50);
    EXPECT_EQ(s.Mode, 2);
    EXPECT_EQ(s.Tick, 0x4000u);
    EXPECT_EQ(s.ConnStatus, ::devices::ConnectionStatus::kConnected);
    EXPECT_FALSE(s.PassingInfo.has_value()) << "read by the poll only";

    const types::DeviceEntryData e = b->DeviceEntryData(std::nullopt, std::nullopt);
    EXPECT_EQ(e.Name, b->Name());
    EXPECT_EQ(e.Type.Text(), kKordala);
    EXPECT_TRUE(e.Connected);
    std::string json;
    e.Status.AppendJSON(json);
    EXPECT_THAT(json, testing::HasSubstr("\"PassingInfo\":null,\"Mode\":2,\"LastUpdated\":"));
    EXPECT_THAT(json, testing::HasSubstr(",\"ConnStatus\":1}"));
    EXPECT_THAT(json, testing::HasSubstr("\"DayZeroTime\":"));
}

TEST_F(BoxTest, BoxClockRunsOnFromTheLastTick) {
    emu_.SetEpochRef(0x1000, 1000);
    emu_.SetTick(1256);
    auto clock = std::make_shared<ManualClock>();
    Options o = options();
    o.clock = clock;
    auto b = box(o);
    const zone::Time atTick = UsbUnixTimeZero().Add(0x1000s + 1s);
    EXPECT_TRUE(b->Time(zone::Location::UTC()).Equal(atTick));
    clock->Advance(5s);
    const zone::Time now = b->Time(zone::Location::UTC());
    EXPECT_TRUE(now.Equal(atTick.Add(5s)));
    EXPECT_EQ(now.Loc(), zone::Location::Local());
    const types::DeviceEntryData e = b->DeviceEntryData(std::nullopt, std::nullopt);
    EXPECT_TRUE(e.LastSeen.wall.Equal(clock->Now().wall.Add(-5s)));
    const Status* s = e.Status.As<Status>();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(TimeOf(s->Time).Equal(atTick.Add(5s)));
    EXPECT_EQ(s->DayZeroTime.Nanoseconds(), zone::Duration(StatusDayZeroTime(std::nullopt, now)).count());
}

TEST_F(BoxTest, AStaleAnswerIsNoValue) {
    auto b = box();
    // A late answer to another command is not taken for the battery voltage.
    emu_.Once("INFOGET;05", {"CONFGET;08", "08;50"});
    CapturedLog log;
    b->updateStatus();
    EXPECT_EQ(b->GetStatus().BatteryVoltage, 0);
    EXPECT_TRUE(log.sink->Has("response invalid")) << log.sink->Text();
    emu_.Once("PASSINGINFOGET", {"BEACONGET;00", "1;2;3;4;5"});
    EXPECT_FALSE(b->getPassingInfo().has_value());
}

// A command that fails on the open port is a drop of the box's link; the idle closes are none.
TEST_F(BoxTest, AFailedCommandOnTheOpenPortIsADrop) {
    auto b = box();
    b->pollStatus();  // idle: closed again
    b->updateStatus();
    EXPECT_EQ(b->Link().State, "connected");
    EXPECT_EQ(b->Link().Drops, 0);
    emu_.Unplug();
    b->updateStatus();
    EXPECT_EQ(b->Link().State, "disconnected");
    EXPECT_EQ(b->Link().Drops, 1);
    EXPECT_EQ(b->Link().Reconnects, 0);
}

TEST_F(BoxTest, UnpluggedPollKeepsValues) {
    emu_.SetPassing(4, passingLine());
    auto b = box();
    b->pollStatus();
    const Status before = b->GetStatus();
    ASSERT_TRUE(before.PassingInfo.has_value());
    emu_.Unplug();
    CapturedLog log;
    b->pollStatus();
    EXPECT_TRUE(log.sink->Has("usbtiming could not retrieve status")) << log.sink->Text();
    const Status after = b->GetStatus();
    EXPECT_EQ(after.ConnStatus, ::devices::ConnectionStatus::kDisconnected);
    EXPECT_EQ(after.ID, before.ID);
    EXPECT_EQ(after.Tick, before.Tick);
    EXPECT_EQ(after.FirmwareVersion, before.FirmwareVersion);
    ASSERT_TRUE(after.PassingInfo.has_value());
    EXPECT_EQ(after.PassingInfo->LastID, 4u);
    EXPECT_TRUE(b->IsExpired());
}

TEST_F(BoxTest, Beacons) {
    const std::string twenty = "0c;1;21;0;50;0;0;1;2;3;3e8;0;5;6;7;8;5a;64;1a;28";
    const std::string twentySix = "0d;0;22;0;50;0;0;1;2;3;3e8;0;5;6;7;8;5b;64;1a;28;24;15;1;7;2;3";
    emu_.SetBeacons({twenty, twentySix, "0e;0;21;0;50;0;0;1;2;3;3e8;0;5;6;7;8"});
    auto b = box();
    CapturedLog log;
    b->pollStatus();
    EXPECT_TRUE(log.sink->Has("usb timing box beacon too short")) << log.sink->Text();
    const Status s = b->GetStatus();
    ASSERT_TRUE(s.Boxes.has_value());
    ASSERT_EQ(s.Boxes->size(), 2u) << "the all-zero beacon does not count";
    const auto& a = (*s.Boxes)[0];
    EXPECT_EQ(a.ID, 12);
    EXPECT_EQ(a.LoopStatus, 1);
    EXPECT_EQ(a.Mode, 33);
    EXPECT_EQ(a.LoopPower, 80);
    EXPECT_EQ(a.Channel, 1);
    EXPECT_EQ(a.LoopID, 1);
    EXPECT_EQ(a.PowerConn, 1);
    EXPECT_EQ(a.PowerStatus, 2);
    EXPECT_EQ(a.BeaconIndex, 3);
    EXPECT_EQ(a.Tick, 1000u);
    EXPECT_EQ(a.NoiseAvg, 5);
    EXPECT_EQ(a.BeaconLQI, 8);
    EXPECT_EQ(a.BeaconRSSI, 0);
    EXPECT_EQ(a.BeaconSuccessRate, 0) << "fields from 17 on only with 26 fields";
    EXPECT_EQ(a.FwVersion, 0.0f);
    EXPECT_TRUE(a.Connected);
    const auto& c = (*s.Boxes)[1];
    EXPECT_EQ(c.BeaconRSSI, 1);
    EXPECT_EQ(c.BeaconSuccessRate, 100);
    EXPECT_EQ(c.FwVersion, 2.6f);
    EXPECT_EQ(c.BoxType, 40);
    EXPECT_EQ(c.BoxMode, 36);
    EXPECT_EQ(c.Temperature, 21);
    EXPECT_TRUE(c.BufferOverflow);
    EXPECT_EQ(c.BufferFillState, 7);
    EXPECT_EQ(c.AvgTransponderRetries, 2);
    EXPECT_EQ(c.AvgRepeatRetries, 3);

    // An error code keeps the list.
    emu_.Once("BEACONGET", {"BEACONGET;01", "0"});
    b->pollStatus();
    EXPECT_TRUE(log.sink->Has("BEACONGET returned error code BEACONGET;01")) << log.sink->Text();
    EXPECT_EQ(b->GetStatus().Boxes->size(), 2u);

    b->RemoveLoopBox(99);
    EXPECT_EQ(b->GetStatus().Boxes->size(), 2u);
    b->RemoveLoopBox(12);
    ASSERT_EQ(b->GetStatus().Boxes->size(), 1u);
    EXPECT_EQ((*b->GetStatus().Boxes)[0].ID, 13);
}

// ---- commands ----

TEST_F(BoxTest, Commands) {
    auto b = box();
    struct Case {
        std::string command, value;
        std::string sent;   // "" when nothing may be sent
        std::string error;  // "" for success
    };
    const Case cases[] = {
        {"channelid", "5", "CONFSET;06;05", ""},
        {"ChannelID", "5", "CONFSET;06;05", ""},
        {"looppower", "200", "CONFSET;08;C8", ""},
        {"channelswitching", "1", "CONFSET;0C;01", ""},
        {"channelid", "x5", "", "strconv.Atoi: parsing \"x5\": invalid syntax"},
        {"NoSuch", "1", "", "unknown command NoSuch"},
    };
    for (const Case& c : cases) {
        emu_.ClearCommands();
        auto r = b->Command(c.command, c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.command << ": " << r.error().Text();
            ASSERT_TRUE(r->has_value());
            EXPECT_TRUE((*r)->Success);
            EXPECT_EQ((*r)->Data, "CONFSET;00\n" + c.sent.substr(8));
            EXPECT_EQ(emu_.CommandsWith("CONFSET"), std::vector<std::string>{c.sent});
        } else {
            ASSERT_FALSE(r.has_value()) << c.command;
            EXPECT_EQ(r.error().Text(), c.error);
            EXPECT_TRUE(emu_.Commands().empty());
        }
    }
    EXPECT_EQ(emu_.Conf(6), 5) << "sent as given, not minus 1";
    auto raw = b->Command("INFOGET;01", "");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ((*raw)->Data, "INFOGET;01\n01;7b");
    emu_.SetSilent(true);
    EXPECT_FALSE(b->Command("INFOGET;01", "").has_value());
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(::lib::log::errors::No(b->Files().error()), 400);
    EXPECT_EQ(b->File(1).error().Text(), kNotSupportedByType);
}

// ---- streams ----

TEST_F(BoxTest, StartPositions) {
    struct Case {
        std::function<void(Emulator&)> memory;
        std::function<Error(PassingStream&)> start;
        std::string request;
        types::FileIndex index;
    };
    const Case cases[] = {
        {[](Emulator&) {}, [](PassingStream& s) { return s.Start(); }, "PASSINGGET;00000000", {0, -1}},
        {[](Emulator& e) { e.SetPassing(41, passingLine()); },
         [](PassingStream& s) { return s.Start(); },
         "PASSINGGET;0000002a",
         {0, 41}},
        {[](Emulator&) {}, [](PassingStream& s) { return s.Continue(3, 41); }, "PASSINGGET;0000002a", {0, 41}},
    };
    for (const Case& c : cases) {
        Emulator emu;
        c.memory(emu);
        auto b = New(emu.Port(), ::devices::DeviceType(kKordala), options());
        auto s = b->GetPassingsStream();
        ASSERT_FALSE(c.start(*s));
        EXPECT_EQ(s->FileIndex(), c.index);
        EXPECT_TRUE(WaitUntil([&] { return emu.Count("PASSINGGET") > 0; }, "a request"));
        EXPECT_EQ(emu.CommandsWith("PASSINGGET").front(), c.request);
        EXPECT_EQ(b->StreamCount(), 1);
        EXPECT_FALSE(b->IsExpired());
        s->Close();
        b->Close();
        EXPECT_EQ(b->StreamCount(), 0);
    }
}

TEST_F(BoxTest, PassingsReachTheReaderAfterTheBackupFile) {
    emu_.SetEpochRef(0x100, 1000);
    auto b = box();
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    emu_.AddPassing(passingLine("KX1234", "ae8"));              // 7 s after the reference at 256 ticks a second
    emu_.AddPassing("00000127;1;3e8;1;0;0;0;1;2;3;4;0;extra");  // a marker seen by the loop only
    auto p = s->Recv(zone::Location::UTC());
    ASSERT_TRUE(p);
    EXPECT_THAT(backupText(b), testing::HasSubstr("0;KX1234;"));
    EXPECT_EQ(p->PassingNo, 0);
    EXPECT_EQ(p->Transponder, "KX1234");
    EXPECT_EQ(p->WakeupCounter, 0x11);
    EXPECT_EQ(p->Hits, 3);
    EXPECT_EQ(p->RSSI, 0x46);
    EXPECT_EQ(p->Battery.ToString(), "3.7");
    EXPECT_EQ(p->Temperature, 0x15);
    EXPECT_EQ(p->LoopID, 1);
    EXPECT_EQ(p->Channel, 2);
    EXPECT_EQ(p->DeviceID, "A123");
    EXPECT_FALSE(p->IsMarker);
    EXPECT_TRUE(TimeOf(p->UTCTime).Equal(UsbUnixTimeZero().Add(256s + 7s)));
    EXPECT_EQ(p->Received.nanos % 10'000'000, 0);
    auto m = s->Recv(zone::Location::UTC());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsMarker);
    EXPECT_EQ(m->LoopID, 3);
    EXPECT_EQ(m->Channel, 4);
    EXPECT_EQ(m->StatusFlags, 4);
    const std::string text = backupText(b);
    EXPECT_THAT(text, testing::HasSubstr("1;00000127;"));
    EXPECT_THAT(text, testing::HasSubstr(";1;4;3;1;1;0;0;4;A123;0;0;A123\r\n")) << text;
    EXPECT_EQ(s->FileIndex(), (types::FileIndex{0, 1}));
    ASSERT_FALSE(s->Close());
    ASSERT_FALSE(s->Close());
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
    EXPECT_TRUE(WaitUntil([&] { return b->StreamCount() == 0; }, "the stream leaves the box"));
}

TEST_F(BoxTest, MarkerRule) {
    auto b = box();
    auto s = std::make_shared<Stream>(b);
    // The passing of one stored line, as a fetch reads it.
    const auto parse = [&](std::string line) -> Result<Passing> {
        auto r = s->parsePassings(1, std::span<const std::string>(&line, 1));
        if (!r) return std::unexpected(r.error());
        return std::move(r->front());
    };
    struct Case {
        std::string transponder;
        std::string rssi;
        bool marker;
    };
    for (const Case& c : {Case{"00000127", "0", true}, Case{"_____127", "0", true}, Case{"00000127", "1", false},
                          Case{"0000127", "0", false}, Case{"000000127", "0", false}}) {
        auto p = parse(c.transponder + ";1;3e8;1;" + c.rssi + ";0;0;2;0;0;0;0");
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->passing.IsMarker, c.marker) << c.transponder << " " << c.rssi;
        EXPECT_FALSE(p->LoopOnly) << "loop only is 1, not 2";
    }
    auto loop = parse("A;1;3e8;1;1;0;0;1;0;0;0;0");
    ASSERT_TRUE(loop.has_value());
    EXPECT_TRUE(loop->LoopOnly);
    CapturedLog log;
    auto bad = parse("A;1;zz;1;1;0;0;1;0;0;0;0");
    ASSERT_TRUE(bad.has_value()) << "a field that is no number reads 0";
    EXPECT_TRUE(log.sink->Has("An error occurred parsing usb timing box line")) << log.sink->Text();
    auto huge = parse("A;ffffffffffffffffff;0;1;1;0;0;1;0;0;0;0");
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->passing.WakeupCounter, std::numeric_limits<std::int64_t>::max());
}

TEST_F(BoxTest, ReplayFromTheFirstStoredPassing) {
    emu_.SetNextNumber(5);
    for (int i = 0; i < 3; ++i) emu_.AddPassing(passingLine("T" + std::to_string(i)));
    auto b = box();
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    EXPECT_EQ(s->FileIndex(), (types::FileIndex{0, 7}));
    ASSERT_TRUE(WaitUntil([&] { return emu_.Count("PASSINGGET") > 0; }, "the first request"));
    ASSERT_FALSE(s->Replay());
    for (int no = 5; no <= 7; ++no) {
        auto p = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PassingNo, no);
    }
    EXPECT_EQ(emu_.CommandsWith("PASSINGGET").front(), "PASSINGGET;00000008");
    EXPECT_THAT(emu_.CommandsWith("PASSINGGET"), testing::Contains("PASSINGGET;00000005"));
    s->Close();
}

TEST_F(BoxTest, FetchAnswers) {
    struct Case {
        const char* name;
        std::int64_t from;
        std::vector<std::string> answer;
        std::vector<std::int64_t> delivered;  // taken by the stream
        std::int64_t next;                    // the number asked for afterwards
        std::string logged;
    };
    const std::string line = passingLine();
    const Case cases[] = {
        {"count above the lines sent",
         0x2a,
         {"PASSINGGET;00", "2a;3", line, line},
         {0x2a, 0x2b},
         0x2c,
         "error in usbtiming box: returned lines 2 is not equal to supposed length 3"},
        // The numbers skipped are owed: asked for again until the box has gone past them three times.
        {"memory starts later", 0x0a, {"PASSINGGET;00", "32;2", line, line}, {0x32, 0x33}, 0x0a, ""},
        {"an answer from before n", 0x20, {"PASSINGGET;00", "1e;1", line}, {}, 0x20, ""},
        {"PASSINGGET;10 with a higher number", 0x20, {"PASSINGGET;10", "0;30"}, {}, 0x20, ""},
        {"PASSINGGET;10 with a lower number", 0x20, {"PASSINGGET;10", "0;10"}, {}, 0x20, ""},
        {"a short passing line",
         0x2a,
         {"PASSINGGET;00", "2a;2", line, "A;1;3e8;1;1;0;0;1;0;0;0"},
         {},
         0x2a,
         "usb timing box passing too short: A;1;3e8;1;1;0;0;1;0;0;0"},
        {"a count that is no number", 0x2a, {"PASSINGGET;00", "2a;x"}, {}, 0x2a, "invalid syntax"},
        {"no second line", 0x2a, {"PASSINGGET;00"}, {}, 0x2a, ""},
        {"a first number far past the box's count",
         0x2a,
         {"PASSINGGET;00", "77359400;1", line},
         {},
         0x2a,
         "usb timing box passing set aside, its number is far past the device's count: 2000000000 of file 0"},
        {"PASSINGGET;10 with a number far past the count",
         0x20,
         {"PASSINGGET;10", "0;77359400"},
         {},
         0x20,
         "usb timing box passing number far past its count, set aside: 0;77359400"},
    };
    // The stream's own task fetches once, finds nothing and waits: the test's fetches come after it,
    // one command at a time on the port.
    Options o = options();
    o.streamCycle = 1h;
    auto b = box(o);
    for (const Case& c : cases) {
        Stream s(b);
        emu_.ClearCommands();
        emu_.Once("PASSINGGET", {"PASSINGGET;00"});
        ASSERT_FALSE(s.Continue(0, c.from - 1));
        ASSERT_TRUE(WaitUntil([&] { return emu_.Count("PASSINGGET") == 1; }, "the task's fetch"));
        emu_.Once("PASSINGGET", c.answer);
        emu_.Once("PASSINGGET", {"PASSINGGET;00"});
        CapturedLog log;
        auto fetched = s.getPassings();
        (void)s.getPassings();
        if (c.logged.empty() || c.logged.find("not equal") != std::string::npos ||
            c.logged.find("set aside, its") != std::string::npos) {
            ASSERT_TRUE(fetched.has_value()) << c.name << ": " << fetched.error().Text();
            std::vector<std::int64_t> numbers;
            for (const Passing& p : *fetched) numbers.push_back(p.passing.PassingNo);
            EXPECT_EQ(numbers, c.delivered) << c.name;
        } else {
            ASSERT_FALSE(fetched.has_value()) << c.name;
            EXPECT_THAT(fetched.error().Text(), testing::HasSubstr(c.logged)) << c.name;
        }
        if (!c.logged.empty() && fetched) {
            EXPECT_TRUE(log.sink->Has(c.logged)) << c.name << ": " << log.sink->Text();
        }
        auto asked = emu_.CommandsWith("PASSINGGET");
        ASSERT_GE(asked.size(), 3u) << c.name;
        asked.erase(asked.begin());  // the task's
        EXPECT_EQ(asked.front(), lib::gofmt::Sprintf("PASSINGGET;%08x", c.from)) << c.name;
        if (std::string(c.name).find("higher") != std::string::npos) {
            ASSERT_EQ(asked.size(), 3u);
            EXPECT_EQ(asked[1], "PASSINGGET;00000030");
        }
        EXPECT_EQ(asked.back(), lib::gofmt::Sprintf("PASSINGGET;%08x", c.next)) << c.name;
        s.Close();
        ASSERT_TRUE(WaitUntil([&] { return b->StreamCount() == 0; }, "the polling task ends"));
    }
}

TEST_F(BoxTest, CommandNotExistingIsRepeatedThreeTimes) {
    auto b = box();
    Stream s(b);
    ASSERT_FALSE(s.Continue(0, 9));
    s.Close();
    ASSERT_TRUE(WaitUntil([&] { return b->StreamCount() == 0; }, "the polling task ends"));
    emu_.ClearCommands();
    for (int i = 0; i < 5; ++i) emu_.Once("PASSINGGET", {"COMMANDNOTEXISTING"});
    auto fetched = s.getPassings();
    EXPECT_FALSE(fetched.has_value());
    EXPECT_EQ(emu_.Count("PASSINGGET;0000000a"), 4);
    emu_.ClearCommands();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(s.getPassings(stop.get_token()).has_value());
    EXPECT_EQ(emu_.Count("PASSINGGET"), 1) << "no repeat once stopped";
    auto ok = s.getPassings();
    EXPECT_TRUE(ok.has_value()) << "the queued answers are used up";
}

// The box answers three times with passings past a range it holds (as late answers of other asks
// do): the range is given up, then asked for again while the stream lives, and taken once.
TEST_F(BoxTest, ARangeTheBoxWentPastIsAskedForAgainUntilItCame) {
    CapturedLog log;
    const auto named = [](std::int64_t n) { return passingLine("P" + std::to_string(n)); };
    for (int n = 0; n < 10; ++n) emu_.AddPassing(named(n));
    std::vector<std::string> past{"PASSINGGET;00", "5;5"};
    for (int n = 5; n < 10; ++n) past.push_back(named(n));
    for (int i = 0; i < types::PushOrder::kTries; ++i) emu_.Once("PASSINGGET", past);
    auto b = box();
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Continue(0, -1));
    std::vector<std::int64_t> got;
    for (int i = 0; i < 10; ++i) {
        auto p = s->Recv(zone::Location::UTC());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Transponder, "P" + std::to_string(p->PassingNo));
        got.push_back(p->PassingNo);
    }
    EXPECT_EQ(got, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(log.sink->Has("usb timing box has no passings 0 to 4 of file 0")) << log.sink->Text();
    EXPECT_EQ(s->Missing(), 0);
    EXPECT_GE(emu_.Count("PASSINGGET;00000000"), types::PushOrder::kTries + 1) << "asked for again";
    s->Close();
}

TEST_F(BoxTest, ABadLineBlocksItsNumberAndLosesNothing) {
    auto b = box();
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    CapturedLog log;
    emu_.SetPassing(0, "A;1;3e8;1;1;0;0;1;0;0;0");
    emu_.SetPassing(1, passingLine("SECOND"));
    ASSERT_TRUE(WaitUntil([&] { return emu_.Count("PASSINGGET;00000000") >= 2; }, "the same number asked again"));
    // The answer is read and logged after the box has been asked.
    EXPECT_TRUE(WaitUntil([&] { return log.sink->Has("usb timing box passing too short"); }, "the short line logged"))
        << log.sink->Text();
    EXPECT_EQ(s->FileIndex().PassingNo, -1);
    emu_.SetPassing(0, passingLine("FIRST"));
    auto first = s->Recv(zone::Location::UTC());
    auto second = s->Recv(zone::Location::UTC());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Transponder, "FIRST");
    EXPECT_EQ(second->Transponder, "SECOND");
    s->Close();
}

TEST_F(BoxTest, TwoStreamsBesideThePoll) {
    Options o = options();
    o.pollInterval = 20ms;
    auto b = box(o);
    auto s1 = b->GetPassingsStream();
    auto s2 = b->GetPassingsStream();
    ASSERT_FALSE(s1->Start());
    ASSERT_FALSE(s2->Start());
    EXPECT_EQ(b->StreamCount(), 2);
    constexpr int kPassings = 25;
    for (int i = 0; i < kPassings; ++i) emu_.AddPassing(passingLine("T" + std::to_string(i)));
    const auto read = [](std::shared_ptr<PassingStream> s) {
        std::vector<std::int64_t> got;
        for (int i = 0; i < kPassings; ++i) {
            auto p = s->Recv(zone::Location::UTC());
            if (!p) break;
            got.push_back(p->PassingNo);
        }
        return got;
    };
    auto f1 = std::async(std::launch::async, read, s1);
    auto f2 = std::async(std::launch::async, read, s2);
    ASSERT_TRUE(lib::testsupport::WaitFor(f1, "first reader"));
    ASSERT_TRUE(lib::testsupport::WaitFor(f2, "second reader"));
    std::vector<std::int64_t> want(kPassings);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(f1.get(), want);
    EXPECT_EQ(f2.get(), want);
    EXPECT_TRUE(WaitUntil([&] { return emu_.Count("TIMESTAMPGET") >= 3; }, "the poll beside the streams"));
    // Each stream appends what it fetched.
    const std::string text = backupText(b);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * kPassings);
    // Closing the box ends both streams; a waiting Recv returns.
    auto waiting = std::async(std::launch::async, [&] { return s1->Recv(zone::Location::UTC()); });
    b->Close();
    ASSERT_TRUE(lib::testsupport::WaitFor(waiting, "the waiting Recv"));
    EXPECT_FALSE(waiting.get());
    EXPECT_EQ(b->StreamCount(), 0);
    EXPECT_FALSE(s2->Recv(zone::Location::UTC()));
}

TEST_F(BoxTest, CloseReleasesAReaderThatStopped) {
    auto b = box();
    auto s = b->GetPassingsStream();
    ASSERT_FALSE(s->Start());
    emu_.AddPassing(passingLine());
    emu_.AddPassing(passingLine());
    // Nobody takes the passings: the polling task waits in its hand-over until the stream closes.
    ASSERT_TRUE(
        WaitUntil([&] { return emu_.Count("PASSINGGET;00000000") >= 1 && backupText(b).size() > 0; }, "a fetch"));
    s->Close();
    EXPECT_TRUE(WaitUntil([&] { return b->StreamCount() == 0; }, "the stream leaves the box"));
    auto never = b->GetPassingsStream();
    EXPECT_FALSE(never->Recv(zone::Location::UTC())) << "never started";
    EXPECT_FALSE(never->Close());
}

TEST_F(BoxTest, AFailedStartStaysOutOfTheList) {
    auto b = box();
    emu_.SetSilent(true);
    auto s = b->GetPassingsStream();
    EXPECT_TRUE(s->Start());
    EXPECT_EQ(b->StreamCount(), 0);
    EXPECT_FALSE(s->Recv(zone::Location::UTC()));
}

}  // namespace
}  // namespace timing::devices::types::usbbox
