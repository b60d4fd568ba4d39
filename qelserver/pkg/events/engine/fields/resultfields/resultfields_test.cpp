#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::resultfields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RBool;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using Code = SubFieldResult;

constexpr auto kAll = IsFieldMode::kAll;
constexpr auto kBuiltIn = IsFieldMode::kBuiltIn;
constexpr auto kNames = IsFieldMode::kUserNames;

// A field of the test that reads other participants' data.
class OthersField final : public LeafField {
public:
    void AddDependency(Dependency& dep) const override { dep.InterRecordDependency = true; }
    FieldPtr Copy() const override { return std::make_shared<OthersField>(); }
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        return eventmodel::variant::lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
    std::string ToString(bool, int) const override { return "Others"; }
};
class Others final : public Handler {
public:
    FieldPtr GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const override {
        return text == "Others" ? std::make_shared<OthersField>() : nullptr;
    }
};

class ResultFieldsTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        Registry().AddHandlerFirst(std::make_shared<Others>(), kAll, false);
        eventmodel::Contest c;
        c.ID = 1;
        c.Name = "10 km";
        c.FinishResult = 5;
        AddContest(c);
        AddResult(5, "Finish", "", "", "h:mm:ss");
        AddResult(12, "T7");  // named like a number form whose result does not exist
        AddResult(20, "Half.Way");
        AddResult(30, "X");
        AddResult(31, std::string(100, 'L'));
        AddResult(32, std::string(101, 'L'));
        AddResult(33, "Time5x");  // its text "Time5x.Text" reads back by name
        AddResult(34, "Time5");   // its text "Time5.Text" would read result 5
        AddResult(40, "Relative", "[Others]");
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        z = AddParticipant(3, 1);
        SetTime(a, 5, Decimal::FromRaw(37'234'000), "manual");  // 1:02:03.4
        SetTime(a, 20, FromInt(600));
        SetTime(z, 5, FromInt(0));
        Solve();
    }

    const ResultFields& family() { return *E().ResultFields; }
    // The family's own field, not the registry's container.
    std::shared_ptr<const resultfields::Field> parse(std::string_view name, IsFieldMode mode = kAll) {
        return std::dynamic_pointer_cast<const resultfields::Field>(family().GetField(name, mode, nullptr));
    }
    PartIDList pids() { return {a, b, z}; }

    PartID a = 0, b = 0, z = 0;
};

TEST_F(ResultFieldsTest, NamesInEachModeGiveResultCodeAndTextThatParsesBack) {
    struct Case {
        std::string name;
        IsFieldMode mode;
        std::optional<std::int64_t> result;  // none: not recognised
        Code code = Code::kText;
        std::string text;
    };
    const std::string l100(100, 'L'), l101(101, 'L');
    const std::vector<Case> cases = {
        // fixed words
        {"Time", kBuiltIn, -1, Code::kText, "Time"},
        {"timetext", kBuiltIn, -1, Code::kText, "Time"},
        {"TIMESET", kBuiltIn, -1, Code::kTimeSet, "Finished"},
        {"Finished", kAll, -1, Code::kTimeSet, "Finished"},
        {"TimeInfo", kBuiltIn, -1, Code::kInfo, "TimeInfo"},
        {"DecimalTime", kBuiltIn, -1, Code::kDecimal, "DecimalTime"},
        {"RoundedTime", kBuiltIn, -1, Code::kRounded, "RoundedTime"},
        {"Started", kBuiltIn, -3, Code::kExists, "Started"},
        {"TimeDifference", kBuiltIn, 0, Code::kDecimal, "Time0.Decimal"},
        {"TimeDifferenceText", kBuiltIn, 0, Code::kText, "Time0.Text"},
        {"FinishTimeLimit", kAll, -2, Code::kDecimal, "FinishTimeLimit"},
        {"FinishTimeLimitText", kBuiltIn, -2, Code::kText, "FinishTimeLimitText"},
        {"MINTIMEID", kBuiltIn, 0, Code::kMinTimeID, "MinTimeID"},
        {"MaxTimeID", kBuiltIn, 0, Code::kMaxTimeID, "MaxTimeID"},
        {"NumberOfTimes", kBuiltIn, 0, Code::kNumberOfTimes, "NumberOfTimes"},
        {"Time", kNames, std::nullopt, Code::kText, ""},
        // number forms
        {"T0", kBuiltIn, 0, Code::kDecimal, "Time0.Decimal"},
        {"T5", kBuiltIn, 5, Code::kDecimal, "Time5.Decimal"},
        {"t005", kBuiltIn, 5, Code::kDecimal, "Time5.Decimal"},
        {"time5.decimal", kBuiltIn, 5, Code::kDecimal, "Time5.Decimal"},
        {"TR5", kBuiltIn, 5, Code::kRounded, "Time5.Rounded"},
        {"RoundedTime5", kBuiltIn, 5, Code::kRounded, "Time5.Rounded"},
        {"DecimalTime5", kBuiltIn, 5, Code::kDecimal, "Time5.Decimal"},
        {"TimeSet5", kBuiltIn, 5, Code::kTimeSet, "Time5.TimeSet"},
        {"TIME5.POSITIVE", kBuiltIn, 5, Code::kTimeSet, "Time5.TimeSet"},
        {"TimeText5", kBuiltIn, 5, Code::kText, "Time5.Text"},
        {"Time5", kBuiltIn, 5, Code::kText, "Time5.Text"},
        {"TimeInfo5", kBuiltIn, 5, Code::kInfo, "Time5.Info"},
        {"Time5.Exists", kBuiltIn, 5, Code::kExists, "Time5.Exists"},
        {"Time5.Name", kBuiltIn, 5, Code::kName, "Time5.Name"},
        {"Time5.Overwritten", kBuiltIn, 5, Code::kOverwritten, "Time5.Overwritten"},
        {"Time0.Text", kBuiltIn, 0, Code::kText, "Time0.Text"},
        {"Time.Exists", kBuiltIn, -1, Code::kExists, "Time.Exists"},
        {"TIME.NAME", kBuiltIn, -1, Code::kName, "Time.Name"},
        {"Time.Overwritten", kBuiltIn, -1, Code::kOverwritten, "Time.Overwritten"},
        {"Time.Decimal", kBuiltIn, -1, Code::kDecimal, "DecimalTime"},
        {"Time.", kAll, std::nullopt, Code::kText, ""},
        {"Time5.", kAll, std::nullopt, Code::kText, ""},
        {"T7", kBuiltIn, std::nullopt, Code::kText, ""},  // result 7 is not defined
        {"T5", kNames, std::nullopt, Code::kText, ""},
        {"TIME5.FOO", kBuiltIn, std::nullopt, Code::kText, ""},
        {"TIME5.FOO", kAll, std::nullopt, Code::kText, ""},
        {"Time.Foo", kAll, std::nullopt, Code::kText, ""},
        {"T", kAll, std::nullopt, Code::kText, ""},
        {"T5x", kAll, std::nullopt, Code::kText, ""},
        {"T-5", kAll, std::nullopt, Code::kText, ""},
        // numbers beyond 64 bits never wrap onto result 5 (2^64 + 5) or any other
        {"T18446744073709551621", kAll, std::nullopt, Code::kText, ""},
        {"Time18446744073709551621.Text", kAll, std::nullopt, Code::kText, ""},
        {"T99999999999999999999", kBuiltIn, std::nullopt, Code::kText, ""},
        // names
        {"finish", kNames, 5, Code::kText, "Finish.Text"},
        {"FINISH.DECIMAL", kAll, 5, Code::kDecimal, "Finish.Decimal"},
        {"Finish.positive", kNames, 5, Code::kTimeSet, "Finish.TimeSet"},
        {"FINISH.XYZ", kAll, std::nullopt, Code::kText, ""},
        {"Finish", kBuiltIn, std::nullopt, Code::kText, ""},
        {"T7", kNames, 12, Code::kText, "T7.Text"},
        {"t7.rounded", kAll, 12, Code::kRounded, "T7.Rounded"},
        {"Half.Way", kNames, 20, Code::kText, "Half.Way.Text"},
        {"half.way.info", kNames, 20, Code::kInfo, "Half.Way.Info"},
        {".Text", kAll, std::nullopt, Code::kText, ""},
        {"X", kAll, std::nullopt, Code::kText, ""},
        // a name whose text would not read back keeps the number form: too long, or taken by a number form
        {l100, kNames, 31, Code::kText, "Time31.Text"},
        {"Time5x", kNames, 33, Code::kText, "Time5x.Text"},
        {"time5x.text", kAll, 33, Code::kText, "Time5x.Text"},
        {"Time5", kNames, 34, Code::kText, "Time34.Text"},
        {l101, kNames, std::nullopt, Code::kText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " in mode " + std::to_string(int(c.mode)));
        auto f = parse(c.name, c.mode);
        if (!c.result) {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->ResultID, *c.result);
        EXPECT_EQ(f->SubField, c.code);
        EXPECT_EQ(f->ToString(false, 0), c.text);
        auto back = parse(f->ToString(false, 0));
        ASSERT_NE(back, nullptr) << f->ToString(false, 0);
        EXPECT_EQ(back->ResultID, f->ResultID);
        EXPECT_EQ(back->SubField, f->SubField);
        EXPECT_EQ(back->ToString(false, 0), f->ToString(false, 0));
    }
}

TEST_F(ResultFieldsTest, SubFieldWords) {
    const std::vector<std::pair<std::string, std::optional<Code>>> cases = {
        {"exists", Code::kExists}, {"TimeSet", Code::kTimeSet}, {"POSITIVE", Code::kTimeSet},
        {"Text", Code::kText},     {"rounded", Code::kRounded}, {"DECIMAL", Code::kDecimal},
        {"Info", Code::kInfo},     {"name", Code::kName},       {"Overwritten", Code::kOverwritten},
        {"", std::nullopt},        {"TEXTS", std::nullopt},     {"OVERWRITTENX", std::nullopt},
    };
    for (const auto& [word, code] : cases) EXPECT_EQ(ParseSubField(word), code) << word;
}

TEST_F(ResultFieldsTest, ValuesPerCodeWithAndWithoutTime) {
    SetOverwrite(a, 5, Decimal::FromRaw(37'234'000));
    Solve();
    struct Case {
        std::string name;
        Variant a, b, z;  // a: 1:02:03.4 with info; b: no time; z: time 0
    };
    const Variant none;
    const std::vector<Case> cases = {
        {"T5", RDecimal(Decimal::FromRaw(37'234'000)), none, RDecimal(FromInt(0))},
        {"TR5", RDecimal(Decimal::FromRaw(37'234'000)), none, RDecimal(FromInt(0))},
        {"Time5.Text", RString("1:02:03"), RString(""), RString("0:00:00")},
        {"Time5.Exists", RBool(true), RBool(false), RBool(true)},
        {"TimeSet5", RBool(true), RBool(false), RBool(false)},
        {"Time5.Info", RString("manual"), RString(""), RString("")},
        {"Time5.Name", RString("Finish"), RString("Finish"), RString("Finish")},
        {"Time5.Overwritten", RBool(true), RBool(false), RBool(false)},
        // the finish result is the contest's result 5
        {"Time", RString("1:02:03"), RString(""), RString("0:00:00")},
        {"Finished", RBool(true), RBool(false), RBool(false)},
        // over all results, through the registry's functions
        {"MinTimeID", RInt(20), none, RInt(5)},
        {"MaxTimeID", RInt(5), none, RInt(5)},
        {"NumberOfTimes", RInt(2), RInt(0), RInt(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = parse(c.name)->GetValueMulti(pids(), nullptr);
        ASSERT_EQ(values->Len(), 3);
        EXPECT_TRUE(SameValue(values->Item(0), c.a));
        EXPECT_TRUE(SameValue(values->Item(1), c.b));
        EXPECT_TRUE(SameValue(values->Item(2), c.z));
    }
}

TEST_F(ResultFieldsTest, DeletedResultGivesEmptyValuesForEveryHandle) {
    auto byNumber = parse("Time5.Text");
    auto byName = parse("Finish.Decimal");
    DeleteResults({5});
    Solve();
    for (const auto& f : {FieldPtr(byNumber), FieldPtr(byName)}) {
        auto values = f->GetValueMulti(PartIDList{a, b, a, z}, nullptr);
        ASSERT_EQ(values->Len(), 4) << f->ToString(false, 0);
        for (std::int64_t i = 0; i < 4; ++i)
            EXPECT_TRUE(SameValue(values->Item(i), Variant())) << f->ToString(false, 0);
    }
    EXPECT_EQ(parse("T5"), nullptr);
    // A field found by name keeps its name's text form only while the definition exists.
    EXPECT_EQ(byName->ToString(false, 0), "Finish.Decimal");
    EXPECT_EQ(resultfields::Field(family(), Code::kDecimal, 5, true).ToString(false, 0), "Time5.Decimal");
}

TEST_F(ResultFieldsTest, SortingByTimeTextSortsByTheDecimal) {
    SetTime(b, 5, FromInt(600));  // "0:10:00" sorts after "1:02:03" as text
    Solve();
    for (const auto& f : {FieldPtr(parse("Time5.Text")), Field("Time5.Text"), Field("Finish")}) {
        SCOPED_TRACE(f->ToString(false, 0));
        auto sort = f->SelfForSort(0);
        auto values = sort->GetValueMulti(PartIDList{a, b}, nullptr)->ToDecimal()->Values();
        ASSERT_EQ(values.size(), 2u);
        EXPECT_GT(values[0], values[1]);
        EXPECT_EQ(values[1], FromInt(600));
    }
    auto plain = parse("T5");
    EXPECT_EQ(plain->SelfForSort(0), plain);
    EXPECT_EQ(parse("Time5.Text")->SelfForSort(0)->ToString(false, 0), "Time5.Decimal");
}

TEST_F(ResultFieldsTest, DependencyAddsTheCalculatorAndInterRecordOnlyWhenItReadsOthers) {
    struct Case {
        std::string name;
        std::vector<std::int64_t> results;  // whose calculators are added
        bool interRecord;
    };
    const std::vector<Case> cases = {
        {"T5", {5}, false},
        {"Finish.Info", {5}, false},
        {"Time40.Exists", {40}, true},
        {"Relative", {40}, true},
        {"MinTimeID", {5, 12, 20, 30, 31, 32, 33, 34, 40}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dependencies::dependency::Dependency dep;
        parse(c.name)->AddDependency(dep);
        std::vector<std::int64_t> want;
        for (auto id : c.results) want.push_back(E().Results->GetCalculator(id)->EntityID());
        EXPECT_EQ(dep.GetEntityIDs(), want);
        EXPECT_EQ(dep.InterRecordDependency, c.interRecord);
        // Adding again adds nothing twice.
        parse(c.name)->AddDependency(dep);
        EXPECT_EQ(dep.GetEntityIDs(), want);
    }
    dependencies::dependency::Dependency none;
    auto gone = parse("T20");
    DeleteResults({20});
    gone->AddDependency(none);
    EXPECT_TRUE(none.GetEntityIDs().empty());
}

TEST_F(ResultFieldsTest, EngineChainLetsNumberFormsWinAndNamesFollow) {
    // "T7" names result 12 only because no result 7 exists; once it does, the number form wins.
    EXPECT_TRUE(SameValue(Value("T7", a), RString("")));
    AddResult(7, "Seven");
    SetTime(a, 7, FromInt(42));
    Registry().ClearCache();
    Solve();
    EXPECT_TRUE(SameValue(Value("T7", a), RDecimal(FromInt(42))));
    EXPECT_TRUE(SameValue(Value("seven.decimal", a), RDecimal(FromInt(42))));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::resultfields
