#include "lib/helpers/heaptrim/heaptrim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"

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
