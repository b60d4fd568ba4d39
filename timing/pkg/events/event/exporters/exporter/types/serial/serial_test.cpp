#include "timing/pkg/events/event/exporters/exporter/types/serial/serial.h"

#include <gtest/gtest.h>

#include <termios.h>

#include "serialio/serialiotest/serialiotest.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::serial {
namespace {

using serialio::Parity;
using serialio::StopBits;
using serialio::serialiotest::PtyPair;

TEST(ParseConnString, Table) {
    struct Case {
        const char* conn;
        const char* err;  // "" when it parses
        serialio::Mode mode;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0,9600,n,8,1",
         "",
         {.BaudRate = 9600, .DataBits = 8, .Parity = Parity::None, .StopBits = StopBits::One}},
        {"/dev/ttyUSB0,19200,e,7,2,rts,x",
         "",
         {.BaudRate = 19200, .DataBits = 7, .Parity = Parity::Even, .StopBits = StopBits::Two}},
        {"COM3,4800,o,8,5",
         "",
         {.BaudRate = 4800, .DataBits = 8, .Parity = Parity::Odd, .StopBits = StopBits::OnePointFive}},
        {"p,1200,m,8,1", "", {.BaudRate = 1200, .DataBits = 8, .Parity = Parity::Mark}},
        {"p,1200,s,8,1", "", {.BaudRate = 1200, .DataBits = 8, .Parity = Parity::Space}},
        {"/dev/ttyUSB0,9600,n,8", "connection string is too short: /dev/ttyUSB0,9600,n,8", {}},
        {"", "connection string is too short: ", {}},
        {"p,96k,n,8,1", "invalid baud rate: 96k", {}},
        {"p, 9600,n,8,1", "invalid baud rate:  9600", {}},
        {"p,9600,N,8,1", "unknown parity bit: N", {}},
        {"p,9600,no,8,1", "unknown parity bit: no", {}},
        {"p,9600,,8,1", "unknown parity bit: ", {}},
        {"p,9600,n,eight,1", "invalid data bits: eight", {}},
        {"p,9600,n,8,1.5", "invalid stop bits: 1.5", {}},
        {"p,9600,n,8,", "invalid stop bits: ", {}},
    };
    for (const Case& c : cases) {
        auto s = ParseConnString(c.conn);
        if (*c.err) {
            ASSERT_FALSE(s) << c.conn;
            EXPECT_EQ(s.error().Text(), c.err);
            continue;
        }
        ASSERT_TRUE(s) << c.conn << ": " << s.error().Text();
        EXPECT_EQ(s->port, std::string(c.conn).substr(0, std::string(c.conn).find(',')));
        EXPECT_EQ(s->mode, c.mode) << c.conn;
        EXPECT_FALSE(s->mode.DisableDTR);
    }
}

TEST(API, WritesToThePortAndOpensAgainAfterClose) {
    PtyPair pty;
    auto sender = New(pty.PortPath() + ",19200,n,8,2");
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 1);
    const termios t = pty.PortSettings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);

    auto shown = (*sender)->Send(typestest::Message("1;10:00:00.123\r\n"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "1;10:00:00.123\r\n");
    EXPECT_EQ(pty.ReadLine(), "1;10:00:00.123\r\n");

    EXPECT_FALSE((*sender)->Close());
    EXPECT_FALSE(serialio::IsHeld(pty.PortPath()));
    EXPECT_FALSE((*sender)->Close()) << "no port open: nothing to close";
    ASSERT_TRUE((*sender)->Send(typestest::Message("2;10:00:01.000\n")));
    EXPECT_EQ(pty.ReadLine(), "2;10:00:01.000\n");
    EXPECT_TRUE(serialio::IsHeld(pty.PortPath()));
}

TEST(API, OpenErrorsComeFromThePortLayer) {
    PtyPair pty;
    // One and a half stop bits parse, but the port layer refuses them.
    auto half = New(pty.PortPath() + ",9600,n,8,5");
    ASSERT_FALSE(half);
    EXPECT_EQ(serialio::CodeOf(half.error()), serialio::PortErrorCode::InvalidSerialPort) << half.error().Text();
    auto missing = New("/dev/zv-no-such-port,9600,n,8,1");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().Text().find("No such file or directory"), std::string::npos) << missing.error().Text();
    auto bad = New(pty.PortPath() + ",9600,N,8,1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "unknown parity bit: N");
}

TEST(API, AnUnpluggedPortFailsAndIsTriedAgain) {
    auto pty = std::make_unique<PtyPair>();
    const std::string path = pty->PortPath();
    auto sender = New(path + ",9600,n,8,1");
    ASSERT_TRUE(sender);
    pty.reset();  // unplugged
    auto lost = (*sender)->Send(typestest::Message("lost\n"));
    ASSERT_FALSE(lost) << "the write to a port whose device went fails";
    EXPECT_FALSE(serialio::IsHeld(path)) << "and closes the port";
    EXPECT_FALSE((*sender)->Send(typestest::Message("again\n"))) << "each later message tries to open it again";
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::serial
