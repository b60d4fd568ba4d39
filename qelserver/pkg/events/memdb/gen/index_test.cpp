#include "qelserver/pkg/events/memdb/gen/index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qelserver::events::memdb::gen {

namespace internal {
struct IndexPeer {
  // Returns the slot count, or nothing in the map form.
  static std::optional<std::size_t> slots(const BibOrIDIndex& ix) {
    if (ix.itemsMap_) return std::nullopt;
    return ix.items_.size();
  }
  static std::int64_t count(const BibOrIDIndex& ix) {
    return ix.Read([](const IndexReader& rd) { return rd.Count(); });
  }
};
}  // namespace internal

namespace index_test {

using Peer = internal::IndexPeer;
constexpr std::optional<std::size_t> kMapForm = std::nullopt;

struct Step {
  enum Kind { kSet, kResize } kind;
  std::int64_t a;  // key or size
  std::int64_t b;  // handle or count
};

TEST(BibOrIDIndex, GrowthAndSwitchToMap) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<std::size_t> slots;
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {"set grows 100 beyond the key", {{Step::kSet, 50, 1}}, 150, 1},
      {"set with key + 100 within the length keeps it", {{Step::kSet, 50, 1}, {Step::kSet, 49, 2}}, 150, 2},
      {"set near the end grows 100 beyond the key", {{Step::kSet, 50, 1}, {Step::kSet, 149, 2}}, 249, 2},
      {"sparse key switches", {{Step::kSet, 150000, 1}}, kMapForm, 1},
      {"up to 100000 slots stay an array", {{Step::kSet, 99900, 1}}, 100000, 1},
      {"100001 slots with one key switch", {{Step::kSet, 99901, 1}}, kMapForm, 1},
      {"resize dense enough keeps the array", {{Step::kResize, 200000, 60000}}, 200000, 0},
      {"resize just too sparse switches", {{Step::kResize, 200000, 49999}}, kMapForm, 0},
      {"resize never shrinks", {{Step::kResize, 500, 0}, {Step::kResize, 100, 0}}, 500, 0},
      {"resize to the same length does nothing", {{Step::kResize, 500, 0}, {Step::kResize, 500, 0}}, 500, 0},
      {"map form stays for small keys", {{Step::kSet, 150000, 1}, {Step::kSet, 3, 2}, {Step::kResize, 10, 5}}, kMapForm, 2},
      {"slots move into the map",
       {{Step::kResize, 1000, 10}, {Step::kSet, 7, 1}, {Step::kSet, 900, 2}, {Step::kResize, 1000000, 3}},
       kMapForm,
       2},
  };
  for (const auto& c : cases) {
    BibOrIDIndex ix;
    for (const auto& s : c.steps) {
      if (s.kind == Step::kSet) {
        ASSERT_TRUE(ix.Set(s.a, static_cast<PartID>(s.b))) << c.name;
      } else {
        ix.Resize(s.a, s.b);
      }
    }
    EXPECT_EQ(Peer::slots(ix), c.slots) << c.name;
    EXPECT_EQ(Peer::count(ix), c.count) << c.name;
    for (const auto& s : c.steps) {
      if (s.kind == Step::kSet) {
        EXPECT_EQ(ix.Get(s.a), std::make_pair(static_cast<PartID>(s.b), true)) << c.name;
      }
    }
  }
}

TEST(BibOrIDIndex, ClearGoesBackToTheArray) {
  BibOrIDIndex ix;
  ASSERT_TRUE(ix.Set(999999999, 1));
  ASSERT_EQ(Peer::slots(ix), kMapForm);
  ix.Clear();
  EXPECT_EQ(Peer::slots(ix), 0u);
  EXPECT_EQ(Peer::count(ix), 0);
  EXPECT_EQ(ix.Get(999999999), std::make_pair(PartID{0}, false));
  ASSERT_TRUE(ix.Set(5, 2));
  EXPECT_EQ(Peer::slots(ix), 105u);
}

// Both forms must answer alike; each test runs on a fresh index of either form.
class IndexForms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) ix.Resize(10000000, 0);
    ASSERT_EQ(Peer::slots(ix).has_value(), !GetParam());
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
  EXPECT_EQ(Peer::count(ix), 1);
  EXPECT_EQ(ix.Get(3), std::make_pair(PartID{7}, true));
  EXPECT_EQ(Peer::slots(ix).has_value(), !GetParam());
}

TEST_P(IndexForms, HandleZeroIsRefused) {
  ASSERT_TRUE(ix.Set(3, 7));
  auto r = ix.Set(3, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "handle 0 names no participant");
  EXPECT_EQ(ix.Get(3), std::make_pair(PartID{7}, true));
  EXPECT_EQ(Peer::count(ix), 1);
}

TEST_P(IndexForms, CountGetRemoveAndMaxExisting) {
  EXPECT_EQ(ix.MaxExisting(), 0);
  ASSERT_TRUE(ix.Set(0, 4));
  EXPECT_EQ(ix.MaxExisting(), 0) << "key 0 is never reported";
  EXPECT_EQ(ix.Get(0), std::make_pair(PartID{4}, true));
  ASSERT_TRUE(ix.Set(12, 5));
  ASSERT_TRUE(ix.Set(40, 6));
  ASSERT_TRUE(ix.Set(40, 8));  // replacing does not count twice
  EXPECT_EQ(Peer::count(ix), 3);
  EXPECT_EQ(ix.MaxExisting(), 40);
  EXPECT_EQ(ix.Get(41), std::make_pair(PartID{0}, false));
  EXPECT_EQ(ix.Get(1000000000), std::make_pair(PartID{0}, false));

  ix.Remove(40);
  ix.Remove(40);
  ix.Remove(77);
  EXPECT_EQ(Peer::count(ix), 2) << "a second removal lowers count once";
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
  EXPECT_EQ(Peer::slots(ix), 102u);
  const auto [pid, count] = ix.Read([](const IndexReader& rd) { return std::make_pair(rd.Get(2).first, rd.Count()); });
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
  EXPECT_EQ(Peer::slots(ix), kMapForm);
  EXPECT_EQ(Peer::count(ix), kKeys);
}

}  // namespace index_test
}  // namespace qelserver::events::memdb::gen
