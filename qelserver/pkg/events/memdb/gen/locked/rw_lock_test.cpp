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
    std::thread reader([&] {
        std::shared_lock r(mux);
        readerIn.count_down();
        releaseReader.wait();
    });
    readerIn.wait();
    std::thread writer([&] {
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
    reader.join();
    EXPECT_TRUE(writerDone);
}

// Writers change two values that must stay equal, readers check them, all at once: a reader inside
// together with a writer would see them differ, and a lost wake-up would hang the test.
TEST(RwLock, ManyReadersAndWritersNeverOverlap) {
    RwLock mux;
    long a = 0, b = 0;  // plain: only the lock orders them
    std::atomic<int> overlaps{0};
    std::atomic<bool> stop{false};
    const auto read = [&] {
        while (!stop) {
            std::shared_lock r(mux);
            if (a != b) ++overlaps;
        }
    };
    constexpr int kWrites = 20000;
    const auto write = [&] {
        for (int i = 0; i < kWrites; ++i) {
            std::unique_lock w(mux);
            ++a;
            ++b;
        }
    };
    std::thread readers[] = {std::thread(read), std::thread(read), std::thread(read), std::thread(read)};
    std::thread writers[] = {std::thread(write), std::thread(write), std::thread(write)};
    for (auto& t : writers) t.join();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(a, 3L * kWrites);
    EXPECT_TRUE(mux.try_lock()) << "nothing is left counted in";
    mux.unlock();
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
