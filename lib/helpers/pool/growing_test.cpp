#include "lib/helpers/pool/growing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace lib::helpers::pool {
namespace {

TEST(GrowingPool, BlockedTasksNeverStarveLaterOnes) {
    // Every task waits until all have started: that only ends when each got a thread of its own.
    constexpr int kTasks = 32;
    std::latch allStarted(kTasks);
    std::atomic<int> done{0};
    {
        GrowingPool pool;
        for (int i = 0; i < kTasks; ++i) {
            pool.Post([&] {
                allStarted.arrive_and_wait();
                done.fetch_add(1);
            });
        }
    }
    EXPECT_EQ(done.load(), kTasks);
}

TEST(GrowingPool, IdleThreadsAreReusedAndEnd) {
    GrowingPool pool(std::chrono::milliseconds(50));
    for (int i = 0; i < 100; ++i) {
        std::latch ran(1);
        pool.Post([&] { ran.count_down(); });
        ran.wait();
    }
    // One after another: far fewer threads than tasks (a post while the last task is still ending
    // may start one more).
    EXPECT_LT(pool.Threads(), 10u);
    for (int i = 0; i < 200 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.Threads(), 0u);
}

TEST(GrowingPool, ALimitedPoolQueuesBeyondItsThreadsInOrder) {
    for (const std::size_t limit : {std::size_t(1), std::size_t(3)}) {
        SCOPED_TRACE(limit);
        GrowingPool pool(std::chrono::seconds(5), limit);
        std::latch release(1);
        std::atomic<std::size_t> blocked{0};
        for (std::size_t i = 0; i < limit; ++i) {
            ASSERT_TRUE(pool.Post([&] {
                blocked.fetch_add(1);
                release.wait();
            }));
        }
        std::mutex mu;
        std::vector<int> order;
        std::latch queuedDone(20);
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(pool.Post([&, i] {
                {
                    std::lock_guard lock(mu);
                    order.push_back(i);
                }
                queuedDone.count_down();
            }));
        }
        for (int i = 0; i < 400 && blocked.load() < limit; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(pool.Threads(), limit) << "no thread beyond the limit while every one is busy";
        {
            std::lock_guard lock(mu);
            EXPECT_TRUE(order.empty()) << "queued tasks wait for a free thread";
        }
        release.count_down();
        queuedDone.wait();
        EXPECT_LE(pool.Threads(), limit);
        std::lock_guard lock(mu);
        ASSERT_EQ(order.size(), 20u);
        // One thread takes the queue strictly from its front.
        if (limit == 1) {
            for (int i = 0; i < 20; ++i) EXPECT_EQ(order[std::size_t(i)], i);
        }
    }
}

// A library's per-thread state (OpenSSL's error queue, say) is freed as its thread ends; a pool that
// lets go of a thread before that leaves the freeing racing the process's own end.
std::atomic<int> threadStatesFreed{0};
struct SlowThreadState {
    bool used = false;
    ~SlowThreadState() {
        if (!used) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        threadStatesFreed.fetch_add(1);
    }
};
thread_local SlowThreadState threadState;

TEST(GrowingPool, GoneOnlyWhenItsThreadsAreGone) {
    threadStatesFreed = 0;
    {
        GrowingPool pool(std::chrono::milliseconds(20));
        pool.Post([] { threadState.used = true; });
        // Ends on its own while idle; the next post finds it ended.
        for (int i = 0; i < 200 && pool.Threads() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pool.Post([] { threadState.used = true; });
    }
    EXPECT_EQ(threadStatesFreed.load(), 2);
}

}  // namespace
}  // namespace lib::helpers::pool
