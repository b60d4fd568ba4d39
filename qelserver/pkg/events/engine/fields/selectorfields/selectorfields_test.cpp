#include "qelserver/pkg/events/engine/fields/selectorfields/selectorfields.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::engine::fields::selectorfields {
namespace {

using enginetest::SameValue;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RBool;
using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using Code = subFieldData;

std::unique_ptr<GetValueEnv> withSelector(std::string selector) {
    auto env = memdb::gen::NewGetValueEnv();
    env->Selector = std::move(selector);
    return env;
}

TEST(ParseSelector, LinesItemsAndShownNames) {
    struct Case {
        std::string selector;
        std::vector<selectorEntry> want;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"5", {{5, 0, ""}}},
        {"5,6:Finish", {{5, 6, "Finish"}}},
        {"5:a:b", {{5, 0, "a:b"}}},
        {"+5,-3", {{5, -3, ""}}},
        {":x", {{-1, 0, ""}}},       // a ":" at the start shows nothing
        {" 5,x,7", {{-1, -1, ""}}},  // blanks make no number; a third item is ignored
        {"5\r\n7,8\r\n9", {{5, 0, ""}, {7, 8, ""}, {9, 0, ""}}},
        {"5\r\n", {{5, 0, ""}, {-1, 0, ""}}},  // a final CR LF adds an entry
        {"5\n7", {{-1, 0, ""}}},               // only CR LF separates lines
    };
    for (const auto& c : cases) EXPECT_EQ(parseSelector(withSelector(c.selector).get()), c.want) << c.selector;
    EXPECT_TRUE(parseSelector(nullptr).empty());
}

TEST(SelectorNames, AnyCaseWithinLengths) {
    enginetest::TestEvent ev;
    SelectorFields family(ev.Registry());
    for (std::string_view name :
         {"SelectorTime", "SELECTORNAME", "selectorname", "SelectorTime2Set", "selectorprogress"}) {
        auto f = family.GetField(name, IsFieldMode::kAll, nullptr);
        ASSERT_TRUE(f) << name;
        EXPECT_TRUE(family.GetField(f->ToString(false, 0), IsFieldMode::kAll, nullptr)) << name;
    }
    EXPECT_EQ(family.GetField("selectorname", IsFieldMode::kAll, nullptr)->ToString(false, 0), "SelectorName");
    for (std::string_view name : {"SELECTOR", "SelectorTimeX", "SelectorTime2TextXXXX", "Selecto"}) {
        EXPECT_FALSE(family.GetField(name, IsFieldMode::kAll, nullptr)) << name;
    }
}

TEST(SelectorRewrites, ByCodeAndNumberOfEntries) {
    enginetest::TestEvent ev;
    // Rewrites per code 0..8; "-" for SelectorName, which has none.
    struct Case {
        std::string selector;
        std::array<std::string_view, 9> want;
    };
    const std::vector<Case> cases{
        {"", {"null", "null", "TTLastID()", "-", "false", "TTLastIndex()", "null", "null", "false"}},
        {"5",
         {"Time5.Decimal", "Time5.Text", "TTLastID(5)", "-", "Time5.TimeSet", "TTLastIndex(5)", "0", "\"\"", "false"}},
        {"5,6:Finish",
         {"Time5.Decimal", "Time5.Text", "TTLastID(5)", "-", "Time5.TimeSet", "TTLastIndex(5)", "Time6.Decimal",
          "Time6.Text", "Time6.TimeSet"}},
        {"abc", {"0", "\"\"", "TTLastID()", "-", "false", "TTLastIndex()", "0", "\"\"", "false"}},
        {"5\r\n7\r\n9",
         {"TTLast(5;7;9)", "TTLastText(5;7;9)", "TTLastID(5;7;9)", "-", "TTLast(5;7;9)>0", "TTLastIndex(5;7;9)",
          "TTLast()", "TTLastText()", "TTLast()>0"}},
        {"5,6\r\n0,8\r\n",
         {"TTLast(5)", "TTLastText(5)", "TTLastID(5)", "-", "TTLast(5)>0", "TTLastIndex(5)", "TTLast(6;8)",
          "TTLastText(6;8)", "TTLast(6;8)>0"}},
    };
    for (const auto& c : cases) {
        auto env = withSelector(c.selector);
        for (std::size_t code = 0; code < 9; ++code) {
            const Field f(ev.Registry(), static_cast<Code>(code));
            const std::string got = f.SubstituteText(env.get());
            EXPECT_EQ(got.empty() ? "-" : got, c.want[code]) << c.selector << " code " << code;
        }
    }
}

// Results 5, 6, 7 and 9; a has 5 and 7, b only 5, z a second time of 0 in 6, n none.
class SelectorValuesTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        AddContest(1, "10 km", "m:ss");
        AddResult(5, "Start");
        AddResult(6, "Six");
        AddResult(7, "Half");
        AddResult(9, "Finish");
        a = AddParticipant(1, 1);
        b = AddParticipant(2, 1);
        z = AddParticipant(3, 1);
        n = AddParticipant(4, 1);
        SetTime(a, 5, FromInt(100));
        SetTime(a, 7, FromInt(300));
        SetTime(b, 5, FromInt(50));
        SetTime(z, 6, FromInt(0));
        Solve();
    }
    RListPtr values(std::string_view name, std::string selector) {
        auto env = withSelector(std::move(selector));
        return Values(name, {a, b, z, n}, env.get());
    }
    void expect(std::string_view name, std::string selector, const std::vector<Variant>& want) {
        auto got = values(name, selector);
        ASSERT_EQ(got->Len(), std::int64_t(want.size())) << name;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_TRUE(SameValue(got->Item(std::int64_t(i)), want[i])) << name << " [" << selector << "] row " << i;
        }
    }
    PartID a = 0, b = 0, z = 0, n = 0;
};

TEST_F(SelectorValuesTest, SeveralLinesReadTheLastResultHeld) {
    const std::string sel = "5:Start line\r\n7\r\n9";
    expect("SelectorTime", sel, {RDecimal(FromInt(300)), RDecimal(FromInt(50)), Variant(), Variant()});
    expect("SelectorID", sel, {RInt(7), RInt(5), Variant(), Variant()});
    expect("SelectorProgress", sel, {RInt(2), RInt(1), Variant(), Variant()});
    expect("SelectorTimeSet", sel, {RBool(true), RBool(true), RBool(false), RBool(false)});
    expect("SelectorName", sel, {RString("Half"), RString("Start line"), RString(""), RString("")});
}

TEST_F(SelectorValuesTest, OneLineReadsItsResults) {
    expect("SelectorTime", "5", {RDecimal(FromInt(100)), RDecimal(FromInt(50)), Variant(), Variant()});
    expect("SelectorTimeText", "5", {RString("1:40"), RString("0:50"), RString(""), RString("")});
    expect("SelectorTime2", "9,7", {RDecimal(FromInt(300)), Variant(), Variant(), Variant()});
    expect("SelectorTime2Set", "9,6", {RBool(false), RBool(false), RBool(false), RBool(false)});
}

TEST_F(SelectorValuesTest, SecondTimeSetComparesTheTimeLikeTheFirst) {
    // z's time of 0 in result 6 counts as not set either way.
    expect("SelectorTimeSet", "6\r\n9", {RBool(false), RBool(false), RBool(false), RBool(false)});
    expect("SelectorTime2Set", "5,6\r\n7,9", {RBool(false), RBool(false), RBool(false), RBool(false)});
    expect("SelectorTime2Set", "5,7\r\n9,9", {RBool(true), RBool(false), RBool(false), RBool(false)});
}

TEST_F(SelectorValuesTest, WithoutSelector) {
    for (auto* env : {static_cast<GetValueEnv*>(nullptr), withSelector("").release()}) {
        std::unique_ptr<GetValueEnv> owner(env);
        auto time = Values("SelectorTime", {a, b}, env);
        auto set = Values("SelectorTimeSet", {a, b}, env);
        auto name = Values("SelectorName", {a, b}, env);
        for (std::int64_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(eventmodel::variant::IsEmpty(time->Item(i)));
            EXPECT_FALSE(set->Item(i).toBool());
            EXPECT_TRUE(SameValue(name->Item(i), RString("")));
        }
    }
    // A single unreadable line is the constant 0.
    EXPECT_EQ(values("SelectorTime", "abc")->Item(0).toInt(), 0);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::selectorfields
