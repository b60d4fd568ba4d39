#include "tavro/pkg/gui/linkbar.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <deque>

#include <gtest/gtest.h>

namespace tavro::gui {
namespace {

// An interface list as getifaddrs gives it, made of (interface, address) pairs; "" is an interface
// without address.
class FakeAddrs {
public:
    FakeAddrs(std::initializer_list<std::pair<const char*, const char*>> entries) {
        for (auto [name, addr] : entries) {
            names_.emplace_back(name);
            ifaddrs& n = nodes_.emplace_back();
            n.ifa_name = names_.back().data();
            std::string a = addr;
            sockaddr_storage& s = addrs_.emplace_back();
            if (a.find(':') != std::string::npos) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
                in6->sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, a.c_str(), &in6->sin6_addr);
                n.ifa_addr = reinterpret_cast<sockaddr*>(&s);
            } else if (!a.empty()) {
                auto* in = reinterpret_cast<sockaddr_in*>(&s);
                in->sin_family = AF_INET;
                ::inet_pton(AF_INET, a.c_str(), &in->sin_addr);
                n.ifa_addr = reinterpret_cast<sockaddr*>(&s);
            }
        }
        for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa_next = &nodes_[i + 1];
    }
    const ifaddrs* list() const { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    std::deque<std::string> names_;
    std::deque<ifaddrs> nodes_;
    std::deque<sockaddr_storage> addrs_;
};

TEST(LinkBar, NetConnsFromAddressLists) {
    const FakeAddrs addrs{
        {"lo0", "127.0.0.1"},       {"lo0", "::1"},         {"en0", "fe80::1"}, {"en0", "192.168.1.20"},
        {"en0", "169.254.3.4"},     {"utun3", "127.5.5.5"}, {"bridge0", ""},    {"bridge0", "169.50.1.2"},
        {"en1", "::ffff:10.0.0.1"}, {"wlan0", "10.0.0.7"}};
    struct Case {
        const char* name;
        int port;
        bool others;
        std::vector<netConn> want;
    };
    for (const Case& c : std::vector<Case>{
             {"port 4880",
              4880,
              true,
              {{"http://192.168.1.20:4880", "Ethernet 0"},
               {"http://169.50.1.2:4880", "bridge0"},
               {"http://10.0.0.7:4880", "Wi-Fi 0"}}},
             {"port 80",
              80,
              true,
              {{"http://192.168.1.20", "Ethernet 0"},
               {"http://169.50.1.2", "bridge0"},
               {"http://10.0.0.7", "Wi-Fi 0"}}},
             {"serving loopback only", 4880, false, {{"http://localhost:4880", "localhost"}}},
             {"serving loopback only, port 80", 80, false, {{"http://localhost", "localhost"}}},
         }) {
        EXPECT_EQ(getNetConnsFrom(addrs.list(), c.port, c.others), c.want) << c.name;
    }
    const FakeAddrs five{
        {"en0", "10.0.0.1"}, {"en0", "10.0.0.2"}, {"en1", "10.0.0.3"}, {"en2", "10.0.0.4"}, {"en3", "10.0.0.5"}};
    EXPECT_EQ(getNetConnsFrom(five.list(), 4880, true).size(), 5u) << "the bar shows four of them";
    EXPECT_TRUE(getNetConnsFrom(nullptr, 4880, true).empty());
    for (const netConn& c : getNetConns(4880, true)) EXPECT_FALSE(c.Link.starts_with("http://127.")) << c.Link;
}

TEST(LinkBar, InterfaceNamesAndListening) {
    struct Case {
        const char* system;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{{"en0", "Ethernet 0"},
                                           {"enp3s0", "Ethernet p3s0"},
                                           {"wlan1", "Wi-Fi 1"},
                                           {"awdl0", "Apple Wireless Direct Link"},
                                           {"utun3", "VPN Tunnel 3"},
                                           {"lo0", "Loopback"},
                                           {"lo", "lo"},
                                           {"bridge0", "bridge0"},
                                           {"", ""}}) {
        EXPECT_EQ(parseInterfaceName(c.system), c.want) << c.system;
    }
    for (const char* loopback : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
        EXPECT_FALSE(servesOthers(loopback)) << loopback;
    for (const char* open : {"0.0.0.0", "", "::", "192.168.1.20"}) EXPECT_TRUE(servesOthers(open)) << open;
}

TEST(LinkBar, UpdateFillsAtMostFourBoxes) {
    std::vector<netConn> conns;
    std::vector<std::string> opened;
    int events = 0;
    linkBar bar(
        {.port = 4880,
         .servesOthers = true,
         .text =
             [](std::string_view key) { return key == "YVK_FRAFRAME0" ? std::string("Browser") : std::string(key); },
         .openURL =
             [&](const std::string& u) {
                 opened.push_back(u);
                 return lib::log::errors::Error();
             },
         .openEvent = [&] { ++events; },
         .netConns = [&](int, bool) { return conns; },
         .ui = nullptr,
         .browserImage = 0,
         .eventImage = 0});
    auto group = bar.create();
    EXPECT_EQ(group->Title, "Browser");
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(bar.linkShown(i)) << "empty boxes before the first update";
    for (int i = 1; i <= 5; ++i)
        conns.push_back({"http://10.0.0." + std::to_string(i) + ":4880", "Ethernet " + std::to_string(i)});
    bar.update();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(bar.linkShown(i));
        EXPECT_EQ(bar.ipLink(i)->Text(), conns[std::size_t(i)].Link);
        EXPECT_EQ(bar.ipOrigin(i)->Text(), conns[std::size_t(i)].Name);
    }
    bar.ipOrigin(2)->Tapped();  // the name opens the address above it
    EXPECT_EQ(opened, (std::vector<std::string>{"http://10.0.0.3:4880"}));

    conns.resize(1);
    bar.update();
    EXPECT_TRUE(bar.linkShown(0));
    EXPECT_FALSE(bar.linkShown(1));
    EXPECT_EQ(bar.ipLink(1)->Text(), "http://10.0.0.2:4880") << "hidden boxes keep their texts";
    conns.clear();
    bar.update();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(bar.linkShown(i));

    EXPECT_TRUE(bar.openEventShown());
    bar.enableControls(false);
    EXPECT_FALSE(bar.openEventShown());
    bar.enableControls(true);
    EXPECT_TRUE(bar.openEventShown());
}

// The links of other computers carry the organiser's key, the current one at each update; the
// localhost link never does.
TEST(LinkBar, LinksOfOtherComputersCarryTheAccessKey) {
    std::string key = "K1";
    std::vector<std::string> opened;
    const auto make = [&](bool others) {
        return std::make_unique<linkBar>(linkBar::Options{
            .port = 4880,
            .servesOthers = others,
            .text = {},
            .openURL =
                [&](const std::string& u) {
                    opened.push_back(u);
                    return lib::log::errors::Error();
                },
            .openEvent = {},
            .netConns =
                [](int port, bool o) {
                    return o ? std::vector<netConn>{{"http://10.0.0.1:" + std::to_string(port), "Ethernet 0"}}
                             : getNetConnsFrom(nullptr, port, false);
                },
            .ui = nullptr,
            .browserImage = 0,
            .eventImage = 0,
            .accessKey = [&] { return key; }});
    };
    auto lan = make(true);
    (void)lan->create();
    lan->update();
    EXPECT_EQ(lan->ipLink(0)->Text(), "http://10.0.0.1:4880/?key=K1");
    key = "K2";  // a new key
    lan->update();
    EXPECT_EQ(lan->ipLink(0)->Text(), "http://10.0.0.1:4880/?key=K2");
    lan->ipLink(0)->Tapped();
    EXPECT_EQ(opened, (std::vector<std::string>{"http://10.0.0.1:4880/?key=K2"}));

    auto here = make(false);
    (void)here->create();
    here->update();
    EXPECT_EQ(here->ipLink(0)->Text(), "http://localhost:4880");
}

}  // namespace
}  // namespace tavro::gui
