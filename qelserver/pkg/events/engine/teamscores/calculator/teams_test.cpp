// Team building, team times and group ranking on hand-made clubs, without an event.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/teamscores/calculator/internal/teams.h"

namespace qelserver::events::engine::teamscores::calculator::internal {
namespace {

using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;

Decimal secs(double s) { return Decimal::FromRaw(static_cast<std::int64_t>(s * 10000 + (s >= 0 ? 0.5 : -0.5))); }

// Groups by a value per handle (none: one group), no team sort, times written as decimals.
class FakeHost final : public Host {
public:
    void GroupValues(PartID pid, GetValueEnv*, std::vector<Variant>& out) override {
        out.clear();
        if (auto it = groupOf.find(pid); it != groupOf.end()) out.push_back(RInt(it->second));
    }
    bool SortByTeamSort(PartIDList&, GetValueEnv*) override { return false; }
    std::string FormatTime(Decimal value, int) override { return value.ToString(); }
    void ComputeLapTimes(std::int32_t, team&, GetValueEnv*) override {}
    std::map<PartID, std::int64_t> groupOf;
};

struct Member {
    PartID pid;
    bool female;
    std::optional<double> time;  // result 1, decimal and rounded
};

Rules limits(std::int64_t minTotal, std::int64_t maxTotal, std::int64_t minFemale, std::int64_t maxFemale,
             std::int64_t maxTeams = 0) {
    eventmodel::TeamScore d;
    d.MinTotal = minTotal;
    d.MaxTotal = maxTotal;
    d.MinFemale = minFemale;
    d.MaxFemale = maxFemale;
    d.MaxTeams = maxTeams;
    return Rules::From(d);
}

void setTime(State& s, PartID pid, bool female, std::optional<double> t) {
    participant& p = s.entry(pid);
    p.female = female;
    p.clubIndex = 0;
    p.decimalTimes[0] = t ? RDecimal(secs(*t)) : Variant();
    p.roundedTimes[0] = p.decimalTimes[0];
}

// One club of the members, built and ranked as a full calculation does.
std::unique_ptr<State> oneClub(const Rules& r, const std::vector<Member>& members, FakeHost& host) {
    auto s = std::make_unique<State>(r, nullptr, &host);
    const std::int32_t c = s->getOrCreateClub({});
    for (const Member& m : members) {
        setTime(*s, m.pid, m.female, m.time);
        s->insertInitial(c, m.pid);
    }
    s->sortInitial(c);
    s->checkTeams(c, true, nullptr);
    for (auto& g : s->groups) s->sortAndRank(*g);
    return s;
}

struct TeamWant {
    PartIDList scored;  // in the order taken
    bool complete;
};

TEST(TeamBuilding, CutsClubsIntoTeams) {
    // Handles 1-9 women, 11-19 men; the times give the member order.
    struct Case {
        const char* name;
        Rules rules;
        std::vector<Member> members;
        std::vector<TeamWant> teams;
    };
    const std::vector<Case> cases = {
        {"women first, merge stops at the most women, next team lacks a woman",
         limits(4, 4, 2, 2),
         {{1, true, 10},
          {2, true, 20},
          {3, true, 30},
          {11, false, 5},
          {12, false, 15},
          {13, false, 25},
          {14, false, 35},
          {15, false, 45}},
         {{{1, 2, 11, 12}, true}, {{3, 13, 14, 15}, false}}},
        {"a woman before every man is taken first, the rest are men",
         limits(3, 3, 0, 1),
         {{1, true, 1}, {2, true, 4}, {11, false, 2}, {12, false, 3}, {13, false, 5}},
         {{{1, 11, 12}, true}, {{2, 13}, false}}},
        {"equal times: the lower handle first",
         limits(2, 2, 0, 1),
         {{1, true, 10}, {11, false, 10}, {12, false, 10}},
         {{{1, 11}, true}, {{12}, false}}},
        {"no man left: the merge goes on with women up to the most women",
         limits(3, 3, 0, 3),
         {{1, true, 2}, {2, true, 3}, {3, true, 4}, {11, false, 1}},
         {{{11, 1, 2}, true}, {{3}, false}}},
        {"at most two teams",
         limits(3, 3, 0, 0, 2),
         {{11, false, 1},
          {12, false, 2},
          {13, false, 3},
          {14, false, 4},
          {15, false, 5},
          {16, false, 6},
          {17, false, 7},
          {18, false, 8},
          {19, false, 9}},
         {{{11, 12, 13}, true}, {{14, 15, 16}, true}}},
        {"members without time are never scored",
         limits(3, 3, 0, 0),
         {{11, false, 1}, {12, false, std::nullopt}, {13, false, 2}, {14, false, 3}},
         {{{11, 13, 14}, true}}},
        {"negative limits count as 0: no woman needed or allowed",
         limits(-1, 2, -3, -2),
         {{1, true, 1}, {11, false, 2}, {12, false, 3}},
         {{{11, 12}, true}}},
        {"no member with a time: no team", limits(1, 2, 0, 0), {{11, false, std::nullopt}}, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        FakeHost host;
        auto s = oneClub(tc.rules, tc.members, host);
        const club& c = *s->clubs[0];
        ASSERT_EQ(c.teams.size(), tc.teams.size());
        for (std::size_t i = 0; i < tc.teams.size(); ++i) {
            const team& t = *c.teams[i];
            EXPECT_EQ(t.membersScored, tc.teams[i].scored) << "team " << i;
            EXPECT_EQ(t.complete, tc.teams[i].complete) << "team " << i;
            EXPECT_EQ(t.teamNumber, static_cast<std::int64_t>(i) + 1);
            for (PartID p : t.membersScored) EXPECT_EQ(s->anyTeamOf(p), &t) << p;
            EXPECT_EQ(t.rank > 0, t.complete) << "only complete teams are ranked";
        }
        for (const Member& m : tc.members) {
            const bool scored = std::any_of(tc.teams.begin(), tc.teams.end(), [&](const TeamWant& w) {
                return std::find(w.scored.begin(), w.scored.end(), m.pid) != w.scored.end();
            });
            if (!scored) {
                EXPECT_EQ(s->entry(m.pid).teamIndex, -1) << m.pid;
            }
        }
    }
}

TEST(TeamBuilding, UnscoredMembersOfTheOnlyTeam) {
    const std::vector<Member> members = {{1, true, 1},   {2, true, std::nullopt}, {11, false, 2},
                                         {12, false, 3}, {13, false, 4},          {14, false, std::nullopt}};
    struct Case {
        std::int64_t maxTeams;
        PartIDList all;  // member order
        std::int64_t members, women;
    };
    for (const Case& tc :
         std::vector<Case>{{-2, {1, 11, 12, 13, 2, 14}, 6, 2}, {-1, {1, 11, 12, 13}, 4, 1}, {-3, {1, 11}, 2, 1}}) {
        SCOPED_TRACE(tc.maxTeams);
        FakeHost host;
        auto s = oneClub(limits(2, 2, 0, 1, tc.maxTeams), members, host);
        const club& c = *s->clubs[0];
        ASSERT_EQ(c.teams.size(), 1u);
        const team& t = *c.teams[0];
        EXPECT_EQ(t.membersScored, (PartIDList{1, 11}));
        EXPECT_EQ(t.membersAll, tc.all);
        EXPECT_EQ(t.numberOfMembers, tc.members);
        EXPECT_EQ(t.numberOfWomen, tc.women);
        EXPECT_EQ(t.numberOfMembersScored, 2);
        EXPECT_EQ(t.numberOfWomenScored, 1);
        for (PartID p : tc.all) EXPECT_EQ(s->entry(p).teamIndex, 0) << p;
    }
}

TEST(TeamBuilding, LeavingMembersShrinkTheClubsTeams) {
    FakeHost host;
    std::vector<Member> members;
    for (PartID p = 11; p <= 17; ++p) members.push_back({p, false, static_cast<double>(p)});
    auto s = oneClub(limits(3, 3, 0, 0), members, host);
    const club& c = *s->clubs[0];
    ASSERT_EQ(c.teams.size(), 3u);  // the seventh member makes an incomplete third team
    EXPECT_FALSE(c.teams[2]->complete);
    const team* second = c.teams[1].get();

    s->remove(0, 17, nullptr);  // the seventh leaves: two teams, the incomplete one is dropped
    ASSERT_EQ(c.teams.size(), 2u);
    EXPECT_EQ(c.teams[1].get(), second) << "teams keep their index and object";
    EXPECT_EQ(second->rank, 2);

    s->entry(16).lapsCount = 2;  // laps from when its team was complete
    s->entry(16).lapsDetails.resize(2);
    s->remove(0, 12, nullptr);  // now the second team lacks a member
    ASSERT_EQ(c.teams.size(), 2u);
    EXPECT_FALSE(second->complete);
    EXPECT_EQ(s->entry(16).lapsCount, 0) << "a member of an incomplete team has no laps, as after a full calculation";
    EXPECT_TRUE(s->entry(16).lapsDetails.empty());
    EXPECT_EQ(second->rank, 0);
    EXPECT_EQ(s->groups[0]->items.size(), 1u);
    EXPECT_EQ(s->teamOf(16), nullptr);
    EXPECT_EQ(s->teamOf(11), c.teams[0].get());
    EXPECT_EQ(c.teams[0]->membersScored, (PartIDList{11, 13, 14}));

    setTime(*s, 12, false, 1);  // back, now the fastest: everybody moves one place
    s->insertChange(0, 12, nullptr);
    EXPECT_EQ(c.teams[0]->membersScored, (PartIDList{12, 11, 13}));
    EXPECT_EQ(c.teams[1]->membersScored, (PartIDList{14, 15, 16}));
    EXPECT_TRUE(c.teams[1]->complete);
    EXPECT_EQ(c.teams[1]->rank, 2);
}

TEST(TeamTimes, ModesOverTheScoredMembers) {
    struct Case {
        const char* name;
        std::int64_t mode;
        std::vector<std::optional<double>> times;
        std::int64_t minTotal;
        Decimal want;
        std::vector<Decimal> pushers;
    };
    const std::vector<Case> cases = {
        {"sum skips a member without time", kModeSum, {10.5, 11.25, std::nullopt}, 3, secs(21.75), {}},
        {"average over all scored members", kModeAverage, {10.5, 11.25, std::nullopt}, 3, secs(7.25), {}},
        {"average truncates", kModeAverage, {1, 1, 2}, 3, Decimal::FromRaw(13333), {}},
        {"average rounds half up", kModeAverage, {2, 3, 0}, 3, Decimal::FromRaw(16667), {}},
        {"count of members with a time", kModeCount, {1, std::nullopt, 3, 4}, 4, secs(3), {}},
        {"minimum", kModeMin, {12, 10, 15}, 3, secs(10), {}},
        {"maximum", kModeMax, {12, 10, 15}, 3, secs(15), {}},
        {"minimum without any time", kModeMin, {std::nullopt, std::nullopt}, 2, Decimal(), {}},
        {"maximum without any time", kModeMax, {std::nullopt, std::nullopt}, 2, Decimal(), {}},
        {"cross-country: the best three count, the rest push",
         kModeCrossCountry,
         {12, 10, std::nullopt, 15, 11},
         3,
         secs(33),
         {secs(15)}},
        {"cross-country with too few times", kModeCrossCountry, {12, 10}, 3, Decimal(), {secs(12), secs(10)}},
        {"unknown mode", 7, {12, 10}, 2, Decimal(), {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        eventmodel::TeamScore d;
        d.MinTotal = tc.minTotal;
        d.ResultMode2 = tc.mode;
        FakeHost host;
        State s(Rules::From(d), nullptr, &host);
        club c;
        team t;
        PartID pid = 11;
        for (const auto& time : tc.times) {
            participant& p = s.entry(pid);
            p.roundedTimes[1] = time ? RDecimal(secs(*time)) : Variant();
            c.membersM.push_back(pid++);
        }
        t.indStartM = 0;
        t.indEndM = static_cast<std::int64_t>(tc.times.size()) - 1;
        const TeamTimes got = s.teamTimes(c, t);
        EXPECT_EQ(got[1].time, tc.want) << got[1].time.ToString();
        EXPECT_EQ(got[1].xcPushers, tc.pushers);
        EXPECT_EQ(got[0].time, Decimal()) << "result 1 has no times";
    }
}

TEST(TeamTimes, LapModeBelowOneIsOff) {
    for (std::int64_t laps : {-1, 0, 1}) {
        SCOPED_TRACE(laps);
        eventmodel::TeamScore d;
        d.LapTimes = laps;
        d.SortDesc1 = true;
        FakeHost host;
        State s(Rules::From(d), nullptr, &host);
        club c;
        team t;
        s.entry(11).roundedTimes[0] = RDecimal(secs(12));
        c.membersM.push_back(11);
        t.indEndM = 0;
        // In lap mode result 1 is the lap count (descending, made by the laps), else the members' sum.
        EXPECT_EQ(s.teamTimes(c, t)[0].time, laps >= 1 ? Decimal() : secs(12));
        EXPECT_TRUE(s.rules.descending(0));
    }
}

// A state of n clubs with one complete team each, every team an item of group 0.
struct Teams {
    explicit Teams(Rules r, int n) : s(r, nullptr, &host) {
        s.groups.push_back(std::make_unique<group>());
        for (int i = 0; i < n; ++i) {
            auto c = std::make_unique<club>();
            c->teams.push_back(std::make_unique<team>());
            c->teams[0]->complete = true;
            c->teams[0]->groupIndex = 0;
            s.clubs.push_back(std::move(c));
        }
    }
    void add(int club, TeamTimes times) {
        s.groups[0]->items.push_back(groupItem{club, 0, std::move(times), club + 1});
    }
    team& t(int club) { return *s.clubs[static_cast<std::size_t>(club)]->teams[0]; }
    std::vector<int> order() const {
        std::vector<int> out;
        for (const auto& it : s.groups[0]->items) out.push_back(it.clubIndex);
        return out;
    }
    FakeHost host;
    State s;
};

TeamTimes times(double t1, std::vector<double> pushers = {}, double t4 = 0) {
    TeamTimes out;
    out[0].time = secs(t1);
    for (double p : pushers) out[0].xcPushers.push_back(secs(p));
    out[3].time = secs(t4);
    return out;
}

TEST(GroupRanking, OrderWithPushersDirectionsAndTies) {
    {
        SCOPED_TRACE("pushers ascending, more pushers first, then the representative handle");
        Teams g(limits(0, 0, 0, 0), 5);
        g.add(0, times(33, {15}));
        g.add(1, times(33, {14}));
        g.add(2, times(33));
        g.add(3, times(32));
        g.add(4, times(33, {14}));
        g.s.sortAndRank(*g.s.groups[0]);
        EXPECT_EQ(g.order(), (std::vector<int>{3, 1, 4, 0, 2}));
        EXPECT_EQ(g.t(4).rank, 3);
    }
    {
        SCOPED_TRACE("result 1 descending, result 4 always ascending");
        eventmodel::TeamScore d;
        d.SortDesc1 = true;
        Teams g(Rules::From(d), 3);
        g.add(0, times(10, {}, 5));
        g.add(1, times(12, {}, 9));
        g.add(2, times(12, {}, 3));
        g.s.sortAndRank(*g.s.groups[0]);
        EXPECT_EQ(g.order(), (std::vector<int>{2, 1, 0}));
    }
    {
        SCOPED_TRACE("ties on results 1 to 3 share the display rank, result 4 keeps the order");
        eventmodel::TeamScore d;
        d.UseTies = true;
        Teams g(Rules::From(d), 5);
        g.add(0, times(5));
        g.add(1, times(9, {}, 3));
        g.add(2, times(9, {}, 1));
        g.add(3, times(9, {}, 2));
        g.add(4, times(11));
        g.s.sortAndRank(*g.s.groups[0]);
        EXPECT_EQ(g.order(), (std::vector<int>{0, 2, 3, 1, 4}));
        std::vector<std::int64_t> ranks, display;
        for (int c : g.order()) ranks.push_back(g.t(c).rank), display.push_back(g.t(c).displayRank);
        EXPECT_EQ(ranks, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
        EXPECT_EQ(display, (std::vector<std::int64_t>{1, 2, 2, 2, 5}));
    }
}

TEST(GroupRanking, DeleteTeamRenumbersTheRest) {
    Teams g(limits(0, 0, 0, 0), 4);
    for (int c = 0; c < 4; ++c) g.add(c, times(10 + c));
    g.s.sortAndRank(*g.s.groups[0]);
    g.s.deleteTeam(*g.s.groups[0], 2);
    EXPECT_EQ(g.order(), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(g.t(1).rank, 0);
    EXPECT_EQ(g.t(1).displayRank, 0);
    EXPECT_EQ(g.t(2).rank, 2);
    EXPECT_EQ(g.t(3).rank, 3);
    EXPECT_EQ(g.t(3).displayRank, 3);
}

TEST(GroupRanking, MovesGiveTheOrderOfAFullSort) {
    for (bool ties : {false, true}) {
        SCOPED_TRACE(ties ? "with ties" : "without ties");
        eventmodel::TeamScore d;
        d.UseTies = ties;
        d.SortDesc2 = true;
        constexpr int kTeams = 30;
        Teams moved(Rules::From(d), kTeams);
        std::mt19937 rng(ties ? 7 : 11);
        // Few distinct values, so that ties, pushers and the handle all decide some places.
        auto draw = [&] {
            TeamTimes t;
            t[0].time = secs(static_cast<double>(rng() % 4));
            t[1].time = secs(static_cast<double>(rng() % 2));
            for (std::uint32_t j = rng() % 3; j > 0; --j)
                t[0].xcPushers.push_back(secs(static_cast<double>(rng() % 3)));
            t[3].time = secs(static_cast<double>(rng() % 2));
            return t;
        };
        std::vector<TeamTimes> current(kTeams);
        for (int c = 0; c < kTeams; ++c) moved.add(c, current[static_cast<std::size_t>(c)] = draw());
        moved.s.sortAndRank(*moved.s.groups[0]);
        for (int step = 0; step < 400; ++step) {
            const int c = static_cast<int>(rng() % kTeams);
            current[static_cast<std::size_t>(c)] = draw();
            moved.s.insertChangeTeam(*moved.s.groups[0], c + 1, c, moved.t(c).rank, 0,
                                     current[static_cast<std::size_t>(c)]);

            Teams fresh(Rules::From(d), kTeams);
            for (int k = 0; k < kTeams; ++k) fresh.add(k, current[static_cast<std::size_t>(k)]);
            fresh.s.sortAndRank(*fresh.s.groups[0]);
            ASSERT_EQ(moved.order(), fresh.order()) << "step " << step;
            for (int k = 0; k < kTeams; ++k) {
                ASSERT_EQ(moved.t(k).rank, fresh.t(k).rank) << "step " << step << " club " << k;
                ASSERT_EQ(moved.t(k).displayRank, fresh.t(k).displayRank) << "step " << step << " club " << k;
            }
        }
    }
}

TEST(GroupRanking, ChangedGroupValuesMoveTheTeam) {
    FakeHost host;
    std::vector<Member> members;
    for (PartID p = 11; p <= 14; ++p) {
        members.push_back({p, false, static_cast<double>(p)});
        host.groupOf[p] = 1;
    }
    auto s = oneClub(limits(2, 2, 0, 0), members, host);
    ASSERT_EQ(s->groups.size(), 1u);
    const club& c = *s->clubs[0];
    host.groupOf[14] = 2;  // the second team's representative now belongs elsewhere
    s->insertChange(0, 14, nullptr);
    ASSERT_EQ(s->groups.size(), 2u);
    EXPECT_EQ(s->groups[0]->items.size(), 1u);
    EXPECT_EQ(c.teams[1]->groupIndex, 1);
    EXPECT_EQ(c.teams[1]->rank, 1);
    EXPECT_EQ(c.teams[0]->rank, 1);
}

}  // namespace
}  // namespace qelserver::events::engine::teamscores::calculator::internal
