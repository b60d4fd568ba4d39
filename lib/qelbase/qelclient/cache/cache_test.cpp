#include "lib/qelbase/qelclient/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"

namespace lib::qelbase::qelclient::cache {
namespace {

using namespace std::chrono_literals;

struct Counters final : ModJobIDs {
    std::atomic<std::int64_t> mid{0}, settings{0};
    std::int64_t ModJobID() override { return mid; }
    std::int64_t ModJobIDSettings() override { return settings; }
};

using Contests = std::vector<int>;

std::shared_ptr<const Contests> list(std::initializer_list<int> v) { return std::make_shared<const Contests>(v); }

TEST(Cache, OnlyTheSameCounterHitsAndAMissLeavesTheEntry) {
    Counters counters;
    auto clock = std::make_shared<ManualClock>();
    auto c = NewCache(counters, clock);
    const auto stored = list({1, 2});
    c->Add(kContest, "0", stored, 7);

    struct Case {
        std::string_view prefix, key;
        std::int64_t modID;
        bool hit;
    };
    const Case cases[] = {
        {kContest, "0", 7, true},  {kContest, "0", 8, false},  // the counter moved on
        {kContest, "0", 6, false},                             // lower: equality only
        {kContest, "0", 7, true},                              // the misses left the entry in place
        {kContest, "1", 7, false},
    };
    for (const auto& tc : cases) {
        auto got = c->Get<Contests>(tc.prefix, tc.key, tc.modID);
        EXPECT_EQ(got != nullptr, tc.hit) << tc.prefix << " " << tc.key << " " << tc.modID;
        if (got) {
            EXPECT_EQ(got, stored) << "the stored value itself, not a copy";
        }
    }
    EXPECT_EQ(c->Get<std::string>(kContest, "0", 7), nullptr) << "a value of another type";

    // Prefix A with key B_C and prefix A_B with key C share one entry; an empty key ends in "_".
    c->Add("A", "B_C", list({1}), 0);
    c->Add("A_B", "C", list({2}), 0);
    EXPECT_EQ(*c->Get<Contests>("A", "B_C", 0), Contests{2});
    c->Add("X", "", list({3}), 0);
    EXPECT_NE(c->Get<Contests>("X", "", 0), nullptr);

    c->Delete("A", "B_C");
    c->Delete("A", "nothing");
    EXPECT_EQ(c->Get<Contests>("A_B", "C", 0), nullptr);

    const std::string longPrefix(300, 'p');  // beyond the key buffer on the stack
    c->Add(longPrefix, "k", list({4}), 1);
    EXPECT_EQ(*c->Get<Contests>(longPrefix, "k", 1), Contests{4});

    counters.mid = 12;
    counters.settings = 9;
    EXPECT_EQ(c->ModJobID(), 12);
    EXPECT_EQ(c->ModJobIDSettings(), 9);
}

TEST(Cache, KeysSharingARecentPlaceNeverAnswerForEachOther) {
    Counters counters;
    auto c = NewCache(counters, std::make_shared<ManualClock>());
    // Far more keys than recent places, asked in turns, removed and stored again.
    constexpr int kKeys = 200;
    for (int i = 0; i < kKeys; ++i) c->Add(kSetting, "Name" + std::to_string(i), list({i}), 1);
    for (int round = 0; round < 2; ++round) {
        for (int i = kKeys - 1; i >= 0; --i) {
            const auto got = c->Get<Contests>(kSetting, "Name" + std::to_string(i), 1);
            ASSERT_NE(got, nullptr) << i;
            EXPECT_EQ(*got, Contests{i});
        }
    }
    for (int i = 0; i < kKeys; i += 2) c->Delete(kSetting, "Name" + std::to_string(i));
    for (int i = 0; i < kKeys; ++i) {
        const auto got = c->Get<Contests>(kSetting, "Name" + std::to_string(i), 1);
        EXPECT_EQ(got == nullptr, i % 2 == 0) << i;
    }
    c->Add(kSetting, "Name0", list({-1}), 2);
    EXPECT_EQ(c->Get<Contests>(kSetting, "Name0", 1), nullptr);
    EXPECT_EQ(*c->Get<Contests>(kSetting, "Name0", 2), Contests{-1}) << "a replaced value, not the old one";
}

TEST(Cache, SweepDropsEntriesIdleForMoreThanTwoMinutes) {
    Counters counters;
    auto clock = std::make_shared<ManualClock>();
    const auto start = clock->Now();
    auto c = NewCache(counters, clock);
    // Moves the clock to start + s and waits for the sweep that falls there (if any) to be over.
    auto moveTo = [&](std::chrono::seconds s) {
        clock->Advance(start + s - clock->Now());
        const auto next = start + (s / Cache::kSweepEvery + 1) * Cache::kSweepEvery;
        return lib::testsupport::WaitUntil([&] { return clock->NextDeadline() == next; }, "the sweep re-arming");
    };
    ASSERT_TRUE(moveTo(0s));

    ASSERT_TRUE(moveTo(9s));
    c->Add("P", "old", list({1}), 1);     // 121 s idle at the sweep at 130 s
    c->Add("P", "hit", list({2}), 1);     // hit at 70 s
    c->Add("P", "missed", list({3}), 1);  // asked with another counter at 70 s
    ASSERT_TRUE(moveTo(10s));
    c->Add("P", "edge", list({4}), 1);  // exactly 120 s idle at the sweep at 130 s
    ASSERT_TRUE(moveTo(70s));
    ASSERT_NE(c->Get<Contests>("P", "hit", 1), nullptr);
    ASSERT_EQ(c->Get<Contests>("P", "missed", 2), nullptr);
    ASSERT_TRUE(moveTo(120s));
    for (auto key : {"old", "hit", "missed", "edge"}) {
        // Looked at without a hit: a wrong counter changes nothing.
        EXPECT_EQ(c->Get<Contests>("P", key, 99), nullptr);
    }
    ASSERT_TRUE(moveTo(130s));
    EXPECT_EQ(c->Get<Contests>("P", "old", 1), nullptr);
    EXPECT_EQ(c->Get<Contests>("P", "missed", 1), nullptr);
    EXPECT_NE(c->Get<Contests>("P", "hit", 1), nullptr);
    EXPECT_NE(c->Get<Contests>("P", "edge", 1), nullptr);
}

TEST(Cache, PastItsBoundTheEntriesUsedLeastLatelyGo) {
    Counters counters;
    auto clock = std::make_shared<ManualClock>();
    auto c = NewCache(counters, clock);
    c->Add(kSetting, "first", list({1}), 1);
    c->Add(kSetting, "kept", list({2}), 1);
    constexpr int kMore = int(Cache::kMaxEntries) + 500;
    for (int i = 0; i < kMore; ++i) {
        clock->Advance(1ms);
        c->Add(kSetting, "name" + std::to_string(i), list({i}), 1);
        if (i % 100 == 0) {
            ASSERT_NE(c->Get<Contests>(kSetting, "kept", 1), nullptr) << "used all along: kept through " << i;
        }
    }
    EXPECT_EQ(c->Get<Contests>(kSetting, "first", 1), nullptr) << "the least used went";
    EXPECT_NE(c->Get<Contests>(kSetting, "kept", 1), nullptr);
    std::size_t left = 0;
    for (int i = 0; i < kMore; ++i) left += c->Get<Contests>(kSetting, "name" + std::to_string(i), 1) != nullptr;
    EXPECT_LT(left, Cache::kMaxEntries) << "never more than the bound";
    EXPECT_NE(c->Get<Contests>(kSetting, "name" + std::to_string(kMore - 1), 1), nullptr) << "the newest stays";
    EXPECT_EQ(c->Get<Contests>(kSetting, "name0", 1), nullptr) << "the oldest went";
}

TEST(Cache, PastItsByteBoundTheTextsUsedLeastLatelyGo) {
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    // One text shared by every entry: each counts in full, the test holds it once.
    const auto big = std::make_shared<const std::string>(16 * kMiB, 'p');
    const auto small = std::make_shared<const std::string>("s");
    const auto name = [](std::string_view what, int i) { return std::string(what) + std::to_string(i); };
    struct Case {
        std::string name;
        std::function<void(Cache&, ManualClock&)> steps;
        std::vector<std::string> present, gone;
    };
    const Case cases[] = {
        {"pictures past the bound",
         [&](Cache& c, ManualClock& clock) {
             c.Add("PICTURES", "kept", big, 1);
             for (int i = 0; i < 12; ++i) {
                 clock.Advance(1ms);
                 c.Add("PICTURES", name("p", i), big, 1);
                 ASSERT_NE(c.Get<std::string>("PICTURES", "kept", 1), nullptr) << "used all along: kept through " << i;
             }
         },
         {"kept", "p6", "p11"},
         {"p0", "p5"}},
        {"a replaced value counts at its new size",
         [&](Cache& c, ManualClock& clock) {
             for (int i = 0; i < 7; ++i) c.Add("PICTURES", name("a", i), big, 1);
             for (int i = 0; i < 7; ++i) c.Add("PICTURES", name("a", i), small, 1);
             clock.Advance(1ms);
             for (int i = 0; i < 7; ++i) c.Add("PICTURES", name("b", i), big, 1);
         },
         {"a0", "a6", "b0", "b6"},
         {}},
        {"a deleted entry gives its bytes back",
         [&](Cache& c, ManualClock& clock) {
             for (int i = 0; i < 7; ++i) c.Add("PICTURES", name("a", i), big, 1);
             for (int i = 0; i < 7; ++i) c.Delete("PICTURES", name("a", i));
             c.Add("PICTURES", "s", small, 1);
             clock.Advance(1ms);
             for (int i = 0; i < 7; ++i) c.Add("PICTURES", name("b", i), big, 1);
         },
         {"s", "b0", "b6"},
         {"a0"}},
    };
    for (const auto& tc : cases) {
        Counters counters;
        auto clock = std::make_shared<ManualClock>();
        auto c = NewCache(counters, clock);
        tc.steps(*c, *clock);
        std::size_t held = 0;
        for (const auto& key : tc.present)
            EXPECT_NE(c->Get<std::string>("PICTURES", key, 1), nullptr) << tc.name << ": " << key;
        for (const auto& key : tc.gone)
            EXPECT_EQ(c->Get<std::string>("PICTURES", key, 1), nullptr) << tc.name << ": " << key;
        for (const auto& what : {"p", "a", "b"})
            for (int i = 0; i < 12; ++i)
                if (auto hit = c->Get<std::string>("PICTURES", name(what, i), 1)) held += hit->size();
        EXPECT_LE(held, Cache::kMaxBytes) << tc.name;
    }
}

TEST(Cache, NoSweepAfterCloseButEntriesStillWork) {
    Counters counters;
    auto clock = std::make_shared<ManualClock>();
    auto c = NewCache(counters, clock);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return clock->NextDeadline().has_value(); }, "the sweep waiting"));
    c->Add("P", "k", list({1}), 3);
    c->Close();
    EXPECT_EQ(clock->NextDeadline(), std::nullopt);
    clock->Advance(1h);
    EXPECT_NE(c->Get<Contests>("P", "k", 3), nullptr);
    c->Add("P", "later", list({2}), 3);
    EXPECT_NE(c->Get<Contests>("P", "later", 3), nullptr);
    c->Close();  // twice is harmless
}

}  // namespace
}  // namespace lib::qelbase::qelclient::cache
