#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/splitfields/internal/names.h"
#include "qelserver/pkg/events/engine/fields/splitfields/internal/speedpace.h"

namespace qelserver::events::engine::fields::splitfields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RBool;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using SF = SubFieldSplit;
using FF = SubFieldFormat;

const Decimal kT0 = FromInt(36000);  // 10:00:00
Decimal at(int minutes, int seconds = 0) { return kT0 + FromInt(minutes * 60 + seconds); }

// One contest starting at 10:00:00 with splits "Split1" (5 km), "Split10" (7 km), "Finish" (10 km) and
// "ﬁ42" (42195 m, whose upper-case form "FI42" is one byte shorter).
class SplitFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "10 km";
        c.TimeFormat = "h:mm:ss";
        c.TimeDifference = kT0;
        AddContest(c);
        addSplit("Split1", "TP1", 5000, 10);
        addSplit("Split10", "TP10", 7000, 20);
        addSplit("Finish", "TPF", 10000, 30);
        addSplit("ﬁ42", "TP42", 42195, 40);
    }
    void addSplit(std::string name, std::string tp, std::int64_t metres, std::int64_t order,
                  std::string speedOrPace = "") {
        AddTimingPoint(tp);
        eventmodel::Split s;
        s.Contest = 1, s.Name = std::move(name), s.TimingPoint = std::move(tp), s.Distance = FromInt(metres);
        s.DistanceUnit = "m", s.OrderPos = order, s.SpeedOrPace = std::move(speedOrPace);
        // Through the splits part, so that splits added by a test after its first reads count too.
        auto saved = E().Splits->InsertChange({s});
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    const SplitFields& family() { return *E().SplitFields; }
    std::shared_ptr<const splitfields::Field> parse(std::string_view name) {
        return std::dynamic_pointer_cast<const splitfields::Field>(family().GetField(name, IsFieldMode::kAll, nullptr));
    }
    // The field's values for the handles as one text per row ("kind:text" through SameValue's view).
    std::vector<Variant> values(std::string_view name, const PartIDList& pids, GetValueEnv* env = nullptr) {
        auto f = parse(name);
        if (!f) {
            ADD_FAILURE() << name << " is no split field";
            return {};
        }
        auto list = f->GetValueMulti(pids, env);
        std::vector<Variant> out;
        for (std::int64_t i = 0; i < list->Len(); ++i) out.push_back(list->Item(i));
        return out;
    }
    void expectValues(std::string_view name, const PartIDList& pids, const std::vector<Variant>& want,
                      GetValueEnv* env = nullptr) {
        SCOPED_TRACE(std::string(name));
        const auto got = values(name, pids, env);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameValue(got[i], want[i])) << "row " << i;
    }
};

// ---- names ----

TEST_F(SplitFieldsTest, GrammarGivesCodesAndCanonicalText) {
    struct Case {
        std::string name;
        std::string split;
        SF sub;
        FF format;
        bool predicted;
        std::int64_t steps;
        std::string text;
    };
    const std::vector<Case> cases{
        {"split1", "Split1", SF::kAuto, FF::kText, false, 0, "Split1"},
        {"SPLIT1.GUN", "Split1", SF::kGun, FF::kText, false, 0, "Split1.Gun"},
        {"Split10.Chip", "Split10", SF::kChip, FF::kText, false, 0, "Split10.Chip"},
        {"finish.gun.decimal", "Finish", SF::kGun, FF::kDecimal, false, 0, "Finish.Gun.Decimal"},
        {"FINISH.SECTOR.DISTANCE", "Finish", SF::kSectorDistance, FF::kMeter, false, 0, "Finish.Sector.Distance.Meter"},
        {"finish.next2.predicted.chip", "Finish", SF::kChip, FF::kText, true, 2, "Finish.Next2.Predicted.Chip"},
        {"Split1.Decimal.Foo", "Split1", SF::kAuto, FF::kDecimal, false, 0, "Split1.Decimal"},
        {"Split1.Gun.Rounded.Foo", "Split1", SF::kGun, FF::kRounded, false, 0, "Split1.Gun.Rounded"},
        {"Split1.Gun.SpeedOrPace.Foo", "Split1", SF::kGunSpeedOrPace, FF::kText, false, 0, "Split1.Gun.SpeedOrPace"},
        {"Split1.Distance", "Split1", SF::kDistance, FF::kMeter, false, 0, "Split1.Distance.Meter"},
        {"Split1.Distance.Miles", "Split1", SF::kDistance, FF::kMiles, false, 0, "Split1.Distance.Miles"},
        {"Split1.Next3", "Split1", SF::kAuto, FF::kText, false, 3, "Split1.Next3"},
        {"Split1.Next.Prev", "Split1", SF::kAuto, FF::kText, false, 0, "Split1"},
        {"Split1.Prev.Prev.Prev4.Pace", "Split1", SF::kPace, FF::kText, false, -6, "Split1.Prev6.Pace"},
        {"Split1.Next", "Split1", SF::kAuto, FF::kText, false, 1, "Split1.Next"},
        {"Split1.Predicted", "Split1", SF::kAuto, FF::kText, true, 0, "Split1.Predicted"},
        {"Split1.Sector.TimeSet", "Split1", SF::kTimeSet, FF::kText, false, 0, "Split1.TimeSet"},
        {"Split1.Exists", "Split1", SF::kTimeSet, FF::kNone, false, 0, "Split1.TimeSet"},
        {"Split1.Chip.Pace.Rounded", "Split1", SF::kChipPace, FF::kRounded, false, 0, "Split1.Chip.Pace.Rounded"},
        {"Split1.Sector.SpeedOrPace", "Split1", SF::kSectorSpeedOrPace, FF::kText, false, 0,
         "Split1.Sector.SpeedOrPace"},
        {"Split1.Overall", "Split1", SF::kOverall, FF::kRank, false, 0, "Split1.Overall"},
        {"Split1.Gun.Gender.Th", "Split1", SF::kGunGender, FF::kRankTh, false, 0, "Split1.Gun.Gender.Th"},
        {"Split1.Sector.AgeGroup.GapPrev.Decimal", "Split1", SF::kSectorAgeGroup, FF::kGapPrevDecimal, false, 0,
         "Split1.Sector.AgeGroup.GapPrev.Decimal"},
        {"Split1.TOD.Overall.GapLast.Text", "Split1", SF::kTODOverall, FF::kGapLast, false, 0,
         "Split1.TOD.Overall.GapLast"},
        {"Split1.AutoRank.Change", "Split1", SF::kAutoRank, FF::kChange, false, 0, "Split1.AutoRank.Change"},
        {"{lastsplit}.name", "{LastSplit}", SF::kName, FF::kNone, false, 0, "{LastSplit}.Name"},
        {"{Selector.Splits}.Gun", "{Selector.Splits}", SF::kGun, FF::kText, false, 0, "{Selector.Splits}.Gun"},
        {"ﬁ42.gun.decimal", "ﬁ42", SF::kGun, FF::kDecimal, false, 0, "ﬁ42.Gun.Decimal"},
        {"FI42.Distance.KM", "ﬁ42", SF::kDistance, FF::kKM, false, 0, "ﬁ42.Distance.KM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = parse(c.name);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->SplitName, c.split);
        EXPECT_EQ(f->SubField, c.sub);
        EXPECT_EQ(f->Format, c.format);
        EXPECT_EQ(f->Predicted, c.predicted);
        EXPECT_EQ(f->PrevNext.Steps, c.steps);
        EXPECT_EQ(f->ToString(false, 0), c.text);
        // The text reads back to the same field.
        auto back = parse(f->ToString(false, 0));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->ToString(false, 0), c.text);
        EXPECT_EQ(back->SubField == SF::kTimeSet, f->SubField == SF::kTimeSet);
        if (f->SubField != SF::kTimeSet) {
            EXPECT_EQ(back->Format, f->Format);
        }
    }
}

TEST_F(SplitFieldsTest, NamesThatAreNoSplitFields) {
    for (std::string name :
         {"Split1.", "Split1.[A", "Split1x", "Split1.Speed.Decimal.Foo", "Split1.Sector.SpeedOrPace.Foo",
          "Split1.Distance.Yards", "Split1.Overall.Top", "Split1.Next0", "Split1.Next-1", "Split1.NextX",
          "Split1.Gun.Next", "Split1.TOD.Speed", "Split1.Name.X", "Split1.Overall.GapTop.Foo", "Split1.Gun.Foo",
          "Split1.Next99999999999999999999", "Nowhere.Gun", ""}) {
        EXPECT_FALSE(parse(name)) << name;
    }
    // Offsets that would leave 64 bits.
    EXPECT_FALSE(parse("Split1.Next9223372036854775807.Next"));
}

TEST_F(SplitFieldsTest, ModifierExpressionsAndForwardedFields) {
    auto f = parse("Split1.Next([Contest]=2).Gun");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->PrevNext.NextField);
    EXPECT_FALSE(f->PrevNext.PrevField);
    EXPECT_EQ(f->PrevNext.Steps, 0);
    EXPECT_TRUE(parse(f->ToString(false, 0))) << f->ToString(false, 0);
    // A second next-offset expression replaces the first.
    auto twice = parse("Split1.Next(1).Next(2)");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->PrevNext.NextField->ToString(false, 0),
              parse("Split1.Next(2)")->PrevNext.NextField->ToString(false, 0));

    auto top = parse("Split1.Overall.Top.Bib");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->Format, FF::kTop);
    ASSERT_TRUE(top->ForwardField);
    EXPECT_EQ(top->ToString(false, 0), "Split1.Overall.Top." + top->ForwardField->ToString(false, 0));
}

TEST_F(SplitFieldsTest, LongNamesAreCappedAndModifiersDoNotRecurse) {
    std::string many = "Split1";
    while (many.size() + 5 <= kMaxNameBytes) many += ".Next";
    auto f = parse(many);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->PrevNext.Steps, static_cast<std::int64_t>((many.size() - 6) / 5));
    EXPECT_FALSE(parse(many + ".Next"));  // one modifier past the cap
    std::string huge = "Split1";
    for (int i = 0; i < 100'000; ++i) huge += ".Next";
    EXPECT_FALSE(parse(huge));
}

TEST(DotSplit, PartsAndRefusals) {
    using Parts = std::vector<std::string_view>;
    struct Case {
        std::string_view text;
        std::optional<Parts> want;
    };
    const std::vector<Case> cases{
        {"A.B", Parts{"A", "B"}},
        {"A..B", Parts{"A", "", "B"}},
        {"NEXT([X].Y).GUN", Parts{"NEXT([X].Y)", "GUN"}},
        {"TOP.\"a.b\".C", Parts{"TOP", "\"a.b\"", "C"}},
        {"[A.(B].C", Parts{"[A.(B]", "C"}},
        {"#1.2.2024#.X", Parts{"#1.2.2024#", "X"}},
        {"A.", std::nullopt},
        {"", std::nullopt},
        {"A]", std::nullopt},
        {"A)", std::nullopt},
        {"[A", std::nullopt},
        {"(A", std::nullopt},
        {"\"A", std::nullopt},
        {"#A", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::dotSplit(c.text), c.want) << c.text;
    }
}

TEST_F(SplitFieldsTest, PlaceholdersKeepTheirSpelling) {
    EXPECT_EQ(parse("{Selector}")->SplitName, "{Selector}");
    EXPECT_EQ(parse("{SELECTOR.LEGS}.ID")->SplitName, "{Selector.Legs}");
}

// ---- values ----

class SplitValuesTest : public SplitFieldsTest {
protected:
    void SetUp() override {
        SplitFieldsTest::SetUp();
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        c = AddParticipant(3, 1);
        d = AddParticipant(4, 1);
        AddRead(a, "TP1", at(25));
        AddRead(a, "TPF", at(50));
        AddRead(b, "TP1", at(24));
        AddRead(b, "TPF", at(55));
        AddRead(c, "TP1", at(26));
        Solve();
    }
    PartIDList all() { return {a, b, c, d}; }
    PartID a = 0, b = 0, c = 0, d = 0;
};

TEST_F(SplitValuesTest, TimesPropertiesAndDistances) {
    const Variant none;
    expectValues("Finish.Gun.Decimal", all(), {RDecimal(FromInt(3000)), RDecimal(FromInt(3300)), none, none});
    expectValues("Finish.Gun", all(), {RString("0:50:00"), RString("0:55:00"), none, none});
    expectValues("Finish.TimeSet", all(), {RBool(true), RBool(true), RBool(false), RBool(false)});
    expectValues("Finish.Name", {a}, {RString("Finish")});
    expectValues("Finish.Distance.KM", {a}, {RDecimal(FromInt(10))});
    expectValues("ﬁ42.Distance.KM", {a}, {RDecimal(Decimal::FromRaw(421950))});
    expectValues("ﬁ42.Distance.Miles", {a}, {RDecimal(Decimal::FromRaw(262188))});
    expectValues("Finish.Sector.Distance", {a}, {RDecimal(FromInt(3000))});
    expectValues("{LastSplit}.Name", all(), {RString("Finish"), RString("Finish"), RString("Split1"), RString("")});
    // A time kind with a format outside 1 to 3 has no routine.
    auto odd = family().newField(ParsedName{"Finish", SF::kGun, FF::kRank, false, {}, nullptr});
    EXPECT_TRUE(SameValue(odd->GetValueMulti({a}, nullptr)->Item(0), none));
}

TEST_F(SplitValuesTest, SpeedAndPaceMetricAndImperial) {
    const Variant none;
    // 10 km in 50:00: 12 km/h and 5:00 per km; 55:00 gives 10.9090909 km/h.
    expectValues("Finish.Speed.Decimal", all(),
                 {RDecimal(Decimal::FromRaw(120000)), RDecimal(Decimal::FromRaw(109091)), none, none});
    expectValues("Finish.Gun.Pace.Decimal", {a}, {RDecimal(Decimal::FromRaw(3000000))});
    expectValues("Finish.Gun.Pace", all(), {RString("5:00"), RString("5:30"), none, none});
    expectValues("Finish.Speed", {a}, {RString("12.0")});
    expectValues("Split1.Sector.Pace.Decimal", {a}, {RDecimal(FromInt(300))});  // 25:00 over 5 km
    SetSetting("UnitsOfMeasurement", RInt(1));
    Solve();
    // 74564.67 mph raised by its next digit; 482.802 s per mile.
    expectValues("Finish.Speed.Decimal", {a}, {RDecimal(Decimal::FromRaw(74565))});
    expectValues("Finish.Pace.Decimal", {a}, {RDecimal(Decimal::FromRaw(4828020))});
    expectValues("Finish.Pace", {a}, {RString("8:02")});
}

TEST(SpeedPaceArithmetic, ExamplesAndRounding) {
    // 10 km (raw 1e8) in 50:00 (raw 3e7).
    constexpr std::int64_t km10 = 100'000'000, t = 30'000'000;
    EXPECT_EQ(internal::rawSpeed(km10, t, false), 120000);
    EXPECT_EQ(internal::rawSpeed(km10, t, true), 74565);
    EXPECT_EQ(internal::rawPace(t, km10, false), 3000000);
    EXPECT_EQ(internal::rawPace(t, km10, true), 4828020);
    const std::vector<std::pair<int, std::int64_t>> units{{1, 3000000}, {2, 4828020}, {3, 300000}, {4, 120000},
                                                          {5, 74565},   {6, 33333},   {0, 0},      {7, 0}};
    for (auto [unit, want] : units) EXPECT_EQ(internal::rawSpeedOrPace(unit, km10, t), want) << unit;
    EXPECT_EQ(internal::roundedQuotient(2, 3), 6667);  // 0.66666 raised on its fifth digit
    EXPECT_EQ(internal::roundedQuotient(1, 3), 3333);
    EXPECT_EQ(internal::roundedQuotient(-2, 3), -6666);  // negative quotients are cut
}

TEST_F(SplitValuesTest, RoundedTimesAndThePacesOwnRounding) {
    // The contest rounds times up to whole seconds; x finishes in 50:00.4, rounded 50:01.
    eventmodel::Contest rounding;
    rounding.ID = 1, rounding.Name = "10 km", rounding.TimeFormat = "h:mm:ss", rounding.TimeDifference = kT0;
    rounding.TimeRounding = 1;
    AddContest(rounding);
    addSplit("Run", "TPR", 10000, 37, "min/km");
    const PartID x = AddParticipant(9, 1), y = AddParticipant(10, 1);
    AddRead(x, "TPF", at(50) + Decimal::FromRaw(4000));
    AddRead(y, "TPR", at(50) + Decimal::FromRaw(4000));  // the same 10 km in the same time
    E().Splits->Rescore();
    Solve();
    expectValues("Finish.Gun.Rounded", {x}, {RDecimal(FromInt(3001))});
    // Speed reads the unrounded time in its decimal form only.
    expectValues("Finish.Gun.Speed.Decimal", {x}, {RDecimal(Decimal::FromRaw(119984))});
    expectValues("Finish.Gun.Speed.Rounded", {x}, {RDecimal(Decimal::FromRaw(119960))});
    // Pace: 300.04 s from the unrounded time; the rounded time gives 300.1, which the contest's mode
    // raises to 301 (5:01, where the unrounded pace would read 5:00).
    expectValues("Finish.Gun.Pace.Decimal", {x}, {RDecimal(Decimal::FromRaw(3000400))});
    expectValues("Finish.Gun.Pace.Rounded", {x}, {RDecimal(FromInt(301))});
    expectValues("Finish.Gun.Pace", {x}, {RString("5:01")});
    // Speed-or-pace rounds the same way and gives one text in every format.
    expectValues("Run.Gun.SpeedOrPace", {y}, {RString("5:01 min/km")});
    auto decimalForm = family().newField(ParsedName{"Run", SF::kGunSpeedOrPace, FF::kDecimal, false, {}, nullptr});
    EXPECT_TRUE(SameValue(decimalForm->GetValueMulti({y}, nullptr)->Item(0), RString("5:01 min/km")));
    // Sorting by speed as text sorts by the speed from the unrounded time.
    EXPECT_EQ(parse("Finish.Gun.Speed")->SelfForSort(0)->ToString(false, 0), "Finish.Gun.Speed.Decimal");
}

TEST_F(SplitValuesTest, ZeroTimesAndDistances) {
    // A split at the start line: distance 0, time 0 for a read at T0.
    addSplit("Line", "TPL", 0, 5);
    AddRead(a, "TPL", kT0);
    E().Splits->Rescore();
    expectValues("Line.Pace.Decimal", {a}, {Variant()});   // no distance: no pace
    expectValues("Line.Speed.Decimal", {a}, {Variant()});  // zero time: no speed
    expectValues("Line.SpeedOrPace", {a}, {RString("")});  // with a time, but no distance
}

TEST_F(SplitValuesTest, SpeedOrPaceFollowsTheSplitUnitOnly) {
    addSplit("Bike", "TPB", 10000, 35, "km/h");
    addSplit("Swim", "TPS", 10000, 36, "min/100m");
    AddRead(d, "TPB", at(50));
    AddRead(c, "TPS", at(50));
    E().Splits->Rescore();
    SetSetting("UnitsOfMeasurement", RInt(1));
    Solve();
    expectValues("Bike.SpeedOrPace", {d, a}, {RString("12.0 km/h"), Variant()});
    expectValues("Swim.Gun.SpeedOrPace", {c}, {RString("0:30 min/100m")});
}

TEST_F(SplitValuesTest, PlaceholdersResolvePerEvaluation) {
    auto env = memdb::gen::NewGetValueEnv();
    env->Selector = "Split1";
    expectValues("{Selector}.Gun.Decimal", {a}, {RDecimal(FromInt(1500))}, env.get());
    expectValues("{Selector.Legs}.Gun.Decimal", {a}, {RDecimal(FromInt(1500))}, env.get());
    env->Selector.clear();
    expectValues("{Selector}.Gun.Decimal", {a, c}, {RDecimal(FromInt(3000)), RDecimal(FromInt(1560))}, env.get());
    expectValues("{Selector.Legs}.Gun.Decimal", {a}, {Variant()}, env.get());
}

TEST_F(SplitValuesTest, SortFormsAndCopies) {
    EXPECT_EQ(parse("Finish.Gun")->SelfForSort(0)->ToString(false, 0), "Finish.Gun.Decimal");
    EXPECT_EQ(parse("Finish.Pace")->SelfForSort(0)->ToString(false, 0), "Finish.Pace.Decimal");
    EXPECT_EQ(parse("Finish.SpeedOrPace")->SelfForSort(0)->ToString(false, 0), "Finish.SpeedOrPace");
    EXPECT_EQ(parse("Finish.Gun.Rounded")->SelfForSort(0)->ToString(false, 0), "Finish.Gun.Rounded");
    auto f = parse("Finish.Overall.Top.Bib");
    auto copy = std::dynamic_pointer_cast<const splitfields::Field>(f->Copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->ForwardField, f->ForwardField);
    EXPECT_EQ(copy->ToString(false, 0), f->ToString(false, 0));
}

// ---- ranks ----

class SplitRanksTest : public SplitValuesTest {
protected:
    void SetUp() override {
        SplitValuesTest::SetUp();
        e = AddParticipant(5, 1);
        AddRead(e, "TP1", at(24));  // ties b at Split1
        AddRead(e, "TPF", at(56));
        AddRead(a, "TP10", at(40));
        AddRead(b, "TP10", at(39));
        AddRead(e, "TP10", at(41));
        Solve();
    }
    PartIDList five() { return {a, b, c, d, e}; }
    PartID e = 0;
};

TEST_F(SplitRanksTest, AutomaticRankingDefinition) {
    const auto def = AutoRankDefinitionOf("Split1", ".Gun", true, true);
    EXPECT_EQ(def.Group, (std::vector<std::string>{"CONTEST", "SEX", "AGEGROUP1"}));
    EXPECT_EQ(def.Sort, (std::vector<std::string>{"Split1.Gun.DECIMAL"}));
    EXPECT_TRUE(def.SortDesc.empty());
    EXPECT_EQ(def.Filter, "[Split1.TIMESET]");
    EXPECT_TRUE(def.UseTies);
    EXPECT_EQ(AutoRankDefinitionOf("Finish", "", false, false).Group, std::vector<std::string>{"CONTEST"});
}

TEST_F(SplitRanksTest, RanksTiesAndUnranked) {
    const Variant none;
    // Split1: b and e tie at 24:00, a 25:00, c 26:00; d has no time.
    expectValues("Split1.Overall", five(), {RInt(3), RInt(1), RInt(4), RInt(-1), RInt(1)});
    expectValues("Split1.Overall.P", {a, d}, {RString("3."), RString("")});
    expectValues("Split1.Overall.Max", {a}, {RInt(4)});
    // One automatic ranking serves every field of the same split, kind and grouping.
    const auto before = E().Rankings->AutoRankCount();
    values("Split1.Overall.Th", five());
    EXPECT_EQ(E().Rankings->AutoRankCount(), before);
    values("Split1.Gun.Overall", five());
    EXPECT_EQ(E().Rankings->AutoRankCount(), before + 1);
}

TEST_F(SplitRanksTest, GapTextsAndValues) {
    const Variant none;
    // Finish: a 50:00, b 55:00, e 56:00; c and d have none.
    expectValues("Finish.Overall.GapTop", five(),
                 {RString("--"), RString("+5:00"), RString(""), RString(""), RString("+6:00")});
    expectValues("Finish.Overall.GapPrev", five(),
                 {RString("--"), RString("+5:00"), RString(""), RString(""), RString("+1:00")});
    expectValues("Finish.Overall.GapNext", five(),
                 {RString("-5:00"), RString("-1:00"), RString(""), RString(""), RString("--")});
    expectValues("Finish.Overall.GapLast.Decimal", {a, e}, {RDecimal(FromInt(-360)), RDecimal(FromInt(0))});
    expectValues("Finish.Overall.Top.Bib", {b, c}, {RInt(1), none});
    // The per-participant way gives the same texts.
    expectValues("{LastSplit}.Overall.GapPrev", {a, b, e}, {RString("--"), RString("+5:00"), RString("+1:00")});
}

TEST_F(SplitRanksTest, LastSplitRanksEachAtItsOwnSplit) {
    // c's last split is Split1, where it is 4th; the others are ranked at the finish.
    expectValues("{LastSplit}.Overall", five(), {RInt(1), RInt(2), RInt(4), Variant(), RInt(3)});
}

TEST_F(SplitRanksTest, RankChangeAgainstThePreviousSplit) {
    // Split10: b 1, a 2, e 3; Finish: a 1, b 2, e 3; c has no Finish time, d no times at all.
    expectValues("Finish.Overall.Change", {a, b, e, c, d}, {RInt(-1), RInt(1), RInt(0), Variant(), Variant()});
    // Split1 has no split before it: no previous rank.
    expectValues("Split1.Overall.Change", {a}, {Variant()});
    // Both ranks of an automatic-ranking field come from the same ranking.
    auto env = memdb::gen::NewGetValueEnv();
    env->AutoRankID = E().Rankings->GetAutoRank(AutoRankDefinitionOf("Finish", "", false, false), 0)->ID();
    expectValues("Finish.AutoRank.Change", {a, c}, {RInt(0), Variant()}, env.get());
    expectValues("Finish.AutoRank", {a, b}, {Variant(), Variant()});  // no context
}

TEST_F(SplitRanksTest, DependenciesOfRankAndValueFields) {
    auto dep = [&](std::string_view name) {
        Dependency d;
        parse(name)->AddDependency(d);
        return d;
    };
    const auto value = dep("Finish.Gun.Pace");
    EXPECT_EQ(value.GetEntityIDs(), std::vector<std::int64_t>{E().Splits->EntityID()});
    EXPECT_FALSE(value.InterRecordDependency);
    const auto rank = dep("Finish.Overall");
    EXPECT_TRUE(rank.InterRecordDependency);
    EXPECT_FALSE(rank.TopPrevNextLastDependency);
    ASSERT_EQ(rank.GetEntityIDs().size(), 2u);  // the splits part and the automatic ranking, made now
    const auto r = E().Rankings->GetExistingAutoRank(AutoRankDefinitionOf("Finish", "", false, false), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(rank.GetEntityIDs()[1], r->EntityID());
    for (std::string name :
         {"Finish.Overall.GapTop", "Finish.Gun.Overall.Next.Bib", "Finish.AutoRank.GapNext.Decimal"}) {
        const auto g = dep(name);
        EXPECT_TRUE(g.InterRecordDependency) << name;
        EXPECT_TRUE(g.TopPrevNextLastDependency) << name;
    }
}

TEST_F(SplitRanksTest, RankingOverASplitRankMakesItsAutomaticRankingDuringTheAnalysis) {
    // Analysing the defined ranking asks the split rank for its inputs, which makes (and registers) the
    // automatic ranking while the graph is being analysed.
    eventmodel::Ranking def;
    def.ID = 7, def.Name = "By finish place", def.Group = {"Contest"}, def.Sort = {"Finish.Overall"};
    def.Filter = "[Finish.TimeSet]";
    auto saved = E().Rankings->InsertChange({def});
    ASSERT_TRUE(saved) << saved.error().Text();
    Solve();
    auto r = E().Rankings->GetCalculator(7);
    ASSERT_TRUE(r);
    EXPECT_TRUE(E().Rankings->GetExistingAutoRank(AutoRankDefinitionOf("Finish", "", false, false), 0));
    auto ranks = r->GetRanks({a, b, e, c}, nullptr);
    EXPECT_EQ(ranks->Values(), (std::vector<std::int64_t>{1, 2, 3, -1}));
    // c finishing first moves everybody's place, and the defined ranking follows all of them.
    AddRead(c, "TPF", at(45));
    Solve();
    EXPECT_EQ(r->GetRanks({c, a, b, e}, nullptr)->Values(), (std::vector<std::int64_t>{1, 2, 3, 4}));
}

TEST(GapTimeFormat, Forms) {
    EXPECT_EQ(gapTimeFormat("hh:mm:ss.kk", false), "HH:MM:Ss.kk");
    EXPECT_EQ(gapTimeFormat("h:mm:ss", false), "H:MM:ss");
    EXPECT_EQ(gapTimeFormat("mm:ss", false), "MM:ss");
    EXPECT_EQ(gapTimeFormat("m:s", true), "+M:s");
    EXPECT_EQ(gapTimeFormat("ss", true), "+ss");  // the last character's position is below 2
    EXPECT_EQ(gapTimeFormat("", true), "+HH:MM:Ss");
    EXPECT_EQ(gapTimeFormat("h:mm:ss,k", true), "+H:MM:Ss,k");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::splitfields
