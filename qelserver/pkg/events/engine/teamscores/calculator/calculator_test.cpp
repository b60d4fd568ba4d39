// The team-score calculator over a whole event: clubs, teams and groups from participant fields and
// stored times, the queries, the graph and the guard.
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::teamscores::calculator {
namespace {

using enginetest::Join;
using eventmodel::decimal::FromInt;
namespace lists = eventmodel::variant::lists;

class TeamScoreTest : public enginetest::EventFixture {
protected:
    TeamScoreTest() {
        AddContest(1, "10 km");
        AddContest(2, "5 km");
        AddResult(5, "Finish");
        AddResult(6, "Bonus");
        refs.Fields = &Registry();
        refs.Dependencies = &Graph();
        refs.LogAugmentor = &E().LogAugmentor;
        refs.Results = E().Results.get();
        refs.Settings = E().Settings.get();
        refs.DLM = dlm.get();
    }
    ~TeamScoreTest() override {
        for (auto& t : made) t->Destroy();
    }
    // A participant of the club with a finish time (none for a negative one).
    PartID member(std::string club, std::string sex, int seconds, std::int64_t contest = 1) {
        const PartID p = AddParticipant(++bib, contest, [&](eventmodel::Participant& r) {
            r.Club = club;
            r.Sex = sex;
        });
        if (seconds >= 0) SetTime(p, 5, FromInt(seconds));
        return p;
    }
    static eventmodel::TeamScore def(std::int64_t minTotal, std::int64_t maxTotal) {
        eventmodel::TeamScore d;
        d.ID = 3;
        d.Name = "Clubs";
        d.ResultID1 = 5;
        d.MinTotal = minTotal;
        d.MaxTotal = maxTotal;
        d.Assigning1 = "Club";
        return d;
    }
    TeamScorePtr teamScore(eventmodel::TeamScore d) {
        made.push_back(TeamScore::NewTeamScoreFromModel(std::move(d), refs));
        return made.back();
    }
    std::vector<std::int64_t> ranks(TeamScore& t, const PartIDList& pids) {
        std::vector<std::int64_t> out;
        for (PartID p : pids) out.push_back(t.GetRank(p, nullptr));
        return out;
    }

    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    References refs;
    std::vector<TeamScorePtr> made;
    std::int64_t bib = 0;
};

TEST_F(TeamScoreTest, ClubsTeamsAndRanksFromTheEvent) {
    // Club texts match without regard to case; only the text "f" is a woman.
    const PartID a1 = member("Harriers", "m", 100), a2 = member("harriers", "f", 110),
                 a3 = member("Harriers", "m", 130);
    const PartID b1 = member("Striders", "F", 105), b2 = member("Striders", "female", 106);
    const PartID c1 = member("Joggers", "f", 90), c2 = member("Joggers", "m", -1);
    const PartID none = member("", "m", 200);
    auto d = def(2, 2);
    d.MinFemale = 1;  // every team needs a woman: the Striders have none
    d.MaxFemale = 1;
    auto ts = teamScore(d);
    EXPECT_EQ(ranks(*ts, {a1, a2, a3, b1, b2, c1, c2, none}), (std::vector<std::int64_t>{1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ts->GetMaxRank(a1, nullptr), 1);
    EXPECT_EQ(ts->GetMaxRank(b1, nullptr), 0);
    EXPECT_EQ(Join(ts->GetPIDArray(0, 0, 0, nullptr)), Join(PartIDList{a1, a2}));
    EXPECT_EQ(Join(ts->GetPIDArray(0, 0, 2, nullptr)), Join(PartIDList{a2}));
    EXPECT_TRUE(ts->GetPIDArray(0, 0, 3, nullptr).empty());
    EXPECT_TRUE(ts->IsCalculated());
}

TEST_F(TeamScoreTest, GroupsRankTheirOwnTeamsAndFilterAndResultZeroApply) {
    const PartID a1 = member("A", "m", 100, 1), a2 = member("A", "m", 101, 1);
    const PartID b1 = member("B", "m", 90, 1), b2 = member("B", "m", 95, 1);
    const PartID c1 = member("C", "m", 300, 2), c2 = member("C", "m", 310, 2);
    auto d = def(2, 2);
    d.Grouping1 = "Contest";
    auto ts = teamScore(d);
    EXPECT_EQ(ranks(*ts, {a1, b1, c1}), (std::vector<std::int64_t>{2, 1, 1}));
    EXPECT_EQ(ts->GetMaxRank(a1, nullptr), 2);
    EXPECT_EQ(ts->GetMaxRank(c2, nullptr), 1);
    // Ranks 1 to 1 of each group, group by group in the order the groups were made.
    const PartIDList firsts = ts->GetPIDArray(1, 1, 1, nullptr);
    EXPECT_EQ(firsts.size(), 2u);
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), b1), firsts.end());
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), c1), firsts.end());

    d.Filter = "[Contest]=1";
    d.Grouping1.clear();
    d.Assigning1.clear();  // one club of everybody who passes
    ts->UpdateModel(d);
    EXPECT_EQ(ranks(*ts, {b1, b2, a1, a2, c1}), (std::vector<std::int64_t>{1, 1, 2, 2, 0}));

    // Without a result every member counts as timed (decimal time 0) and can be scored.
    const PartID untimed = member("A", "m", -1, 1);
    d.ResultID1 = 0;
    d.MaxTotal = d.MinTotal = 5;
    ts->UpdateModel(d);
    EXPECT_EQ(ranks(*ts, {a1, untimed}), (std::vector<std::int64_t>{1, 1}));
}

TEST_F(TeamScoreTest, ChangesReachTheGraphAndDestroyDropsEverything) {
    const PartID a1 = member("A", "m", 100), a2 = member("A", "m", 101);
    const PartID b1 = member("B", "m", 90), b2 = member("B", "m", 95);
    auto ts = teamScore(def(2, 2));
    EXPECT_EQ(ranks(*ts, {a1, b1}), (std::vector<std::int64_t>{2, 1}));
    SetTime(b2, 5, FromInt(500));
    Solve();
    EXPECT_FALSE(ts->IsCalculated()) << "a stored time changed: rebuilt at the next query";
    EXPECT_EQ(ranks(*ts, {a1, b1}), (std::vector<std::int64_t>{1, 2}));

    TeamScorePtr held = ts;
    held->Destroy();
    EXPECT_EQ(ranks(*held, {a1, a2, b1, b2}), (std::vector<std::int64_t>{0, 0, 0, 0}));
    EXPECT_TRUE(held->GetPIDArray(0, 0, 0, nullptr).empty());
    SetTime(a1, 5, FromInt(50));
    Solve();  // no longer in the graph
    EXPECT_EQ(held->GetRank(a1, nullptr), 0);
}

TEST_F(TeamScoreTest, IncrementalChangesEqualAFreshCalculation) {
    std::mt19937 rng(5);
    PartIDList all;
    for (int i = 0; i < 40; ++i)
        all.push_back(
            member("C" + std::to_string(i % 4), i % 3 ? "m" : "f", static_cast<int>(100 + rng() % 30), 1 + i % 2));
    auto d = def(2, 3);
    d.MinFemale = 1;
    d.MaxFemale = 2;
    d.MaxTeams = 3;
    d.Grouping1 = "Contest";
    d.UseTies = true;
    d.RealTime = true;
    auto live = teamScore(d);
    ASSERT_GT(live->GetRank(all[0], nullptr), -1);
    ASSERT_TRUE(live->IsRealTime());
    for (int step = 0; step < 60; ++step) {
        const PartID p = all[rng() % all.size()];
        SetTime(p, 5, FromInt(static_cast<std::int64_t>(95 + rng() % 40)));
        Solve();
        ASSERT_TRUE(live->IsCalculated()) << "followed per participant, not rebuilt";
        auto fresh = TeamScore::NewTeamScoreFromModel(d, refs);
        ASSERT_EQ(ranks(*live, all), ranks(*fresh, all)) << "step " << step;
        ASSERT_EQ(Join(live->GetPIDArray(0, 0, 0, nullptr)), Join(fresh->GetPIDArray(0, 0, 0, nullptr)))
            << "step " << step;
        ASSERT_EQ(Join(live->GetPIDArray(1, 2, 1, nullptr)), Join(fresh->GetPIDArray(1, 2, 1, nullptr)))
            << "step " << step;
        fresh->Destroy();
    }
    // Read more than 300 s ago: rebuilt in full at the next read instead.
    auto clockAt = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    refs.Now = [&] { return clockAt; };
    auto idle = teamScore(d);
    ASSERT_GE(idle->GetRank(all[0], nullptr), 0);
    clockAt += std::chrono::seconds(301);
    SetTime(all[1], 5, FromInt(99));
    Solve();
    EXPECT_TRUE(live->IsCalculated());
    EXPECT_FALSE(idle->IsCalculated());
    refs.Now = {};
}

// What the graph asks of a team score may come while one of its calculations runs: both work from
// their own copies of the definition (a race here shows under ThreadSanitizer).
TEST_F(TeamScoreTest, DependenciesAreReadBesideCalculations) {
    const PartID a1 = member("A", "m", 100);
    member("A", "m", 101);
    const PartID b1 = member("B", "m", 90);
    member("B", "m", 95);
    References alone = refs;
    alone.Dependencies = nullptr;  // Rescore tells nobody
    auto d = def(2, 2);
    d.RealTime = true;
    auto ts = TeamScore::NewTeamScoreFromModel(d, alone);
    std::atomic<bool> done{false};
    std::atomic<int> wrongRanks{0}, missingDependencies{0};
    lib::testsupport::Threads threads;
    threads.Start([&] {
        for (int i = 0; i < 40; ++i) {
            ts->Rescore();
            if (ts->GetRank(a1, nullptr) != 2) ++wrongRanks;
        }
        done = true;
    });
    threads.Start([&] {
        while (!done) {
            if (!ts->GetDependency()) ++missingDependencies;
            ts->InfluentialsChangedConfigNotification();
            if (!ts->IsRealTime()) ++missingDependencies;
        }
    });
    threads.Join();
    EXPECT_EQ(wrongRanks.load(), 0);
    EXPECT_EQ(missingDependencies.load(), 0);
    EXPECT_EQ(ranks(*ts, {a1, b1}), (std::vector<std::int64_t>{2, 1}));
    ts->Destroy();
}

// The rank of the participant in another team score; the first evaluation on each thread waits
// until both calculations run, and keeps what it read.
class RankOf final : public fields::LeafField {
public:
    RankOf(TeamScorePtr* other, std::atomic<int>* arrived, lib::testsupport::Gate* both, std::stop_token st)
        : other_(other), arrived_(arrived), both_(both), st_(st) {}
    fields::FieldPtr Copy() const override { return std::make_shared<RankOf>(other_, arrived_, both_, st_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        if (!waited_.exchange(true)) {
            arrived_->fetch_add(1);
            both_->Wait(st_);
        }
        auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = (*other_)->GetRank(pids[i], env);
        std::lock_guard lock(mu);
        if (!first) first = out->Values();
        return out;
    }
    std::string ToString(bool, int) const override { return "RankOf"; }
    mutable std::mutex mu;
    mutable std::optional<std::vector<std::int64_t>> first;

private:
    TeamScorePtr* other_;
    std::atomic<int>* arrived_;
    lib::testsupport::Gate* both_;
    std::stop_token st_;
    mutable std::atomic<bool> waited_{false};
};

class Named final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        auto it = fields.find(eventmodel::collate::ToUpper(text));
        return it == fields.end() ? nullptr : it->second;
    }
    std::map<std::string, fields::FieldPtr> fields;
};

TEST_F(TeamScoreTest, AReaderLetThroughWhileAnotherTaskCalculatesGetsEmptyValues) {
    PartIDList p;
    for (int i = 0; i < 6; ++i) p.push_back(member("C" + std::to_string(i % 3), "m", 100 + i));
    lib::testsupport::Gate both;
    std::atomic<int> arrived{0};
    TeamScorePtr a, b;
    lib::testsupport::Threads threads;
    auto named = std::make_shared<Named>();
    auto byB = std::make_shared<RankOf>(&b, &arrived, &both, threads.Token());
    auto byA = std::make_shared<RankOf>(&a, &arrived, &both, threads.Token());
    named->fields["RANKOFB"] = byB;
    named->fields["RANKOFA"] = byA;
    Registry().AddHandlerFirst(named, fields::IsFieldMode::kAll, false);
    // Each groups its teams by the other's ranks: the calculations wait for each other until the guard
    // lets one reader through.
    auto da = def(1, 1), db = def(1, 1);
    da.Grouping1 = "RankOfB";
    db.Grouping1 = "RankOfA";
    db.ID = 4;
    a = teamScore(da);
    b = teamScore(db);
    std::vector<std::int64_t> ra, rb;
    threads.Start([&] { ra = ranks(*a, p); });
    threads.Start([&] { rb = ranks(*b, p); });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return arrived.load() == 2; }, "both calculations running"));
    both.Open();
    threads.Join();
    ASSERT_TRUE(byA->first && byB->first);
    // At least one of the reads ran beside the other task's calculation: it saw no ranks at all rather
    // than half-built records.
    EXPECT_TRUE(*byA->first == std::vector<std::int64_t>{0} || *byB->first == std::vector<std::int64_t>{0});
    EXPECT_EQ(std::count(ra.begin(), ra.end(), 0), 0);
    EXPECT_EQ(std::count(rb.begin(), rb.end(), 0), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::teamscores::calculator
