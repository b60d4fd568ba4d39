#include "lib/helpers/pool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lib::helpers::pool {
namespace {

// A tree of groups: every task at depth < depth starts `fan` tasks and waits for them.
int nested(Pool& pool, int depth, int fan, std::set<std::thread::id>& threads, std::mutex& mu) {
    {
        std::lock_guard l(mu);
        threads.insert(std::this_thread::get_id());
    }
    if (depth == 0) return 1;
    std::vector<int> counts(static_cast<std::size_t>(fan));
    TaskGroup group(pool);
    for (int i = 0; i < fan; ++i)
        group.Run([&, i] { counts[static_cast<std::size_t>(i)] = nested(pool, depth - 1, fan, threads, mu); });
    group.Wait();
    int sum = 0;
    for (int c : counts) sum += c;
    return sum;
}

TEST(Pool, NestedWaitsFinishOnFewWorkersAndStayWithinThem) {
    for (std::size_t workers : {1u, 3u}) {
        Pool pool(workers);
        std::set<std::thread::id> threads;
        std::mutex mu;
        EXPECT_EQ(nested(pool, 6, 3, threads, mu), 729) << workers;
        EXPECT_LE(threads.size(), workers + 1) << workers;  // the workers and the caller
    }
}

TEST(Pool, RunEachCallsEveryIndexOnceOnFewTasks) {
    Pool pool(3);
    for (std::size_t n : {0u, 1u, 2u, 5u, 1000u}) {
        for (bool later : {false, true}) {
            std::vector<std::atomic<int>> calls(n);
            std::mutex mu;
            std::set<std::thread::id> threads;
            TaskGroup g(pool);
            g.RunEach(
                n,
                [&](std::size_t i) {
                    calls[i].fetch_add(1);
                    std::lock_guard l(mu);
                    threads.insert(std::this_thread::get_id());
                },
                later);
            g.Wait();
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << n << " " << i;
            EXPECT_LE(threads.size(), std::min<std::size_t>(n, 3)) << n;  // one task per worker at most
        }
    }
}

// A later RunEach task on the one worker lets a task queued with Run meanwhile go first after the item
// it is in.
TEST(Pool, LaterRunEachGivesWayBetweenItems) {
    Pool pool(1);
    std::mutex mu;
    std::vector<int> order;
    const auto note = [&](int what) {
        std::lock_guard l(mu);
        order.push_back(what);
    };
    const auto noted = [&] {
        std::lock_guard l(mu);
        return order.size();
    };
    const auto waitFor = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (noted() < count && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    std::atomic<bool> release{false};
    TaskGroup each(pool), urgent(pool);
    each.RunEach(
        3,
        [&](std::size_t i) {
            note(int(i));
            if (i == 0) {
                while (!release) std::this_thread::yield();
            }
        },
        true);
    waitFor(1);  // the worker is in item 0
    urgent.Run([&] { note(9); });
    release = true;
    waitFor(4);  // the worker alone runs them all
    EXPECT_EQ(order, (std::vector<int>{0, 9, 1, 2}));
    each.Wait();
    urgent.Wait();
}

TEST(Pool, GroupsOfSeveralCallersRunTogether) {
    Pool pool(2);
    std::atomic<int> done{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                TaskGroup g(pool);
                for (int i = 0; i < 5; ++i) g.Run([&] { done.fetch_add(1); });
                g.Wait();
            }
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(done.load(), 4 * 50 * 5);
}

TEST(Pool, WaitRethrowsTheFirstExceptionAfterAllTasksEnded) {
    Pool pool(2);
    std::atomic<int> ran{0};
    TaskGroup g(pool);
    for (int i = 0; i < 8; ++i) {
        g.Run([&, i] {
            ran.fetch_add(1);
            if (i % 3 == 0) throw std::runtime_error("task failed");
        });
    }
    EXPECT_THROW(g.Wait(), std::runtime_error);
    EXPECT_EQ(ran.load(), 8);
    g.Wait();  // the error was handed over once
}

// Workers look for tasks for a moment before they sleep; a task that comes while they look, or after
// they fell asleep, is run by a worker without the caller's wait (which would run it itself).
TEST(Pool, WorkersTakeTasksWhileLookingAndWhenWokenUp) {
    Pool pool(2);
    for (auto pause : {std::chrono::microseconds(0), 20 * kSpin}) {
        std::this_thread::sleep_for(pause);
        std::atomic<bool> ran{false};
        TaskGroup group(pool);
        group.Run([&] { ran = true; });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!ran && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        EXPECT_TRUE(ran) << pause.count() << " us";
        group.Wait();
    }
}

// With the one worker busy, a task queued later waits behind one queued after it with Run, and a
// caller waiting for its group runs it itself.
TEST(Pool, LaterTasksGiveWayAndTheirWaiterRunsThem) {
    Pool pool(1);
    std::atomic<bool> busy{false}, release{false};
    TaskGroup blocker(pool);
    const auto block = [&] {
        busy = true;
        while (!release) std::this_thread::yield();
    };
    blocker.Run(block);
    while (!busy) std::this_thread::yield();

    std::mutex mu;
    std::vector<int> order;
    TaskGroup later(pool), now(pool);
    later.RunLater([&] {
        std::lock_guard l(mu);
        order.push_back(2);
    });
    now.Run([&] {
        std::lock_guard l(mu);
        order.push_back(1);
    });
    release = true;
    blocker.Wait();
    while (true) {  // the worker alone takes them, in turn
        std::lock_guard l(mu);
        if (order.size() == 2) break;
    }
    now.Wait();
    later.Wait();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    busy = false, release = false;
    blocker.Run(block);
    while (!busy) std::this_thread::yield();
    bool ran = false;
    later.RunLater([&] { ran = true; });
    later.Wait();
    EXPECT_TRUE(ran) << "the waiter ran its own task while the worker was busy";
    release = true;
    blocker.Wait();
}

TEST(Pool, DefaultPoolHasAtLeastTwoWorkers) { EXPECT_GE(Pool::Default().Workers(), 2u); }

}  // namespace
}  // namespace lib::helpers::pool
