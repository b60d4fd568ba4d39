#include "eventmodel/variant/lists/lists.h"

#include <gtest/gtest.h>

#include "eventmodel/variant/testing.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "eventmodel/datelayout/datelayout.h"
#include "eventmodel/decimal/intmath.h"

namespace eventmodel::variant::lists {
namespace {

using namespace eventmodel::variant::testing;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

DateTime Zoned(std::string_view rfc3339) { return datetime::Parse(rfc3339).value(); }

IntListPtr Ints(std::vector<std::int64_t> v) { return IntList::FromValues(std::move(v)); }
Float64ListPtr Floats(std::vector<double> v) { return Float64List::FromValues(std::move(v)); }
DecimalListPtr Decs(std::vector<std::string_view> texts) {
    std::vector<Decimal> v;
    for (auto t : texts) v.push_back(Dec(t));
    return DecimalList::FromValues(std::move(v));
}
BoolListPtr Bools(std::vector<std::uint8_t> v) { return BoolList::FromValues(std::move(v)); }
DateListPtr Dates(std::vector<Date> v) { return DateList::FromValues(std::move(v)); }
DateTimeListPtr DTs(std::vector<DateTime> v) { return DateTimeList::FromValues(std::move(v)); }
StringListPtr Strs(std::vector<std::string> v) { return StringList::FromValues(std::move(v)); }
VariantListPtr Vars(std::vector<Variant> v) { return VariantList::FromValues(std::move(v)); }

std::string Describe(const Variant& v) {
    switch (v.getType()) {
        case kTypeEmpty:
            return "empty";
        case kTypeBool:
            return v.asBool() ? "true" : "false";
        case kTypeString:
            return "text " + std::string(v.asText());
        case kTypeInt:
            return "int " + std::to_string(v.asInt());
        case kTypeFloat:
            return "float " + FormatFloat(v.asFloat());
        case kTypeDecimal:
            return "decimal " + v.asDecimal().ToString();
        case kTypeDateTime:
            return "datetime " + DescribeDateTime(v.asDateTime());
        case kTypeDate:
            return "date " + DescribeDate(v.asDate());
    }
    return "?";
}

const char* KindName(ListKind k) {
    switch (k) {
        case ListKind::kVariant:
            return "VariantList";
        case ListKind::kBool:
            return "BoolList";
        case ListKind::kString:
            return "StringList";
        case ListKind::kInt:
            return "IntList";
        case ListKind::kFloat64:
            return "Float64List";
        case ListKind::kDecimal:
            return "DecimalList";
        case ListKind::kDateTime:
            return "DateTimeList";
        case ListKind::kDate:
            return "DateList";
    }
    return "?";
}

// "IntList[int 3, empty]": the list type and each Item.
std::string Describe(const RListPtr& l) {
    std::string s = std::string(KindName(l->Kind())) + "[";
    for (std::int64_t i = 0; i < l->Len(); ++i) s += (i ? ", " : "") + Describe(l->Item(i));
    return s + "]";
}

const char* OpName(ArithOp op) {
    static const char* const kNames[] = {"Plus", "Minus", "Mult", "Div", "DivInt", "Mod", "Exp"};
    return kNames[static_cast<int>(op)];
}

using enum ArithOp;

// ---- result types and values of the operation tables ----

struct OpCase {
    const char* name;
    RListPtr left;
    ArithOp op;
    RListPtr right;
    std::string want;
};

void RunCases(const std::vector<OpCase>& cases) {
    for (const auto& c : cases) {
        RListPtr got = c.left->Apply(c.op, c.right);
        EXPECT_EQ(Describe(got), c.want) << c.name << " (" << OpName(c.op) << ")";
    }
}

TEST(IntListTest, OperationTable) {
    RunCases({
        {"same type in place", Ints({7, -7}), kPlus, Ints({3, 3}), "IntList[int 10, int -4]"},
        {"minus", Ints({7, -7}), kMinus, Ints({3, 3}), "IntList[int 4, int -10]"},
        {"mult wraps", Ints({kMin, 3}), kMult, Ints({-1, 3}), "IntList[int -9223372036854775808, int 9]"},
        {"div gives floats", Ints({7, 8}), kDiv, Ints({2, 4}), "Float64List[float 3.5, float 2]"},
        {"div zero divisor", Ints({7, 8}), kDiv, Ints({2, 0}), "VariantList[float 3.5, empty]"},
        {"divint truncates", Ints({7}), kDivInt, Ints({-2}), "IntList[int -3]"},
        {"divint zero divisor", Ints({7, 8}), kDivInt, Ints({2, 0}), "VariantList[int 3, empty]"},
        {"fallback from original values", Ints({100, 8}), kDivInt, Ints({10, 0}), "VariantList[int 10, empty]"},
        {"mod has the sign of a", Ints({7, -7}), kMod, Ints({3, 3}), "IntList[int 1, int -1]"},
        {"mod zero divisor", Ints({7, 7}), kMod, Ints({0, 2}), "VariantList[empty, int 1]"},
        {"bool right counts 1 and 0", Ints({5, 5}), kPlus, Bools({1, 0}), "IntList[int 6, int 5]"},
        {"bool divisor false", Ints({5}), kDivInt, Bools({0}), "VariantList[empty]"},
        {"plus decimal", Ints({5}), kPlus, Decs({"1.25"}), "DecimalList[decimal 6.25]"},
        {"div decimal per element", Ints({7, 1}), kDiv, Decs({"2", "3"}), "VariantList[decimal 3.5, float 0.33333333]"},
        {"divint decimal", Ints({7}), kDivInt, Decs({"2.5"}), "DecimalList[decimal 2]"},
        {"mod decimal truncates it", Ints({7}), kMod, Decs({"2.5"}), "IntList[int 1]"},
        {"plus float", Ints({5}), kPlus, Floats({0.5}), "Float64List[float 5.5]"},
        {"divint float", Ints({7}), kDivInt, Floats({2.5}), "Float64List[float 2]"},
        {"mod float", Ints({7}), kMod, Floats({2.9}), "IntList[int 1]"},
        {"plus date", Ints({1}), kPlus, Dates({D(2024, 5, 1)}), "Float64List[float 45414]"},
        {"divint text", Ints({7}), kDivInt, Strs({"2"}), "Float64List[float 3]"},
        {"plus text", Ints({1, 2}), kPlus, Strs({"3", "x"}), "VariantList[float 4, empty]"},
        {"plus variant", Ints({1, 2}), kPlus, Vars({RInt(3), Variant()}), "VariantList[int 4, empty]"},
        {"mod empty variant", Ints({9}), kMod, Vars({Variant()}), "VariantList[empty]"},
        {"mod variant", Ints({9, -9}), kMod, Vars({RString("4"), RDecimal(Dec("2.5"))}), "VariantList[int 1, int -1]"},
        {"exp per element", Ints({2, 2}), kExp, Ints({10, -1}), "VariantList[int 1024, int 0]"},
        {"exp float", Ints({4}), kExp, Floats({0.5}), "VariantList[float 2]"},
        {"longer right ignored", Ints({1, 2}), kPlus, Ints({10, 20, 30}), "IntList[int 11, int 22]"},
        {"empty lists", Ints({}), kDiv, Ints({}), "Float64List[]"},
    });
}

TEST(Float64ListTest, OperationTable) {
    RunCases({
        {"same type", Floats({1.5, 2}), kMult, Floats({2, 0.25}), "Float64List[float 3, float 0.5]"},
        {"div", Floats({7}), kDiv, Floats({2}), "Float64List[float 3.5]"},
        {"div zero", Floats({7, 1}), kDiv, Floats({2, -0.0}), "VariantList[float 3.5, empty]"},
        {"divint", Floats({7.5}), kDivInt, Floats({2}), "Float64List[float 3]"},
        {"divint zero", Floats({7.5, 1}), kDivInt, Floats({2, 0}), "VariantList[int 3, empty]"},
        {"mod int", Floats({7.5, -7.5}), kMod, Ints({2, 2}), "Float64List[float 1.5, float -1.5]"},
        {"mod float truncates divisor", Floats({7.5}), kMod, Floats({2.9}), "Float64List[float 1.5]"},
        {"mod zero", Floats({7.5, 3}), kMod, Floats({0.5, 2}), "VariantList[empty, float 1]"},
        {"plus int", Floats({0.5}), kPlus, Ints({2}), "Float64List[float 2.5]"},
        {"plus decimal", Floats({0.5}), kPlus, Decs({"0.25"}), "Float64List[float 0.75]"},
        {"mod decimal", Floats({7.5}), kMod, Decs({"2.9"}), "Float64List[float 1.5]"},
        {"minus date", Floats({45414}), kMinus, Dates({D(2024, 5, 1)}), "Float64List[float 1]"},
        {"plus text", Floats({0.5, 1}), kPlus, Strs({"2", "y"}), "VariantList[float 2.5, empty]"},
        {"exp", Floats({2, -8}), kExp, Floats({0.5, 0.5}), "VariantList[float 1.41421356, empty]"},
    });
}

TEST(DecimalListTest, OperationTable) {
    RunCases({
        {"plus", Decs({"1.5", "-0.5"}), kPlus, Decs({"2", "0.25"}), "DecimalList[decimal 3.5, decimal -0.25]"},
        {"minus", Decs({"1.5"}), kMinus, Decs({"2.0001"}), "DecimalList[decimal -0.5001]"},
        {"product whole", Decs({"1.5"}), kMult, Decs({"2"}), "DecimalList[decimal 3]"},
        {"product", Decs({"1.5"}), kMult, Decs({"1.5"}), "DecimalList[decimal 2.25]"},
        {"product below the unit", Decs({"0.0001"}), kMult, Decs({"0.0001"}), "DecimalList[decimal 0]"},
        {"product truncates", Decs({"-0.0003"}), kMult, Decs({"0.5"}), "DecimalList[decimal -0.0001]"},
        {"div per element", Decs({"7", "1", "1"}), kDiv, Decs({"2", "3", "0"}),
         "VariantList[decimal 3.5, float 0.33333333, empty]"},
        {"divint", Decs({"7"}), kDivInt, Decs({"2"}), "DecimalList[decimal 3]"},
        {"divint zero", Decs({"7", "9"}), kDivInt, Decs({"2", "0"}), "VariantList[decimal 3, empty]"},
        {"mod", Decs({"7.5", "-7.5"}), kMod, Decs({"2", "2"}), "DecimalList[decimal 1.5, decimal -1.5]"},
        {"div int", Decs({"7"}), kDiv, Ints({2}), "Float64List[float 3.5]"},
        {"div int zero", Decs({"7"}), kDiv, Ints({0}), "VariantList[empty]"},
        {"div float", Decs({"7"}), kDiv, Floats({4}), "Float64List[float 1.75]"},
        {"plus float", Decs({"7"}), kPlus, Floats({0.5}), "Float64List[float 7.5]"},
        {"divint float", Decs({"7"}), kDivInt, Floats({2.5}), "DecimalList[decimal 2]"},
        {"plus int", Decs({"0.5"}), kPlus, Ints({2}), "DecimalList[decimal 2.5]"},
        {"mult bool", Decs({"0.5", "0.5"}), kMult, Bools({1, 0}), "DecimalList[decimal 0.5, decimal 0]"},
        {"plus date", Decs({"0.5"}), kPlus, Dates({date::ZeroDateVB.AddDate(0, 0, 2)}), "DecimalList[decimal 2.5]"},
        {"plus text", Decs({"0.5"}), kPlus, Strs({"2"}), "VariantList[decimal 2.5]"},
        {"exp", Decs({"2"}), kExp, Ints({3}), "VariantList[float 8]"},
    });
}

TEST(DateListTest, OperationTable) {
    const Date may1 = D(2024, 5, 1);
    RunCases({
        {"plus days", Dates({may1}), kPlus, Ints({30}), "DateList[date 2024-05-31]"},
        {"minus days", Dates({may1}), kMinus, Ints({1}), "DateList[date 2024-04-30]"},
        {"plus bool", Dates({may1}), kPlus, Bools({1}), "DateList[date 2024-05-02]"},
        {"undefined date moved", Dates({Date()}), kPlus, Ints({1}), "DateList[date 1970-01-02]"},
        {"difference of dates", Dates({may1}), kMinus, Dates({D(2024, 4, 1)}), "IntList[int 30]"},
        {"sum of dates", Dates({may1, may1}), kPlus, Dates({may1, may1}), "VariantList[empty, empty]"},
        {"plus seconds", Dates({may1}), kPlus, Decs({"3600"}), "DateTimeList[datetime 2024-05-01 01:00:00]"},
        {"plus fraction of a day", Dates({may1}), kPlus, Floats({0.5}), "DateTimeList[datetime 2024-05-01 12:00:00]"},
        {"plus date-time", Dates({may1}), kPlus, DTs({DT(2024, 5, 1)}), "VariantList[empty]"},
        {"minus date-time", Dates({may1}), kMinus, DTs({DT(2024, 4, 30, 12)}), "Float64List[float 0.5]"},
        {"plus text", Dates({may1, may1}), kPlus, Strs({"2", "x"}), "VariantList[datetime 2024-05-03 00:00:00, empty]"},
        {"mult through day counts", Dates({may1}), kMult, Ints({2}), "Float64List[float 90826]"},
        {"mod through day counts", Dates({may1}), kMod, Ints({0}), "VariantList[empty]"},
    });
}

TEST(DateTimeListTest, OperationTable) {
    const DateTime noon = DT(2024, 5, 1, 12);
    const DateTime zoned = Zoned("2024-05-01T10:00:00+02:00");
    RunCases({
        {"plus seconds", DTs({noon}), kPlus, Decs({"90.5"}), "DateTimeList[datetime 2024-05-01 12:01:30]"},
        {"minus seconds", DTs({noon}), kMinus, Decs({"3600"}), "DateTimeList[datetime 2024-05-01 11:00:00]"},
        {"plus days keeps the zone", DTs({zoned}), kPlus, Ints({1}), "DateTimeList[datetime 2024-05-02 10:00:00 zone]"},
        {"plus bool", DTs({zoned}), kPlus, Bools({1}), "DateTimeList[datetime 2024-05-02 10:00:00 zone]"},
        {"minus float days", DTs({noon}), kMinus, Floats({0.25}), "DateTimeList[datetime 2024-05-01 06:00:00]"},
        {"difference", DTs({noon}), kMinus, DTs({DT(2024, 4, 30)}), "Float64List[float 1.5]"},
        {"difference to a date", DTs({noon}), kMinus, Dates({D(2024, 5, 1)}), "Float64List[float 0.5]"},
        {"sum of date-times", DTs({noon}), kPlus, DTs({noon}), "VariantList[empty]"},
        {"sum with a date", DTs({noon}), kPlus, Dates({D(2024, 5, 1)}), "VariantList[empty]"},
        {"div through day counts", DTs({DT(1900, 1, 1, 12)}), kDiv, Ints({2}), "Float64List[float 1.25]"},
        {"plus text", DTs({noon}), kPlus, Strs({"0,5"}), "VariantList[datetime 2024-05-02 00:00:00]"},
    });
}

TEST(OtherListsTest, OperationTable) {
    RunCases({
        {"text plus int", Strs({"2", "x"}), kPlus, Ints({1, 1}), "VariantList[int 3, empty]"},
        {"text div", Strs({"7"}), kDiv, Ints({2}), "VariantList[float 3.5]"},
        {"bool plus int", Bools({1, 0}), kPlus, Ints({1, 1}), "IntList[int 2, int 1]"},
        {"bool div", Bools({1}), kDiv, Ints({4}), "Float64List[float 0.25]"},
        {"variant skips empties", Vars({Variant(), RInt(2)}), kPlus, Ints({5, 5}), "VariantList[empty, int 7]"},
        {"variant mixed", Vars({RDecimal(Dec("1.5")), RString("a")}), kMult, Ints({2, 2}),
         "VariantList[decimal 3, empty]"},
    });
}

TEST(ListTest, BoolOperandIsNotChanged) {
    auto flags = Bools({1, 0});
    RListPtr sum = flags->Plus(Ints({1, 1}));
    EXPECT_EQ(Describe(sum), "IntList[int 2, int 1]");
    EXPECT_EQ(Describe(flags), "BoolList[true, false]");
}

// ---- in place, ownership and aliasing ----

TEST(ListTest, FastPathsComputeInTheLeftOperand) {
    struct Case {
        const char* name;
        RListPtr left;
        ArithOp op;
        RListPtr right;
    };
    const std::vector<Case> cases = {
        {"int plus", Ints({1}), kPlus, Ints({2})},
        {"int divint", Ints({7}), kDivInt, Ints({2})},
        {"int mod", Ints({7}), kMod, Ints({2})},
        {"decimal plus", Decs({"1"}), kPlus, Decs({"2"})},
        {"decimal minus", Decs({"1"}), kMinus, Decs({"2"})},
        {"decimal mult", Decs({"1.5"}), kMult, Decs({"1.5"})},
        {"decimal divint", Decs({"7"}), kDivInt, Decs({"2"})},
        {"float plus", Floats({1}), kPlus, Floats({2})},
        {"float divint", Floats({7}), kDivInt, Floats({2})},
        {"float mod int", Floats({7}), kMod, Ints({2})},
        {"date-time plus decimal", DTs({DT(2024, 5, 1)}), kPlus, Decs({"1"})},
        {"date-time plus int", DTs({DT(2024, 5, 1)}), kPlus, Ints({1})},
        {"date-time minus float", DTs({DT(2024, 5, 1)}), kMinus, Floats({1})},
        {"date plus int", Dates({D(2024, 5, 1)}), kPlus, Ints({1})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.left->Apply(c.op, c.right).get(), c.left.get()) << c.name;

    auto same = Ints({1, 2});
    EXPECT_EQ(same->Plus(same).get(), same.get());
    EXPECT_EQ(Describe(same), "IntList[int 2, int 4]");
}

TEST(ListTest, AbsAndValOfNumbers) {
    auto ints = Ints({-3, 3, kMin});
    EXPECT_EQ(ints->Abs().get(), ints.get());
    EXPECT_EQ(Describe(ints), "IntList[int 3, int 3, int -9223372036854775808]");
    auto floats = Floats({-1.5, -0.0, std::nan("")});
    floats->Abs();
    EXPECT_EQ(floats->Values()[0], 1.5);
    EXPECT_TRUE(std::signbit(floats->Values()[1]));
    EXPECT_TRUE(std::isnan(floats->Values()[2]));
    auto decs = Decs({"-0.0001", "2"});
    EXPECT_EQ(Describe(decs->Abs()), "DecimalList[decimal 0.0001, decimal 2]");
    EXPECT_EQ(decs->Val().get(), decs.get());

    auto dates = Dates({D(2024, 5, 1), Date()});
    EXPECT_EQ(dates->Abs().get(), dates.get());
    EXPECT_EQ(Describe(dates->Val()), "Float64List[float 45413, float 25569]");
    EXPECT_EQ(Describe(DTs({DT(1899, 12, 31, 6)})->Val()), "Float64List[float 1.25]");
    auto flags = Bools({1, 0});
    EXPECT_EQ(flags->Abs().get(), flags.get());
    EXPECT_EQ(Describe(flags->Val()), "IntList[int 0, int 0]");
    EXPECT_EQ(Describe(Strs({"-2,5", "x", "12kg"})->Abs()), "VariantList[decimal 2.5, empty, empty]");
    EXPECT_EQ(Describe(Strs({"12kg", "x"})->Val()), "VariantList[int 12, int 0]");
    EXPECT_EQ(Describe(Vars({Variant(), RInt(-2)})->Abs()), "VariantList[empty, int 2]");
    EXPECT_EQ(Describe(Vars({Variant(), RString("2.5")})->Val()), "VariantList[int 0, decimal 2.5]");
}

TEST(ListTest, ConversionToOwnTypeReturnsTheList) {
    auto ints = Ints({1, 2});
    IntListPtr same = ints->ToInt();
    EXPECT_EQ(same.get(), ints.get());
    same->Values()[0] = 9;
    EXPECT_EQ(ints->Values()[0], 9);

    auto flags = Bools({1});
    auto dates = Dates({D(2024, 5, 1)});
    auto times = DTs({DT(2024, 5, 1)});
    auto decs = Decs({"1"});
    auto floats = Floats({1});
    auto texts = Strs({"a"});
    auto vars = Vars({RInt(1)});
    EXPECT_EQ(flags->ToBool().get(), flags.get());
    EXPECT_EQ(dates->ToDate().get(), dates.get());
    EXPECT_EQ(times->ToDateTime().get(), times.get());
    EXPECT_EQ(decs->ToDecimal().get(), decs.get());
    EXPECT_EQ(floats->ToFloat64().get(), floats.get());
    EXPECT_EQ(texts->ToString().get(), texts.get());
    EXPECT_EQ(texts->ToStringWithDateFormat("dd.mm.yyyy").get(), texts.get());
    EXPECT_EQ(vars->ToVariant().get(), vars.get());

    auto converted = ints->ToFloat64();
    converted->Values()[0] = 5;
    EXPECT_EQ(ints->Values()[0], 9);
}

TEST(ListTest, DateMovedByVariantsWritesIntoTheRightOperand) {
    auto right = Vars({RInt(1), RString("x"), RInt(7)});
    RListPtr sum = Dates({D(2024, 5, 1), D(2024, 5, 1)})->Plus(right);
    EXPECT_EQ(sum.get(), right.get());
    EXPECT_EQ(Describe(sum), "VariantList[date 2024-05-02, empty]");  // cut to the left's length

    auto right2 = Vars({RDecimal(Dec("60"))});
    RListPtr moved = DTs({DT(2024, 5, 1)})->Minus(right2);
    EXPECT_EQ(moved.get(), right2.get());
    EXPECT_EQ(Describe(moved), "VariantList[datetime 2024-04-30 23:59:00]");
}

// ---- conversions ----

TEST(ListTest, Conversions) {
    struct Case {
        const char* name;
        RListPtr got;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"text to int is strict", Strs({"12", "-3", "+4", "1.5", "", " 7", "99999999999999999999"})->ToInt(),
         "IntList[int 12, int -3, int 4, int 0, int 0, int 0, int 0]"},
        {"bool to date", Bools({1, 0})->ToDate(), "DateList[date 1899-12-31, date 1899-12-30]"},
        {"bool to date-time", Bools({1, 0})->ToDateTime(),
         "DateTimeList[datetime 1899-12-31 00:00:00, datetime 1899-12-30 00:00:00]"},
        {"bool to text", Bools({1, 0})->ToStringWithDateFormat("yyyy"), "StringList[text 1, text 0]"},
        {"empty variant", Vars({Variant()})->ToDate(), "DateList[date 1899-12-30]"},
        {"empty variant to date-time", Vars({Variant()})->ToDateTime(), "DateTimeList[datetime 1899-12-30 00:00:00]"},
        {"empty variant to int", Vars({Variant()})->ToInt(), "IntList[int 0]"},
        {"empty variant to text", Vars({Variant()})->ToString(), "StringList[text ]"},
        {"empty variant to bool", Vars({Variant()})->ToBool(), "BoolList[false]"},
        {"date to date-time", Dates({D(2024, 5, 1), Date()})->ToDateTime(),
         "DateTimeList[datetime 2024-05-01 00:00:00, datetime 0001-01-01 00:00:00]"},
        {"date texts", Dates({D(2024, 5, 1), Date()})->ToString(), "StringList[text 2024-05-01, text ]"},
        {"date with layout", Dates({D(2024, 5, 1)})->ToStringWithDateFormat(datelayout::FromUserFormat("dd.mm.yyyy")),
         "StringList[text 01.05.2024]"},
        {"decimal texts ignore layout", Decs({"1.5"})->ToStringWithDateFormat("dd"), "StringList[text 1.5]"},
        {"float to decimal", Floats({0.00005, 1.25})->ToDecimal(), "DecimalList[decimal 0, decimal 1.25]"},
        {"int to variant", Ints({3})->ToVariant(), "VariantList[int 3]"},
        {"zero date stays as stored", Dates({Date()})->ToVariant(), "VariantList[date 1970-01-01 undefined]"},
        {"new lists hold zeros", NewDateTimeList(1), "DateTimeList[datetime 0001-01-01 00:00:00]"},
        {"new date list", NewDateList(1), "DateList[date 1970-01-01 undefined]"},
        {"negative count", NewIntList(-3), "IntList[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Describe(c.got), c.want) << c.name;
}

TEST(ListTest, Extras) {
    EXPECT_EQ(Ints({})->Min(), 0);
    EXPECT_EQ(Ints({})->Max(), 0);
    EXPECT_EQ(Ints({4, -2, 9})->Min(), -2);
    EXPECT_EQ(Ints({4, -2, 9})->Max(), 9);
    EXPECT_EQ(Ints({4, 4})->IsAllTheSame(), std::make_pair(std::int64_t{4}, true));
    EXPECT_EQ(Ints({4, 5})->IsAllTheSame(), std::make_pair(std::int64_t{0}, false));
    EXPECT_EQ(Ints({})->IsAllTheSame(), std::make_pair(std::int64_t{0}, false));
    EXPECT_EQ(Strs({"a", "a"})->IsAllTheSame(), std::make_pair(std::string("a"), true));
    EXPECT_EQ(Strs({"a", "b"})->IsAllTheSame(), std::make_pair(std::string(), false));
    EXPECT_EQ(Strs({})->IsAllTheSame(), std::make_pair(std::string(), false));
}

// ---- programming errors are exceptions, not out-of-bounds reads ----

// One list of each type holding n (at most 2) elements.
std::vector<RListPtr> OneOfEach(std::size_t n = 2) {
    auto first = [n](auto v) {
        v.resize(n);
        return v;
    };
    return {BoolList::FromValues(first(std::vector<std::uint8_t>{1, 1})),
            DateList::FromValues(first(std::vector<Date>{D(2024, 5, 1), D(2024, 5, 2)})),
            DateTimeList::FromValues(first(std::vector<DateTime>{DT(2024, 5, 1), DT(2024, 5, 2)})),
            DecimalList::FromValues(first(std::vector<Decimal>{Dec("1"), Dec("2")})),
            Float64List::FromValues(first(std::vector<double>{1, 2})),
            IntList::FromValues(first(std::vector<std::int64_t>{1, 2})),
            StringList::FromValues(first(std::vector<std::string>{"1", "2"})),
            VariantList::FromValues(first(std::vector<Variant>{RInt(1), RInt(2)}))};
}

TEST(ListErrorsTest, ShortRightOperandThrows) {
    for (ArithOp op : {kPlus, kMinus, kMult, kDiv, kDivInt, kMod, kExp}) {
        for (std::size_t l = 0; l < 8; ++l) {
            for (std::size_t r = 0; r < 8; ++r) {
                RListPtr left = OneOfEach()[l];
                RListPtr shortRight = OneOfEach(1)[r];
                EXPECT_THROW(left->Apply(op, shortRight), std::out_of_range)
                    << Describe(left) << " " << OpName(op) << " " << Describe(shortRight);
            }
        }
    }
}

TEST(ListErrorsTest, MissingRightOperandThrows) {
    struct Case {
        RListPtr left;
        ArithOp op;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Ints({1}), kPlus, "new type not implemented"},
        {Decs({"1"}), kDivInt, "new type not implemented"},
        {Bools({1}), kMod, "new type not implemented"},
        {Dates({D(2024, 5, 1)}), kPlus, "new type not implemented"},
        {DTs({DT(2024, 5, 1)}), kMinus, "new type not implemented"},
        {Floats({1}), kPlus, "New type not implemented"},
        {Dates({D(2024, 5, 1)}), kMult, "New type not implemented"},  // computes as floats
        {DTs({DT(2024, 5, 1)}), kDiv, "New type not implemented"},
        {Ints({1}), kExp, "value list: missing right operand"},
        {Strs({"1"}), kPlus, "value list: missing right operand"},
        {Vars({Variant(), RInt(1)}), kPlus, "value list: missing right operand"},
    };
    for (const auto& c : cases) {
        try {
            c.left->Apply(c.op, nullptr);
            ADD_FAILURE() << Describe(c.left) << " " << OpName(c.op) << " did not throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message) << Describe(c.left) << " " << OpName(c.op);
        }
    }
    // Nothing consults a missing operand where no element needs it.
    EXPECT_EQ(Describe(Vars({Variant()})->Plus(nullptr)), "VariantList[empty]");
    EXPECT_EQ(Describe(Vars({Variant(), Variant()})->Plus(Ints({}))), "VariantList[empty, empty]");
    EXPECT_EQ(Describe(Ints({})->Exp(nullptr)), "VariantList[]");
}

TEST(ListErrorsTest, IndexOutsideTheListThrows) {
    for (const RListPtr& l : OneOfEach()) {
        EXPECT_THROW(l->Item(-1), std::out_of_range) << KindName(l->Kind());
        EXPECT_THROW(l->Item(2), std::out_of_range) << KindName(l->Kind());
        EXPECT_NO_THROW(l->Item(1));
    }
    auto ints = Ints({1});
    EXPECT_THROW(ints->At(1), std::out_of_range);
    EXPECT_THROW(NewStringList(0)->Item(0), std::logic_error);
}

TEST(ListErrorsTest, SmallestIntegerByMinusOne) {
    RunCases({
        {"divint", Ints({kMin}), kDivInt, Ints({-1}), "IntList[int -9223372036854775808]"},
        {"mod", Ints({kMin}), kMod, Ints({-1}), "IntList[int 0]"},
        {"mod by variant", Ints({kMin}), kMod, Vars({RInt(-1)}), "VariantList[int 0]"},
        {"divint by variant", Ints({kMin}), kDivInt, Vars({RInt(-1)}), "VariantList[int -9223372036854775808]"},
        {"float mod", Floats({-9.5}), kMod, Ints({-1}), "Float64List[float -0.5]"},
    });
    auto decs = DecimalList::FromValues({Decimal::FromRaw(kMin), Decimal::FromRaw(kMin)});
    auto minusOne = DecimalList::FromValues({Decimal::FromRaw(-1), Decimal::FromRaw(-10000)});
    EXPECT_EQ(Describe(decs->Apply(kMod, minusOne)), "DecimalList[decimal 0, decimal -0.5808]");
    auto decs2 = DecimalList::FromValues({Decimal::FromRaw(kMin)});
    EXPECT_EQ(Describe(decs2->Apply(kDivInt, DecimalList::FromValues({Decimal::FromRaw(-1)}))),
              "DecimalList[decimal 0]");
}

TEST(ListErrorsTest, DecimalProductDoesNotOverflowInBetween) {
    // Neither factor is whole and their counts multiply beyond 64 bits, yet the product fits.
    EXPECT_EQ(Describe(Decs({"100000000000.5"})->Mult(Decs({"1.5"}))), "DecimalList[decimal 150000000000.75]");
}

// ---- the JSON table ----

TEST(ListJSONTest, Rows) {
    struct Case {
        const char* name;
        std::vector<RListPtr> columns;
        bool typed;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"no columns", {}, false, "[]"},
        {"no rows", {Ints({}), Strs({})}, false, "[]"},
        {"rows of columns", {Ints({1, 2}), Ints({3, 4})}, false, "[[1,3],[2,4]]"},
        {"longer column ignored", {Ints({1}), Ints({3, 4})}, false, "[[1,3]]"},
        {"every kind",
         {Bools({1}), Strs({"a<b\"\t"}), Floats({0.1 + 0.2}), Decs({"-2.5"}), Vars({Variant()}), Dates({D(2024, 5, 1)}),
          DTs({DT(2024, 5, 1, 10, 30)})},
         false,
         R"([[true,"a<b\"\t",0.3,-2.5,"","2024-05-01","2024-05-01 10:30:00"]])"},
        {"cells of every kind in every row",
         {Bools({0, 1}), Ints({-9223372036854775807 - 1, 0}),
          Floats({std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}),
          Strs({"", "a long text \"with\" a \\ and é and \x01 and \xff past eight bytes"}),
          Vars({RInt(7), RString("x<y")})},
         false,
         R"([[false,-9223372036854775808,"","",7],[true,0,"","a long text \"with\" a \\ and é and \u0001 and \ufffd past eight bytes","x<y"]])"},
        {"typed dates",
         {Dates({D(2024, 5, 1), Date(), date::ZeroDateVB}),
          DTs({DT(2024, 5, 1, 10, 30), DateTime(), datetime::ZeroDate()}),
          Vars({RDate(D(2024, 5, 2)), Variant(), RString("#x#")})},
         true,
         R"([["#2024-05-01#","#2024-05-01 10:30:00#","#2024-05-02#"],["","",""],["","","#x#"]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(RListArrayToJSON(c.columns, c.typed), c.want) << c.name;
}

TEST(ListJSONTest, WideTable) {
    for (const int width : {64, 65, 200}) {
        std::vector<RListPtr> columns;
        std::string want = "[[";
        for (int c = 0; c < width; ++c) {
            columns.push_back(Ints({c, -c}));
            want += (c > 0 ? "," : "") + std::to_string(c);
        }
        want += "],[";
        for (int c = 0; c < width; ++c) want += (c > 0 ? "," : "") + std::to_string(-c);
        EXPECT_EQ(RListArrayToJSON(columns, false), want + "]]") << width;
    }
}

TEST(ListJSONTest, ShortOrMissingColumnThrows) {
    const std::vector<RListPtr> shortColumn = {Ints({1, 2}), Strs({"a"})};
    EXPECT_THROW(RListArrayToJSON(shortColumn, false), std::out_of_range);
    const std::vector<RListPtr> missing = {Ints({1}), nullptr};
    EXPECT_THROW(RListArrayToJSON(missing, false), std::invalid_argument);
}

TEST(ListJSONTest, HeaderExample) {
    auto times = NewDecimalList(2);
    times->Values() = {Decimal::FromRaw(125000), Decimal::FromRaw(-5000)};
    auto penalties = NewDecimalList(2);
    penalties->Values() = {Decimal::FromRaw(100000), Decimal::FromRaw(100000)};
    RListPtr total = times->Plus(penalties);
    EXPECT_EQ(total.get(), times.get());
    EXPECT_EQ(Describe(NewIntList(2)->Div(NewIntList(2))), "VariantList[empty, empty]");
    EXPECT_EQ(RListArrayToJSON(std::vector{total}, false), "[[22.5],[9.5]]");
}

// ---- element by element the scalar rules ----

// Three values of each list type; set 1 holds zero divisors, empties and extremes.
RListPtr Sample(ListKind kind, int set) {
    const bool odd = set == 1;
    switch (kind) {
        case ListKind::kBool:
            return odd ? Bools({0, 1, 0}) : Bools({1, 1, 1});
        case ListKind::kString:
            return odd ? Strs({"", "x", "0"}) : Strs({"3", "2,5", "-4"});
        case ListKind::kInt:
            return odd ? Ints({0, kMin, 5}) : Ints({7, -9, 3});
        case ListKind::kFloat64:
            return odd ? Floats({0, 1e300, -3.75}) : Floats({7.5, -2.25, 0.5});
        case ListKind::kDecimal:
            return odd ? Decs({"0", "-2", "0.0001"}) : Decs({"1.5", "-0.0003", "12"});
        case ListKind::kDateTime:
            return odd ? DTs({DateTime(), datetime::ZeroDate(), DT(2024, 2, 29, 23, 59, 59)})
                       : DTs({DT(2024, 5, 1, 12), Zoned("2024-05-01T10:00:00+02:00"), DT(1899, 12, 31, 6)});
        case ListKind::kDate:
            return odd ? Dates({Date(), date::ZeroDateVB, D(2024, 2, 29)})
                       : Dates({D(2024, 5, 1), D(1900, 1, 1), D(2000, 2, 29)});
        case ListKind::kVariant:
            break;
    }
    return odd ? Vars({Variant(), RInt(-1), RDate(D(2024, 5, 1))})
               : Vars({RInt(2), RDecimal(Dec("1.5")), RString("7")});
}

bool IsNumber(const Variant& v) {
    const Type t = v.getType();
    return t == kTypeInt || t == kTypeFloat || t == kTypeDecimal;
}

// Whether a list element equals the scalar result: the same kind and value, except that the tables give
// some numeric results another numeric kind (an integer division of floats stays a float, a decimal
// divided by an integer is a float), so numbers compare by value.
bool SameValue(const Variant& got, const Variant& want) {
    if (IsNumber(got) && IsNumber(want)) {
        if (got.getType() == kTypeFloat && want.getType() == kTypeInt)
            return decimal::SaturatingFromDouble(std::trunc(got.asFloat())) == want.asInt();
        const double a = got.toFloat64(), b = want.toFloat64();
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        return a == b || std::fabs(a - b) <= 1e-12 * std::fmax(std::fabs(a), std::fabs(b));
    }
    if (got.getType() != want.getType()) return false;
    switch (got.getType()) {
        case kTypeEmpty:
            return true;
        case kTypeBool:
            return got.asBool() == want.asBool();
        case kTypeString:
            return got.asText() == want.asText();
        case kTypeDateTime:
            return got.asDateTime() == want.asDateTime();
        case kTypeDate:
            return got.asDate() == want.asDate();
    }
    return false;
}

Variant ScalarOp(ArithOp op, const Variant& l, const Variant& r) {
    switch (op) {
        case kPlus:
            return l.plus(r);
        case kMinus:
            return l.minus(r);
        case kMult:
            return l.mult(r);
        case kDiv:
            return l.div(r);
        case kDivInt:
            return l.divInt(r);
        case kMod:
            return l.mod(r);
        case kExp:
            break;
    }
    return l.exp(r);
}

std::vector<Variant> Items(const RListPtr& l) {
    std::vector<Variant> out;
    for (std::int64_t i = 0; i < l->Len(); ++i) out.push_back(l->Item(i));
    return out;
}

constexpr ListKind kAllKinds[] = {ListKind::kVariant, ListKind::kBool,    ListKind::kString,   ListKind::kInt,
                                  ListKind::kFloat64, ListKind::kDecimal, ListKind::kDateTime, ListKind::kDate};

TEST(ListScalarTest, ArithmeticEqualsTheScalarRules) {
    int compared = 0;
    for (ListKind lk : kAllKinds) {
        for (ListKind rk : kAllKinds) {
            for (ArithOp op : {kPlus, kMinus, kMult, kDiv, kDivInt, kMod, kExp}) {
                for (int ls = 0; ls < 2; ++ls) {
                    for (int rs = 0; rs < 2; ++rs) {
                        RListPtr left = Sample(lk, ls), right = Sample(rk, rs);
                        const auto lv = Items(left), rv = Items(right);
                        RListPtr got = left->Apply(op, right);
                        ASSERT_EQ(got->Len(), 3);
                        for (std::int64_t i = 0; i < 3; ++i) {
                            const Variant want = ScalarOp(op, lv[i], rv[i]);
                            EXPECT_TRUE(SameValue(got->Item(i), want))
                                << KindName(lk) << ls << " " << OpName(op) << " " << KindName(rk) << rs << " [" << i
                                << "]: " << Describe(lv[i]) << ", " << Describe(rv[i]) << " gave "
                                << Describe(got->Item(i)) << ", the scalar rule " << Describe(want);
                            ++compared;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 8 * 8 * 7 * 4 * 3);
}

// One value in every row gives what Apply gives with a list of copies of it, type included; where it
// declines, the list is untouched.
TEST(ListScalarTest, ValueInEveryRowEqualsApplyWithCopies) {
    const auto copies = [](const Variant& v, std::int64_t n) -> RListPtr {
        switch (v.getType()) {
            case kTypeInt:
                return Ints(std::vector<std::int64_t>(n, v.asInt()));
            case kTypeFloat:
                return Floats(std::vector<double>(n, v.asFloat()));
            case kTypeDecimal:
                return DecimalList::FromValues(std::vector<Decimal>(n, v.asDecimal()));
        }
        return Vars(std::vector<Variant>(n, v));
    };
    std::vector<Variant> values = {RFloat(-0.0), RDecimal(Dec("0")), RInt(-1)};
    for (ListKind k : kAllKinds) {
        for (int set = 0; set < 2; ++set) {
            for (const Variant& v : Items(Sample(k, set))) values.push_back(v);
        }
    }
    int computed = 0;
    for (ListKind k : kAllKinds) {
        for (int set = 0; set < 2; ++set) {
            for (const Variant& v : values) {
                for (ArithOp op : {kPlus, kMinus, kMult, kDiv, kDivInt, kMod, kExp}) {
                    const std::string what =
                        std::string(KindName(k)) + std::to_string(set) + " " + OpName(op) + " " + Describe(v);
                    RListPtr list = Sample(k, set);
                    const std::string before = Describe(list);
                    if (RListPtr got = ApplyValue(*list, op, v)) {
                        EXPECT_EQ(Describe(got), Describe(Sample(k, set)->Apply(op, copies(v, 3)))) << what;
                        ++computed;
                    } else {
                        EXPECT_EQ(Describe(list), before) << what;
                    }
                    list = Sample(k, set);
                    if (RListPtr got = ApplyToValue(v, op, *list)) {
                        EXPECT_EQ(Describe(got), Describe(copies(v, 3)->Apply(op, Sample(k, set))))
                            << "value first: " << what;
                        ++computed;
                    } else {
                        EXPECT_EQ(Describe(list), before) << "value first: " << what;
                    }
                }
            }
        }
    }
    EXPECT_GT(computed, 0);
}

// The in-place kernels run several rows at a time in optimised builds, the rest one by one: every
// length up to a few vector widths, and the list as its own right operand, gives the scalar results.
TEST(ListTest, InPlaceColumnsOfEveryLengthEqualTheScalarOperations) {
    const auto scalar = [](const Variant& a, ArithOp op, const Variant& b) {
        return op == kPlus ? a.plus(b) : op == kMinus ? a.minus(b) : a.mult(b);
    };
    for (std::int64_t n = 0; n <= 9; ++n) {
        std::vector<std::int64_t> a, b;
        for (std::int64_t i = 0; i < n; ++i) {
            a.push_back(i % 3 == 0 ? kMin + i : i * 7 - 20);
            b.push_back(i % 4 == 0 ? std::numeric_limits<std::int64_t>::max() - i : 5 - i);
        }
        std::vector<double> fa(a.begin(), a.end()), fb(b.begin(), b.end());
        for (ArithOp op : {kPlus, kMinus, kMult}) {
            const std::string what = std::string(OpName(op)) + " of length " + std::to_string(n);
            const std::vector<std::pair<RListPtr, RListPtr>> pairs = {{Ints(a), Ints(b)}, {Floats(fa), Floats(fb)}};
            for (const auto& [left, right] : pairs) {
                std::vector<Variant> want;
                for (std::int64_t i = 0; i < n; ++i) want.push_back(scalar(left->Item(i), op, right->Item(i)));
                std::vector<Variant> self;
                for (std::int64_t i = 0; i < n; ++i) self.push_back(scalar(right->Item(i), op, right->Item(i)));
                const ListKind kind = left->Kind();
                const RListPtr got = left->Apply(op, right);
                EXPECT_EQ(got->Kind(), kind) << what;
                EXPECT_EQ(Describe(Vars(Items(got))), Describe(Vars(want))) << what;
                const RListPtr doubled = right->Apply(op, right);
                EXPECT_EQ(Describe(Vars(Items(doubled))), Describe(Vars(self))) << "itself, " << what;
            }
        }
    }
}

TEST(ListScalarTest, ConversionsEqualTheScalarConversions) {
    for (ListKind k : kAllKinds) {
        for (int set = 0; set < 2; ++set) {
            const auto src = Items(Sample(k, set));
            auto check = [&](const char* name, const RListPtr& got, auto scalar) {
                ASSERT_EQ(got->Len(), 3);
                for (std::int64_t i = 0; i < 3; ++i) {
                    const Variant want = scalar(src[i]);
                    EXPECT_TRUE(SameValue(got->Item(i), want) && got->Item(i).getType() == want.getType())
                        << KindName(k) << set << " " << name << " [" << i << "] " << Describe(src[i]) << " gave "
                        << Describe(got->Item(i)) << ", the scalar conversion " << Describe(want);
                }
            };
            check("ToBool", Sample(k, set)->ToBool(), [](const Variant& v) { return RBool(v.toBool()); });
            check("ToInt", Sample(k, set)->ToInt(), [](const Variant& v) { return RInt(v.toInt()); });
            check("ToFloat64", Sample(k, set)->ToFloat64(), [](const Variant& v) { return RFloat(v.toFloat64()); });
            check("ToDecimal", Sample(k, set)->ToDecimal(), [](const Variant& v) { return RDecimal(v.toDecimal()); });
            check("ToDate", Sample(k, set)->ToDate(), [](const Variant& v) { return RDateAsIs(v.toDate()); });
            check("ToDateTime", Sample(k, set)->ToDateTime(),
                  [](const Variant& v) { return RDateTimeAsIs(v.toDateTime()); });
            check("ToString", Sample(k, set)->ToString(), [](const Variant& v) { return RString(v.toString()); });
            const std::string layout = datelayout::FromUserFormat("dd.mm.yyyy");
            check("ToStringWithDateFormat", Sample(k, set)->ToStringWithDateFormat(layout),
                  [&](const Variant& v) { return RString(v.toStringWithDateFormat(layout)); });
            check("ToVariant", Sample(k, set)->ToVariant(), [](const Variant& v) { return v; });
            check("Abs", Sample(k, set)->Abs(), [](const Variant& v) { return v.abs(); });
            // An empty variant element counts as the integer 0 for Val.
            check("Val", Sample(k, set)->Val(), [](const Variant& v) { return IsEmpty(v) ? RInt(0) : v.val(); });
        }
    }
}

}  // namespace
}  // namespace eventmodel::variant::lists
