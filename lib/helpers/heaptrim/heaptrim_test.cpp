#include "lib/helpers/heaptrim/heaptrim.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/helpers/procinfo.h"

namespace lib::helpers::heaptrim {
namespace {

// A heap whose free bytes the case sets before each tick; a trim leaves what the case says.
struct FakeHeap {
    std::size_t free = 0;
    std::size_t afterTrim = 0;
    int trims = 0;
    Heap heap() {
        return {.freeBytes = [this] { return free; }, .trim = [this] {
                    ++trims;
                    free = afterTrim;
                }};
    }
};

TEST(Trimmer, TrimsOnceTheFreedMemoryGrewByTheThreshold) {
    constexpr std::size_t kMB = 1 << 20;
    struct Case {
        std::string name;
        std::size_t start;
        std::vector<std::size_t> ticks;  // free bytes seen at each tick
        std::vector<bool> trimmed;
    };
    const Case cases[] = {
        {"a quiet heap is left alone", 3 * kMB, {3 * kMB, 4 * kMB, 3 * kMB}, {false, false, false}},
        {"large work freed", 3 * kMB, {10 * kMB, 40 * kMB, 40 * kMB}, {false, true, false}},
        // Trimmed blocks still count as free: the same total after a trim is no new work.
        {"no trim again for the blocks trimmed", 0, {20 * kMB, 20 * kMB, 25 * kMB}, {true, false, false}},
        {"reuse lowers the mark", 20 * kMB, {2 * kMB, 12 * kMB, 19 * kMB}, {false, false, true}},
    };
    for (const auto& c : cases) {
        FakeHeap h{.free = c.start};
        Trimmer t(16 * kMB, h.heap());
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            h.free = h.afterTrim = c.ticks[i];  // a trim leaves the blocks counted
            EXPECT_EQ(t.Tick(), c.trimmed[i]) << c.name << ", tick " << i;
        }
    }
}

constexpr std::size_t kMiB = std::size_t(1) << 20;

// Allocates, touches and frees blocks of the sizes in order, each freed before the next; the blocks
// of a batch are all held at once and freed last to first, so they fall into the arena's top.
void work(const std::vector<std::vector<std::size_t>>& batches) {
    for (const auto& batch : batches) {
        std::vector<void*> blocks;
        for (const std::size_t size : batch) {
            void* p = std::malloc(size);
            std::memset(p, 1, size);
            blocks.push_back(p);
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    }
}

// The resident bytes a thread's work leaves behind after the trim of the periodic task.
std::size_t heldAfter(const std::vector<std::vector<std::size_t>>& batches) {
    const std::uint64_t before = lib::helpers::MemoryInUse();
    std::thread([&] { work(batches); }).join();
    (void)malloc_trim(0);
    const std::uint64_t after = lib::helpers::MemoryInUse();
    return after > before ? after - before : 0;
}

// Each case runs in a process of its own: the thresholds are the whole process's, for good.
TEST(FixThresholds, AThreadsArenaGivesBackWhatLargeWorkFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
    struct Case {
        std::string name;
        std::vector<std::vector<std::size_t>> batches;
    };
    // Without fixed thresholds glibc raises them to the large block's size and keeps what follows.
    const Case cases[] = {
        {"blocks under the mapping size after a large block", {{24 * kMiB}, std::vector<std::size_t>(64, 384 << 10)}},
        {"a large block after a larger one", {{30 * kMiB}, {20 * kMiB}}},
        {"a document's growing buffer", {{1 * kMiB, 2 * kMiB, 4 * kMiB, 8 * kMiB, 16 * kMiB}, {12 * kMiB}}},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                if (!FixThresholds()) {
                    std::fputs("thresholds refused\n", stderr);
                    std::_Exit(2);
                }
                const std::size_t held = heldAfter(c.batches);
                std::fprintf(stderr, "%zu KiB held\n", held >> 10);
                std::_Exit(held <= 4 * kMiB ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.name;
    }
}

}  // namespace
}  // namespace lib::helpers::heaptrim
