// The functions over one result and the value table, on the fixture event of internal/resultsfixture.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/resultsfixture.h"
#include "qelserver/pkg/events/engine/table/table.h"

namespace qelserver::events::engine::fields::functions {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::variant::RBool;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using internal::fixture::Dec;
using lists::ListKind;

class SingleResultTest : public internal::fixture::ResultsEvent {};

using internal::fixture::N;

TEST_F(SingleResultTest, TimesAndSubFields) {
    struct Case {
        std::string text;
        ListKind kind;
        std::vector<Variant> want;  // a, b, c, d, e
    };
    const Variant T = RBool(true), F = RBool(false);
    // The ID comes from the participant ([Bib]-101 is 0 for a, 1 for b, ...) so nothing folds.
    const std::vector<Case> cases = {
        {"T([Bib]-100)", ListKind::kVariant, {Dec(100010), Dec(100002), N, N, N}},
        {"T([Bib]-100).Decimal", ListKind::kVariant, {Dec(100010), Dec(100002), N, N, N}},
        {"t([Bib]-100).ROUNDED", ListKind::kVariant, {Dec(110000), Dec(100100), N, N, N}},
        {"TR([Bib]-100)", ListKind::kVariant, {Dec(110000), Dec(100100), N, N, N}},
        {"T([Bib]-100).Exists", ListKind::kBool, {T, T, F, F, F}},
        {"T(3+[Bib]*0).Exists", ListKind::kBool, {T, F, F, F, T}},
        // Exactly 0 and negative times exist but are not set.
        {"T(3+[Bib]*0).TimeSet", ListKind::kBool, {T, F, F, F, F}},
        {"T(1+[Bib]*0).Positive", ListKind::kBool, {T, T, F, F, T}},
        {"T(1+[Bib]*0).Text",
         ListKind::kString,
         {RString("0:11"), RString("0:11"), RString("0:00"), RString(""), RString("0:11")}},
        {"TText(1+[Bib]*0)",
         ListKind::kString,
         {RString("0:11"), RString("0:11"), RString("0:00"), RString(""), RString("0:11")}},
        {"T(1+[Bib]*0).Info", ListKind::kString, {RString("chip"), RString(""), RString(""), RString(""), RString("")}},
        {"TInfo(1+[Bib]*0)", ListKind::kString, {RString("chip"), RString(""), RString(""), RString(""), RString("")}},
        // Names need no time; an ID without a stored definition and a negative one have none.
        {"T([Bib]-100).Name",
         ListKind::kString,
         {RString("Lap 1"), RString("Lap 2"), RString("Lap 3"), RString("Lap 4"), RString("Lap 5")}},
        {"TName([Bib]-103)",
         ListKind::kString,
         {RString(""), RString(""), RString(""), RString("Lap 1"), RString("Lap 2")}},
        {"TName(7+[Bib]*0)", ListKind::kString, {RString(""), RString(""), RString(""), RString(""), RString("")}},
        // The special results: T0, the finish result (9 for the contest).
        {"T(0+[Bib]*0)", ListKind::kVariant, {Dec(70000), Dec(70000), Dec(70000), Dec(70000), Dec(70000)}},
        {"T(-1+[Bib]*0)", ListKind::kVariant, {Dec(36'000'000), N, N, N, N}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Values(c.text, pids)->Kind(), c.kind) << c.text;
        ExpectRow(c.text, c.want);
    }
}

TEST_F(SingleResultTest, WithoutParameters) {
    const FieldParams none({});
    results::Results* r = E().Results.get();
    struct Case {
        const Function& fn;
        ListKind kind;
    };
    const FuncT t(&Registry(), r, TimeSubField::kText);
    const FuncTText text(r);
    const FuncTInfo info(r);
    const FuncTName name(r);
    for (const auto& c : std::vector<Case>{{t, ListKind::kVariant},
                                           {text, ListKind::kString},
                                           {info, ListKind::kVariant},
                                           {name, ListKind::kVariant}}) {
        auto values = c.fn.GetValueMulti(pids, none, nullptr);
        EXPECT_EQ(values->Kind(), c.kind) << c.fn.GetName();
        EXPECT_EQ(values->Len(), 5) << c.fn.GetName();
    }
}

TEST_F(SingleResultTest, ConstantIDsFoldIntoResultFields) {
    struct Case {
        std::string call, field;
    };
    for (const auto& c : std::vector<Case>{{"T(5)", "T5"},
                                           {"T(5).Exists", "Time5.Exists"},
                                           {"T(5).text", "Time5.Text"},
                                           {"T(\"\")", "T0"},
                                           {"TR(5)", "TR5"}}) {
        EXPECT_EQ(Field(c.call)->ToString(false, 0), Field(c.field)->ToString(false, 0)) << c.call;
    }
    EXPECT_EQ(Field("TR([Bib])")->ToString(false, 0), "TR([BIB])");  // no constant: no fold
}

TEST_F(SingleResultTest, Overwritten) {
    SetOverwrite(a, 4, Decimal::FromRaw(50000));
    SetOverwrite(d, 4, Decimal::FromRaw(50000));  // d has no time in 4
    Solve();
    ExpectRow("T(4+[Bib]*0).Overwritten", {RBool(true), RBool(false), RBool(false), RBool(false), RBool(false)});
}

TEST_F(SingleResultTest, ValueTable) {
    auto row = [](std::int64_t id, std::string i1, std::string i2, std::string i3, std::string value) {
        eventmodel::TableValue v;
        v.ID = id;
        v.Index1 = std::move(i1);
        v.Index2 = std::move(i2);
        v.Index3 = std::move(i3);
        v.Value = std::move(value);
        return v;
    };
    ASSERT_TRUE(E().Table->SaveTable({row(1, "A", "", "", "12,5"), row(2, "A", "B", "0", "007"),
                                      row(3, "X", "0", "", "abc"), row(4, "A", "0", "", "99")}));
    Solve();
    struct Case {
        std::string text;
        Variant want;
    };
    for (const auto& c : std::vector<Case>{
             {"Table(\"A\")", Dec(125000)},  // the first row by ID of the key
             {"Table(\"A\";\"\")", Dec(125000)},
             {"Table(\"A\";\"B\")", RInt(7)},
             {"Table(\"X\")", RString("abc")},
             {"Table(\"Z\")", RInt(0)},  // no row: the integer 0
             {"Table(\"A\";\"B\";0;\"\";\"unused\")", RInt(7)},
             {"Table([Bib]-101+1)", RInt(0)},
         }) {
        EXPECT_TRUE(internal::fixture::SameValue(Value(c.text, a), c.want)) << c.text;
    }
}

TEST_F(SingleResultTest, Dependencies) {
    auto entity = [&](std::int64_t id) { return E().Results->GetCalculator(id)->EntityID(); };
    auto depOf = [&](const std::string& text) {
        Dependency dep;
        Field(text)->AddDependency(dep);
        return dep;
    };
    // The possible IDs of the parameter, when it knows them.
    const Dependency known = depOf("T(if([Bib]>0;3;4)).Text");
    EXPECT_TRUE(known.HasEntityID(entity(3)));
    EXPECT_TRUE(known.HasEntityID(entity(4)));
    EXPECT_FALSE(known.HasEntityID(entity(1)));
    EXPECT_FALSE(known.AlreadyHasAllResults);
    const Dependency open = depOf("TText([Bib])");
    for (std::int64_t id : {1, 2, 3, 4, 5, 9}) EXPECT_TRUE(open.HasEntityID(entity(id))) << id;
    EXPECT_TRUE(open.AlreadyHasAllResults);
    EXPECT_TRUE(depOf("TName([Bib])").HasEntityID(E().Results->EntityID()));
    EXPECT_TRUE(depOf("Table([Bib])").HasEntityID(E().Table->EntityID()));
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
