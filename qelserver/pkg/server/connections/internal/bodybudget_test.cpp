#include "qelserver/pkg/server/connections/internal/bodybudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qelserver::server::connections::internal {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;

TEST(BodyBudget, WaitersGoInTheOrderTheyCameAndAreWokenAsRoomComes) {
    BodyBudget b(3 * kMiB);
    std::vector<int> woken;
    auto wake = [&](int id) { return [&woken, id] { woken.push_back(id); }; };
    ASSERT_TRUE(b.Take(1, 2 * kMiB, wake(1)));
    EXPECT_FALSE(b.Take(2, 2 * kMiB, wake(2)));
    // It would fit, but the one before it comes first.
    EXPECT_FALSE(b.Take(3, kMiB / 2, wake(3)));
    EXPECT_FALSE(b.Take(3, kMiB / 2, wake(3)));  // asking again keeps its place
    b.Release(2 * kMiB);
    EXPECT_EQ(woken, std::vector<int>{2});
    EXPECT_FALSE(b.Take(3, kMiB / 2, wake(3)));
    ASSERT_TRUE(b.Take(2, 2 * kMiB, wake(2)));
    ASSERT_TRUE(b.Take(3, kMiB / 2, wake(3)));
    EXPECT_EQ(b.Held(), 2 * kMiB + kMiB / 2);

    // One that gives up wakes the one behind it.
    EXPECT_FALSE(b.Take(4, 2 * kMiB, wake(4)));
    EXPECT_FALSE(b.Take(5, kMiB, wake(5)));
    b.Leave(4);
    EXPECT_EQ(woken, (std::vector<int>{2, 5}));
    b.Leave(4);  // gone already: nothing happens
    EXPECT_EQ(woken.size(), 2u);
    b.Leave(5);
    b.Release(2 * kMiB);
    b.Release(kMiB / 2);
    EXPECT_EQ(b.Held(), 0u);

    // A body larger than the whole budget goes alone.
    ASSERT_TRUE(b.Take(6, 10 * kMiB, wake(6)));
    EXPECT_FALSE(b.Take(7, 1, wake(7)));
    b.Release(10 * kMiB);
    ASSERT_TRUE(b.Take(7, 1, wake(7)));
}

// Takers asking in an order drawn from a seed: what is held never passes the budget but for a lone
// body, and every waiter is woken in the end.
TEST(BodyBudget, RandomTakersNeverPassTheBudgetAndNoneIsForgotten) {
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const std::uint64_t total = 4 * kMiB;
        BodyBudget b(total);
        struct Taker {
            std::uint64_t bytes = 0;
            bool holds = false, waits = false, woken = false;
        };
        std::vector<Taker> takers(12);
        for (auto& t : takers) t.bytes = std::uniform_int_distribution<std::uint64_t>(kMiB, 6 * kMiB)(rng);
        std::uint64_t held = 0;
        int holding = 0;
        for (int step = 0; step < 400; ++step) {
            const std::size_t i = std::uniform_int_distribution<std::size_t>(0, takers.size() - 1)(rng);
            Taker& t = takers[i];
            if (t.holds) {
                t.holds = false;
                held -= t.bytes;
                --holding;
                b.Release(t.bytes);
            } else if (!t.waits || t.woken || rng() % 4 == 0) {
                t.woken = false;
                if (b.Take(std::int64_t(i), t.bytes, [&t] { t.woken = true; })) {
                    t.holds = true;
                    t.waits = false;
                    held += t.bytes;
                    ++holding;
                } else {
                    t.waits = true;
                }
            }
            EXPECT_EQ(b.Held(), held);
            if (holding > 1) {
                EXPECT_LE(held, total);
            }
        }
        // Everyone lets go: the line drains, each waiter woken in turn as the one before it is done.
        for (auto& t : takers) {
            if (t.holds) b.Release(t.bytes);
            t.holds = false;
        }
        for (;;) {
            const auto waiting = std::find_if(takers.begin(), takers.end(), [](const Taker& t) { return t.waits; });
            if (waiting == takers.end()) break;
            const auto woken =
                std::find_if(takers.begin(), takers.end(), [](const Taker& t) { return t.waits && t.woken; });
            ASSERT_NE(woken, takers.end()) << "a waiter was left unwoken";
            Taker& t = *woken;
            t.woken = false;
            ASSERT_TRUE(b.Take(woken - takers.begin(), t.bytes, [&t] { t.woken = true; }));
            t.waits = false;
            b.Release(t.bytes);
        }
        for (const auto& t : takers) EXPECT_FALSE(t.waits);
    }
}

}  // namespace
}  // namespace qelserver::server::connections::internal
