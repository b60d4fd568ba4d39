#include "qelserver/pkg/events/memdb/gen/index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
// Bytes asked of operator new in this test program: counted alike under every allocator and sanitizer,
// where the allocator's own figures (mallinfo2) may report nothing.
std::atomic<std::int64_t> gAllocated{0};
}  // namespace

// noinline: GCC must not pair a call of the replaced new with a free it can see through.
[[gnu::noinline]] void* operator new(std::size_t n) {
    gAllocated.fetch_add(std::int64_t(n), std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace qelserver::events::memdb::gen {

namespace index_test {

std::int64_t countOf(const BibOrIDIndex& ix) {
    return ix.Read([](const IndexReader& rd) { return rd.Count(); });
}

// Returns the bytes fn asked of operator new.
std::int64_t allocatedBy(const std::function<void()>& fn) {
    const std::int64_t before = gAllocated.load();
    fn();
    return gAllocated.load() - before;
}

struct Step {
    enum Kind { kSet, kResize } kind;
    std::int64_t a;  // key or size
    std::int64_t b;  // handle or count
};

// Whatever the steps do to the storage, every key set reads back and the count is right.
TEST(BibOrIDIndex, SetsAndResizesKeepEveryKey) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {"set near the end of the grown part", {{Step::kSet, 50, 1}, {Step::kSet, 149, 2}, {Step::kSet, 49, 3}}, 3},
        {"sparse key", {{Step::kSet, 150000, 1}}, 1},
        {"keys on both sides of the switch", {{Step::kSet, 99900, 1}, {Step::kSet, 99901, 2}}, 2},
        {"resize never loses keys", {{Step::kSet, 300, 1}, {Step::kResize, 500, 0}, {Step::kResize, 100, 0}}, 1},
        {"small keys after the switch", {{Step::kSet, 150000, 1}, {Step::kSet, 3, 2}, {Step::kResize, 10, 5}}, 2},
        {"keys move into the map",
         {{Step::kResize, 1000, 10}, {Step::kSet, 7, 1}, {Step::kSet, 900, 2}, {Step::kResize, 1000000, 3}},
         2},
    };
    for (const auto& c : cases) {
        BibOrIDIndex ix;
        std::int64_t maxKey = 0;
        for (const auto& s : c.steps) {
            if (s.kind == Step::kSet) {
                ASSERT_TRUE(ix.Set(s.a, static_cast<PartID>(s.b))) << c.name;
                maxKey = std::max(maxKey, s.a);
            } else {
                ix.Resize(s.a, s.b);
            }
        }
        EXPECT_EQ(countOf(ix), c.count) << c.name;
        EXPECT_EQ(ix.MaxExisting(), maxKey) << c.name;
        for (const auto& s : c.steps) {
            if (s.kind == Step::kSet) {
                EXPECT_EQ(ix.Get(s.a), std::make_pair(static_cast<PartID>(s.b), true)) << c.name;
            }
        }
    }
}

// Very large bibs or IDs cost memory by the keys held, not by their size nor by the count a caller
// expects; a dense resize takes its slots at once.
TEST(BibOrIDIndex, SparseKeysCostLittleMemory) {
    BibOrIDIndex sparse;
    EXPECT_LT(allocatedBy([&] { ASSERT_TRUE(sparse.Set(4'000'000'000'000, 1)); }), 1 << 20);
    EXPECT_LT(allocatedBy([&] { sparse.Resize(50'000'000, 10); }), 1 << 20);
    EXPECT_EQ(sparse.Get(4'000'000'000'000), std::make_pair(PartID{1}, true));
    BibOrIDIndex justTooSparse;
    EXPECT_LT(allocatedBy([&] { justTooSparse.Resize(2'000'000, 499'999); }), 1 << 20);
    BibOrIDIndex dense;
    EXPECT_GE(allocatedBy([&] { dense.Resize(2'000'000, 500'000); }), std::int64_t(2'000'000 * sizeof(PartID)));
}

TEST(BibOrIDIndex, ClearEmptiesEveryForm) {
    BibOrIDIndex ix;
    ASSERT_TRUE(ix.Set(999999999, 1));
    ix.Clear();
    EXPECT_EQ(countOf(ix), 0);
    EXPECT_EQ(ix.MaxExisting(), 0);
    EXPECT_EQ(ix.Get(999999999), std::make_pair(PartID{0}, false));
    ASSERT_TRUE(ix.Set(5, 2));
    EXPECT_EQ(ix.Get(5), std::make_pair(PartID{2}, true));
}

// Both forms must answer alike; each test runs on a fresh index of either form.
class IndexForms : public ::testing::TestWithParam<bool> {
protected:
    // A resize far beyond the keys puts the index into its map form.
    void SetUp() override {
        if (GetParam()) ix.Resize(10000000, 0);
    }
    BibOrIDIndex ix;
};
INSTANTIATE_TEST_SUITE_P(Forms, IndexForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Map" : "Array"; });

TEST_P(IndexForms, NegativeKeysAreRefusedNeverIndexed) {
    ASSERT_TRUE(ix.Set(3, 7));
    for (std::int64_t key : {std::int64_t{-1}, std::int64_t{-100}, std::numeric_limits<std::int64_t>::min()}) {
        auto r = ix.Set(key, 9);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().Text(), "negative key " + std::to_string(key) + " cannot be indexed");
        EXPECT_EQ(ix.Get(key), std::make_pair(PartID{0}, false));
        ix.Remove(key);
    }
    EXPECT_EQ(countOf(ix), 1);
    EXPECT_EQ(ix.Get(3), std::make_pair(PartID{7}, true));
}

TEST_P(IndexForms, HandleZeroIsRefused) {
    ASSERT_TRUE(ix.Set(3, 7));
    auto r = ix.Set(3, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "handle 0 names no participant");
    EXPECT_EQ(ix.Get(3), std::make_pair(PartID{7}, true));
    EXPECT_EQ(countOf(ix), 1);
}

TEST_P(IndexForms, CountGetRemoveAndMaxExisting) {
    EXPECT_EQ(ix.MaxExisting(), 0);
    ASSERT_TRUE(ix.Set(0, 4));
    EXPECT_EQ(ix.MaxExisting(), 0) << "key 0 is never reported";
    EXPECT_EQ(ix.Get(0), std::make_pair(PartID{4}, true));
    ASSERT_TRUE(ix.Set(12, 5));
    ASSERT_TRUE(ix.Set(40, 6));
    ASSERT_TRUE(ix.Set(40, 8));  // replacing does not count twice
    EXPECT_EQ(countOf(ix), 3);
    EXPECT_EQ(ix.MaxExisting(), 40);
    EXPECT_EQ(ix.Get(41), std::make_pair(PartID{0}, false));
    EXPECT_EQ(ix.Get(1000000000), std::make_pair(PartID{0}, false));

    ix.Remove(40);
    ix.Remove(40);
    ix.Remove(77);
    EXPECT_EQ(countOf(ix), 2) << "a second removal lowers count once";
    EXPECT_EQ(ix.MaxExisting(), 12);
    EXPECT_EQ(ix.Get(40), std::make_pair(PartID{0}, false));
}

TEST_P(IndexForms, TemporaryHandlesAreStoredAsGiven) {
    ASSERT_TRUE(ix.Set(8, -3));
    EXPECT_EQ(ix.Get(8), std::make_pair(PartID{-3}, true));
    EXPECT_EQ(ix.MaxExisting(), 8);
}

TEST(BibOrIDIndex, ViewsInsideOneLock) {
    BibOrIDIndex ix;
    auto r = ix.Write([](IndexWriter& w) -> Result<void> {
        w.Resize(20, 2);
        if (auto s = w.Set(1, 10); !s) return s;
        if (auto s = w.Set(2, 20); !s) return s;
        w.Remove(1);
        EXPECT_EQ(w.Get(2), std::make_pair(PartID{20}, true));
        EXPECT_EQ(w.Count(), 1);
        return w.Set(-1, 30);
    });
    ASSERT_FALSE(r);
    const auto [pid, count] =
        ix.Read([](const IndexReader& rd) { return std::make_pair(rd.Get(2).first, rd.Count()); });
    EXPECT_EQ(pid, 20);
    EXPECT_EQ(count, 1);
}

#ifndef NDEBUG
TEST(BibOrIDIndex, ReentryFromACallbackIsAPanicNotADeadlock) {
    BibOrIDIndex ix;
    EXPECT_THROW(ix.Read([&](const IndexReader&) { return ix.Get(1); }), std::logic_error);
    EXPECT_THROW(ix.Write([&](IndexWriter&) { ix.Remove(1); }), std::logic_error);
}
#endif

TEST(BibOrIDIndex, ReadersSeeEveryCompletedSetWhileTheFormSwitches) {
    BibOrIDIndex ix;
    constexpr std::int64_t kKeys = 2000;
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> wrong{false};
    {
        std::jthread writer([&] {
            for (std::int64_t k = 1; k <= kKeys; ++k) {
                // Large keys: the index becomes a map half-way.
                const std::int64_t key = k <= kKeys / 2 ? k : k * 1000;
                if (!ix.Set(key, static_cast<PartID>(k))) {
                    wrong.store(true);
                    done.store(kKeys);  // let the readers stop
                    return;
                }
                done.store(k);
            }
        });
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                while (done.load() < kKeys) {
                    const std::int64_t k = done.load();
                    if (k == 0) continue;
                    const std::int64_t key = k <= kKeys / 2 ? k : k * 1000;
                    if (ix.Get(key) != std::make_pair(static_cast<PartID>(k), true)) wrong.store(true);
                }
            });
        }
    }
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(countOf(ix), kKeys);
}

}  // namespace index_test
}  // namespace qelserver::events::memdb::gen
