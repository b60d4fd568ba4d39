#include "tavro/cmd/tavro/startup.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "pdfcraft/pdf/pdf.h"
#include "tavro/cmd/tavro/flags.h"
#include "tavro/cmd/tavro/logging.h"
#include "tiff/tiff.h"

namespace tavro::cmd::tavro {
namespace {

// A loopback socket listening on a port of the system's choice, as another program would hold it.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() { ::close(fd); }
};

TEST(FindFreePort, PortsTriedInOrder) {
    const auto ports = DefaultPorts();
    ASSERT_EQ(ports.size(), 121u);
    EXPECT_EQ(ports.front(), 80);
    EXPECT_EQ(ports[1], 4880);
    EXPECT_EQ(ports.back(), 4999);
}

TEST(FindFreePort, BindsThePortAfterAHeldOne) {
    HeldPort held, next;
    ASSERT_NE(held.port, 0);
    ::close(next.fd);  // a port just free, after one that is taken
    next.fd = -1;
    const int ports[] = {held.port, next.port};
    const std::string loopbackOnly[] = {"127.0.0.1"};
    auto srv = BindFirst(ports, loopbackOnly, [](httpserver::ResponseWriter&, httpserver::Request&) {});
    ASSERT_EQ(srv.size(), 1u);
    EXPECT_EQ(srv[0]->Port(), next.port);

    const int taken[] = {held.port};
    EXPECT_TRUE(BindFirst(taken, loopbackOnly, {}).empty());
}

TEST(FindFreePort, AConcreteAddressKeepsTheLoopbackListener) {
    EXPECT_EQ(ListenAddresses("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(ListenAddresses("0.0.0.0"), std::vector<std::string>{"0.0.0.0"});
    EXPECT_EQ(ListenAddresses("::"), std::vector<std::string>{"::"});
    EXPECT_EQ(ListenAddresses("192.168.1.20"), (std::vector<std::string>{"192.168.1.20", "127.0.0.1"}));

    // Both on one port: where loopback's half is taken, the next port serves both.
    HeldPort held, next;
    ASSERT_NE(held.port, 0);
    ::close(next.fd);
    next.fd = -1;
    const int ports[] = {held.port, next.port};
    const std::string pair[] = {"127.0.0.2", "127.0.0.1"};
    auto srv = BindFirst(ports, pair, [](httpserver::ResponseWriter&, httpserver::Request&) {});
    ASSERT_EQ(srv.size(), 2u);
    EXPECT_EQ(srv[0]->Port(), next.port);
    EXPECT_EQ(srv[1]->Port(), next.port);
}

TEST(Startup, OptionsSetThePictureCapChipPositionsAndFederationForm) {
    const lib::zvbase::Settings before = lib::zvbase::Current();
    options o;
    o.maxPicturePixels = 2500;
    o.chipPositionServer = "http://127.0.0.1:9/";
    o.useFederationForm = "/srv/forms/report.pdf";
    applyOptions(o);
    EXPECT_EQ(lib::zvbase::Current().FederationForm, "/srv/forms/report.pdf");
    EXPECT_EQ(tiff::MaxPixels(), 2500);
    EXPECT_EQ(pdfcraft::pdf::MaxImagePixels(), 2500);
    EXPECT_EQ(lib::zvbase::Current().ChipPositions.Address, "http://127.0.0.1:9");
    EXPECT_EQ(lib::zvbase::Current().ChipPositions.Name, "chip position service");
    applyOptions(options{});
    EXPECT_EQ(tiff::MaxPixels(), 100'000'000);
    EXPECT_EQ(pdfcraft::pdf::MaxImagePixels(), 100'000'000);
    EXPECT_EQ(lib::zvbase::Current().ChipPositions.Address, "");
    EXPECT_EQ(lib::zvbase::Current().FederationForm, "");
    lib::zvbase::Set(before);
}

TEST(Cleanups, RunLastFirstAndOnce) {
    std::string order;
    Cleanups c;
    for (char ch : std::string("abc")) c.Add([&order, ch] { order += ch; });
    c.Run();
    c.Run();
    EXPECT_EQ(order, "cba");
}

TEST(Startup, DevelopmentBuildWithoutVersionNumbers) {
    lib::testsupport::LogWriters keep;
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    const BuildInfo dev = validateVersionInfo(
        {.Version = "v1", .Major = "1", .Minor = "", .Patch = "3", .Build = "4", .BuildTime = "", .Hash = ""});
    EXPECT_EQ(dev.Version, "0.0.0.0");
    EXPECT_EQ(dev.Major + dev.Minor + dev.Patch + dev.Build, "0000");
    EXPECT_NE(dev.BuildTime.find(" m=+"), std::string::npos) << dev.BuildTime;
    const BuildInfo full = validateVersionInfo(
        {.Version = "v1.2.3", .Major = "1", .Minor = "2", .Patch = "3", .Build = "4", .BuildTime = "then", .Hash = ""});
    EXPECT_EQ(full.Version, "v1.2.3");
    EXPECT_EQ(full.BuildTime, "then");
    // One version text, the event server's form: the numbers and the hash.
    EXPECT_EQ(VersionText(dev), "0.0.0 (dev)");
    EXPECT_EQ(VersionText(validateVersionInfo({.Version = "v1.2.3",
                                               .Major = "1",
                                               .Minor = "2",
                                               .Patch = "3",
                                               .Build = "4",
                                               .BuildTime = "then",
                                               .Hash = "a58fa08"})),
              "1.2.3 (a58fa08)");
}

TEST(Logging, LevelFromTheEnvironment) {
    using lib::log::Level;
    struct Case {
        const char* value;
        Level want;
    };
    for (const Case& c : std::vector<Case>{{nullptr, Level::Info},
                                           {"", Level::Info},
                                           {"WARN", Level::Warn},
                                           {"debug", Level::Debug},
                                           {"Info", Level::Info},
                                           {"error", Level::Error},
                                           {"fatal", Level::Fatal},
                                           {"PANIC", Level::Panic},
                                           {"loud", Level::Trace}}) {
        EXPECT_EQ(LevelFromEnv(c.value), c.want) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace tavro::cmd::tavro
