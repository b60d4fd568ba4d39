// The page mechanics of a ranking group: placing, splitting, moving, removing and ranks with ties,
// also for runs of equal values over several pages.
#include "qelserver/pkg/events/engine/rankings/calculator/internal/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelserver::events::engine::rankings::calculator::internal {
namespace {

using eventmodel::variant::RInt;
using eventmodel::variant::RString;

std::vector<Variant> one(Variant v) { return {std::move(v)}; }

// Returns the handles in group order, page after page.
PartIDList order(const rankingGroup& g) {
    PartIDList out;
    for (std::int32_t p = 0; p < g.PageCount(); ++p)
        for (std::uint8_t s = 0; s < g.PageSize(p); ++s) out.push_back(g.GetPID(p, s));
    return out;
}

std::vector<std::int64_t> allRanks(const rankingGroup& g) {
    std::vector<std::int64_t> out;
    for (std::int32_t p = 0; p < g.PageCount(); ++p)
        for (std::uint8_t s = 0; s < g.PageSize(p); ++s) out.push_back(g.GetRank(p, s));
    return out;
}

std::vector<std::int64_t> offsets(const rankingGroup& g) {
    std::vector<std::int64_t> out;
    for (std::int32_t p = 0; p < g.PageCount(); ++p) out.push_back(g.Page(p).Offset);
    return out;
}

TEST(RankingGroup, RanksOfInsertedValues) {
    struct Case {
        const char* name;
        std::vector<Variant> values;  // inserted in this order as handles 1, 2, ...
        bool desc;
        bool ties;
        PartIDList wantOrder;
        std::vector<std::int64_t> wantRanks;
    };
    const std::vector<Case> cases{
        {"ties share the first rank", {RInt(12), RInt(10), RInt(10)}, false, true, {2, 3, 1}, {1, 1, 3}},
        {"without ties positions", {RInt(12), RInt(10), RInt(10)}, false, false, {2, 3, 1}, {1, 2, 3}},
        {"descending puts 12 first", {RInt(10), RInt(12), RInt(10)}, true, true, {2, 1, 3}, {1, 2, 2}},
        // Equal without regard to case: the later arrival stands after, and both share the rank.
        {"texts differing in case tie",
         {RString("b"), RString("anna"), RString("Anna")},
         false,
         true,
         {2, 3, 1},
         {1, 1, 3}},
        {"an equal value goes after its equals",
         {RInt(5), RInt(5), RInt(1), RInt(5)},
         false,
         false,
         {3, 1, 2, 4},
         {1, 2, 3, 4}},
    };
    auto root = Collator::ForLanguage("");
    for (const Case& c : cases) {
        rankingGroup g(c.ties, {}, {c.desc});
        for (std::size_t i = 0; i < c.values.size(); ++i) g.Add(static_cast<PartID>(i + 1), one(c.values[i]), &*root);
        EXPECT_EQ(order(g), c.wantOrder) << c.name;
        EXPECT_EQ(allRanks(g), c.wantRanks) << c.name;
        EXPECT_EQ(g.GetRankMax(), static_cast<std::int64_t>(c.values.size())) << c.name;
    }
}

TEST(RankingGroup, TextsOrderByTheCollatorAsTheQueryDoes) {
    auto de = Collator::ForLanguage("de");
    rankingGroup g(false, {}, {false});
    g.Add(1, one(RString("Birne")), &*de);
    g.Add(2, one(RString("Äpfel")), &*de);
    g.Add(3, one(RString("Zebra")), &*de);
    g.Add(4, one(RString("apfel")), &*de);
    // Bytes would put "Zebra" before "apfel" and "Äpfel" last.
    EXPECT_EQ(order(g), (PartIDList{4, 2, 1, 3}));
}

TEST(RankingGroup, EmptyGroup) {
    rankingGroup g(true, {}, {false});
    EXPECT_EQ(g.GetRankMax(), 0);
    PartIDList out;
    g.GetPIDArray(1, 10, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(g.PageSize(0), 0);
}

TEST(RankingGroup, FullBuildFillsPagesTo180) {
    rankingGroup g(false, {}, {false});
    for (PartID p = 1; p <= 400; ++p) g.AddToEnd(p, one(RInt(p)));
    EXPECT_EQ(offsets(g), (std::vector<std::int64_t>{1, 181, 361}));
    EXPECT_EQ(g.PageSize(0), 180);
    EXPECT_EQ(g.PageSize(2), 40);
    EXPECT_EQ(g.GetRankMax(), 400);
    EXPECT_EQ(g.GetRank(2, 39), 400);
}

TEST(RankingGroup, The200thEntrySplitsIntoTwoHalves) {
    rankingGroup g(false, {}, {false});
    for (PartID p = 1; p <= 400; ++p) g.AddToEnd(p, one(RInt(p * 10)));
    Place at{};
    for (PartID p = 401; p <= 420; ++p) at = g.Add(p, one(RInt(5 + (p - 401) * 10)), nullptr);  // all on page 0
    EXPECT_EQ(at.page, 0);
    EXPECT_EQ(g.PageSize(0), 200);
    EXPECT_TRUE(g.SplitPageIfFull(0));
    EXPECT_EQ(offsets(g), (std::vector<std::int64_t>{1, 101, 201, 381}));
    EXPECT_EQ(g.PageSize(0), 100);
    EXPECT_EQ(g.PageSize(1), 100);
    EXPECT_FALSE(g.SplitPageIfFull(1));
    // Order and positions survive the split.
    const auto r = allRanks(g);
    for (std::size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], static_cast<std::int64_t>(i + 1));
}

TEST(RankingGroup, RunsOfTiesOverSeveralPagesShareTheFirstRank) {
    // 1 entry ahead, then a run of equal values over two and over four pages.
    for (int run : {250, 600}) {
        rankingGroup g(true, {}, {false});
        g.AddToEnd(1, one(RInt(0)));
        for (PartID p = 2; p <= run + 1; ++p) g.AddToEnd(p, one(RInt(7)));
        g.AddToEnd(run + 2, one(RInt(9)));
        const auto r = allRanks(g);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(run + 2));
        EXPECT_EQ(r.front(), 1);
        for (int i = 1; i <= run; ++i) ASSERT_EQ(r[static_cast<std::size_t>(i)], 2) << "run " << run << " entry " << i;
        EXPECT_EQ(r.back(), run + 2);
        PartIDList second;
        g.GetPIDArray(2, 2, second);
        EXPECT_EQ(second.size(), static_cast<std::size_t>(run));
        // A change in front of the run moves the whole run's rank.
        g.Remove(0, 0);
        EXPECT_EQ(g.GetRank(g.PageCount() - 2, 0), 1);
    }
}

TEST(RankingGroup, GetPIDArrayIncludesTies) {
    rankingGroup g(true, {}, {false});
    for (PartID p : {1, 2, 3}) g.AddToEnd(p, one(RInt(1)));
    g.AddToEnd(4, one(RInt(2)));
    struct Case {
        std::int64_t from, to;
        PartIDList want;
    };
    for (const Case& c :
         std::vector<Case>{{1, 1, {1, 2, 3}}, {2, 3, {}}, {2, 4, {4}}, {1, 9, {1, 2, 3, 4}}, {3, 2, {}}}) {
        PartIDList out;
        g.GetPIDArray(c.from, c.to, out);
        EXPECT_EQ(out, c.want) << c.from << ".." << c.to;
    }
}

TEST(RankingGroup, MoveAcrossPages) {
    rankingGroup g(false, {}, {false});
    for (PartID p = 1; p <= 360; ++p) g.AddToEnd(p, one(RInt(p * 10)));
    // Slot 0 of page 1 (value 1810) becomes smaller than page 1's values but larger than page 0's last.
    Place at = g.Move(181, 1, 0, one(RInt(1805)), nullptr);
    EXPECT_EQ(at, (Place{0, 180}));
    EXPECT_EQ(offsets(g), (std::vector<std::int64_t>{1, 182}));
    // A value beyond every other goes to the last page's end.
    at = g.Move(1, 0, 0, one(RInt(99999)), nullptr);
    EXPECT_EQ(at, (Place{1, 179}));
    EXPECT_EQ(order(g).back(), 1);
    // Within a page it only shifts.
    at = g.Move(2, 0, 0, one(RInt(35)), nullptr);
    EXPECT_EQ(at, (Place{0, 1}));
}

TEST(RankingGroup, RemoveAndDropEmptyPage) {
    rankingGroup g(false, {}, {false});
    for (PartID p = 1; p <= 181; ++p) g.AddToEnd(p, one(RInt(p)));
    g.Remove(1, 0);
    EXPECT_EQ(g.PageSize(1), 0);
    EXPECT_FALSE(g.RemovePageIfEmpty(0));
    EXPECT_TRUE(g.RemovePageIfEmpty(1));
    EXPECT_EQ(g.PageCount(), 1);
    g.Remove(0, 0);
    EXPECT_EQ(g.GetPID(0, 0), 2);
    EXPECT_EQ(g.GetRankMax(), 179);
}

TEST(RankingGroup, MatchComparesItsOwnValuesWithoutCase) {
    rankingGroup g(false, {RString("M"), RInt(3)}, {false});
    EXPECT_TRUE(g.Match(std::vector<Variant>{RString("m"), RInt(3)}));
    EXPECT_TRUE(g.Match(std::vector<Variant>{RString("M"), RInt(3), RInt(9)}));
    EXPECT_FALSE(g.Match(std::vector<Variant>{RString("M"), RInt(4)}));
    EXPECT_FALSE(g.Match(std::vector<Variant>{RString("M")}));
}

TEST(RankIndex, GetSetDeleteAndGroupRemoved) {
    rankIndex idx(3);
    EXPECT_FALSE(idx.Get(-1).set);
    EXPECT_FALSE(idx.Get(1000).set);
    idx.Set(500, 2, 1, 7);  // grows
    EXPECT_TRUE(idx.Get(500).set);
    EXPECT_EQ(idx.Get(500).position, 7);
    idx.Set(1, 1, 0, 0);
    idx.GroupRemoved(1);
    EXPECT_EQ(idx.Get(500).group, 1);
    EXPECT_EQ(idx.Get(1).group, 1);
    idx.Delete(500);
    idx.Delete(100000);
    EXPECT_FALSE(idx.Get(500).set);
}

}  // namespace
}  // namespace qelserver::events::engine::rankings::calculator::internal
