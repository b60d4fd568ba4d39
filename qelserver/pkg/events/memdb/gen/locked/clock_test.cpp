#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qelserver::events::memdb::gen::locked {
namespace clock_test {

TEST(Clock, CoarseTimeLagsTheSystemClockByAtMostAboutASecond) {
    using namespace std::chrono;
    const Clock& clock = CoarseClock();
    // Bracketed by two wall readings, so a tick between the readings cannot make it look early or late.
    auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    auto coarse = clock.Now();
    auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(coarse, after);
    EXPECT_GE(coarse, before - 2);
    EXPECT_EQ(&clock, &CoarseClock());
}

TEST(Clock, ManualClockHookRunsOnce) {
    ManualClock clock(100);
    int calls = 0;
    clock.CallOnNextWallRead([&] { ++calls; });
    clock.Wall();
    clock.Wall();
    EXPECT_EQ(calls, 1);
    clock.Advance(std::chrono::seconds(5));
    EXPECT_EQ(clock.Now(), 105);
    EXPECT_EQ(clock.Wall(), std::chrono::system_clock::time_point(std::chrono::seconds(105)));
}

}  // namespace clock_test
}  // namespace qelserver::events::memdb::gen::locked
