#include "lib/helpers/attemptlimiter/attemptlimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lib::helpers::attemptlimiter {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point t{};
    AttemptLimiter::Clock fn() {
        return [this] { return t; };
    }
};

TEST(AttemptLimiter, RefusesAfterTheWindowsAttemptsUntilItEnds) {
    FakeClock clock;
    AttemptLimiter l({.attempts = 3, .window = 60s}, clock.fn());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.Attempt("a"), 0s) << i;
    clock.t += 15s + 200ms;
    // The wait is rounded up to whole seconds.
    EXPECT_EQ(l.Attempt("a"), 45s);
    clock.t += 44s;
    EXPECT_EQ(l.Attempt("a"), 1s);  // 0.8 s left
    // Refused attempts were not counted: the next window has all its attempts.
    clock.t += 800ms;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.Attempt("a"), 0s) << i;
    EXPECT_EQ(l.Attempt("a"), 60s);
}

TEST(AttemptLimiter, WeightedAttemptsGoAheadWhileTheirSumFits) {
    FakeClock clock;
    AttemptLimiter bytes({.attempts = 100, .window = 60s}, clock.fn());
    EXPECT_EQ(bytes.Attempt("k", 60), 0s);
    EXPECT_EQ(bytes.Attempt("k", 41), 60s);  // one past: refused and not counted
    EXPECT_EQ(bytes.Attempt("k", 40), 0s);   // exactly the rest
    EXPECT_EQ(bytes.Attempt("k", 0), 0s);
    EXPECT_EQ(bytes.Attempt("k"), 60s);
    EXPECT_EQ(bytes.Attempt("other", 101), 60s);  // more than a whole window never goes ahead
    clock.t += 60s;
    EXPECT_EQ(bytes.Attempt("k", 100), 0s);
}

TEST(AttemptLimiter, RefusedLooksWithoutCounting) {
    FakeClock clock;
    AttemptLimiter l({.attempts = 2, .window = 60s}, clock.fn());
    EXPECT_EQ(l.Refused("a"), 0s);
    EXPECT_EQ(l.Attempt("a"), 0s);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l.Refused("a"), 0s) << "a look counted";
    EXPECT_EQ(l.Attempt("a"), 0s);
    clock.t += 10s;
    EXPECT_EQ(l.Refused("a"), 50s);
    EXPECT_EQ(l.Refused("b"), 0s);
    clock.t += 50s;
    EXPECT_EQ(l.Refused("a"), 0s) << "the window ended";
}

TEST(AttemptLimiter, KeysAreCountedApart) {
    FakeClock clock;
    AttemptLimiter l({.attempts = 1, .window = 60s}, clock.fn());
    EXPECT_EQ(l.Attempt("10.0.0.1\nEV1"), 0s);
    EXPECT_GT(l.Attempt("10.0.0.1\nEV1"), 0s);
    EXPECT_EQ(l.Attempt("10.0.0.1\nEV2"), 0s);
    EXPECT_EQ(l.Attempt("10.0.0.2\nEV1"), 0s);
    // A key that is a prefix of another is a key of its own.
    EXPECT_EQ(l.Attempt("10.0.0.1\nEV"), 0s);
}

TEST(AttemptLimiter, MemoryIsBounded) {
    FakeClock clock;
    AttemptLimiter l({.attempts = 1, .window = 60s, .keys = 3}, clock.fn());
    for (const char* k : {"a", "b", "c"}) {
        EXPECT_EQ(l.Attempt(k), 0s);
        clock.t += 1s;
    }
    EXPECT_EQ(l.Size(), 3u);
    // A fourth key drops the oldest window ("a"), and only that one.
    EXPECT_EQ(l.Attempt("d"), 0s);
    EXPECT_EQ(l.Size(), 3u);
    EXPECT_GT(l.Attempt("b"), 0s);
    EXPECT_GT(l.Attempt("c"), 0s);
    EXPECT_GT(l.Attempt("d"), 0s);
    EXPECT_EQ(l.Attempt("a"), 0s);  // a new window, which in turn dropped "b"
    EXPECT_EQ(l.Attempt("b"), 0s);
    // Ended windows are swept by the next attempt of any key.
    clock.t += 61s;
    EXPECT_EQ(l.Attempt("z"), 0s);
    EXPECT_EQ(l.Size(), 1u);
}

TEST(AttemptLimiter, ConcurrentAttemptsGoAheadExactlyAsOftenAsAllowed) {
    FakeClock clock;
    AttemptLimiter l({.attempts = 50, .window = 60s}, clock.fn());
    std::atomic<int> allowed{0}, allowedOther{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) {
                    if (l.Attempt("k") == 0s) ++allowed;
                    if (l.Attempt("k" + std::to_string(t)) == 0s) ++allowedOther;
                }
            });
        }
    }
    EXPECT_EQ(allowed, 50);
    EXPECT_EQ(allowedOther, 8 * 50);
}

}  // namespace
}  // namespace lib::helpers::attemptlimiter
