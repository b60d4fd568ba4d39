#include "timing/pkg/devices/types/beacons/beacons.h"

#include <gtest/gtest.h>

#include <string>

namespace timing::devices::types::beacons {
namespace {

namespace zone = eventmodel::zone;

const zone::Time kSince = zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0});

struct B {
    std::int64_t id;
    std::uint8_t mode = 3;
    std::int64_t channel = 2;
    bool connected = true;
    int secondsAfterSince = 1;
    float fw = 2.6f;
    std::int64_t boxMode = 36;
};

Beacon beacon(const B& b) {
    Beacon x;
    x.ID = b.id;
    x.Mode = b.mode;
    x.Channel = b.channel;
    x.Connected = b.connected;
    const zone::Time seen = kSince.Add(std::chrono::seconds(b.secondsAfterSince));
    x.LastSeen = {seen.Unix(), seen.Nanosecond(), 0};
    x.FwVersion = b.fw;
    x.BoxMode = b.boxMode;
    return x;
}

std::vector<Beacon> beacons(std::initializer_list<B> list) {
    std::vector<Beacon> out;
    for (const B& b : list) out.push_back(beacon(b));
    return out;
}

// "7+ 9-": beacon 7 connected, beacon 9 not.
std::string shown(const std::vector<Beacon>& list) {
    std::string s;
    for (const Beacon& b : list) s += (s.empty() ? "" : " ") + std::to_string(b.ID) + (b.Connected ? "+" : "-");
    return s;
}

TEST(Update, Table) {
    struct Case {
        const char* name;
        bool reset;
        std::int64_t loopID, channel;
        std::vector<Beacon> reported, known;
        std::string want;
    };
    const Case cases[] = {
        {"reset: only reported ones that count, in their order", true, 1, 2,
         beacons({{.id = 5}, {.id = 6, .mode = 7}, {.id = 4, .mode = 33, .channel = 9}}), beacons({{.id = 1}}),
         "5+ 4+"},
        {"reset: a beacon not connected never counts", true, 1, 2, beacons({{.id = 5, .connected = false}}), {}, ""},
        {"known ones not reported stay, not connected; a reported one replaces its copy", false, 1, 2,
         beacons({{.id = 2}}), beacons({{.id = 1}, {.id = 2, .channel = 9}, {.id = 3}}), "1- 2+ 3-"},
        {"a reported one that does not count removes its copy, the order of the others stays", false, 1, 2,
         beacons({{.id = 2, .mode = 9}}), beacons({{.id = 1}, {.id = 2}, {.id = 3}}), "1- 3-"},
        {"new ones are appended", false, 1, 2, beacons({{.id = 8}}), beacons({{.id = 1}}), "1- 8+"},
        {"not connected, seen before the streaming began: removed", false, 1, 2,
         beacons({{.id = 2, .connected = false, .secondsAfterSince = -1}}), beacons({{.id = 1}, {.id = 2}}), "1-"},
        {"not connected, seen since: kept as reported", false, 1, 2,
         beacons({{.id = 2, .connected = false, .secondsAfterSince = 0}}), beacons({{.id = 2}}), "2-"},
        {"mode 34 counts on any channel and loop",
         false,
         3,
         2,
         beacons({{.id = 1, .mode = 34, .channel = 5}}),
         {},
         "1+"},
        {"channel mismatch", false, 1, 2, beacons({{.id = 1, .channel = 3}}), {}, ""},
        {"receiver loop other than 1", false, 2, 2, beacons({{.id = 1, .mode = 4}}), {}, ""},
        {"mode 2 at firmware 2.6, box mode 36", false, 1, 2, beacons({{.id = 1, .mode = 2}}), {}, "1+"},
        {"mode 2 at firmware 2.5", false, 1, 2, beacons({{.id = 1, .mode = 2, .fw = 2.5f}}), {}, ""},
        {"mode 2 at box mode 35", false, 1, 2, beacons({{.id = 1, .mode = 2, .boxMode = 35}}), {}, ""},
        {"mode 2 at firmware 2.6 on another channel",
         false,
         1,
         2,
         beacons({{.id = 1, .mode = 2, .channel = 4}}),
         {},
         ""},
        {"other modes do not count", false, 1, 2, beacons({{.id = 1, .mode = 1}, {.id = 2, .mode = 35}}), {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(Update(c.reset, kSince, c.loopID, c.channel, c.reported, c.known)), c.want) << c.name;
    }
}

TEST(Update, KeepsTheOtherFieldsOfKnownBeacons) {
    std::vector<Beacon> known = beacons({{.id = 1}});
    known[0].Temperature = 31;
    const auto out = Update(false, kSince, 1, 2, {}, known);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Temperature, 31);
    EXPECT_FALSE(out[0].Connected);
}

}  // namespace
}  // namespace timing::devices::types::beacons
