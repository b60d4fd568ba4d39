#include "qelserver/pkg/events/memdb/gen/locked/read_mostly_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"

namespace qelserver::events::memdb::gen::locked {
namespace {

namespace ts = lib::testsupport;

TEST(ReadMostlyLock, WaitingWriterKeepsNewReadersOutUntilItIsDone) {
    ReadMostlyLock mux;
    std::mutex orderMux;
    std::vector<std::string> order;
    auto note = [&](const char* what) {
        std::lock_guard l(orderMux);
        order.emplace_back(what);
    };
    ts::Gate release;
    std::atomic<bool> firstInside{false};
    std::atomic<pid_t> writerID{0}, laterID{0};
    ts::Threads threads;
    threads.Start([&](std::stop_token st) {
        std::shared_lock r(mux);
        firstInside = true;
        release.Wait(st);
        note("first reader leaves");
    });
    ASSERT_TRUE(ts::WaitUntil([&] { return firstInside.load(); }, "the first reader inside"));
    threads.Start([&] {
        writerID = ts::ThreadID();
        std::unique_lock w(mux);
        note("writer");
    });
    ASSERT_TRUE(ts::WaitUntil([&] { return writerID.load() != 0; }, "the writer started"));
    ASSERT_TRUE(ts::WaitUntilAsleep(writerID, "the writer waiting for the reader"));
    threads.Start([&] {
        laterID = ts::ThreadID();
        std::shared_lock r(mux);
        note("later reader");
    });
    ASSERT_TRUE(ts::WaitUntil([&] { return laterID.load() != 0; }, "the later reader started"));
    ASSERT_TRUE(ts::WaitUntilAsleep(laterID, "the later reader waiting for the writer"));
    release.Open();
    threads.Join();
    EXPECT_EQ(order, (std::vector<std::string>{"first reader leaves", "writer", "later reader"}));
}

TEST(ReadMostlyLock, ReadersOnMoreThreadsThanCountersNeverSeeAHalfWrite) {
    // More reader threads than counters, so some share one; the writer keeps two plain values equal.
    ReadMostlyLock mux;
    long a = 0, b = 0;
    std::atomic<long> reads{0}, torn{0};
    ts::Threads threads;
    for (std::size_t t = 0; t < ReadMostlyLock::kSlots + 4; ++t) {
        threads.Start([&](std::stop_token st) {
            while (!st.stop_requested()) {
                std::shared_lock r(mux);
                if (a != b) torn.fetch_add(1);
                reads.fetch_add(1);
                std::this_thread::yield();  // the writer must get the lock now and then, also under a sanitizer
            }
        });
    }
    // Bounded in time as well: readers on every core may starve the writer, which must then fail, not hang.
    long writes = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (; writes < 20000 && std::chrono::steady_clock::now() < until; ++writes) {
        std::unique_lock w(mux);
        ++a;
        ++b;
    }
    ASSERT_TRUE(ts::WaitUntil([&] { return reads.load() > 1000; }, "readers reading"));
    threads.StopAndJoin();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, writes);
    EXPECT_GT(writes, 0);
}

TEST(ReadMostlyLock, AWriteEndsTheBiasAndQuietReadsBringItBack) {
    if (!internal::HeavyBarrierAvailable())
        ZV_SKIP_FOR_MACHINE("the kernel offers no process-wide barrier (membarrier): never biased");
    ReadMostlyLock mux;
    EXPECT_TRUE(mux.Biased());
    { std::unique_lock w(mux); }
    EXPECT_FALSE(mux.Biased());
    for (std::uint32_t i = 1; i < ReadMostlyLock::kQuietReads; ++i) std::shared_lock r(mux);
    EXPECT_FALSE(mux.Biased()) << "the first fenced read only notes the write count";
    { std::shared_lock r(mux); }
    { std::shared_lock r(mux); }
    EXPECT_TRUE(mux.Biased());
}

TEST(ReadMostlyLock, ReadersNeverSeeAHalfWriteWhileTheBiasComesAndGoes) {
    // Bursts of writes end the bias; the pauses between them let the readers turn it back on, so reads
    // run both unfenced and fenced beside writers.
    ReadMostlyLock mux;
    long a = 0, b = 0;
    std::atomic<long> reads{0}, torn{0};
    ts::Threads threads;
    for (int t = 0; t < 6; ++t) {
        threads.Start([&](std::stop_token st) {
            while (!st.stop_requested()) {
                std::shared_lock r(mux);
                if (a != b) torn.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    int rebiased = 0;
    for (int burst = 0; burst < 40; ++burst) {
        for (int i = 0; i < 200; ++i) {
            std::unique_lock w(mux);
            ++a;
            ++b;
        }
        if (internal::HeavyBarrierAvailable() &&
            ts::WaitUntil([&] { return mux.Biased(); }, "the readers turning the bias back on")) {
            ++rebiased;
        }
    }
    threads.StopAndJoin();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, 40 * 200);
    if (internal::HeavyBarrierAvailable()) {
        EXPECT_EQ(rebiased, 40);
    }
}

TEST(ReadMostlyLock, EndedThreadsGiveTheirSlotBack) {
    // Threads one after another never run out of slots of their own.
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < 2 * ReadMostlyLock::kSlots; ++i) {
        ts::Threads one;
        std::size_t slot = 0;
        one.Start([&] { slot = ReadMostlyLock::ThisThreadSlot(); });
        one.Join();
        EXPECT_LT(slot, ReadMostlyLock::kSlots);
        seen.insert(slot);
    }
    EXPECT_LT(seen.size(), ReadMostlyLock::kSlots);
}

}  // namespace
}  // namespace qelserver::events::memdb::gen::locked
