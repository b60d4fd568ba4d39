// A ranking over an event's handles and the test's columns: the full calculation, the choice between
// following changes and rebuilding, the per-participant moves against a sort-and-rank reference, deletes,
// contest sorting, the queries and the calculator's life.
#include "qelserver/pkg/events/engine/rankings/calculator/calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <limits>
#include <mutex>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/variant/compare.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/rankings/calculator/internal/testevent.h"

namespace qelserver::events::engine::rankings::calculator {
namespace {

using enginetest::Lines;
using eventmodel::variant::RBool;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using std::chrono::seconds;
using Values = std::vector<std::int64_t>;

class RankingTest : public internal::RankingEvent {};

TEST_F(RankingTest, FullCalculationGroupsFiltersAndSorts) {
    auto p = handles(6);
    const char* sexes[] = {"m", "f", "M", "f", "m", "f"};
    const std::int64_t times[] = {30, 20, 10, 20, 0, 50};
    for (int i = 0; i < 6; ++i) {
        set("Sex", p[i], RString(sexes[i]));
        set("Time", p[i], RInt(times[i]));
    }
    auto r = ranking(def({"Sex"}, {"Time"}, {}, true, "[Time]>0"));
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{2, 1, 1, 1, -1, 3}));
    EXPECT_TRUE(r->IsCalculated());
    EXPECT_EQ(ranks(r->GetMaxRanks(p, nullptr)), (Values{2, 3, 2, 3, -1, 3}));
    // Handles of both groups, group after group; the tie gives two handles for rank 1.
    EXPECT_EQ(r->GetPIDArray(1, 1, nullptr), (PartIDList{p[2], p[1], p[3]}));
    EXPECT_EQ(r->GetRank(p[4], nullptr), -1);
    EXPECT_EQ(r->GetRank(9999, nullptr), -1);
}

TEST_F(RankingTest, FullCalculationPlacesWithTheValuesItSortedBy) {
    struct Case {
        const char* name;
        bool grouped;                            // by m, f, m, f, m, f; else one group
        std::vector<std::vector<Variant>> keys;  // one column per sort key, six handles
        std::vector<bool> desc;
        bool ties;
        Values want;
    };
    const Variant none;
    const std::vector<Variant> ints{RInt(30), RInt(10), RInt(30), RInt(20), RInt(10), RInt(40)};
    const std::vector<Variant> texts{RString("b"), RString("A"), RString("a"),
                                     RString("B"), RString("c"), RString("a")};
    // The empty value equals 0.
    const std::vector<Variant> empties{RInt(20), none, RInt(10), RInt(0), RInt(30), none};
    const std::vector<Variant> firsts{RInt(1), RInt(1), RInt(2), RInt(2), RInt(1), RInt(1)};
    const std::vector<Variant> seconds{RString("b"), RString("a"), RString("A"),
                                       RString("c"), RString("B"), RString("a")};
    const std::vector<Case> cases{
        {"ties", false, {ints}, {}, true, {4, 1, 4, 3, 1, 6}},
        {"descending, positions", false, {ints}, {true}, false, {2, 5, 3, 4, 6, 1}},
        {"letter case ties", false, {texts}, {}, true, {4, 1, 1, 4, 6, 1}},
        {"letter case, positions by handle", false, {texts}, {}, false, {4, 1, 2, 5, 6, 3}},
        {"empty values with ties", false, {empties}, {}, true, {5, 1, 4, 1, 6, 1}},
        {"empty values descending", false, {empties}, {true}, true, {2, 4, 3, 4, 1, 4}},
        {"groups, descending then case-blind texts", true, {firsts, seconds}, {true, false}, true, {2, 2, 1, 1, 2, 2}},
    };
    auto p = handles(6);
    const char* sexes[] = {"m", "f", "m", "f", "m", "f"};
    // Columns of one kind come as lists of that kind, or all as Variants.
    for (bool typed : {false, true}) {
        for (std::size_t ci = 0; ci < cases.size(); ++ci) {
            const Case& c = cases[ci];
            const std::string name = std::string(c.name) + (typed ? ", typed lists" : ", Variant lists");
            const std::string prefix = "C" + std::to_string(ci) + (typed ? "T_" : "V_");
            std::vector<std::string> group, sort;
            if (c.grouped) {
                group.push_back(prefix + "Sex");
                data(group[0]).typed = typed;
                for (int i = 0; i < 6; ++i) set(group[0], p[i], RString(sexes[i]));
            }
            for (std::size_t k = 0; k < c.keys.size(); ++k) {
                sort.push_back(prefix + "K" + std::to_string(k));
                data(sort.back()).typed = typed;
                for (int i = 0; i < 6; ++i) set(sort.back(), p[i], c.keys[k][static_cast<std::size_t>(i)]);
            }
            auto r = ranking(def(group, sort, c.desc, c.ties));
            ASSERT_TRUE(r->IsRealTime()) << name;
            EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), c.want) << name;
            // The query's values are placed: each sort column is evaluated once.
            for (const std::string& k : sort) EXPECT_EQ(data(k).evaluations.load(), 1) << name << " " << k;
            // Read again one by one, the placed values move nobody.
            r->Update(p);
            EXPECT_TRUE(r->IsCalculated()) << name;
            EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), c.want) << name << ", every participant read again";
        }
    }
}

// The full calculation reads integer, decimal and text columns straight from their lists and finds
// each distinct combination of group values once; it must build what the same values as Variants
// build: groups (texts without regard to case), their order, ranks over several pages and neighbours.
TEST_F(RankingTest, FullCalculationOfTypedColumnsEqualsTheVariantOne) {
    using eventmodel::variant::Decimal;
    using eventmodel::variant::RDecimal;
    constexpr int kN = 2400;
    auto p = handles(kN);
    std::mt19937 rnd(51);
    auto pick = [&](const std::vector<Variant>& from) { return from[rnd() % from.size()]; };
    const std::vector<Variant> sexes{RString("m"), RString("M"), RString("f"), RString("F"), RString("")};
    const std::vector<Variant> ints{RInt(-5), RInt(0), RInt(7), RInt(std::numeric_limits<std::int64_t>::max())};
    const std::vector<Variant> decimals{RDecimal(Decimal::FromRaw(15'000)), RDecimal(Decimal::FromRaw(-25'000))};
    const std::vector<Variant> flags{RInt(0), RInt(1), RInt(1)};
    const std::vector<Variant> times{RDecimal(Decimal::FromRaw(10)), RDecimal(Decimal::FromRaw(20)),
                                     RDecimal(Decimal::FromRaw(30))};
    const std::vector<Variant> names{RString("b"), RString("A"), RString("a"), RString("B")};
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, const std::vector<Variant>*>> group;  // column name, its values
    };
    const std::vector<Case> cases{
        {"texts in either case", {{"Sex", &sexes}}},
        {"integers and decimals", {{"Num", &ints}, {"Dec", &decimals}}},
        {"a time set flag and a text", {{"TimeSet", &flags}, {"Sex", &sexes}}},
        {"no group field", {}},
    };
    for (std::size_t ci = 0; ci < cases.size(); ++ci) {
        const Case& c = cases[ci];
        const std::string prefix = "C" + std::to_string(ci);
        // The same values under two names: one column typed, the other as Variants.
        auto column = [&](const std::string& name, const std::vector<Variant>& from) {
            for (PartID x : p) {
                const Variant v = pick(from);
                set(name + prefix + "T", x, v);
                set(name + prefix + "V", x, v);
            }
            data(name + prefix + "T").typed = true;
        };
        for (const auto& [name, from] : c.group) column(name, *from);
        column("Time", times);
        column("Name", names);
        for (bool ties : {true, false}) {
            auto rankingOf = [&](const char* suffix) {
                std::vector<std::string> group;
                for (const auto& g : c.group) group.push_back(g.first + prefix + suffix);
                return ranking(def(group, {"Time" + prefix + suffix, "Name" + prefix + suffix}, {false, true}, ties));
            };
            auto typed = rankingOf("T");
            auto plain = rankingOf("V");
            const std::string name = std::string(c.name) + (ties ? ", ties" : ", positions");
            const Values sizes = ranks(plain->GetMaxRanks(p, nullptr));
            ASSERT_GT(*std::max_element(sizes.begin(), sizes.end()), 200) << name << ": the groups span pages";
            EXPECT_EQ(ranks(typed->GetMaxRanks(p, nullptr)), sizes) << name;
            EXPECT_EQ(ranks(typed->GetRanks(p, nullptr)), ranks(plain->GetRanks(p, nullptr))) << name;
            EXPECT_EQ(typed->GetPIDArray(1, kN, nullptr), plain->GetPIDArray(1, kN, nullptr)) << name;
            EXPECT_EQ(typed->GetPrevPosPID(p, nullptr), plain->GetPrevPosPID(p, nullptr)) << name;
        }
    }
}

TEST_F(RankingTest, EmptySortEntriesGoWithTheirFlag) {
    auto p = handles(3);
    for (int i = 0; i < 3; ++i) {
        set("A", p[i], RInt(1));
        set("B", p[i], RInt(i));
    }
    // The descending flag of the empty entry is dropped with it, so B keeps its own (descending).
    auto r = ranking(def({}, {"A", "", "B"}, {false, false, true}));
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{3, 2, 1}));
}

TEST_F(RankingTest, TimeSetGroupFieldKeepsOutParticipantsWithoutTime) {
    auto p = handles(4);
    for (const char* name : {"TimeSet1", "timeset2"}) {
        set(name, p[0], RBool(true));
        set(name, p[1], RBool(false));
        set(name, p[3], RBool(true));
        for (int i = 0; i < 4; ++i) set("Time", p[i], RInt(10 - i));
        auto r = ranking(def({name}, {"Time"}));
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{2, -1, -1, 1})) << name;
        ASSERT_TRUE(r->IsRealTime());
        set(name, p[2], RBool(true));
        set(name, p[0], RBool(false));
        r->Update(PartIDList{p[2], p[0]});
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{-1, -1, 2, 1})) << name;
    }
}

TEST_F(RankingTest, FollowsChangesOnlyWhenRealTimeSpecificAndRecentlyUsed) {
    struct Case {
        const char* name;
        seconds sinceQuery;
        bool allParticipants;
        bool interRecord;
        bool followed;
    };
    const std::vector<Case> cases{
        {"queried 10 s ago", seconds(10), false, false, true},
        {"queried 300 s ago", seconds(300), false, false, true},
        {"idle for 301 s", seconds(301), false, false, false},
        {"first handle 0", seconds(1), true, false, false},
        {"fields read other participants", seconds(1), false, true, false},
    };
    auto p = handles(3);
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) set("Time", p[i], RInt(i + 1));
        data("Time").interRecord = c.interRecord;
        auto r = ranking(def({}, {"Time"}));
        (void)r->GetDependency();
        Watch("rank", r->EntityID());
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 2, 3})) << c.name;
        clockAt += c.sinceQuery;
        set("Time", p[0], RInt(9));
        r->Update(c.allParticipants ? PartIDList{0} : PartIDList{p[0]});
        EXPECT_EQ(r->IsCalculated(), c.followed) << c.name;
        EXPECT_EQ(Journal(), (Lines{"update rank 0"})) << c.name;
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{3, 1, 2})) << c.name;
    }
}

TEST_F(RankingTest, UpdateBeforeTheFirstQueryDoesNothing) {
    auto p = handles(2);
    set("Time", p[0], RInt(2));
    set("Time", p[1], RInt(1));
    auto r = ranking(def({}, {"Time"}));
    (void)r->GetDependency();
    Watch("rank", r->EntityID());
    r->Update(PartIDList{p[0]});
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_TRUE(Journal().empty());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{2, 1}));
}

TEST_F(RankingTest, KeepingTheSlotIsAChangeOnlyWhenATieChanges) {
    auto p = handles(3);
    set("Time", p[0], RInt(10));
    set("Time", p[1], RInt(10));
    set("Time", p[2], RInt(30));
    for (bool ties : {true, false}) {
        auto r = ranking(def({}, {"Time"}, {}, ties));
        (void)r->GetDependency();
        Watch(ties ? "ties" : "positions", r->EntityID());
        ASSERT_EQ(ranks(r->GetRanks(p, nullptr)), ties ? (Values{1, 1, 3}) : (Values{1, 2, 3}));
        // 10 -> 20: p[1] keeps slot 1 but leaves the tie, so its rank moves from 1 to 2 with ties.
        set("Time", p[1], RInt(20));
        r->Update(PartIDList{p[1]});
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 2, 3}));
        EXPECT_EQ(Journal(), ties ? (Lines{"update ties 0"}) : Lines{});
        // 20 -> 25: same slot and still untied: no change either way.
        set("Time", p[1], RInt(25));
        r->Update(PartIDList{p[1]});
        EXPECT_TRUE(Journal().empty());
        set("Time", p[1], RInt(10));
        r->Update(PartIDList{p[1]});
        (void)Journal();
    }
}

TEST_F(RankingTest, ParticipantsLeaveEnterAndChangeGroups) {
    auto p = handles(4);
    for (int i = 0; i < 4; ++i) {
        set("Sex", p[i], RString("m"));
        set("Time", p[i], RInt(i + 1));
        set("Ok", p[i], RBool(true));
    }
    auto r = ranking(def({"Sex"}, {"Time"}, {}, false, "[Ok]"));
    ASSERT_TRUE(r->IsRealTime());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 2, 3, 4}));
    set("Ok", p[0], RBool(false));
    set("Sex", p[3], RString("f"));  // a group that does not exist yet
    r->Update(PartIDList{p[0], p[3]});
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{-1, 1, 2, 1}));
    EXPECT_EQ(ranks(r->GetMaxRanks(p, nullptr)), (Values{-1, 2, 2, 1}));
    set("Ok", p[0], RBool(true));
    r->OnParticipantAdded(p[0]);
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 2, 3, 1}));
}

// The reference: each group sorted as the query sorts (collator, case-insensitive equality, then
// handle) and ranked by the competition rule.
std::vector<std::int64_t> referenceRanks(const PartIDList& pids, const std::vector<std::string>& groups,
                                         const std::vector<Variant>& keys, const std::vector<bool>& in, bool ties) {
    auto coll = eventmodel::collate::Collator::ForLanguage("");
    std::vector<std::int64_t> out(pids.size(), -1);
    for (const std::string& grp : std::set<std::string>(groups.begin(), groups.end())) {
        std::vector<std::size_t> rows;
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (in[i] && groups[i] == grp) rows.push_back(i);
        std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
            if (!eventmodel::variant::Equals(keys[a], keys[b], false))
                return eventmodel::variant::Less(keys[a], keys[b], &*coll);
            return pids[a] < pids[b];
        });
        for (std::size_t k = 0; k < rows.size(); ++k) {
            std::int64_t rank = static_cast<std::int64_t>(k) + 1;
            if (ties && k > 0 && eventmodel::variant::Equals(keys[rows[k]], keys[rows[k - 1]], false))
                rank = out[rows[k - 1]];
            out[rows[k]] = rank;
        }
    }
    return out;
}

TEST_F(RankingTest, RandomMovesMatchASortAndRankReference) {
    struct Case {
        const char* name;
        bool ties;
        bool texts;  // text keys from a small alphabet in mixed case; else distinct integers
    };
    for (const Case& c :
         std::vector<Case>{{"ties, text keys", true, true}, {"positions, distinct keys", false, false}}) {
        std::mt19937 rng(51);
        const int n = 900;
        auto p = handles(n);
        std::vector<std::string> groups(n);
        std::vector<Variant> keys(n);
        std::vector<bool> in(n);
        std::vector<std::int64_t> distinct(static_cast<std::size_t>(n) * 20);
        std::iota(distinct.begin(), distinct.end(), 0);
        std::shuffle(distinct.begin(), distinct.end(), rng);
        std::size_t nextDistinct = 0;
        // Three classes of equal texts: runs of ties over two and three pages.
        const char* words[] = {"a", "B", "b", "cA", "Ca"};
        // Columns of their own per case: the other case's handles are in no group here.
        const std::string G = std::string("G") + (c.ties ? "1" : "2"), K = "K" + G, In = "In" + G;
        auto draw = [&](int i) {
            groups[i] = rng() % 8 == 0 ? "f" : "m";
            keys[i] = c.texts ? RString(words[rng() % 5]) : RInt(distinct[nextDistinct++]);
            in[i] = rng() % 10 != 0;
            set(G, p[i], RString(groups[i]));
            set(K, p[i], keys[i]);
            set(In, p[i], RBool(in[i]));
        };
        for (int i = 0; i < n; ++i) draw(i);
        auto r = ranking(def({G}, {K}, {}, c.ties, "[" + In + "]"));
        ASSERT_TRUE(r->IsRealTime());
        ASSERT_EQ(ranks(r->GetRanks(p, nullptr)), referenceRanks(p, groups, keys, in, c.ties)) << c.name;
        for (int step = 0; step < 1500; ++step) {
            PartIDList changed;
            for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
                const int i = static_cast<int>(rng() % n);
                draw(i);
                changed.push_back(p[i]);
            }
            r->Update(changed);
            if (step % 100 == 0 || step == 1499) {
                ASSERT_EQ(ranks(r->GetRanks(p, nullptr)), referenceRanks(p, groups, keys, in, c.ties))
                    << c.name << " step " << step;
            }
        }
        // The followed state equals a fresh calculation, neighbours included.
        auto fresh = ranking(def({G}, {K}, {}, c.ties, "[" + In + "]"));
        EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), ranks(fresh->GetRanks(p, nullptr))) << c.name;
        EXPECT_EQ(ranks(r->GetMaxRanks(p, nullptr)), ranks(fresh->GetMaxRanks(p, nullptr))) << c.name;
        if (!c.ties) {
            EXPECT_EQ(r->GetPrevPosPID(p, nullptr), fresh->GetPrevPosPID(p, nullptr)) << c.name;
            EXPECT_EQ(r->GetNextPosPID(p, nullptr), fresh->GetNextPosPID(p, nullptr)) << c.name;
        }
        const PartIDList all = r->GetPIDArray(1, n, nullptr);
        EXPECT_EQ(std::set<PartID>(all.begin(), all.end()).size(), all.size()) << c.name;
        EXPECT_EQ(all.size(), static_cast<std::size_t>(std::count(in.begin(), in.end(), true))) << c.name;
    }
}

TEST_F(RankingTest, DeletesRemoveRankedParticipantsAndEmptyGroups) {
    auto p = handles(5);
    const char* g[] = {"a", "b", "b", "c", "c"};
    for (int i = 0; i < 5; ++i) {
        set("G", p[i], RString(g[i]));
        set("Time", p[i], RInt(i));
    }
    set("Time", p[4], Variant());
    auto r = ranking(def({"G"}, {"Time"}, {}, false, "[Time]>=0"));
    ASSERT_TRUE(r->IsRealTime());
    ASSERT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 1, 2, 2, 1}));
    Watch("rank", r->EntityID());
    // Group "a" goes; the handles of "b" and "c" keep answering from their shifted groups.
    r->OnParticipantDeleted(PartIDList{p[0], p[1], 777});
    EXPECT_EQ(Journal(), (Lines{"update rank 0"}));
    EXPECT_TRUE(r->IsCalculated());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{-1, -1, 1, 2, 1}));
    EXPECT_EQ(ranks(r->GetMaxRanks(p, nullptr)), (Values{-1, -1, 1, 2, 2}));
    // Groups stand in the order the sorted query met them: "c" (the empty time first), then "b".
    EXPECT_EQ(r->GetPIDArray(1, 1, nullptr), (PartIDList{p[4], p[2]}));
}

TEST_F(RankingTest, ContestSortRanksByEachContestsOwnFields) {
    contests::Contests& cs = contestsPart();
    eventmodel::Contest c1;
    c1.ID = 1;
    c1.Name = "Run";
    c1.Sort1 = "Time";
    eventmodel::Contest c2;
    c2.ID = 2;
    c2.Name = "Jump";
    c2.Sort1 = "Points";
    c2.SortDesc1 = true;
    ASSERT_TRUE(cs.InsertChange(0, c1));
    ASSERT_TRUE(cs.InsertChange(0, c2));
    auto p = handles(5);
    const std::int64_t contest[] = {1, 1, 2, 2, 3};
    for (int i = 0; i < 5; ++i) {
        set("Contest", p[i], RInt(contest[i]));
        set("Time", p[i], RInt(10 - i));
        set("Points", p[i], RInt(i));
    }
    auto d = def({"Contest"}, {});
    d.ContestSort = true;
    auto r = ranking(d);
    ASSERT_TRUE(r->IsRealTime());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{2, 1, 2, 1, -1}));
    set("Points", p[2], RInt(100));
    r->Update(PartIDList{p[2]});
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{2, 1, 1, 2, -1}));
    EXPECT_TRUE(r->IsCalculated());
    ASSERT_TRUE(r->OnContestChanged(2));
    EXPECT_FALSE(r->IsCalculated());

    // A filter is applied on its own: text that would break out of a pasted condition ranks nobody
    // twice, and a sound filter still holds.
    struct Filter {
        std::string text;
        Values want;
    };
    for (const Filter& f : std::vector<Filter>{{"1) OR (1", {-1, -1, -1, -1, -1}},
                                               {"[Time] < 9", {-1, -1, 1, 2, -1}},
                                               {"1=1 OR 1=1", {2, 1, 1, 2, -1}}}) {
        auto df = d;
        df.Filter = f.text;
        auto rf = ranking(df);
        EXPECT_EQ(ranks(rf->GetRanks(p, nullptr)), f.want) << f.text;
        const PartIDList all = rf->GetPIDArray(1, 100, nullptr);
        EXPECT_EQ(std::set<PartID>(all.begin(), all.end()).size(), all.size()) << f.text;
    }
    // Without a contest group field every entry compares equal: with ties all share rank 1.
    auto mixed = def({"G"}, {}, {}, true);
    mixed.ContestSort = true;
    for (PartID x : p) set("G", x, RString("all"));
    EXPECT_EQ(ranks(ranking(mixed)->GetRanks(p, nullptr)), (Values{1, 1, 1, 1, -1}));
}

TEST_F(RankingTest, RankTexts) {
    auto p = handles(113);
    for (PartID x : p) set("Time", x, RInt(x));
    set("Out", p[0], RBool(true));
    auto r = ranking(def({}, {"Time"}, {}, false, "[Time]>1"));
    struct Case {
        std::size_t row;
        std::int64_t rank;
        const char* point;
        const char* th;
    };
    for (const Case& c : std::vector<Case>{{0, -1, "", ""},
                                           {1, 1, "1.", "1st"},
                                           {12, 12, "12.", "12th"},
                                           {22, 22, "22.", "22nd"},
                                           {112, 112, "112.", "112th"}}) {
        EXPECT_EQ(r->GetRank(p[c.row], nullptr), c.rank);
        EXPECT_EQ(r->GetRankP(p[c.row], nullptr), c.point);
        EXPECT_EQ(r->GetRankTH(p[c.row], nullptr), c.th);
    }
    auto th = r->GetRanksTH(PartIDList{p[2], 0, p[3]}, nullptr);
    EXPECT_EQ(th->Values(), (std::vector<std::string>{"2nd", "", "3rd"}));
}

TEST_F(RankingTest, NeighboursAcrossPagesAndGroups) {
    auto p = handles(401);  // group "m": 400 entries over pages of 180, 180 and 40; group "f": the last
    for (int i = 0; i < 401; ++i) {
        set("G", p[i], RString(i == 400 ? "f" : "m"));
        set("Time", p[i], RInt(i));
    }
    auto r = ranking(def({"G"}, {"Time"}));
    // Rows: first of the group, last of page 0, first of page 1, last of the group, the lone "f", unranked.
    const PartIDList rows{p[0], p[179], p[180], p[399], p[400], 5000};
    EXPECT_EQ(r->GetPrevPosPID(rows, nullptr), (PartIDList{0, p[178], p[179], p[398], 0, 0}));
    EXPECT_EQ(r->GetNextPosPID(rows, nullptr), (PartIDList{p[1], p[180], p[181], 0, 0, 0}));
    EXPECT_EQ(r->GetTopPosPID(rows, nullptr), (PartIDList{p[0], p[0], p[0], p[0], p[400], 0}));
    EXPECT_EQ(r->GetLastPosPID(rows, nullptr), (PartIDList{p[399], p[399], p[399], p[399], p[400], 0}));
    auto time = registry().GetField("Time", nullptr);
    auto tops = r->GetTopPosFieldValueMulti(rows, *time, nullptr);
    std::vector<std::string> texts;
    for (std::int64_t i = 0; i < tops->Len(); ++i) texts.push_back(tops->Item(i).toString());
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "0", "0", "0", "400", ""}));
    auto prevs = r->GetPrevPosFieldValueMulti(rows, *time, nullptr);
    EXPECT_TRUE(eventmodel::variant::IsEmpty(prevs->Item(0)));
    EXPECT_EQ(prevs->Item(2).toInt(), 179);
    EXPECT_EQ(r->GetNextPosFieldValue(p[179], *time, nullptr).toInt(), 180);
    EXPECT_TRUE(eventmodel::variant::IsEmpty(r->GetLastPosFieldValue(5000, *time, nullptr)));
    EXPECT_EQ(r->GetPIDArray(1, 2, nullptr), (PartIDList{p[0], p[1], p[400]}));
    EXPECT_TRUE(r->GetPIDArray(3, 2, nullptr).empty());
}

TEST_F(RankingTest, EqualsComparesTheDefinitionTextually) {
    auto r = ranking(def({"Contest", "Sex"}, {"T1.Decimal"}, {}, true, "[T1.TimeSet]"));
    struct Case {
        const char* name;
        std::vector<std::string> group, sort;
        std::vector<bool> desc;
        std::string filter;
        bool ties;
        bool want;
    };
    const std::vector<Case> cases{
        {"same", {"Contest", "Sex"}, {"T1.Decimal"}, {}, "[T1.TimeSet]", true, true},
        {"flag list of another length", {"Contest", "Sex"}, {"T1.Decimal"}, {false}, "[T1.TimeSet]", true, false},
        {"group case differs", {"contest", "Sex"}, {"T1.Decimal"}, {}, "[T1.TimeSet]", true, false},
        {"fewer groups", {"Contest"}, {"T1.Decimal"}, {}, "[T1.TimeSet]", true, false},
        {"other filter", {"Contest", "Sex"}, {"T1.Decimal"}, {}, "", true, false},
        {"no ties", {"Contest", "Sex"}, {"T1.Decimal"}, {}, "[T1.TimeSet]", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(r->Equals(c.group, c.sort, c.desc, c.filter, c.ties), c.want) << c.name;
}

TEST_F(RankingTest, UpdateModelRescoreAndDestroy) {
    auto p = handles(3);
    for (int i = 0; i < 3; ++i) set("Time", p[i], RInt(i));
    auto r = ranking(def({}, {"Time"}));
    (void)r->GetDependency();
    Watch("rank", r->EntityID());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{1, 2, 3}));
    r->UpdateModel(def({}, {"Time"}, {true}), true);
    EXPECT_TRUE(r->IsAutoRank());
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(ranks(r->GetRanks(p, nullptr)), (Values{3, 2, 1}));
    (void)Journal();
    r->Rescore();
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(Journal(), (Lines{"update rank 0"}));

    // A query that holds the calculator after Destroy reads an empty ranking; updates reach it no more.
    RankingPtr held = r;
    EXPECT_EQ(ranks(held->GetRanks(p, nullptr)), (Values{3, 2, 1}));
    held->Destroy();
    EXPECT_EQ(ranks(held->GetRanks(p, nullptr)), (Values{-1, -1, -1}));
    EXPECT_TRUE(held->GetPIDArray(1, 3, nullptr).empty());
    graph().EntityDataChanged(data("Time").entityID, p[0]);
    graph().Solve();
    EXPECT_EQ(ranks(held->GetRanks(p, nullptr)), (Values{-1, -1, -1}));
}

// Sorts by another ranking's ranks; the first evaluation waits until both calculations run, then
// keeps what that read gave.
class RankOf final : public fields::LeafField {
public:
    RankOf(RankingPtr* other, std::latch* bothRunning) : other_(other), bothRunning_(bothRunning) {}
    fields::FieldPtr Copy() const override { return std::make_shared<RankOf>(other_, bothRunning_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        std::call_once(once_, [&] { bothRunning_->arrive_and_wait(); });
        auto ranks = (*other_)->GetRanks(pids, env);
        std::lock_guard lock(mu_);
        if (!first) first = ranks->Values();
        return ranks;
    }
    std::string ToString(bool, int) const override { return "RankOf"; }
    mutable std::mutex mu_;
    mutable std::optional<std::vector<std::int64_t>> first;

private:
    RankingPtr* other_;
    std::latch* bothRunning_;
    mutable std::once_flag once_;
};

TEST_F(RankingTest, AReaderLetThroughWhileAnotherTaskCalculatesGetsEmptyValues) {
    auto p = handles(300);
    for (PartID x : p) set("Time", x, RInt(x));
    RankingPtr a, b;
    std::latch bothRunning(2);
    auto byB = std::make_shared<RankOf>(&b, &bothRunning);
    auto byA = std::make_shared<RankOf>(&a, &bothRunning);
    field("RankOfB", byB);
    field("RankOfA", byA);
    // Each sorts by the other's ranks: the two calculations wait for each other until the guard lets
    // one reader through.
    a = ranking(def({}, {"RankOfB", "Time"}));
    b = ranking(def({}, {"RankOfA", "Time"}));
    std::vector<std::int64_t> ra, rb;
    std::thread ta([&] { ra = a->GetRanks(p, nullptr)->Values(); });
    std::thread tb([&] { rb = b->GetRanks(p, nullptr)->Values(); });
    ta.join();
    tb.join();
    ASSERT_TRUE(byA->first && byB->first);
    const auto empty = std::vector<std::int64_t>(p.size(), 0);
    // At least one of the two reads ran beside the other task's calculation: it saw no ranks at all
    // rather than a half-built structure.
    EXPECT_TRUE(*byA->first == empty || *byB->first == empty);
    ASSERT_EQ(ra.size(), p.size());
    EXPECT_EQ(std::count(ra.begin(), ra.end(), -1), 0);
    EXPECT_EQ(std::count(rb.begin(), rb.end(), -1), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::rankings::calculator
