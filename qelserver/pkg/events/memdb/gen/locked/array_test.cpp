#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/array.h"

namespace qelserver::events::memdb::gen::locked {

namespace internal {
template <class T, std::signed_integral K>
struct Peer<Array<T, K>> {
  // Returns the slot count, or nothing in the map form.
  static std::optional<std::size_t> slots(const Array<T, K>& a) {
    if (a.map_) return std::nullopt;
    return a.slots_.size();
  }
};
}  // namespace internal

namespace array_test {

using std::chrono::seconds;
using Values = Array<std::string, std::int32_t>;
using Reader = ArrayReader<std::string, std::int32_t>;
using Writer = ArrayWriter<std::string, std::int32_t>;
using Peer = internal::Peer<Values>;
constexpr std::optional<std::size_t> kMapForm = std::nullopt;

Values::Loader keysLoader(std::vector<std::int32_t> keys) {
  return [keys]() -> Result<std::vector<std::pair<std::int32_t, std::string>>> {
    std::vector<std::pair<std::int32_t, std::string>> rows;
    for (auto k : keys) rows.emplace_back(k, "v" + std::to_string(k));
    return rows;
  };
}

std::vector<std::int32_t> range(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> keys;
  for (auto k = from; k <= to; ++k) keys.push_back(k);
  return keys;
}

void set(Values& a, std::int32_t key) {
  ASSERT_TRUE(a.Write([&](Writer& wr) -> Result<void> {
    wr.Set(key, "v" + std::to_string(key));
    return {};
  }));
}

std::int64_t count(Values& a) {
  return a.Read([](const Reader& rd) -> Result<std::int64_t> { return rd.Count(); }).value();
}

// Growth is key + slots/4 + 10; the map form comes with a negative key, or one at least
// minKeyForMap and above four times the row count.
TEST(Array, StorageForm) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> loaded;
    std::int32_t minKeyForMap;
    std::vector<std::int32_t> sets;
    std::optional<std::size_t> slots;
  };
  const Case cases[] = {
      {"first key makes 10 slots", {}, 1000, {0}, 10},
      {"growth by a quarter plus 10", {}, 1000, {0, 25}, 37},
      {"below minKeyForMap stays slots", {}, 1000, {999}, 1009},
      {"minKeyForMap on an empty array", {}, 1000, {1000}, kMapForm},
      {"four times the count is not above it", range(1, 300), 1000, {1200}, 1200 + 310 / 4 + 10},
      {"above four times the count", range(1, 300), 1000, {1201}, kMapForm},
      {"negative key", {}, 1000, {-1}, kMapForm},
      {"negative key whatever minKeyForMap", range(1, 5), std::numeric_limits<std::int32_t>::max(), {-5}, kMapForm},
      {"dense load", range(1, 500), 1000, {}, 510},
      {"sparse load", [] { auto k = range(1, 999); k.push_back(5000); return k; }(), 1000, {}, kMapForm},
      {"negative key in the load", {-3, 1, 2}, 1000, {}, kMapForm},
      {"the map form stays", {}, 1000, {-1, 1}, kMapForm},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // No loader: an empty container (a loader of no rows would make 10 slots).
    Values a(tc.loaded.empty() ? nullptr : keysLoader(tc.loaded), seconds(0), tc.minKeyForMap);
    for (auto k : tc.sets) set(a, k);
    if (tc.sets.empty()) count(a);
    EXPECT_EQ(Peer::slots(a), tc.slots);
    EXPECT_EQ(count(a), static_cast<std::int64_t>(tc.loaded.size() + tc.sets.size()));
    ASSERT_TRUE(a.Read([&](const Reader& rd) -> Result<void> {
      for (auto k : tc.loaded) EXPECT_EQ(*rd.Get(k), "v" + std::to_string(k));
      for (auto k : tc.sets) EXPECT_EQ(*rd.Get(k), "v" + std::to_string(k));
      return {};
    }));
  }
}

// Keys outside the slots, negative ones above all, find nothing and change nothing.
TEST(Array, KeysOutsideTheSlots) {
  for (bool mapForm : {false, true}) {
    SCOPED_TRACE(mapForm ? "map form" : "slot form");
    Values a(keysLoader({1, 2, 3}), seconds(0), 1000);
    if (mapForm) set(a, 100000);
    ASSERT_EQ(Peer::slots(a).has_value(), !mapForm);
    ASSERT_TRUE(a.Write([](Writer& wr) -> Result<void> {
      for (std::int32_t k : {-1, -100, std::numeric_limits<std::int32_t>::min(), 13, 50000, 4}) {
        EXPECT_EQ(wr.Get(k), nullptr) << k;
        wr.Remove(k);
      }
      return {};
    }));
    EXPECT_EQ(count(a), mapForm ? 4 : 3);
    EXPECT_EQ(Peer::slots(a).has_value(), !mapForm);
  }
}

TEST(Array, SetRemoveAndCount) {
  Values a(nullptr, seconds(0), 1000);
  ASSERT_TRUE(a.Write([](Writer& wr) -> Result<void> {
    wr.Set(5, "a");
    wr.Set(5, "b");
    EXPECT_EQ(wr.Count(), 1);
    EXPECT_EQ(*wr.Get(5), "b");
    wr.Remove(6);
    EXPECT_EQ(wr.Count(), 1);
    wr.Remove(5);
    EXPECT_EQ(wr.Count(), 0);
    EXPECT_EQ(wr.Get(5), nullptr);
    return {};
  }));
}

TEST(Array, DuplicateKeysInTheLoadCountOnce) {
  Values a(keysLoader({4, 4, 7}), seconds(0), 1000);
  EXPECT_EQ(count(a), 2);
}

TEST(Array, IterateKeyAscendsAndSkipsFreeSlots) {
  Values a(keysLoader({9, 2, 5}), seconds(0), 1000);
  std::vector<std::pair<std::string, std::int32_t>> seen;
  ASSERT_TRUE(a.Read([&](const Reader& rd) -> Result<void> {
    rd.IterateKey([&](const std::string& v, std::int32_t k) { seen.emplace_back(v, k); });
    return {};
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int32_t>>{{"v2", 2}, {"v5", 5}, {"v9", 9}}));
}

TEST(Array, ClearReturnsToSlotsAndStaysLoaded) {
  int loads = 0;
  Values a(
      [&]() -> Result<std::vector<std::pair<std::int32_t, std::string>>> {
        ++loads;
        return std::vector<std::pair<std::int32_t, std::string>>{{-1, "x"}};
      },
      seconds(0), 1000);
  count(a);
  ASSERT_EQ(Peer::slots(a), kMapForm);
  ASSERT_TRUE(a.Write([](Writer& wr) -> Result<void> {
    wr.Clear();
    return {};
  }));
  EXPECT_EQ(count(a), 0);
  EXPECT_TRUE(a.IsLoaded());
  EXPECT_EQ(loads, 1);
  set(a, 3);
  EXPECT_EQ(Peer::slots(a), 13u);
}

}  // namespace array_test
}  // namespace qelserver::events::memdb::gen::locked
