// The raw-data rules over a real rules table, graph and read store: every mode and bound as a table
// over one participant's reads, the rule chosen per contest, the list computed in one pass or per
// rule giving the same values, changes and the contest and result listeners keeping the cache in
// step and marking the rules, the inputs a result with rules declares, and the stand-in fields.
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/pendingfields.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::results::rawdatarules {
namespace {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using eventmodel::Decimal;
using Rule = eventmodel::RawDataRule;
using rawdata::rawdatastore::kNoUntil;

Decimal S(std::int64_t s) { return Decimal::FromRaw(s * Decimal::kUnit); }

class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failSave = false;
    bool failLoad = false;
    Result<std::int64_t> RawDataRuleCreateOrUpdate(const Rule& r) override {
        if (failSave) return std::unexpected(errors::New("disk full"));
        return SQLite::RawDataRuleCreateOrUpdate(r);
    }
    Result<database::Refs<Rule>> RawDataRulesLoad() override {
        if (failLoad) return std::unexpected(errors::New("disk gone"));
        return SQLite::RawDataRulesLoad();
    }
};

using memdb::gen::gentest::NoParticipants;

// The values the fields "T<n>", "FinishTimeLimit" and "Contest" give, by upper-case name and handle.
using FieldValues = std::map<std::string, std::map<PartID, variant::Variant>>;

// A field reading its values from the fixture; it declares the input 1000 + n for "T<n>", 2000 for
// "FinishTimeLimit".
class FixtureField final : public fields::LeafField {
public:
    FixtureField(std::string name, const FieldValues& values, std::int64_t input)
        : name_(std::move(name)), values_(values), input_(input) {}
    void AddDependency(Dependency& dep) const override { dep.AddEntity(input_); }
    FieldPtr Copy() const override { return std::make_shared<FixtureField>(name_, values_, input_); }
    fields::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        const auto it = values_.find(name_);
        for (std::size_t i = 0; i < pids.size() && it != values_.end(); ++i) {
            if (auto v = it->second.find(pids[i]); v != it->second.end()) out->Values()[i] = v->second;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    const FieldValues& values_;
    std::int64_t input_;
};

class FixtureFields final : public fields::Handler {
public:
    explicit FixtureFields(const FieldValues& values) : values_(values) {}
    FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        const std::string name = eventmodel::collate::ToUpper(text);
        if (name == "FINISHTIMELIMIT") return std::make_shared<FixtureField>(name, values_, 2000);
        if (name == "CONTEST") return std::make_shared<FixtureField>(name, values_, 3000);
        if (name.size() > 1 && name[0] == 'T' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
            return std::make_shared<FixtureField>(name, values_, 1000 + std::stoll(name.substr(1)));
        }
        return nullptr;
    }

private:
    const FieldValues& values_;
};

// Reads the rules, as a result calculator does; records its updates and input readings.
struct RulesReader final : dependencies::DependencyEntity {
    explicit RulesReader(std::int64_t input) : input(input) {}
    std::optional<Dependency> GetDependency() override {
        ++inputReads;
        Dependency d;
        d.AddEntity(input);
        return d;
    }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const PartIDList& pids) override { updates.push_back(pids); }
    std::int64_t input;
    int inputReads = 0;
    std::vector<PartIDList> updates;
};

// Participant 1 is read at 5, 10, 12, 20, 30 and 45 s (the read at 12 s strongest); participant 2
// at 15 and 25 s; participant 3 at 50 s. Markers at 8, 25 and 40 s.
class RulesTest : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        registry.AddHandler(std::make_shared<FixtureFields>(fv), fields::IsFieldMode::kAll, false);
        table.emplace(db(), aug(), clock());
        rules.emplace(registry, graph, *table, clock());
        reads.emplace(&graph, "Finish");
        for (auto [s, rssi] : std::vector<std::pair<std::int64_t, std::int8_t>>{
                 {5, -60}, {10, -50}, {12, -20}, {20, -40}, {30, -50}, {45, -70}})
            reads->AddInitial(1, S(s), rssi, false);
        reads->AddInitial(2, S(15), 0, false);
        reads->AddInitial(2, S(25), 0, false);
        reads->AddInitial(3, S(50), 0, false);
        for (std::int64_t s : {8, 25, 40}) reads->AddMarkerInitial(S(s), 0, false);
        reader.emplace(rules->EntityID());
        graph.RegisterEntity("Result", "", *reader);
        graph.Solve();
    }
    void TearDown() override {
        reads.reset();
        rules.reset();
        TestEvent::TearDown();
    }

    std::vector<std::int64_t> insert(std::vector<Rule> list) {
        auto ids = rules->InsertChange(list);
        EXPECT_TRUE(ids) << ids.error().Text();
        return ids.value_or(std::vector<std::int64_t>{});
    }
    // The values of the result for the handles as texts, "-" for empty.
    std::vector<std::string> got(const PartIDList& pids, std::int64_t result, const CalcInputs& in = {},
                                 bool ignorePreStart = false) {
        auto got = rules->GetValueMulti(pids, result, *reads, in, ignorePreStart, nullptr);
        std::vector<std::string> out;
        for (const auto& v : got->Values()) out.push_back(variant::IsEmpty(v) ? "-" : variant::ToString(v));
        return out;
    }
    // The updates of the rules' reader by the next Solve.
    std::vector<PartIDList> solved() {
        reader->updates.clear();
        graph.Solve();
        return reader->updates;
    }

    FieldValues fv;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    Dependencies graph{registry, aug()};
    std::optional<Store> table;
    std::optional<RawDataRules> rules;
    std::optional<RawDataStore> reads;
    std::optional<RulesReader> reader;
};

TEST_F(RulesTest, ModesAndBoundsOverOneParticipantsReads) {
    constexpr std::int64_t none = -1, offset = Rule::kOffsetOnly, ftl = Rule::kFinishTimeLimit;
    struct Case {
        const char* name;
        Rule rule;
        std::string want;
        std::map<std::string, variant::Variant> fields{};  // of participant 1
        Decimal t0{};
        Decimal minLap{};
        Decimal limit{};
        int limitMode = 0;
        bool subtractT0 = false;
        bool ignorePreStart = false;
    };
    const auto rule = [](std::int64_t mode, std::int64_t min, Decimal minOff, std::int64_t max, Decimal maxOff) {
        return Rule{.Mode = mode, .Min = min, .MinOffset = minOff, .Max = max, .MaxOffset = maxOff, .Ref = none};
    };
    const auto dec = [](std::int64_t s) { return variant::RDecimal(S(s)); };
    const std::vector<Case> cases = {
        {"first, unbounded", rule(0, none, {}, none, {}), "5"},
        {"last, unbounded", rule(1, none, {}, none, {}), "45"},
        {"fixed lower bound excludes its own time", rule(0, offset, S(10), none, {}), "12"},
        {"fixed upper bound is exclusive", rule(1, none, {}, offset, S(20)), "12"},
        {"n-th read", {.Mode = 2, .N = 3, .Min = none, .Max = none, .Ref = none}, "12"},
        {"n-th read counts the minimum lap",
         {.Mode = 2, .N = 3, .Min = none, .Max = none, .Ref = none},
         "20",
         {},
         {},
         S(6)},
        {"n-th read beyond the reads", {.Mode = 2, .N = 7, .Min = none, .Max = none, .Ref = none}, "-"},
        {"lap 2 is a duration, never shifted",
         {.Mode = 3, .N = 2, .Min = none, .Max = none, .Ref = none},
         "5",
         {},
         S(2),
         {},
         {},
         0,
         true},
        {"lap 1 is the first read, minus T0",
         {.Mode = 3, .N = 1, .Min = none, .Max = none, .Ref = none},
         "3",
         {},
         S(2),
         {},
         {},
         0,
         true},
        {"first marker", rule(4, offset, S(10), none, {}), "25"},
        {"last marker", rule(5, none, {}, offset, S(40)), "25"},
        {"closest to a fixed target", {.Mode = 6, .Min = none, .Max = none, .Ref = offset, .RefOffset = S(21)}, "20"},
        {"closest to the finish time limit",
         {.Mode = 6, .Min = none, .Max = none, .Ref = ftl, .RefOffset = S(0)},
         "30",
         {{"FINISHTIMELIMIT", dec(29)}}},
        {"closest to a limit of 0",
         {.Mode = 6, .Min = none, .Max = none, .Ref = ftl, .RefOffset = S(4)},
         "5",
         {{"FINISHTIMELIMIT", dec(0)}}},
        {"closest without a limit", {.Mode = 6, .Min = none, .Max = none, .Ref = ftl}, "-"},
        {"closest without a reference", {.Mode = 6, .Min = none, .Max = none, .Ref = none}, "-"},
        {"closest to a missing result time", {.Mode = 6, .Min = none, .Max = none, .Ref = 5}, "-"},
        {"strongest signal", rule(7, none, {}, none, {}), "12"},
        {"unknown mode", rule(8, none, {}, none, {}), "-"},
        {"lower bound after a result time", rule(0, 5, {}, none, {}), "12", {{"T5", dec(11)}}},
        {"lower bound at a missing result time", rule(0, 5, {}, none, {}), "-"},
        {"upper bound at a missing result time is open", rule(1, none, {}, 5, {}), "45"},
        {"upper bound before a result time", rule(1, none, {}, 5, S(1)), "10", {{"T5", dec(11)}}},
        {"result bound shifted by T0", rule(0, 5, {}, none, {}), "10", {{"T5", dec(9)}}, S(2), {}, {}, 0, true},
        {"the T0 reference is never shifted", rule(0, 0, {}, none, {}), "8", {{"T0", dec(8)}}, S(2), {}, {}, 0, true},
        {"finish time limit includes its own time", rule(1, none, {}, ftl, {}), "20", {{"FINISHTIMELIMIT", dec(20)}}},
        {"finish time limit of 0 leaves it open", rule(1, none, {}, ftl, {}), "45", {{"FINISHTIMELIMIT", dec(0)}}},
        {"no finish time limit leaves it open", rule(1, none, {}, ftl, {}), "45"},
        {"lower bound after the finish time limit", rule(0, ftl, {}, none, {}), "12", {{"FINISHTIMELIMIT", dec(10)}}},
        {"lower bound at a limit of 0 takes nothing", rule(0, ftl, {}, none, {}), "-", {{"FINISHTIMELIMIT", dec(0)}}},
        {"lower bound without a limit takes nothing", rule(5, ftl, {}, none, {}), "-"},
        {"ignore pre-start raises a bound to T0",
         rule(0, offset, {}, none, {}),
         "12",
         {},
         S(11),
         {},
         {},
         0,
         false,
         true},
        {"without ignore pre-start", rule(0, offset, {}, none, {}), "5", {}, S(11)},
        {"ignore pre-start leaves no bound alone", rule(0, none, {}, none, {}), "5", {}, S(11), {}, {}, 0, false, true},
        {"limit mode 1", rule(1, none, {}, none, {}), "12", {}, {}, {}, S(15), 1},
        {"limit mode 2 takes the first read after the limit", rule(1, none, {}, none, {}), "20", {}, {}, {}, S(15), 2},
        {"subtract T0 from the first read", rule(0, none, {}, none, {}), "1", {}, S(4), {}, {}, 0, true},
    };
    std::int64_t result = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rule r = c.rule;
        r.ResultID = ++result;
        insert({r});
        fv.clear();
        for (const auto& [name, v] : c.fields) fv[name][1] = v;
        const std::vector<Decimal> t0{c.t0}, minLap{c.minLap}, limit{c.limit};
        const CalcInputs in{
            .t0 = t0, .minLap = minLap, .limit = limit, .limitMode = c.limitMode, .subtractT0 = c.subtractT0};
        EXPECT_EQ(got({1}, result, in, c.ignorePreStart), (std::vector<std::string>{c.want}));
    }
}

TEST_F(RulesTest, LowestFittingRuleIDWinsNotTheMostSpecific) {
    fv["CONTEST"] = {{1, variant::RInt(2)}, {2, variant::RInt(1)}, {3, variant::RInt(2)}};
    const Rule first{.ResultID = 3, .Mode = 0, .Min = -1, .Max = -1, .Ref = -1};  // first read
    const Rule last{.ResultID = 3, .Mode = 1, .Min = -1, .Max = -1, .Ref = -1};   // last read

    Rule general = first, forContest2 = last;
    general.ID = 5;
    forContest2.ID = 7;
    forContest2.ContestID = 2;
    insert({forContest2, general});
    EXPECT_EQ(got({1, 2, 3}, 3), (std::vector<std::string>{"5", "15", "50"}));

    ASSERT_TRUE(rules->Delete(5));
    ASSERT_TRUE(rules->Delete(7));
    general.ID = 7;
    forContest2.ID = 5;
    insert({general, forContest2});
    EXPECT_EQ(got({1, 2, 3}, 3), (std::vector<std::string>{"45", "15", "50"}));

    // Only a contest rule: the others get nothing; a result without rules gives nothing at all.
    ASSERT_TRUE(rules->Delete(7));
    EXPECT_EQ(got({1, 2, 3}, 3), (std::vector<std::string>{"45", "-", "50"}));
    EXPECT_EQ(got({1, 2, 3}, 4), (std::vector<std::string>{"-", "-", "-"}));
}

TEST_F(RulesTest, MixedRulesGiveWhatEachParticipantGetsAlone) {
    // Contests change along the list, and each rule reads a result time per participant.
    fv["CONTEST"] = {{1, variant::RInt(2)}, {2, variant::RInt(0)}, {3, variant::RInt(2)}, {4, variant::RInt(3)}};
    fv["T1"] = {{1, variant::RDecimal(S(6))}, {2, variant::RDecimal(S(16))}, {3, variant::RDecimal(S(1))}};
    fv["T2"] = {{1, variant::RDecimal(S(31))}, {2, variant::RDecimal(S(30))}};
    insert({{.ResultID = 3, .ContestID = 2, .Mode = 0, .Min = 1, .Max = -1, .Ref = -1},
            {.ResultID = 3, .ContestID = 0, .Mode = 1, .Min = -1, .Max = 2, .Ref = -1}});
    const PartIDList list{1, 2, 3, 4, 1, 2};
    const auto together = got(list, 3);
    EXPECT_EQ(together, (std::vector<std::string>{"10", "25", "50", "-", "10", "25"}));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(got({list[i]}, 3), (std::vector<std::string>{together[i]})) << "handle " << list[i];
    }
}

TEST_F(RulesTest, ChangesRefreshTheCacheAndMarkTheRules) {
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"-"}));  // the cache is loaded, without rules
    const int readsBefore = reader->inputReads;
    const auto ids = insert({{.ResultID = 3, .Mode = 0, .Min = -1, .Max = -1, .Ref = -1}});
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    EXPECT_GT(reader->inputReads, readsBefore);
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"5"}));

    Rule changed = *rules->GetByID(ids[0]).value();
    changed.Mode = 1;
    insert({changed});
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"45"}));

    // Failures change nothing and mark nothing.
    db().failSave = true;
    changed.Mode = 0;
    auto failed = rules->InsertChange({changed});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Text().find("could not save raw data rule"), std::string::npos) << failed.error().Text();
    auto missing = rules->Delete(77);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "raw data rule 77 not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_TRUE(solved().empty());
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"45"}));
    db().failSave = false;

    ASSERT_TRUE(rules->Delete(ids[0]));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"-"}));

    // An idle cache is dropped and read again from the table.
    insert({changed});
    clock().Advance(RawDataRules::kCacheTTL);
    rules->ReduceMem();
    EXPECT_EQ(got({1}, 3), (std::vector<std::string>{"5"}));
}

TEST_F(RulesTest, ListenersMoveAndDropRulesWithTheirContestsAndResults) {
    fv["CONTEST"] = {{1, variant::RInt(2)}, {2, variant::RInt(4)}};
    insert({{.ID = 1, .ResultID = 5, .ContestID = 2, .Mode = 1, .Min = -1, .Max = -1, .Ref = -1},
            {.ID = 2, .ResultID = 5, .ContestID = 0, .Mode = 0, .Min = -1, .Max = -1, .Ref = -1}});
    EXPECT_EQ(got({1, 2}, 5), (std::vector<std::string>{"45", "15"}));
    solved();

    auto& l = graph.Listeners();
    ASSERT_TRUE(l.ResultIDChanged(5, 9));
    EXPECT_EQ(got({1, 2}, 5), (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(got({1, 2}, 9), (std::vector<std::string>{"45", "15"}));
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));

    ASSERT_TRUE(l.ContestIDChanged(2, 4));
    EXPECT_EQ(got({1, 2}, 9), (std::vector<std::string>{"5", "25"}));

    ASSERT_TRUE(l.ContestDeleted(4));
    EXPECT_EQ(got({1, 2}, 9), (std::vector<std::string>{"5", "15"}));
    EXPECT_EQ(rules->Get().value().size(), 1u);

    ASSERT_TRUE(l.ResultDeleted(9));
    EXPECT_EQ(got({1, 2}, 9), (std::vector<std::string>{"-", "-"}));
    EXPECT_TRUE(rules->Get().value().empty());
    EXPECT_EQ(solved(), (std::vector<PartIDList>{{0}}));
}

TEST_F(RulesTest, InputsOfAResultWithRules) {
    insert({{.ResultID = 5, .Mode = 4, .Min = 3, .Max = Rule::kFinishTimeLimit, .Ref = Rule::kOffsetOnly},
            {.ResultID = 5, .Mode = 0, .Min = -2, .Max = 6, .Ref = 7},
            {.ResultID = 5, .Mode = 5, .Min = 3, .Max = -1, .Ref = -1},
            {.ResultID = 6, .Mode = 0, .Min = 8, .Max = -1, .Ref = -1}});
    Dependency dep;
    rules->AddDependency(dep, 5, reads->EntityIDMarkers());
    EXPECT_EQ(dep.GetEntityIDs(),
              (std::vector<std::int64_t>{rules->EntityID(), 1003, 2000, reads->EntityIDMarkers(), 1006, 1007}));

    Dependency none;
    rules->AddDependency(none, 4, reads->EntityIDMarkers());
    EXPECT_EQ(none.GetEntityIDs(), (std::vector<std::int64_t>{rules->EntityID()}));
}

TEST_F(RulesTest, ACacheThatCannotLoadGivesNoValuesAndNoInputs) {
    ASSERT_TRUE(db().RawDataRuleCreateOrUpdate({.ResultID = 5, .Mode = 0, .Min = 3, .Max = -1, .Ref = -1}));
    db().failLoad = true;
    EXPECT_EQ(got({1, 2}, 5), (std::vector<std::string>{"-", "-"}));
    Dependency dep;
    rules->AddDependency(dep, 5, reads->EntityIDMarkers());
    EXPECT_EQ(dep.GetEntityIDs(), (std::vector<std::int64_t>{rules->EntityID()}));

    db().failLoad = false;
    fv["T3"] = {{1, variant::RDecimal(S(11))}};
    EXPECT_EQ(got({1, 2}, 5), (std::vector<std::string>{"12", "-"}));
}

TEST_F(RulesTest, ReadersBesideRuleChangesSeeOneRuleOrTheOther) {
    Rule r{.ResultID = 3, .Mode = 0, .Min = -1, .Max = -1, .Ref = -1};
    r.ID = insert({r}).at(0);
    std::atomic<int> bad{0}, rounds{0};
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < 3; ++t) {
            threads.Start([&](std::stop_token st) {
                while (!st.stop_requested()) {
                    auto v = rules->GetValueMulti({1, 2, 1}, 3, *reads, {}, false, nullptr);
                    const auto a = variant::ToString(v->Values()[0]), b = variant::ToString(v->Values()[2]);
                    if (a != b || (a != "5" && a != "45")) ++bad;
                    Dependency dep;
                    rules->AddDependency(dep, 3, reads->EntityIDMarkers());
                    ++rounds;
                }
            });
        }
        for (int i = 0; i < 20; ++i) {
            r.Mode = i % 2;
            insert({r});
            reads->Add(2, S(60 + i), 0, false);
        }
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return rounds.load() > 20; }, "the readers running"));
    }
    EXPECT_EQ(bad.load(), 0);
}

TEST(PendingFields, TheNamesTheRulesReadAreEmptyUntilTheirFamiliesExist) {
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    memdb::gen::LogAugmentor aug;
    fields::Fields registry{aug, pids};
    registry.AddHandler(std::make_shared<PendingFields>(), fields::IsFieldMode::kAll, false);
    for (const char* name : {"T0", "t12", "FinishTimeLimit", "FINISHTIMELIMIT", "[T5]"}) {
        auto f = registry.GetField(name, nullptr);
        ASSERT_TRUE(f) << name;
        auto col = f->GetValueMulti(PartIDList{1, 2}, nullptr);
        ASSERT_EQ(col->Len(), 2) << name;
        EXPECT_TRUE(variant::IsEmpty(col->Item(0)) && variant::IsEmpty(col->Item(1))) << name;
    }
    for (const char* name : {"T", "T1a", "Time1", "Contest", "Bib"})
        EXPECT_FALSE(registry.GetField(name, nullptr)) << name;
}

}  // namespace
}  // namespace qelserver::events::engine::results::rawdatarules
