#include "lib/helpers/dofrequently/dofrequently.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::dofrequently {
namespace {

using namespace std::chrono;
using Clock = steady_clock;
using lib::testsupport::WaitUntil;

TEST(DoFrequently, PausesCountFromTheEndOfTheLastCall) {
    // Interval 20 ms, each call takes 60 ms: calls start at about 20, 100, 180 ms.
    std::mutex mu;
    std::vector<Clock::duration> starts;
    const auto t0 = Clock::now();
    std::atomic<int> running{0}, maxRunning{0};
    auto d = NewDoFrequently(
        [&] {
            const int r = ++running;
            maxRunning = std::max(maxRunning.load(), r);
            {
                std::lock_guard lock(mu);
                starts.push_back(Clock::now() - t0);
            }
            std::this_thread::sleep_for(60ms);
            --running;
        },
        20ms);
    const bool three = WaitUntil(
        [&] {
            std::lock_guard lock(mu);
            return starts.size() >= 3;
        },
        "three calls");
    d->ShutDown(true);
    ASSERT_TRUE(three);
    std::lock_guard lock(mu);
    ASSERT_GE(starts.size(), 3u);
    EXPECT_GE(starts[0], 20ms);
    // Each start comes at least one call plus one pause after the previous one (never early, never overlapping).
    EXPECT_GE(starts[1] - starts[0], 80ms);
    EXPECT_GE(starts[2] - starts[1], 80ms);
    EXPECT_EQ(maxRunning.load(), 1);
}

TEST(DoFrequently, ShutDownWithWaitReturnsAfterTheRunningCall) {
    std::atomic<bool> inCall{false}, finished{false};
    std::atomic<int> calls{0};
    auto d = NewDoFrequently(
        [&] {
            ++calls;
            inCall = true;
            std::this_thread::sleep_for(50ms);
            finished = true;
        },
        1ms);
    const bool started = WaitUntil([&] { return inCall.load(); }, "the first call");
    d->ShutDown(true);
    ASSERT_TRUE(started);
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(d->Executing());
    const int n = calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), n);  // no call after the stop
}

TEST(DoFrequently, ShutDownBeforeTheFirstIntervalMeansNoCall) {
    std::atomic<int> calls{0};
    auto d = NewDoFrequently([&] { ++calls; }, 1h);
    d->ShutDown(false);
    d->ShutDown(true);
    EXPECT_EQ(calls.load(), 0);
}

TEST(DoFrequently, ShutDownFromInsideTheCallDoesNotHang) {
    std::shared_ptr<DoFrequently> d;
    std::atomic<int> calls{0};
    std::mutex mu;
    std::unique_lock hold(mu);
    d = NewDoFrequently(
        [&] {
            std::lock_guard lock(mu);
            ++calls;
            d->ShutDown(true);
        },
        1ms);
    hold.unlock();
    const bool called = WaitUntil([&] { return calls.load() > 0; }, "the call that shuts down");
    d->ShutDown(true);
    ASSERT_TRUE(called);
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace lib::helpers::dofrequently
