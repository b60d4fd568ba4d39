#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace lists = eventmodel::variant::lists;
namespace vt = eventmodel::variant;
using vt::RInt;
using vt::RString;

using internal::fixture::BuiltinsTest;
using internal::fixture::Probe;

TEST_F(BuiltinsTest, BranchesRunOnlyForTheHandlesThatReachThem) {
    probes->Set("C", {{1, vt::RBool(true)}, {2, vt::RBool(false)}, {3, RString("yes")}});
    const auto t = probes->Set("T", {{1, RInt(10)}, {3, RInt(30)}});
    const auto e = probes->Set("E", {{2, RInt(20)}, {4, RInt(40)}});
    EXPECT_EQ(eval("if([C]; [T]; [E])", {3, 2, 1, 4, 3}), "30|20|10|40|30");
    EXPECT_EQ(t->Seen(), (std::vector<PartIDList>{{3, 1, 3}}));
    EXPECT_EQ(e->Seen(), (std::vector<PartIDList>{{2, 4}}));
    EXPECT_EQ(eval("IIF([C]; [T])"), "10|~|30|~");  // no else: false gives the empty value
    EXPECT_EQ(e->Seen().size(), 1u);
    EXPECT_EQ(eval("if([C]; [T]; [E])", {1, 3}), "10|30");
    EXPECT_EQ(e->Seen().size(), 1u);  // no handle needs else

    // switch: the second condition only for the handles the first left open; the fifth parameter is no
    // default.
    const auto c2 = probes->Set("C2", {{2, RInt(1)}, {4, RInt(0)}});
    const auto v2 = probes->Set("V2", {{2, RString("b")}});
    const auto d = probes->Set("D", {{4, RString("default")}});
    EXPECT_EQ(eval("switch([C]; [T]; [C2]; [V2]; [D])"), "10|b|30|~");
    EXPECT_EQ(c2->Seen(), (std::vector<PartIDList>{{2, 4}}));
    EXPECT_EQ(v2->Seen(), (std::vector<PartIDList>{{2}}));
    EXPECT_TRUE(d->Seen().empty());
    EXPECT_EQ(eval("switch(1=1; 5; [C2]; [V2])"), "5|5|5|5");
    EXPECT_EQ(c2->Seen().size(), 1u);  // everyone matched the first pair

    // choose: each value for the handles whose index names it; out of range stays empty.
    probes->Set("I",
                {{1, RInt(2)}, {2, RString("2.5")}, {3, vt::RDecimal(eventmodel::decimal::FromInt(1))}, {4, RInt(2)}});
    const auto a = probes->Set("A", {{3, RString("a3")}});
    const auto b = probes->Set("B", {{1, RString("b1")}, {4, RString("b4")}});
    const auto z = probes->Set("Z", {});
    EXPECT_EQ(eval("choose([I]; [A]; [B]; [Z])"), "b1|~|a3|b4");
    EXPECT_EQ(a->Seen(), (std::vector<PartIDList>{{3}}));
    EXPECT_EQ(b->Seen(), (std::vector<PartIDList>{{1, 4}}));
    EXPECT_TRUE(z->Seen().empty());

    // first / last: a later parameter only for the handles still empty (the empty text counts).
    probes->Set("F1", {{1, RString("")}, {2, RInt(0)}});
    const auto f2 = probes->Set("F2", {{1, RString("x")}, {3, RString("")}});
    EXPECT_EQ(eval("first([F1]; [F2]; 7)"), "x|0|7|7");
    EXPECT_EQ(f2->Seen(), (std::vector<PartIDList>{{1, 3, 4}}));
    EXPECT_EQ(eval("last([F2]; [F1])"), "x|0|~|~");
    EXPECT_EQ(f2->Seen().back(), (PartIDList{1, 3, 4}));

    // Empty handle lists evaluate nothing.
    const std::size_t before = t->Seen().size();
    EXPECT_EQ(eval("if([C]; [T]; [E])", {}), "");
    EXPECT_EQ(t->Seen().size(), before);
}

TEST_F(BuiltinsTest, LiteralCallsFoldToWhatEvaluationGives) {
    probes->Set("X", {{1, RInt(1)}, {2, RInt(2)}, {3, RInt(3)}, {4, RInt(4)}});
    // text, printed after simplification
    const std::pair<const char*, const char*> cases[] = {
        {"if(true; [X]; 0)", "X"},
        {"if(0; 1; [X])", "X"},
        {"if(false; [X])", "if(false; [X])"},
        {"if(NULL; 1; 2)", "2"},
        {"switch(false; 1; 1=1; [X]; true; 3)", "X"},
        {"switch(false; 1; [X]=1; 2)", "switch(false; 1; [X]=1; 2)"},
        {"switch(false; 1; false; 2)", "switch(false; 1; false; 2)"},
        {"choose(2; 1; [X]; 3)", "X"},
        {"choose(0; 1; 2)", "null"},
        {"choose(3; 1; 2)", "null"},
        {"choose(\"2.5\"; 1; 2)", "null"},
        {"choose(2.5; 1; 2)", "2"},
        {"abs(\"-2,5\")", "2.5"},
        {"abs(\"abc\")", "null"},
        {"int(\"3.7\")", "3"},
        {"int(-3.7)", "-3"},
        {"int(NULL)", "null"},
        {"sqrt(2.25)", "1.5"},
        {"sqrt(-4)", "null"},
        {"val(\"3,5 kg\")", "3.5"},
        {"asc(\"A\")", "65"},
        {"asc(\"\")", "asc(\"\")"},
        {"chr(65)", "\"A\""},
        {"round(2.5)", "round(2.5)"},
    };
    for (const auto& [text, printed] : cases) {
        EXPECT_EQ(reg.GetField(text, nullptr)->ToString(false, 0), printed) << text;
        EXPECT_EQ(eval(text), eval(text, {1, 2, 3, 4}, false)) << text;
    }
}

TEST_F(BuiltinsTest, PossibleValuesOfIfSwitchAndChoose) {
    probes->Set("X", {});
    const auto possible = [&](const std::string& text) {
        GetFieldEnv raw;
        raw.NoSimplification = true;
        const RListPtr l = reg.GetField(text, &raw)->PossibleValues(0);
        return l ? rows(l) : std::string("open");
    };
    const std::pair<const char*, const char*> cases[] = {
        {"if([X]; 1; 2)", "1|2"},
        {"if([X]; 1)", "open"},
        {"if([X]; 1; [X])", "open"},
        {"switch([X])", "~"},
        {"switch([X]; 1; false; 2; [X]; 3)", "1|3|~"},
        {"switch([X]; 1; true; 2; [X]; 3)", "1|2"},
        {"switch([X]; [X])", "open"},
        {"choose([X])", "~"},
        {"choose([X]; 1; 2)", "~|1|2"},
        {"choose(if([X]; 2; 5); 1; 2)", "2|~"},
        {"choose([X]; 1; [X])", "open"},
        {"first(1; 2)", "open"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(possible(text), want) << text;
}

TEST_F(BuiltinsTest, ControlFlowValues) {
    const std::pair<const char*, const char*> cases[] = {
        {"min(5; NULL)", "~"},
        {"min(5; 3; 4)", "3"},
        {"min(\"b\"; \"B\")", "B"},
        {"min(\"a\"; NULL)", "~"},
        {"max(NULL; 5)", "5"},
        {"max(NULL; -3)", "~"},
        {"max(5; NULL)", "5"},
        {"max(2; 7; 3)", "7"},
        {"max()", "~"},
        {"first(\"\"; 0)", "0"},
        {"first(NULL; \"\")", "~"},
        {"first()", "~"},
        {"last(1; NULL; \"\")", "1"},
        {"nz(NULL)", "0"},
        {"nz(NULL; 5)", "0"},
        {"nz()", "~"},
        {"if(1)", "~"},
        {"switch(true)", "~"},
        {"choose(1)", "~"},
        // parameter splitting: an empty last part is dropped, an empty first one is the empty text
        {"choose(2; 5;)", "~"},
        {"choose(2; ; 5)", "5"},
        {"first( )", "~"},
        {"choose(1; ; 5)", ""},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(eval(text, {1}, false), want) << text;
        EXPECT_EQ(eval(text, {1}), want) << text << " folded";
    }
    // nz keeps a typed list as it is; a mixed one gets integer zeros.
    const FieldPtr typed = reg.GetField("nz(7)", nullptr);
    EXPECT_EQ(typed->GetValueMulti({1, 2}, nullptr)->Kind(), lists::ListKind::kInt);
    // choose with a literal index returns the chosen parameter's own list.
    GetFieldEnv raw;
    raw.NoSimplification = true;
    EXPECT_EQ(reg.GetField("choose(2; \"a\"; 7)", &raw)->GetValueMulti({1, 2}, nullptr)->Kind(), lists::ListKind::kInt);
    EXPECT_EQ(reg.GetField("if(true; 7; 8)", &raw)->GetValueMulti({1}, nullptr)->Kind(), lists::ListKind::kVariant);
}

TEST_F(BuiltinsTest, EvalParsesEachHandlesOwnText) {
    probes->Set("Name", {{1, RString("P")}, {2, RString("Q")}, {3, RString("[P]+1")}, {4, RString("P")}});
    const auto p = probes->Set("P", {{1, RInt(1)}, {3, RInt(3)}, {4, RInt(4)}});
    probes->Set("Q", {{2, RInt(20)}});
    EXPECT_EQ(eval("Eval([Name])"), "1|20|4|4");
    EXPECT_EQ(p->Seen().size(), 3u);  // each handle on its own: 1 and 4 through "P", 3 through "[P]+1"
    EXPECT_EQ(eval("Eval(\"nosuchfield\")", {1}), "0");  // what the fallback for unknown names gives
    // A text that evaluates itself ends in empty values, not in a stack overflow.
    probes->Set("Loop", {{1, RString("Eval([Loop])")}, {2, RString("1+Eval([Loop])")}});
    EXPECT_EQ(eval("Eval([Loop])", {1, 2}), "~|~");
    // Without the registry there is nothing to parse with.
    const FuncEval detached(nullptr);
    FieldParams args({valuefields::NewField(RString("P"))});
    EXPECT_EQ(rows(detached.GetValueMulti({1, 2}, args, nullptr)), "~|~");
}

TEST_F(BuiltinsTest, NamesAreCaseInsensitiveAndPrintAsWritten) {
    probes->Set("X", {});
    for (const char* name : {"ABS", "Abs", "abs"}) EXPECT_EQ(eval(std::string(name) + "(-1)", {1}), "1") << name;
    EXPECT_EQ(reg.GetField("EVAL([X])", nullptr)->ToString(false, 0), "Eval([X])");
    EXPECT_EQ(reg.GetField("Iif([X]; 1; 2)", nullptr)->ToString(false, 0), "if([X]; 1; 2)");
    EXPECT_EQ(reg.GetField("InRange([X]; \"1-3\")", nullptr)->ToString(false, 0), "inrange([X]; \"1-3\")");
}

// value of the one parameter, call, result ("~" the empty value)
struct NumericCase {
    Variant value;
    const char* call;
    const char* want;
};

TEST_F(BuiltinsTest, NumericFunctionsOverValueKinds) {
    const auto dec = [](std::int64_t raw) { return vt::RDecimal(eventmodel::decimal::Decimal::FromRaw(raw)); };
    const NumericCase cases[] = {
        {RString("-2,5"), "abs([V])", "2.5"},
        {RString("abc"), "abs([V])", "~"},
        {Variant(), "abs([V])", "~"},
        {RInt(-7), "abs([V])", "7"},
        {vt::RBool(true), "abs([V])", "1"},
        {dec(37000), "int([V])", "3"},
        {dec(-37000), "int([V])", "-3"},
        {RString("12abc"), "int([V])", "12"},
        {Variant(), "int([V])", "~"},
        {dec(23450), "round([V]; 2)", "2.35"},
        {dec(-23450), "round([V]; 2)", "-2.35"},
        {dec(25000), "round([V])", "3"},
        {dec(-5000), "round([V])", "-1"},
        {dec(23456), "round([V]; 4)", "2.3456"},
        {dec(23456), "round([V]; -1)", "2.3456"},
        {Variant(), "round([V]; 1)", "~"},
        {RInt(-4), "sqrt([V])", "~"},
        {Variant(), "sqrt([V])", "~"},
        {RString("x"), "sqrt([V])", "0"},
        {dec(22500), "sqrt([V])", "1.5"},
        {RString("3,5 kg"), "val([V])", "3.5"},
        {RString("abc"), "val([V])", "0"},
        {vt::RBool(true), "val([V])", "0"},
        {Variant(), "val([V])", "0"},
        {RInt(7), "inrange([V]; \"1-5;7;10–12\")", "1"},
        {RInt(11), "inrange([V]; \"1-5;7;10–12\")", "1"},
        {RInt(6), "inrange([V]; \"1-5;7;10–12\")", "0"},
        {RString("7.0"), "inrange([V]; \"0;7\")", "1"},
        {RString("7.0"), "inrange([V]; \"7\")", "0"},
        {RInt(-3), "inrange([V]; \"-3\")", "0"},
        {RInt(3), "inrange([V])", "0"},
        {RString("A1B2-3"), "quersumme([V])", "6"},
        {RString(""), "quersumme([V])", "0"},
        {RString("x"), "quersumme()", "0"},
        {RString("123456789"), "crc7([V])", "117"},
        {RString(""), "crc7([V])", "0"},
        {RString("x"), "crc7()", "~"},
        {RString(""), "md5([V])", "D41D8CD98F00B204E9800998ECF8427E"},
        {RString("x"), "md5()", ""},
        {RString("A"), "asc([V])", "65"},
        {RString("€"), "asc([V])", "8364"},
        {RString("\xff"
                 "a"),
         "asc([V])", "65533"},
        {RString(""), "asc([V])", "~"},
        {RInt(65), "chr([V])", "A"},
        {RInt(8364), "chr([V])", "€"},
        {RInt(-1), "chr([V])", "\xEF\xBF\xBD"},
        {RInt(55296), "chr([V])", "\xEF\xBF\xBD"},
        {RInt(0x110000), "chr([V])", "\xEF\xBF\xBD"},
        {RInt(0x100000041), "chr([V])", "A"},
    };
    // Case i reads its value as handle i + 1.
    std::map<PartID, Variant> values;
    for (std::size_t i = 0; i < std::size(cases); ++i) values[static_cast<PartID>(i + 1)] = cases[i].value;
    probes->Set("V", values);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(eval(c.call, {static_cast<PartID>(i + 1)}), c.want) << c.call << " of " << c.value.toString();
    }
    EXPECT_EQ(eval("chr([V])", {999}), std::string(1, '\0'));
    EXPECT_EQ(eval("abs()", {1}), "~");
}

TEST_F(BuiltinsTest, ResultKindsFollowTheParameters) {
    probes->Set("V", {{1, RInt(-2)}, {2, RString("x")}});
    const auto kind = [&](const std::string& text) {
        return reg.GetField(text, nullptr)->GetValueMulti({1, 2}, nullptr)->Kind();
    };
    EXPECT_EQ(kind("abs(-3)"), lists::ListKind::kInt);
    EXPECT_EQ(kind("abs([V])"), lists::ListKind::kVariant);
    EXPECT_EQ(kind("int([V])"), lists::ListKind::kVariant);
    EXPECT_EQ(kind("int(\"2\" & [V])"), lists::ListKind::kInt);
    EXPECT_EQ(kind("round(2)"), lists::ListKind::kVariant);
    EXPECT_EQ(kind("inrange([V]; [V])"), lists::ListKind::kBool);
    EXPECT_EQ(kind("md5([V])"), lists::ListKind::kString);
    // A range text per handle: each handle against its own.
    probes->Set("R", {{1, RString("1-3")}, {2, RString("1-3")}, {3, RString("9")}, {4, RString("9")}});
    probes->Set("N", {{1, RInt(2)}, {2, RInt(4)}, {3, RInt(9)}, {4, RInt(2)}});
    EXPECT_EQ(eval("inrange([N]; [R])"), "1|0|1|0");
}

TEST(Crc7, MatchesABitByBitReference) {
    // The MMC/SD CRC-7 one bit at a time, most significant bit first.
    const auto reference = [](const std::string& s) {
        unsigned crc = 0;
        for (const unsigned char byte : s) {
            for (int bit = 7; bit >= 0; --bit) {
                const unsigned in = (byte >> bit) & 1u;
                const unsigned top = (crc >> 6) & 1u;
                crc = (crc << 1) & 0x7F;
                if (top ^ in) crc ^= 0x09;
            }
        }
        return static_cast<std::int64_t>(crc);
    };
    std::vector<std::string> inputs{"", "123456789", "a", "zelvar", std::string(1, '\0'), "\xff\xfe\x80", "Größe"};
    for (int i = 0; i < 256; ++i) inputs.push_back(std::string(1, static_cast<char>(i)) + "tail");
    const FuncCrc7 crc7;
    for (const auto& s : inputs) {
        FieldParams args({valuefields::NewField(RString(s))});
        EXPECT_EQ(crc7.GetValueMulti({1}, args, nullptr)->Item(0).asInt(), reference(s)) << s;
    }
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
