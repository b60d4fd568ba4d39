#include "lib/helpers/heaptrim/heaptrim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::heaptrim {
namespace {

// A heap whose free and resident bytes the case sets before each tick; a trim leaves the free
// blocks counted and the resident size the case says.
struct FakeHeap {
    std::size_t free = 0;
    std::size_t resident = 0;
    std::size_t residentAfterTrim = 0;
    Heap heap() {
        return {.freeBytes = [this] { return free; },
                .trim = [this] { resident = residentAfterTrim; },
                .residentBytes = [this] { return resident; }};
    }
};

TEST(Trimmer, TrimsOnceTheFreedMemoryGrewByTheThreshold) {
    constexpr std::size_t kMB = 1 << 20;
    struct Tick {
        std::size_t free, resident;
        bool trimmed;
        std::size_t residentAfterTrim = 70 * kMB;
    };
    struct Case {
        std::string name;
        std::size_t startFree;
        std::vector<Tick> ticks;
    };
    constexpr std::size_t r = 70 * kMB;  // resident at the start
    const Case cases[] = {
        {"a quiet heap is left alone", 3 * kMB, {{3 * kMB, r, false}, {4 * kMB, r, false}, {3 * kMB, r, false}}},
        {"large work freed", 3 * kMB, {{10 * kMB, r, false}, {40 * kMB, r, true}, {40 * kMB, r, false}}},
        // Trimmed blocks still count as free: the same total after a trim is no new work.
        {"no trim again for the blocks trimmed", 0, {{20 * kMB, r, true}, {20 * kMB, r, false}, {25 * kMB, r, false}}},
        {"reuse lowers the mark", 20 * kMB, {{2 * kMB, r, false}, {12 * kMB, r, false}, {19 * kMB, r, true}}},
        // Later work took the trimmed blocks and freed them again between two ticks: the free total
        // is as it was, the pages are back.
        {"blocks taken again and freed between ticks",
         0,
         {{40 * kMB, r + 40 * kMB, true}, {40 * kMB, r + 30 * kMB, true}, {40 * kMB, r + 10 * kMB, false}}},
        {"live growth with little free is no trim",
         1 * kMB,
         {{2 * kMB, r + 50 * kMB, false}, {1 * kMB, r + 90 * kMB, false}}},
        {"live growth trims once for each threshold",
         20 * kMB,
         {{20 * kMB, r + 30 * kMB, true, r + 30 * kMB},
          {20 * kMB, r + 40 * kMB, false},
          {20 * kMB, r + 50 * kMB, true, r + 50 * kMB}}},
    };
    for (const auto& c : cases) {
        FakeHeap h{.free = c.startFree, .resident = r};
        Trimmer t(16 * kMB, h.heap());
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            const Tick& tick = c.ticks[i];
            h.free = tick.free;
            h.resident = tick.resident;
            h.residentAfterTrim = tick.residentAfterTrim;
            EXPECT_EQ(t.Tick(), tick.trimmed) << c.name << ", tick " << i;
        }
    }
}

// The child program does the work in a thread's arena after FixThresholds, so each case has a fresh
// process with glibc's allocator (the thresholds are the whole process's, for good).
TEST(FixThresholds, AThreadsArenaGivesBackWhatLargeWorkFreed) {
    struct Case {
        std::string name;
        std::string batches;  // KiB sizes, one argument a batch held at once
    };
    // Without fixed thresholds glibc raises them to the largest block freed and keeps what follows
    // in the arena: 14 to 26 MiB of these.
    const Case cases[] = {
        {"blocks under the mapping size after a large block", "24576 384x64"},
        {"a large block after a larger one", "30720 20480"},
        {"a document's growing buffer", "1024,2048,4096,8192,16384 12288"},
    };
    for (const auto& c : cases) {
        const auto out = testsupport::CommandOutput(std::string(HEAPTRIM_ARENACHILD_PATH) + " " + c.batches);
        ASSERT_TRUE(out) << c.name;
        long held = -1;
        ASSERT_EQ(std::sscanf(out->c_str(), "held %ld", &held), 1) << c.name << ": " << *out;
        EXPECT_LE(held, 4 << 10) << c.name << ": KiB held";
    }
}

}  // namespace
}  // namespace lib::helpers::heaptrim
