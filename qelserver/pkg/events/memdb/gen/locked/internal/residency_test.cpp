#include "qelserver/pkg/events/memdb/gen/locked/internal/residency.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qelserver::events::memdb::gen::locked::internal {
namespace residency_test {

using std::chrono::seconds;

// A drop that falls between the first-load step and the shared lock must not leave the reader
// on dropped rows: the shared step sees it and the read loads again.
TEST(Residency, DropBetweenLoadAndReadIsSeenUnderTheSharedLock) {
    ManualClock clock(1'700'000'000);
    Residency r(seconds(600), clock);
    int loads = 0, drops = 0;
    auto load = [&]() -> Result<void> {
        ++loads;
        return {};
    };
    auto drop = [&] { ++drops; };

    ASSERT_TRUE(r.EnsureLoaded(load));
    clock.Advance(seconds(600));
    r.ReduceMem(drop);  // the drop comes in here
    ASSERT_EQ(drops, 1);
    EXPECT_FALSE(r.TryShareLoaded().has_value());

    auto guard = r.LockLoadedShared(load);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->owns_lock());
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(r.IsLoaded());
}

TEST(Residency, ExclusiveLockReleasedAfterAFailedLoad) {
    ManualClock clock(1'700'000'000);
    Residency r(seconds(0), clock);
    auto fail = []() -> Result<void> { return std::unexpected(lib::log::errors::New("x")); };
    EXPECT_FALSE(r.LockLoadedExclusive(fail));
    EXPECT_FALSE(r.LockLoadedShared(fail));
    auto ok = []() -> Result<void> { return {}; };
    EXPECT_TRUE(r.LockLoadedExclusive(ok));
}

}  // namespace residency_test
}  // namespace qelserver::events::memdb::gen::locked::internal
