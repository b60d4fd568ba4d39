#include "lib/helpers/pool/growing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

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
