#include "timing/pkg/devices/types/linkstate.h"

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"

namespace timing::devices::types {
namespace {

using namespace std::chrono_literals;

struct Monitored {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    LinkMonitor link{"D-1", [this] { return now; }};
};

TEST(LinkMonitor, UnstableWhileRepeatedDropsAreRecent) {
    Monitored m;
    EXPECT_EQ(m.link.State().State, "disconnected");
    m.link.Up();
    for (int drop = 1; drop <= 3; ++drop) {
        EXPECT_EQ(m.link.State().State, "connected") << drop;
        m.link.Dropped("gone");
        m.link.Dropped("gone");  // the reader and a command both saw it: one drop
        m.now += 30s;
        m.link.Up();
    }
    EXPECT_EQ(m.link.State().State, "unstable") << "3 drops within 120 s";
    EXPECT_EQ(m.link.State().Drops, 3);
    EXPECT_EQ(m.link.State().Reconnects, 3);
    m.now += 31s;
    EXPECT_EQ(m.link.State().State, "connected") << "the first drop aged out";
    m.link.Closed();
    m.link.Up();
    EXPECT_EQ(m.link.State().Reconnects, 3) << "a close of the driver's own is no drop";
}

TEST(LinkMonitor, LinesLeftOutAreLoggedOnceAMinutePerCauseWithTheirCount) {
    lib::testsupport::CapturedLog log;
    Monitored m;
    for (int i = 0; i < 700; ++i) m.link.LeftOut("junk", "line " + std::to_string(i));
    m.link.LeftOut("other", "x", 5);
    EXPECT_EQ(log.sink->Count("junk: line 0 (1 lines of this cause from D-1 left out"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("junk: "), 1u);
    EXPECT_EQ(log.sink->Count("other: x (5 lines"), 1u);
    m.now += 60s;
    m.link.LeftOut("junk", "line 700");
    EXPECT_EQ(log.sink->Count("junk: line 700 (701 lines of this cause from D-1 left out, 700 since the last line"), 1u)
        << log.sink->Text();
    // A device inventing new causes without end fills no table: past a few they count as one.
    for (int i = 0; i < 100; ++i) m.link.LeftOut("cause " + std::to_string(i), "y");
    EXPECT_EQ(m.link.State().LinesLeftOut, 706 + 100);
    EXPECT_LE(log.sink->Count(": y ("), 15u);
}

}  // namespace
}  // namespace timing::devices::types
