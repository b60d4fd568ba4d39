// The picks over result ranges and explicit result lists, on the fixture event of
// internal/resultsfixture.h with one more participant f (bib 106): 10 s in result 1 and 8 s in 3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultlist.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultsfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using internal::fixture::Dec;
using internal::fixture::N;
using internal::fixture::SameValue;
using lists::ListKind;

class PicksTest : public internal::fixture::ResultsEvent {
protected:
    void SetUp() override {
        ResultsEvent::SetUp();
        f = AddParticipant(106, 1);
        SetTime(f, 1, Decimal::FromRaw(100000));
        SetTime(f, 3, Decimal::FromRaw(80000));
        Solve();
    }
    PartID f = 0;
};

// Records the IDs of every times request and passes it on.
class RecordingReader final : public internal::ResultsReader {
public:
    explicit RecordingReader(results::Results& r) : real_(r) {}
    lib::log::errors::Result<std::vector<std::int64_t>> IDsFromTo(std::int64_t from, std::int64_t to) override {
        return real_.IDsFromTo(from, to);
    }
    std::vector<internal::TimeRecords> TimesExt(const PartIDList& p, const std::vector<std::int64_t>& ids, bool format,
                                                GetValueEnv* env) override {
        requests.push_back(ids);
        return real_.TimesExt(p, ids, format, env);
    }
    internal::TimeRecords Times(const PartIDList& p, const std::vector<std::int64_t>& ids, bool format,
                                GetValueEnv* env) override {
        requests.push_back(ids);
        return real_.Times(p, ids, format, env);
    }
    std::vector<internal::TimeRecords> TimesExt2(const PartIDList& p, const std::vector<std::vector<std::int64_t>>& ids,
                                                 bool format, GetValueEnv* env) override {
        for (const auto& l : ids) requests.push_back(l);
        return real_.TimesExt2(p, ids, format, env);
    }
    lists::StringListPtr Names(const lists::IntList& ids) override { return real_.Names(ids); }
    const memdb::gen::LogAugmentor& Log() const override { return real_.Log(); }

    std::vector<std::vector<std::int64_t>> requests;

private:
    internal::PartReader real_;
};

TEST_F(PicksTest, RangePicksOfOneParticipant) {
    struct Case {
        std::string text;
        Variant want;
    };
    const std::vector<Case> cases = {
        {"TFirst(1;3)", Dec(100000)},
        {"TLast(1;3)", Dec(80000)},
        {"TFirstID(1;3)", RInt(1)},
        {"TLastID(1;3)", RInt(3)},
        {"TMaxID(1;3)", RInt(1)},
        {"TMinID(1;3)", RInt(3)},
        // The n-th form: parameters 3 to 5 have no effect; n of 1 or less is the first.
        {"TFirstID(1;3;0;0;0;2)", RInt(3)},
        {"TLastID(1;3;0;0;0;2)", RInt(1)},
        {"TFirstID(1;3;9;9;1;0)", RInt(1)},
        {"TFirstID(1;3;0;0;0;3)", N},
        // Windows: the smallest / greatest ID among the window's times.
        {"TFirst(1;3;1;2)", Dec(100000)},
        {"TLastID(1;3;1;2)", RInt(3)},
        {"TFirst(1;3;1;1)", Dec(80000)},
        {"TFirst(1;3;3;9)", N},
        {"TMinID(1;3;1;1;1)", RInt(1)},
        {"TMaxIfID(1;3;0;9)", RInt(3)},
        {"TMaxIfID(1;3;8;10)", RInt(1)},
        {"TMaxIfID(1;3;9;9)", N},
        {"TFirst(1;3;5)", Dec(100000)},
        {"TFirstName(1;3)", RString("Lap 1")},
        {"TLastName(1;3)", RString("Lap 3")},
        {"TFirstName(0;3)", RString("")},  // T0 has no stored definition
        {"TFirstText(1;3)", RString("0:10")},
        {"TMinText(1;3)", RString("0:00:08,00")}  // result 3 has the default format,
    };
    for (const auto& c : cases) EXPECT_TRUE(SameValue(Value(c.text, f), c.want)) << c.text;
}

TEST_F(PicksTest, RangePicksOverTheFixture) {
    struct Case {
        std::string text;
        std::vector<Variant> want;  // a, b, c, d, e
    };
    const std::vector<Case> cases = {
        // Rounded picks choose as the exact ones and return the rounded time.
        {"TRFirst(1;5)", {Dec(110000), Dec(110000), Dec(0), N, Dec(110000)}},
        {"TRLast(1;5;1;2)", {Dec(90000), Dec(100100), Dec(0), N, Dec(0)}},
        // Equal extreme times: the lower ID (e has 10.001 s in 1 and 2, 0 s in 3).
        {"TMaxID(1;5)", {RInt(4), RInt(2), RInt(1), N, RInt(1)}},
        {"TMinID(1;3)", {RInt(3), RInt(1), RInt(2), N, RInt(3)}},
        {"TMaxName(1;5)", {RString("Lap 4"), RString("Lap 2"), RString("Lap 1"), RString(""), RString("Lap 1")}},
        {"TMinIfID(1;5;9;12)", {RInt(5), RInt(1), N, N, RInt(1)}},
        {"TLast([Bib]-100;5)", {Dec(90000), Dec(100002), N, N, N}},
        // Too few parameters: empty values, texts for the text and name members.
        {"TFirstID(1)", {N, N, N, N, N}},
        {"TFirstName(1)", {RString(""), RString(""), RString(""), RString(""), RString("")}},
        {"TMaxIfID(1;5;9)", {N, N, N, N, N}},
    };
    for (const auto& c : cases) ExpectRow(c.text, c.want);
    EXPECT_EQ(Values("TFirstName(1)", pids)->Kind(), ListKind::kString);
    EXPECT_EQ(Values("TMaxText(1;5)", pids)->Kind(), ListKind::kString);
}

TEST_F(PicksTest, FirstAndLastWalksStopOnceEveryoneHasAPick) {
    const FieldParams range({Field("1"), Field("9")});
    RecordingReader alone(*E().Results);
    internal::EvalRangePick<internal::FirstRule, internal::Returns::kTime>(alone, PartIDList{f}, range, nullptr);
    EXPECT_EQ(alone.requests, (std::vector<std::vector<std::int64_t>>{{1}}));
    RecordingReader last(*E().Results);
    internal::EvalRangePick<internal::LastRule, internal::Returns::kID>(last, PartIDList{f, b}, range, nullptr);
    EXPECT_EQ(last.requests, (std::vector<std::vector<std::int64_t>>{{9}, {5}, {4}, {3}, {2}}));
    // d has no time: the walk goes to the end.
    RecordingReader all(*E().Results);
    internal::EvalRangePick<internal::FirstRule, internal::Returns::kTime>(all, PartIDList{f, d}, range, nullptr);
    EXPECT_EQ(all.requests.size(), 6u);

    // A later result is not calculated either: formula results 20 and 21 stay untouched.
    AddResult(20, "Formula 20", "[Bib]*0+5");
    AddResult(21, "Formula 21", "[Bib]*0+6");
    Solve();
    ASSERT_FALSE(E().Results->GetCalculator(21)->IsCalculated());
    EXPECT_TRUE(SameValue(Value("TFirstID(1;999999)", f), RInt(1)));
    EXPECT_TRUE(SameValue(Value("TTFirst(3;21)", f), Dec(80000)));
    EXPECT_FALSE(E().Results->GetCalculator(20)->IsCalculated());
    EXPECT_FALSE(E().Results->GetCalculator(21)->IsCalculated());
}

TEST_F(PicksTest, ExplicitResultLists) {
    struct Case {
        std::string text;
        std::vector<Variant> want;  // a, b, c, d, e
    };
    const Variant zero = Variant(Dec(0));
    const std::vector<Case> cases = {
        // First and last follow the parameters' order; the index counts from 1.
        {"TTFirstIndex(7;3;5)", {RInt(2), N, N, N, RInt(2)}},
        {"TTLastIndex(7;3;5)", {RInt(3), N, N, N, RInt(2)}},
        {"TTFirstID(7;3;5)", {RInt(3), N, N, N, RInt(3)}},
        {"TTLastID(7;3;5)", {RInt(5), N, N, N, RInt(3)}},
        {"TTFirst(2;1)", {Dec(105000), Dec(100002), Dec(-2), N, Dec(100010)}},
        {"TTRFirst(1;2)", {Dec(110000), Dec(110000), Dec(0), N, Dec(110000)}},
        {"TTLastText(1;2)",
         {RString("0:00:10,50"), RString("0:00:10,01"), RString("0:00:00,00"), RString(""), RString("0:00:10,01")}},
        {"TTFirstName(4;1)", {RString("Lap 4"), RString("Lap 1"), RString("Lap 1"), RString(""), RString("Lap 1")}},
        // A result named twice counts twice; among equal times the earlier parameter wins.
        {"TTCount(1;1;2)", {RInt(3), RInt(3), RInt(3), RInt(0), RInt(3)}},
        {"TTSum(1;1)",
         {Variant(eventmodel::variant::RDecimal(Decimal::FromRaw(200020))), Dec(200002), Dec(-2), zero, Dec(200020)}},
        {"TTAvg(1;2)", {Dec(102505), Dec(100001), Dec(-1), N, Dec(100010)}},
        {"TTMaxIndex(3;1;3;2)", {RInt(4), RInt(4), RInt(2), N, RInt(2)}},
        {"TTMaxID(3;1;3;2)", {RInt(2), RInt(2), RInt(1), N, RInt(1)}},
        {"TTMinIndex(2;1;2)", {RInt(2), RInt(2), RInt(1), N, RInt(1)}},
        {"TTMinName(1;3)", {RString("Lap 3"), RString("Lap 1"), RString("Lap 1"), RString(""), RString("Lap 3")}},
        // TTRMax chooses by the exact time and returns the rounded one.
        {"TTRMax(1;2)", {Dec(105000), Dec(100100), Dec(0), N, Dec(110000)}},
        {"TTRMax(2;1)", {Dec(105000), Dec(100100), Dec(0), N, Dec(100100)}},
        {"TTMaxText(1;2)",
         {RString("0:00:10,50"), RString("0:00:10,01"), RString("0:00"), RString(""), RString("0:11")}},
        // An empty or non-numeric parameter names T0 (7 s).
        {"TTFirst(\"x\")", {Dec(70000), Dec(70000), Dec(70000), Dec(70000), Dec(70000)}},
        // Each participant its own IDs.
        {"TTFirst([Bib]-100)", {Dec(100010), Dec(100002), N, N, N}},
    };
    for (const auto& c : cases) ExpectRow(c.text, c.want);

    struct Kind {
        std::string text;
        ListKind kind;
    };
    for (const auto& k : std::vector<Kind>{{"TTSum(1;2)", ListKind::kDecimal},
                                           {"TTCount(1;2)", ListKind::kInt},
                                           {"TTFirstName(1;2)", ListKind::kString},
                                           {"TTMaxName(1;2)", ListKind::kString},
                                           {"TTFirstID(1;2)", ListKind::kVariant}}) {
        EXPECT_EQ(Values(k.text, pids)->Kind(), k.kind) << k.text;
    }
}

TEST_F(PicksTest, ExplicitListsWithoutParameters) {
    results::Results* r = E().Results.get();
    const FieldParams none({});
    struct Case {
        std::shared_ptr<const Function> fn;
        ListKind kind;
    };
    for (const auto& c : std::vector<Case>{{std::make_shared<FuncTTFirstName>(r), ListKind::kString},
                                           {std::make_shared<FuncTTLastText>(r), ListKind::kString},
                                           {std::make_shared<FuncTTMaxText>(r), ListKind::kString},
                                           {std::make_shared<FuncTTMaxName>(r), ListKind::kVariant},
                                           {std::make_shared<FuncTTSum>(r), ListKind::kVariant},
                                           {std::make_shared<FuncTTCount>(r), ListKind::kVariant}}) {
        EXPECT_EQ(c.fn->GetValueMulti(pids, none, nullptr)->Kind(), c.kind) << c.fn->GetName();
    }
}

TEST_F(PicksTest, NamePickOfASpecialResultDoesNotDependOnTheOthers) {
    // a's first present result is the finish result (-1), which has no name: a keeps it, alone or with
    // d, for whom the walk goes on to result 1.
    EXPECT_TRUE(SameValue(Values("TTFirstName(-1;1)", PartIDList{a})->Item(0), RString("")));
    EXPECT_TRUE(SameValue(Values("TTFirstName(-1;1)", PartIDList{a, b})->Item(0), RString("")));
    EXPECT_TRUE(SameValue(Values("TTFirstName(-1;1)", PartIDList{a, b})->Item(1), RString("Lap 1")));
}

TEST_F(PicksTest, ExplicitListDependencies) {
    auto entity = [&](std::int64_t id) { return E().Results->GetCalculator(id)->EntityID(); };
    Dependency known;
    Field("TTMin(1;2)")->AddDependency(known);
    EXPECT_TRUE(known.HasEntityID(entity(2)));
    EXPECT_FALSE(known.HasEntityID(entity(3)));
    EXPECT_FALSE(known.AlreadyHasAllResults);
    Dependency open;
    Field("TTMin(1;[Bib])")->AddDependency(open);
    EXPECT_TRUE(open.HasEntityID(entity(9)));
    EXPECT_TRUE(open.AlreadyHasAllResults);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
