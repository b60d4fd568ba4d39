#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/array.h"

namespace qelserver::events::memdb::gen::locked {

namespace array_test {

using std::chrono::seconds;
using Values = Array<std::string, std::int32_t>;
using Reader = ArrayReader<std::string, std::int32_t>;
using Writer = ArrayWriter<std::string, std::int32_t>;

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

// Every key set reads back whole, whatever storage form its keys lead to: small dense keys, growth
// past the end, keys at and above minKeyForMap, negative and sparse keys, and a form changed on the way.
TEST(Array, RowsReadBackInEveryForm) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> loaded;
        std::int32_t minKeyForMap;
        std::vector<std::int32_t> sets;
    };
    const Case cases[] = {
        {"first key", {}, 1000, {0}},
        {"growth past the end", {}, 1000, {0, 25, 9, 10, 11}},
        {"below minKeyForMap", {}, 1000, {999}},
        {"minKeyForMap on an empty array", {}, 1000, {1000}},
        {"four times the count", range(1, 300), 1000, {1200}},
        {"above four times the count", range(1, 300), 1000, {1201, 0}},
        {"negative key", {}, 1000, {-1}},
        {"negative key whatever minKeyForMap", range(1, 5), std::numeric_limits<std::int32_t>::max(), {-5}},
        {"dense load", range(1, 500), 1000, {}},
        {"sparse load",
         [] {
             auto k = range(1, 999);
             k.push_back(5000);
             return k;
         }(),
         1000,
         {}},
        {"negative key in the load", {-3, 1, 2}, 1000, {}},
        {"negative then positive", {}, 1000, {-1, 1}},
        {"extreme keys",
         {},
         1000,
         {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(), 0}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // No loader: an empty container.
        Values a(tc.loaded.empty() ? nullptr : keysLoader(tc.loaded), seconds(0), tc.minKeyForMap);
        for (auto k : tc.sets) set(a, k);
        std::vector<std::int32_t> want = tc.loaded;
        want.insert(want.end(), tc.sets.begin(), tc.sets.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(count(a), static_cast<std::int64_t>(want.size()));
        ASSERT_TRUE(a.Read([&](const Reader& rd) -> Result<void> {
            for (auto k : want) {
                const std::string* got = rd.Get(k);
                EXPECT_TRUE(got && *got == "v" + std::to_string(k)) << k;
            }
            for (std::int64_t k :
                 {std::int64_t(want.front()) - 1, std::int64_t(want.back()) + 1, std::int64_t(want.back()) + 100000})
                if (k >= std::numeric_limits<std::int32_t>::min() && k <= std::numeric_limits<std::int32_t>::max()) {
                    EXPECT_EQ(rd.Get(static_cast<std::int32_t>(k)), nullptr) << k;
                }
            std::vector<std::int32_t> seen;
            rd.IterateKey([&](const std::string& v, std::int32_t k) {
                EXPECT_EQ(v, "v" + std::to_string(k));
                seen.push_back(k);
            });
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, want);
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
        ASSERT_TRUE(a.Write([](Writer& wr) -> Result<void> {
            for (std::int32_t k : {-1, -100, std::numeric_limits<std::int32_t>::min(), 13, 50000, 4}) {
                EXPECT_EQ(wr.Get(k), nullptr) << k;
                wr.Remove(k);
            }
            return {};
        }));
        EXPECT_EQ(count(a), mapForm ? 4 : 3);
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

TEST(Array, ClearEmptiesAndStaysLoaded) {
    int loads = 0;
    Values a(
        [&]() -> Result<std::vector<std::pair<std::int32_t, std::string>>> {
            ++loads;
            return std::vector<std::pair<std::int32_t, std::string>>{{-1, "x"}};
        },
        seconds(0), 1000);
    ASSERT_EQ(count(a), 1);
    ASSERT_TRUE(a.Write([](Writer& wr) -> Result<void> {
        wr.Clear();
        return {};
    }));
    EXPECT_EQ(count(a), 0);
    EXPECT_TRUE(a.IsLoaded());
    EXPECT_EQ(loads, 1);
    set(a, 3);
    set(a, 4);
    EXPECT_EQ(count(a), 2);
    std::vector<std::int32_t> seen;
    ASSERT_TRUE(a.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.Get(-1), nullptr);
        rd.IterateKey([&](const std::string&, std::int32_t k) { seen.push_back(k); });
        return {};
    }));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{3, 4}));  // small keys after a clear are in key order again
    EXPECT_EQ(loads, 1);
}

}  // namespace array_test
}  // namespace qelserver::events::memdb::gen::locked
