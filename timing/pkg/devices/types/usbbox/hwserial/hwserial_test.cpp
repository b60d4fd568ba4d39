#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "serialio/serialiotest/serialiotest.h"

namespace timing::devices::types::usbbox::hwserial {
namespace {

using namespace std::chrono_literals;
using lib::testsupport::WaitUntil;
using serialio::serialiotest::LineChange;
using serialio::serialiotest::PtyPair;
using serialio::serialiotest::RecordingPort;

// Ports opened as recording ports on pseudo-terminals, listed from a fixed list.
class FakePorts {
public:
    explicit FakePorts(std::vector<std::string> listed = {}) {
        saved_ = SetPorts(Ports{
            .Open = [this](const std::string& path,
                           const serialio::Mode& mode) -> errors::Result<std::shared_ptr<serialio::Port>> {
                auto port = RecordingPort::Open(path, mode);
                if (!port) return std::unexpected(port.error());
                std::shared_ptr<RecordingPort> shared(std::move(*port));
                std::lock_guard l(mu_);
                last_ = shared;
                return shared;
            },
            .List = [listed = std::move(listed)]() -> errors::Result<std::vector<std::string>> {
                if (listed.empty()) return std::unexpected(errors::New("no ports here"));
                return listed;
            },
        });
    }
    ~FakePorts() { SetPorts(std::move(saved_)); }
    std::shared_ptr<RecordingPort> Last() {
        std::lock_guard l(mu_);
        return last_;
    }

private:
    Ports saved_;
    std::mutex mu_;
    std::shared_ptr<RecordingPort> last_;
};

Config boxConfig(const PtyPair& pty) {
    return NewConfig(pty.PortPath()).Baud(19200).DisableDTR(true).DTR(false).RTS(false);
}

TEST(Connection, OpenAppliesModeThenDTRAndRTS) {
    FakePorts ports;
    PtyPair pty;
    auto conn = New(boxConfig(pty));
    ASSERT_FALSE(conn->Open());
    auto port = ports.Last();
    ASSERT_TRUE(port);
    const serialio::Mode want{.BaudRate = 19200, .DataBits = 8, .DisableDTR = true};
    EXPECT_EQ(port->Modes(), (std::vector<serialio::Mode>{want, want}));
    // Off at the end of the open, then low and low by the configuration.
    EXPECT_EQ(port->Lines(),
              (std::vector<LineChange>{
                  {LineChange::DTR, false, {}}, {LineChange::DTR, false, {}}, {LineChange::RTS, false, {}}}));
    std::jthread device([&] {
        if (pty.ReadLine() == "INFOGET;02\n") pty.Write("INFOGET;02\r\n0;1A\r\n\r\n");
    });
    auto answer = conn->SendCmd("INFOGET;02");
    ASSERT_FALSE(answer.err) << answer.err.Text();
    EXPECT_EQ(answer.lines, (std::vector<std::string>{"INFOGET;02\r\n", "0;1A\r\n"}));
    EXPECT_FALSE(conn->Close());
}

TEST(Connection, PlainPortWithoutModemLinesFailsToOpen) {
    PtyPair pty;
    auto conn = New(boxConfig(pty));
    const auto err = conn->Open();
    EXPECT_THAT(err.Text(), testing::StartsWith("provided OpenFunc returned an error: tried connecting to port " +
                                                pty.PortPath() + ": Invalid serial port: "));
    auto other = New(boxConfig(pty));
    EXPECT_NE(other, conn) << "a failed open lists nothing";
}

TEST(Registry, OneObjectWhileOpenBaudChangeAndANewOneAfterClose) {
    FakePorts ports;
    PtyPair pty;
    auto first = New(boxConfig(pty));
    auto unlisted = New(boxConfig(pty));
    EXPECT_NE(unlisted, first) << "not listed before its open";
    ASSERT_FALSE(first->Open());
    EXPECT_EQ(New(boxConfig(pty)), first);
    EXPECT_EQ(New(NewConfig(pty.PortPath()).Baud(19200).RTS(true)), first);
    EXPECT_EQ(ports.Last()->Modes().size(), 2u) << "the same baud rate changes nothing";

    EXPECT_EQ(New(NewConfig(pty.PortPath()).Baud(38400)), first);
    EXPECT_EQ(ports.Last()->Modes().back().BaudRate, 38400) << "a new baud rate is applied at once";

    ASSERT_FALSE(first->Close());
    auto fresh = New(boxConfig(pty));
    EXPECT_NE(fresh, first) << "a closed connection leaves the list";
    ASSERT_FALSE(first->Open()) << "an old object can open again";
    EXPECT_EQ(New(boxConfig(pty)), first) << "and is listed again";
    ASSERT_FALSE(first->Close());
}

TEST(Registry, OpenUsesTheOwnRecordAndIsRefusedInChannelMode) {
    FakePorts ports;
    PtyPair pty;
    auto conn = New(boxConfig(pty));
    conn->GetConfig().Baud(4800);  // the connection's own record
    conn->SetConfig(NewConfig(pty.PortPath()).Baud(1200));
    ASSERT_FALSE(conn->Open());
    EXPECT_EQ(ports.Last()->Modes().back().BaudRate, 4800);
    EXPECT_EQ(conn->GetConfig(), conn->GetConfig());
    ASSERT_FALSE(conn->Close());

    auto lines = std::make_shared<magiconn::LineQueue>(5);
    EXPECT_EQ(conn->Hook(lines), 1);
    EXPECT_EQ(conn->Open().Text(), "connection is already used in channel mode");
    ASSERT_TRUE(pty.Write("12:00:01.23 7\n"));
    EXPECT_EQ(lines->Receive(), "12:00:01.23 7\n");
    EXPECT_EQ(conn->Unhook(lines), std::make_pair(0, true));
    ASSERT_TRUE(WaitUntil([&] { return !conn->Status().first; }, "the port closing after the last unhook"));
}

TEST(Registry, ConfigurationErrors) {
    FakePorts ports;
    PtyPair pty;
    auto conn = New(boxConfig(pty));
    ASSERT_FALSE(conn->Open());
    EXPECT_EQ(conn->ChangeConfig(NewConfig(pty.PortPath()).Baud(14400)).Text(), "Port speed invalid or not supported");
    EXPECT_FALSE(conn->Status().first) << "a configuration that fails closes the port";
    auto fresh = New(boxConfig(pty));
    ASSERT_TRUE(WaitUntil([&] { return (fresh = New(boxConfig(pty))) != conn; }, "the watch unlisting it"));
    EXPECT_EQ(conn->Adapter().SetConfig(std::string("junk")).Open(std::string("junk")).Text(),
              "provided OpenFunc returned an error: invalid openParams given");
}

TEST(PortName, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/tty.usbserial-1", "usbserial-1"},
        {"/dev/cu.usbserial-1", "usbserial-1"},
        {"COM3", "COM3"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"/dev/ttyS1", "ttyS1"},
        {"usbserial", "usbserial"},
    };
    for (auto [path, want] : cases) EXPECT_EQ(PortName(path), want) << path;
}

TEST(ListPorts, OnePathPerDeviceWithoutBluetooth) {
    {
        FakePorts mac({"/dev/cu.Bluetooth-Incoming-Port", "/dev/cu.bluetooth", "/dev/cu.usbserial-1",
                       "/dev/cu.WIRELESS", "/dev/tty.Bluetooth-Incoming-Port", "/dev/tty.bluetooth",
                       "/dev/tty.usbserial-1"});
        auto got = ListPorts();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, (std::vector<std::string>{"/dev/cu.Bluetooth-Incoming-Port", "/dev/cu.usbserial-1"}));
    }
    {
        FakePorts linux({"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"});
        auto got = ListPorts();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB0"}));
    }
    FakePorts none;
    auto failed = ListPorts();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "no ports here");
}

}  // namespace
}  // namespace timing::devices::types::usbbox::hwserial
