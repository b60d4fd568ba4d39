#include "serialio/serialio.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "serialio/internal/list.h"
#include "serialio/serialiotest/serialiotest.h"
#include "serialio/unixutils/unixutils.h"

namespace serialio {
namespace {

using serialiotest::PtyPair;
using namespace std::chrono_literals;

std::string text(const errors::Error& e) { return e.Text(); }

TEST(Open, ModesAtOpenAndOnAnOpenPort) {
    struct Case {
        const char* name;
        Mode mode;
        const char* setModeErr;  // "" when accepted
    };
    const Case cases[] = {
        {"defaults", Mode{}, ""},
        {"19200 7 even two", Mode{.BaudRate = 19200, .DataBits = 7, .Parity = Parity::Even, .StopBits = StopBits::Two},
         ""},
        {"unsupported rate", Mode{.BaudRate = 14400}, "Port speed invalid or not supported"},
        {"data bits 9", Mode{.DataBits = 9}, "Port data bits invalid or not supported"},
        {"mark parity", Mode{.Parity = Parity::Mark}, "Port parity invalid or not supported"},
        {"space parity", Mode{.Parity = Parity::Space}, "Port parity invalid or not supported"},
        {"one and a half stop bits", Mode{.StopBits = StopBits::OnePointFive},
         "Port stop bits invalid or not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        auto port = Open(pty.PortPath(), c.mode);
        if (*c.setModeErr) {
            // Open names no code: a refused setting is an invalid port.
            ASSERT_FALSE(port);
            EXPECT_EQ(text(port.error()), "Invalid serial port");
            EXPECT_EQ(CodeOf(port.error()), PortErrorCode::InvalidSerialPort);
            EXPECT_FALSE(IsHeld(pty.PortPath()));

            auto open = Open(pty.PortPath(), Mode{.BaudRate = 4800});
            ASSERT_TRUE(open) << text(open.error());
            const termios before = pty.PortSettings();
            EXPECT_EQ(text((*open)->SetMode(c.mode)), c.setModeErr);
            const termios after = pty.PortSettings();
            EXPECT_EQ(cfgetospeed(&after), B4800);
            EXPECT_EQ(before.c_cflag, after.c_cflag);
            EXPECT_EQ(before.c_iflag, after.c_iflag);
            continue;
        }
        ASSERT_TRUE(port) << text(port.error());
        const termios t = pty.PortSettings();
        EXPECT_EQ(cfgetospeed(&t), c.mode.BaudRate == 0 ? B9600 : B19200);
        EXPECT_EQ(cfgetispeed(&t), cfgetospeed(&t));
        // A pseudo-terminal keeps 8 data bits without parity whatever it is told; the rest shows.
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.mode.StopBits == StopBits::Two);
        // Raw mode: no line editing, no translation, no parity check on input, no flow control.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | INPCK), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_TRUE(IsHeld(pty.PortPath()));
        EXPECT_FALSE((*port)->Close());
        EXPECT_FALSE(IsHeld(pty.PortPath()));
    }
}

TEST(Open, DisableDTROnAPortWithoutModemLinesClosesAgain) {
    PtyPair pty;
    auto port = Open(pty.PortPath(), Mode{.DisableDTR = true});
    ASSERT_FALSE(port);
    EXPECT_TRUE(text(port.error()).starts_with("Invalid serial port: ")) << text(port.error());
    EXPECT_GT(text(port.error()).size(), std::string("Invalid serial port: ").size());
    EXPECT_FALSE(IsHeld(pty.PortPath()));
    // Closed again: a second open of the same path succeeds.
    EXPECT_TRUE(Open(pty.PortPath(), Mode{}));
}

TEST(Open, MissingPathGivesThePlatformError) {
    auto port = Open("/dev/zv-no-such-port", Mode{});
    ASSERT_FALSE(port);
    EXPECT_FALSE(CodeOf(port.error()));
    EXPECT_TRUE(errors::Is(port.error(), errors::ErrNotExist())) << text(port.error());
}

// Runs the open in a child at uid 65534 (root ignores exclusive use and access rights); returns
// the code of its PortError, -1 for success, -2 for another error.
int openInChild(const std::string& path) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        auto port = Open(path, Mode{});
        if (port) ::_exit(101);
        auto code = CodeOf(port.error());
        ::_exit(code ? int(*code) : 102);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return -3;
    const int rc = WEXITSTATUS(status);
    return rc == 101 ? -1 : rc == 102 ? -2 : rc;
}

TEST(Open, BusyAndPermissionAsAnUnprivilegedUser) {
    PtyPair pty;
    ASSERT_EQ(::chmod(pty.PortPath().c_str(), 0666), 0);
    {
        auto held = Open(pty.PortPath(), Mode{});
        ASSERT_TRUE(held) << text(held.error());
        EXPECT_EQ(openInChild(pty.PortPath()), int(PortErrorCode::PortBusy));
    }
    EXPECT_EQ(openInChild(pty.PortPath()), -1) << "free again after Close";
    ASSERT_EQ(::chmod(pty.PortPath().c_str(), 0600), 0);
    ZV_REQUIRE_OR_SKIP(::geteuid() == 0, "the permission case needs root, to give a port to another user");
    EXPECT_EQ(openInChild(pty.PortPath()), int(PortErrorCode::PermissionDenied));
}

TEST(Port, CloseWakesABlockedReadAndIsIdempotent) {
    PtyPair pty;
    auto port = Open(pty.PortPath(), Mode{});
    ASSERT_TRUE(port);
    auto reader = std::async(std::launch::async, [&] {
        char buf[16];
        return (*port)->Read(buf);
    });
    ASSERT_TRUE(pty.Write("ab"));
    ASSERT_TRUE(lib::testsupport::WaitFor(reader, "the first read"));
    auto first = reader.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 2u);

    std::atomic<pid_t> tid{0};
    reader = std::async(std::launch::async, [&] {
        tid = lib::testsupport::ThreadID();
        char buf[16];
        return (*port)->Read(buf);
    });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return tid != 0; }, "the reader starting"));
    ASSERT_TRUE(lib::testsupport::WaitUntilAsleep(tid, "the reader blocking"));
    EXPECT_FALSE((*port)->Close());
    ASSERT_TRUE(lib::testsupport::WaitFor(reader, "the woken read"));
    auto woken = reader.get();
    ASSERT_FALSE(woken);
    EXPECT_EQ(text(woken.error()), "Port has been closed");

    EXPECT_FALSE((*port)->Close()) << "a second Close does nothing";
    char buf[4];
    EXPECT_EQ(CodeOf((*port)->Read(buf).error()), PortErrorCode::PortClosed);
    EXPECT_EQ(CodeOf((*port)->SetDTR(true)), PortErrorCode::PortClosed);
    EXPECT_EQ(CodeOf((*port)->Write("x").error()), PortErrorCode::PortClosed);
    EXPECT_EQ(CodeOf((*port)->WaitReadable(0ms).error()), PortErrorCode::PortClosed);
}

TEST(Port, WaitReadableTakesNothingAndAVanishedDeviceEndsTheRead) {
    PtyPair pty;
    auto port = Open(pty.PortPath(), Mode{});
    ASSERT_TRUE(port);
    auto none = (*port)->WaitReadable(20ms);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    ASSERT_TRUE(pty.Write("late\n"));
    auto some = (*port)->WaitReadable(10s);
    ASSERT_TRUE(some && *some);
    EXPECT_FALSE((*port)->ResetInputBuffer());
    EXPECT_FALSE(*(*port)->WaitReadable(20ms)) << "flushed input is gone";

    auto reader = std::async(std::launch::async, [&] {
        char buf[16];
        return (*port)->Read(buf);
    });
    pty.CloseMaster();
    ASSERT_TRUE(lib::testsupport::WaitFor(reader, "the read of a vanished device"));
    auto r = reader.get();
    EXPECT_TRUE(!r || *r == 0);
}

TEST(PortError, Texts) {
    EXPECT_EQ(text(NewPortError(PortErrorCode(12))), "Other error");
    EXPECT_EQ(text(NewPortError(PortErrorCode::PortBusy)), "Serial port busy");
    const auto err = NewPortError(PortErrorCode::InvalidSerialPort, errors::Foreign("boom"));
    EXPECT_EQ(text(err), "Invalid serial port: boom");
    const auto* pe = dynamic_cast<const PortError*>(err.Object());
    ASSERT_TRUE(pe);
    EXPECT_EQ(pe->EncodedErrorString(), "Invalid serial port");
    EXPECT_EQ(CodeOf(errors::WithMsg(err, "outer")), PortErrorCode::InvalidSerialPort);
}

TEST(GetPortsList, LinuxNamesAndThePortsFolder) {
    lib::testsupport::TempDir dir("ports");
    namespace fs = std::filesystem;
    const fs::path dev = dir.Path() / "dev", sys = dir.Path() / "sys", extra = dir.Path() / "extra";
    fs::create_directories(dev / "ttyUSB9");  // a folder is no port
    fs::create_directories(sys / "ttyS0" / "device");
    fs::create_directories(sys / "ttyS1");
    fs::create_directories(extra);
    for (const char* n : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty5", "ttyUSBx", "null"}) {
        ASSERT_TRUE(dir.Write(std::string("dev/") + n, ""));
    }
    PtyPair pty;
    fs::create_symlink(pty.PortPath(), extra / "box");
    auto list = internal::ListPorts(dev.string(), sys.string(), extra.string());
    ASSERT_TRUE(list) << text(list.error());
    const std::vector<std::string> want = {(dev / "ttyACM0").string(), (dev / "ttyS0").string(),
                                           (dev / "ttyUSB0").string(), (dev / "ttyUSB1").string(),
                                           (extra / "box").string()};
    EXPECT_EQ(*list, want);
    EXPECT_FALSE(internal::ListPorts((dir.Path() / "none").string(), sys.string(), ""));

    SetPortsFolder(extra.string());
    auto real = GetPortsList();
    SetPortsFolder("");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->back(), (extra / "box").string());
}

TEST(Pipe, NotOpenedAndWake) {
    unixutils::Pipe pipe;
    EXPECT_EQ(pipe.ReadFD(), -1);
    EXPECT_EQ(text(pipe.Write("x").error()), "Pipe not opened");
    EXPECT_EQ(text(pipe.Close()), "Pipe not opened");
    ASSERT_FALSE(pipe.Open());
    const auto set = unixutils::NewFDSet({pipe.ReadFD()});
    auto idle = unixutils::Select(set, std::nullopt, std::nullopt, 10ms);
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->IsReadable(pipe.ReadFD()));
    ASSERT_TRUE(pipe.Write("x"));
    auto ready = unixutils::Select(set, std::nullopt, std::nullopt, std::chrono::nanoseconds(-1));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->IsReadable(pipe.ReadFD()));
    EXPECT_FALSE(ready->writeable);
    EXPECT_FALSE(pipe.Close());
}

}  // namespace
}  // namespace serialio
