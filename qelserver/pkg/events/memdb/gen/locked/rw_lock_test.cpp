#include "qelserver/pkg/events/memdb/gen/locked/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

namespace qelserver::events::memdb::gen::locked {
namespace rw_lock_test {

TEST(RwLock, SharedAndExclusiveExclude) {
  RwLock mux;
  {
    std::shared_lock r(mux);
    std::jthread([&] {
      EXPECT_TRUE(mux.try_lock_shared());
      mux.unlock_shared();
      EXPECT_FALSE(mux.try_lock());
    }).join();
  }
  {
    std::unique_lock w(mux);
    std::jthread([&] {
      EXPECT_FALSE(mux.try_lock_shared());
      EXPECT_FALSE(mux.try_lock());
    }).join();
  }
}

// With a reader inside and a writer waiting, a new reader stays out: readers that keep coming
// cannot starve the writer.
TEST(RwLock, WaitingWriterKeepsNewReadersOut) {
  RwLock mux;
  std::latch readerIn(1), releaseReader(1);
  std::atomic<bool> writerDone{false};
  std::jthread reader([&] {
    std::shared_lock r(mux);
    readerIn.count_down();
    releaseReader.wait();
  });
  readerIn.wait();
  std::jthread writer([&] {
    std::unique_lock w(mux);
    writerDone = true;
  });
  // Once the writer waits, a new reader is refused. A reader-preferring lock would let every
  // try in, and the loop would end without a refusal.
  bool refused = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!refused && std::chrono::steady_clock::now() < until) {
    if (mux.try_lock_shared()) {
      mux.unlock_shared();
      std::this_thread::yield();
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(writerDone);
  releaseReader.count_down();
  writer.join();
  EXPECT_TRUE(writerDone);
}

#ifndef NDEBUG
TEST(RwLock, ReentryIsAProgrammingError) {
  RwLock mux;
  {
    std::shared_lock r(mux);
    EXPECT_THROW(mux.lock_shared(), std::logic_error);
    EXPECT_THROW(mux.lock(), std::logic_error);
  }
  {
    std::unique_lock w(mux);
    EXPECT_THROW(mux.lock_shared(), std::logic_error);
  }
  std::unique_lock again(mux);  // the failed attempts left nothing behind
}
#endif

}  // namespace rw_lock_test
}  // namespace qelserver::events::memdb::gen::locked
