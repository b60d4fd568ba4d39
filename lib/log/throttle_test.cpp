#include "lib/log/throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::log {
namespace {

TEST(Throttle, OneRecordPerCauseAndWindow) {
    auto now = std::chrono::steady_clock::now();
    Throttle t(std::chrono::seconds(60), [&] { return now; });
    EXPECT_TRUE(t.Due("disk full\nlinks.json"));
    EXPECT_FALSE(t.Due("disk full\nlinks.json")) << "the same cause within the minute";
    EXPECT_TRUE(t.Due("disk full\nevent 7")) << "another cause has its own minute";
    now += std::chrono::seconds(59);
    EXPECT_FALSE(t.Due("disk full\nlinks.json"));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(t.Due("disk full\nlinks.json")) << "once the minute is over";
    EXPECT_FALSE(t.Due("disk full\nlinks.json"));
}

TEST(Throttle, OncePerMinuteIsOneThrottleForTheProcess) {
    const std::string cause =
        "cause of " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    EXPECT_TRUE(OncePerMinute(cause));
    EXPECT_FALSE(OncePerMinute(cause));
}

}  // namespace
}  // namespace lib::log
