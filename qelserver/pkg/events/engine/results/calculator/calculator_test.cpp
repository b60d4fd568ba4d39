// Result calculators over a real event file, registry and graph: value sources, overwrites, rounding and
// format, raw-data function choice, group times and waves, start and finish results, lazy calculation,
// direct computation inside a running one, incremental updates and the declared dependencies.
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "qelserver/pkg/database/dbmodel/dbmodel.h"
#include "qelserver/pkg/events/engine/results/calculator/internal/test_event.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/memdb/results/results.h"

namespace qelserver::events::engine::results::calculator {
namespace {

using eventmodel::decimal::FromInt;
using eventmodel::variant::RBool;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

Decimal raw(std::int64_t r) { return Decimal::FromRaw(r); }

eventmodel::Result def(std::int64_t id, std::string formula = "", std::string location = "",
                       std::string format = "m:ss", std::int64_t rounding = 0) {
    eventmodel::Result r;
    r.ID = id;
    r.Name = "R" + std::to_string(id);
    r.Formula = std::move(formula);
    r.Location = std::move(location);
    r.TimeFormat = std::move(format);
    r.TimeRounding = rounding;
    return r;
}

// Reads a calculator's decimal times, as the result fields will.
class ResultField final : public fields::LeafField {
public:
    ResultField(std::string name, std::function<ResultPtr()> calc) : name_(std::move(name)), calc_(std::move(calc)) {}
    void AddDependency(fields::Dependency& dep) const override {
        if (auto c = calc_()) dep.AddEntity(c->EntityID());
    }
    fields::FieldPtr Copy() const override { return std::make_shared<ResultField>(name_, calc_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override {
        if (auto c = calc_()) return c->GetValueMultiDecimal(pids, env);
        return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
    std::string ToString(bool, int) const override { return "[" + name_ + "]"; }

private:
    std::string name_;
    std::function<ResultPtr()> calc_;
};

class CalculatorTest : public internal::TestEvent {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        refs.MemDB = &mdb;
        refs.Fields = registry.get();
        refs.PartIDs = &mdb.PartIDs();
        refs.Dependencies = graph.get();
        refs.Settings = settings.get();
        refs.LogAugmentor = &aug;
        refs.DLM = dlm.get();
        refs.TimingPoints = timingPoints.get();
        refs.RawData = rawData.get();
        refs.RawDataRules = rawDataRules.get();
        refs.OverwriteValues = overwrites.get();
        refs.GetResult = [this](std::int64_t id) -> ResultPtr {
            auto it = calcs.find(id);
            return it == calcs.end() ? nullptr : it->second;
        };
        refs.GetFirstResultCalculator = [this]() -> ResultPtr {
            for (auto& [id, c] : calcs)
                if (id > 0) return c;
            return calcs.at(kT0ID);
        };
        for (auto [id, name] :
             std::vector<std::pair<std::int64_t, const char*>>{{kT0ID, "T0"},
                                                               {kFinishTimeLimitID, "FinishTimeLimit"},
                                                               {kStartResultID, "StartResult"},
                                                               {kFinishResultID, "FinishResult"}}) {
            eventmodel::Result d;
            d.ID = id;
            d.Name = name;
            calcs[id] = Result::New(d, refs);
        }
        columns->extra = [this](std::string_view text) -> fields::FieldPtr {
            if (text.size() < 2 || text[0] != 'R' || text[1] < '0' || text[1] > '9') return nullptr;
            const std::int64_t id = std::stoll(std::string(text.substr(1)));
            return std::make_shared<ResultField>(std::string(text), [this, id] { return refs.GetResult(id); });
        };
    }
    void teardownParts() override {
        for (auto& [id, c] : calcs) c->Destroy();
        calcs.clear();
    }
    ResultPtr make(eventmodel::Result d) {
        auto c = Result::New(d, refs);
        calcs[d.ID] = c;
        return c;
    }
    // The decimal times, "-" for none.
    static std::vector<std::string> decimals(const TimeRecords& recs) {
        std::vector<std::string> out;
        for (const auto& r : recs) out.push_back(r ? r->DecimalTime.ToString() : "-");
        return out;
    }
    // "decimal/rounded/text" per participant, "-" for none.
    static std::vector<std::string> show(const TimeRecords& recs) {
        std::vector<std::string> out;
        for (const auto& r : recs)
            out.push_back(r ? r->DecimalTime.ToString() + "/" + r->RoundedTime.ToString() + "/" + r->TimeText : "-");
        return out;
    }

    References refs;
    std::map<std::int64_t, ResultPtr> calcs;
};

TEST_F(CalculatorTest, FormulaValuesGiveTimesExceptEmptyAndText) {
    auto p = addParticipants(6);
    column("A", {{p[0], RDecimal(raw(125000))},
                 {p[1], RInt(7)},
                 {p[2], RBool(true)},
                 {p[3], RString("DNF")},
                 {p[4], RString("")}});
    auto r = make(def(5, "[A]"));
    EXPECT_EQ(show(r->GetItems(p, true, nullptr)),
              (std::vector<std::string>{"12.5/12.5/0:12", "7/7/0:07", "1/1/0:01", "-", "-", "-"}));
    // Unformatted reads keep the format text until the first formatted read of that record.
    EXPECT_EQ(show(r->GetItems({p[0]}, false, nullptr)), (std::vector<std::string>{"12.5/12.5/0:12"}));
    EXPECT_EQ(r->GetCount(p, nullptr), 3);
    // As plain decimals: 0 where there is no time.
    EXPECT_EQ(r->GetDecimalTimes(p, nullptr),
              (std::vector<Decimal>{raw(125000), FromInt(7), FromInt(1), Decimal{}, Decimal{}, Decimal{}}));
}

TEST_F(CalculatorTest, RoundingAndFormatFallBackToTheContestPerParticipant) {
    auto p = addParticipants(2);
    column("A", {{p[0], RDecimal(raw(123456))}, {p[1], RDecimal(raw(123456))}});
    column("Contest.TimeRounding", {{p[0], RInt(1)}, {p[1], RInt(21)}});
    column("Contest.TimeFormatWithDefault", {{p[0], RString("s")}, {p[1], RString("s,kk")}});
    auto fromContest = make(def(1, "[A]", "", ""));
    EXPECT_EQ(show(fromContest->GetItems(p, true, nullptr)),
              (std::vector<std::string>{"12.3456/13/13", "12.3456/12/12,00"}));

    const int roundingReads = columnReads("Contest.TimeRounding");
    auto own = make(def(2, "[A]", "", "s,k", 11));
    EXPECT_EQ(show(own->GetItems(p, true, nullptr)), (std::vector<std::string>{"12.3456/12/12,0", "12.3456/12/12,0"}));
    EXPECT_EQ(columnReads("Contest.TimeRounding"), roundingReads);  // own rounding: the contest's not read
}

TEST_F(CalculatorTest, OverwritesApplyToEmptyValuesButNeverToStoredTimes) {
    auto p = addParticipants(2);
    column("A", {{p[0], RDecimal(raw(10000))}});
    ASSERT_TRUE(mdb.OverwriteValues().InsertChange(p[1], 3, raw(990000)));
    ASSERT_TRUE(mdb.OverwriteValues().InsertChange(p[1], 4, raw(990000)));
    auto formula = make(def(3, "[A]"));
    EXPECT_EQ(show(formula->GetItems(p, false, nullptr)), (std::vector<std::string>{"1/1/m:ss", "99/99/m:ss"}));
    EXPECT_EQ(formula->GetValueMultiOverwritten(p, nullptr)->Values(), (std::vector<std::uint8_t>{0, 1}));

    auto stored = make(def(4));
    stored->SetInitial(p[0], times::Time{raw(50000), {}, "", "x", false});
    EXPECT_EQ(show(stored->GetItems(p, false, nullptr)), (std::vector<std::string>{"5/5/m:ss", "-"}));
    EXPECT_EQ(stored->GetValueMultiInfo(p, nullptr)->Values(), (std::vector<std::string>{"x", ""}));
}

TEST_F(CalculatorTest, RawDataFunctionsOnlyAtRawDataTimingPoints) {
    timingPoint("Loop", kRawDataTimingPointType);
    timingPoint("Gate", 0);
    struct Case {
        std::string formula, location;
        int code;
        std::string formulaAfter;
    } cases[] = {
        {"(rawdataf)", "loop", 1, "(rawdataf)"},
        {"(RAWDATA0)", "Loop", 0, "(RAWDATA0)"},
        {"(RAWDATA00)", "Loop", 101, "(RAWDATA00)"},
        {"(RAWDATAL0)", "Loop", 100, "(RAWDATAL0)"},
        {"(RAWDATAL12)", "Loop", 100, "(RAWDATAL12)"},
        {"(RAWDATAL1NET)", "Loop", 13, "(RAWDATAL1NET)"},
        {"(RAWDATALAFTERLAST)", "Loop", 12, "(RAWDATALAFTERLAST)"},
        {"", "Loop", 255, "(RAWDATA)"},
        {"[R1]+5", "Loop", 255, "(RAWDATA)"},
        {"(RAWDATAF)", "Gate", -1, "(RAWDATAF)"},
        {"(RAWDATAF)", "Nowhere", -1, "(RAWDATAF)"},
        {"", "", -1, ""},
    };
    std::int64_t id = 10;
    for (const auto& c : cases) {
        auto r = make(def(++id, c.formula, c.location));
        EXPECT_EQ(r->RawDataFunction(), c.code) << c.formula << " at " << c.location;
        EXPECT_EQ(r->Formula(), c.formulaAfter) << c.formula << " at " << c.location;
    }
}

// Reads at 10, 100, 200, 300 and 400 s, T0 0, minimum lap 50 s, 3 laps.
TEST_F(CalculatorTest, RawDataFunctionsReadTheTimingPointsStore) {
    timingPoint("Loop", kRawDataTimingPointType);
    auto p = addParticipants(2);
    for (int s : {10, 100, 200, 300, 400}) read(p[0], "Loop", FromInt(s));
    column("Contest.MinLapTime", {{p[0], RInt(50)}, {p[1], RInt(50)}});
    column("Contest.LapsDefault1", {{p[0], RInt(3)}, {p[1], RInt(3)}});
    struct Case {
        std::string formula;
        std::string want;  // decimal time of p[0]; p[1] has no reads
    } cases[] = {
        {"(RAWDATAA)", "10"},   {"(RAWDATAZ)", "400"}, {"(RAWDATA0)", "10"},
        {"(RAWDATAF)", "300"},  {"(RAWDATAC)", "290"}, {"(RAWDATA2)", "200"},
        {"(RAWDATAL2)", "100"}, {"(RAWDATAL12)", "-"}, {"(RAWDATALCOUNT)", "3"},
    };
    std::int64_t id = 10;
    for (const auto& c : cases) {
        auto r = make(def(++id, c.formula, "Loop"));
        const auto got = decimals(r->GetItems(p, false, nullptr));
        EXPECT_EQ(got[0], c.want) << c.formula;
        EXPECT_EQ(got[1], c.formula == "(RAWDATALCOUNT)" ? "0" : "-") << c.formula;
    }
}

TEST_F(CalculatorTest, FinishTimeLimitCountsOnlyWhenTheSettingSaysSo) {
    timingPoint("Loop", kRawDataTimingPointType);
    auto p = addParticipants(1);
    for (int s : {100, 200, 300}) read(p[0], "Loop", FromInt(s));
    column("Contest.FinishTimeLimit.Decimal", {{p[0], RInt(250)}});
    auto last = make(def(5, "(RAWDATAZ)", "Loop"));
    EXPECT_EQ(decimals(last->GetItems(p, false, nullptr))[0], "300");  // limit mode 0: not consulted
    refs.IgnoreAfterFinishTimeLimit = 1;
    last->Rescore();
    EXPECT_EQ(decimals(last->GetItems(p, false, nullptr))[0], "200");
}

// Counts TimeAdded per participant and result.
class TimeAddedLog final : public dependencies::ListenerTimeAdded {
public:
    lib::log::errors::Result<void> OnTimeAdded(PartID pid, std::int64_t resultID) override {
        lines.push_back(std::to_string(pid) + "/" + std::to_string(resultID));
        return {};
    }
    std::vector<std::string> lines;
};

TEST_F(CalculatorTest, IncrementalRawDataUpdateAnnouncesOneParticipantsNewTime) {
    timingPoint("Loop", kRawDataTimingPointType);
    auto p = addParticipants(2);
    TimeAddedLog added;
    graph->Listeners().AddTimeAddedListener(&added);
    auto r = make(def(5, "(RAWDATAZ)", "Loop"));
    ASSERT_EQ(r->GetCount(p, nullptr), 0);

    read(p[0], "Loop", FromInt(100));
    r->Update({p[0]});
    EXPECT_EQ(decimals(r->GetItems(p, false, nullptr)), (std::vector<std::string>{"100", "-"}));
    EXPECT_EQ(added.lines, (std::vector<std::string>{std::to_string(p[0]) + "/5"}));

    read(p[0], "Loop", FromInt(200));
    read(p[1], "Loop", FromInt(300));
    r->Update({p[0], p[1]});  // two participants: no announcement
    EXPECT_EQ(decimals(r->GetItems(p, false, nullptr)), (std::vector<std::string>{"200", "300"}));
    EXPECT_EQ(added.lines.size(), 1u);

    // Through the graph: the read marks the store's entity and Solve updates the result.
    graph->Solve();  // the reads above, already applied
    read(p[1], "Loop", FromInt(400));
    graph->Solve();
    EXPECT_EQ(decimals(r->GetItems({p[1]}, false, nullptr))[0], "400");
    EXPECT_EQ(added.lines.size(), 2u);
    graph->Listeners().RemoveTimeAddedListener(&added);
}

TEST_F(CalculatorTest, WaveTablesParseAndEncode) {
    auto t = CreateWaveTimeTable("36000,5;a\r\n37800;B\n1;2;x\nlate;c\n;d\n40000;b");
    EXPECT_EQ(t, (std::unordered_map<std::string, Decimal>{{"A", raw(360005000)}, {"B", raw(400000000)}}));
    EXPECT_EQ(CreateWaveTimeTable(EncodeWaveTimeTable(t)), t);
    EXPECT_TRUE(CreateWaveTimeTable("").empty());
}

TEST_F(CalculatorTest, T0FollowsTheGroupTimeModeAndItsSettings) {
    auto p = addParticipants(3);
    column("Contest.TimeDifference", {{p[0], RDecimal(FromInt(100))}});
    column("BibRange.TimeDifference", {{p[0], RDecimal(FromInt(200))}});
    column("Wave", {{p[0], RString("b")}, {p[1], RString("A")}, {p[2], RString("none")}});
    ASSERT_TRUE(settings->SaveValue("WaveStartField", RString("Wave"), 0, 0));
    ASSERT_TRUE(settings->SaveValue("WaveStartTable", RString("36000,5;a\r\n37800;B"), 0, 0));
    auto t0 = calcs[kT0ID];
    EXPECT_EQ(decimals(t0->GetItems(p, false, nullptr))[0], "100");
    EXPECT_EQ(decimals(t0->GetItems(p, false, nullptr))[1], "0");  // no contest value: 0

    refs.StartTimeMode = GroupTimeMode::kByBibRange;
    ASSERT_TRUE(t0->OnSettingChanged("TIMEDIFFERENCEMODE", 0));
    EXPECT_EQ(decimals(t0->GetItems(p, false, nullptr))[0], "200");

    refs.StartTimeMode = GroupTimeModeOf("wave");
    ASSERT_TRUE(t0->OnSettingChanged("TIMEDIFFERENCEMODE", 0));
    EXPECT_EQ(decimals(t0->GetItems(p, false, nullptr)), (std::vector<std::string>{"37800", "36000.5", "0"}));

    // A changed table reaches the calculator through its setting listener.
    ASSERT_TRUE(settings->SaveValue("WaveStartTable", RString("1000;B"), 0, 0));
    EXPECT_EQ(decimals(t0->GetItems(p, false, nullptr))[0], "1000");
}

TEST_F(CalculatorTest, StartAndFinishResultsFollowTheContest) {
    auto p = addParticipants(3);
    column("Contest", {{p[0], RInt(1)}, {p[1], RInt(1)}, {p[2], RInt(0)}});
    column("A", {{p[0], RInt(10)}, {p[1], RInt(20)}, {p[2], RInt(30)}});
    column("B", {{p[0], RInt(1)}, {p[1], RInt(2)}, {p[2], RInt(3)}});
    make(def(1, "[A]"));
    make(def(2, "[B]"));

    column("Contest.StartResult", {{p[0], RInt(-2)}, {p[1], RInt(-2)}, {p[2], RInt(-2)}});
    column("Contest.FinishResult", {{p[0], RInt(-2)}, {p[1], RInt(-2)}, {p[2], RInt(-2)}});
    EXPECT_EQ(show(calcs[kStartResultID]->GetItems(p, false, nullptr)), (std::vector<std::string>{"-", "-", "-"}));
    // Finish goes on per participant: the first result for those with a contest.
    EXPECT_EQ(show(calcs[kFinishResultID]->GetItems(p, false, nullptr)),
              (std::vector<std::string>{"10/10/m:ss", "20/20/m:ss", "-"}));

    column("Contest.StartResult", {{p[0], RInt(2)}, {p[1], RInt(1)}, {p[2], RInt(9)}});
    calcs[kStartResultID]->Rescore();
    EXPECT_EQ(show(calcs[kStartResultID]->GetItems(p, false, nullptr)),
              (std::vector<std::string>{"1/1/m:ss", "20/20/m:ss", "-"}));

    column("Contest.StartResult", {{p[0], RInt(2)}, {p[1], RInt(2)}, {p[2], RInt(2)}});
    calcs[kStartResultID]->Rescore();
    EXPECT_EQ(show(calcs[kStartResultID]->GetItems(p, false, nullptr)),
              (std::vector<std::string>{"1/1/m:ss", "2/2/m:ss", "3/3/m:ss"}));
}

TEST_F(CalculatorTest, FirstReadCalculatesEveryoneOnce) {
    auto p = addParticipants(4);
    column("A", {{p[0], RInt(1)}, {p[1], RInt(2)}, {p[2], RInt(3)}, {p[3], RInt(4)}});
    auto r = make(def(5, "[A]"));
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(show(r->GetItems({p[2]}, false, nullptr)), (std::vector<std::string>{"3/3/m:ss"}));
    EXPECT_TRUE(r->IsCalculated());
    const int reads = columnReads("A");
    EXPECT_EQ(r->GetCount(p, nullptr), 4);  // everyone was calculated by the first read
    EXPECT_EQ(columnReads("A"), reads);
    const std::string log = sink->Text();
    EXPECT_NE(log.find("Calculating result 5..."), std::string::npos);
    EXPECT_NE(log.find("Result 5 calculated in "), std::string::npos);
    EXPECT_EQ(r->GetTimeSetArray(nullptr), p);
}

TEST_F(CalculatorTest, ConcurrentFirstReadsSeeOneCalculation) {
    auto p = addParticipants(50);
    std::map<PartID, eventmodel::variant::Variant> a;
    for (PartID pid : p) a[pid] = RInt(pid);
    column("A", a);
    auto r = make(def(5, "[A]+1"));
    std::vector<TimeRecords> seen(4);
    {
        lib::testsupport::Threads threads;
        for (int t = 0; t < 4; ++t) threads.Start([&, t] { seen[t] = r->GetItems(p, t % 2 == 0, nullptr); });
    }
    EXPECT_EQ(columnReads("A"), 1);  // one full calculation for all four readers
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(decimals(seen[t]), decimals(seen[0]));
        if (t % 2 == 0) {
            EXPECT_EQ(seen[t][0]->TimeText, "0:0" + std::to_string(p[0] + 1));
        }
    }
    EXPECT_EQ(decimals(seen[0])[0], std::to_string(p[0] + 1));
}

TEST_F(CalculatorTest, SelfReferenceIsComputedDirectlyUpToTheLimit) {
    auto p = addParticipants(2);
    auto r = make(def(5, "[R5]+1"));
    // Each direct computation reads its own result again until every participant reached the limit;
    // then the stored (still missing) values are read: 21 steps of +1 on nothing.
    EXPECT_EQ(show(r->GetItems(p, false, nullptr)), (std::vector<std::string>{"-", "-"}));
    EXPECT_NE(sink->Text().find("Circular reference detected in result 5"), std::string::npos);
}

TEST_F(CalculatorTest, UpdatesRecomputeListedParticipantsOrReset) {
    auto p = addParticipants(3);
    column("A", {{p[0], RInt(1)}, {p[1], RInt(2)}, {p[2], RInt(3)}});
    auto r = make(def(5, "[A]"));
    r->Update({p[0]});  // not calculated: nothing to do
    EXPECT_FALSE(r->IsCalculated());
    ASSERT_EQ(r->GetCount(p, nullptr), 3);

    column("A", {{p[0], RInt(10)}, {p[1], RInt(20)}, {p[2], RInt(30)}});
    r->Update({p[1]});
    EXPECT_EQ(show(r->GetItems(p, false, nullptr)), (std::vector<std::string>{"1/1/m:ss", "20/20/m:ss", "3/3/m:ss"}));
    r->Update({0});
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(show(r->GetItems(p, false, nullptr)),
              (std::vector<std::string>{"10/10/m:ss", "20/20/m:ss", "30/30/m:ss"}));
}

TEST_F(CalculatorTest, UpdateItemAppliesRoundingAndFormatOnceCalculated) {
    auto p = addParticipants(2);
    auto r = make(def(5, "", "", "s", 1));
    EXPECT_TRUE(r->UpdateItem(p[0], times::Time{raw(12345), {}, "", "a", false}));
    EXPECT_EQ(show({r->GetItem(p[0], false, nullptr)}),
              (std::vector<std::string>{"1.2345/2/s"}));  // first read calculates
    EXPECT_FALSE(r->UpdateItem(p[0], times::Time{raw(25000), {}, "", "b", false}));
    EXPECT_EQ(show({r->GetItem(p[0], true, nullptr)}), (std::vector<std::string>{"2.5/3/3"}));
    EXPECT_FALSE(r->UpdateItem(-4, times::Time{raw(1), {}, "", "", false}));
    EXPECT_FALSE(r->GetItem(-4, false, nullptr));
}

TEST_F(CalculatorTest, DefinitionChangesBetweenFormulaAndStoredTimes) {
    auto p = addParticipants(1);
    eventmodel::Time t;
    ASSERT_TRUE(mdb.IDByPID(p[0]));
    t.PID = *mdb.IDByPID(p[0]);
    t.Result = 5;
    t.DecimalTime = raw(10000);
    ASSERT_TRUE(mdb.Results().InsertChange({.OldID = 0, .Result = def(5)}));
    auto saved = mdb.DB().TimeCreateOrUpdate(t);
    ASSERT_TRUE(saved) << saved.error().Text();
    auto r = make(def(5));
    r->SetInitial(p[0], times::Time{raw(10000), {}, "", "", false});
    ASSERT_EQ(r->GetCount(p, nullptr), 1);

    column("A", {{p[0], RInt(7)}});
    r->UpdateModel(def(5, "[A]"));
    EXPECT_FALSE(r->IsCalculated());
    EXPECT_EQ(show(r->GetItems(p, false, nullptr)), (std::vector<std::string>{"7/7/m:ss"}));
    auto stored = mdb.DB().TimesLoad();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->empty());  // no formula -> formula: the file's times are gone

    r->UpdateModel(def(5));
    EXPECT_EQ(r->GetCount(p, nullptr), 0);
}

TEST_F(CalculatorTest, DependenciesNameWhatEachResultReads) {
    auto p = addParticipants(1);
    column("A", {{p[0], RInt(1)}}, 900);
    column("Contest.TimeDifference", {}, 901);
    column("Contest.TimeFormat", {}, 902);
    column("Contest.StartResult", {}, 903);
    auto r = make(def(5, "[A]"));
    auto dep = r->GetDependency();
    ASSERT_TRUE(dep);
    EXPECT_TRUE(dep->HasEntityID(900));
    EXPECT_TRUE(dep->HasEntityID(902));
    EXPECT_TRUE(r->HasInterRecordDependency());  // independent

    auto t0 = calcs[kT0ID]->GetDependency();
    EXPECT_TRUE(t0->HasEntityID(901));
    EXPECT_FALSE(t0->HasEntityID(900));

    // Contest 1 names result 5 as its start result; contest 2 a result that does not exist.
    eventmodel::Contest c1, c2;
    c1.ID = 1;
    c1.StartResult = 5;
    c2.ID = 2;
    c2.StartResult = 77;
    ASSERT_TRUE(mdb.Contests().InsertChange(0, c1));
    ASSERT_TRUE(mdb.Contests().InsertChange(0, c2));
    auto start = calcs[kStartResultID]->GetDependency();
    EXPECT_TRUE(start->HasEntityID(903));
    EXPECT_TRUE(start->HasEntityID(r->EntityID()));  // named, and the first result for 77

    auto stored = make(def(6));
    EXPECT_FALSE(stored->GetDependency()->HasEntityID(900));
    EXPECT_TRUE(stored->GetDependency()->HasEntityID(overwrites->EntityID()));

    timingPoint("Loop", kRawDataTimingPointType);
    auto raw = make(def(7, "(RAWDATAF)", "Loop"));
    auto rd = raw->GetDependency();
    for (std::int64_t e : {rawData->GetRawDataStoreEntityID("Loop"), timingPoints->EntityID(), calcs[kT0ID]->EntityID(),
                           calcs[kFinishTimeLimitID]->EntityID(), overwrites->EntityID()})
        EXPECT_TRUE(rd->HasEntityID(e)) << e;
}

}  // namespace
}  // namespace qelserver::events::engine::results::calculator
