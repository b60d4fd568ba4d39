#include "eventmodel/variant/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace eventmodel::variant::compare_test {
namespace {

Variant D(int y, int m, int d) { return RDate(date::New(y, m, d)); }
Variant DT(std::string_view text) {
    auto t = datetime::Parse(text);
    if (!t) throw std::logic_error("bad test date-time");
    return RDateTime(*t);
}

std::string Name(const Variant& v) { return std::to_string(v.getType()) + ":" + v.toString(); }

// One row: a against b, with the expected equality (case-insensitive) and order (no collator).
struct Row {
    Variant a, b;
    bool equals, less, greater;
};

void Check(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        const std::string where = Name(r.a) + " vs " + Name(r.b);
        EXPECT_EQ(Equals(r.a, r.b, false), r.equals) << where;
        EXPECT_EQ(NotEquals(r.a, r.b, false), !r.equals) << where;
        EXPECT_EQ(Less(r.a, r.b), r.less) << where;
        EXPECT_EQ(Greater(r.a, r.b), r.greater) << where;
        EXPECT_EQ(LessOrEquals(r.a, r.b), !r.greater) << where;
        EXPECT_EQ(GreaterOrEquals(r.a, r.b), !r.less) << where;
    }
}

TEST(CompareTest, EmptyAgainstEachKind) {
    const Variant e;
    Check({
        {e, e, true, false, false},
        {e, RInt(0), true, false, false},
        {e, RInt(1), false, true, false},
        {e, RInt(-1), false, false, true},
        {e, RFloat(0.0), true, false, false},
        {e, RDecimal(decimal::FromInt(0)), true, false, false},
        {e, RString(""), true, false, false},
        {e, RString("a"), false, true, false},
        {e, RBool(false), true, false, false},
        {e, RBool(true), false, true, false},
        {e, RDate(date::Date{}), true, false, false},
        {e, D(2024, 5, 1), false, true, false},
        {e, RDateTime(datetime::DateTime{}), true, false, false},
        {RInt(0), e, true, false, false},
        {RString("x"), e, false, false, true},
        {RBool(true), e, false, false, true},
        {D(1800, 1, 1), e, false, true, false},
    });
}

TEST(CompareTest, BooleanLeft) {
    Check({
        {RBool(true), RBool(false), false, true, false},  // true sorts before false
        {RBool(false), RBool(true), false, false, true},
        {RBool(true), RBool(true), true, false, false},
        {RBool(false), RInt(1), false, true, false},  // against numbers false is 0, true 1
        {RBool(true), RInt(0), false, false, true},
        {RBool(true), RInt(1), true, false, false},
        {RBool(true), RFloat(0.5), true, false, true},  // equal as Booleans, 1 > 0.5 as numbers
        {RBool(true), RDecimal(decimal::FromInt(1)), true, false, false},
        {RBool(true), RString("yes"), true, true, false},  // the text's Boolean reading; "1" < "yes"
        {RBool(false), RString("0"), true, false, false},
        {RBool(true), DT("1899-12-31 00:00:00"), true, false, false},
        {RBool(true), D(1899, 12, 31), true, false, false},
    });
}

TEST(CompareTest, TextLeft) {
    Check({
        {RString("Anna"), RString("ANNA"), true, false, true},  // equal ignoring case; bytes 'n' > 'N'
        {RString("1"), RString("01"), false, false, true},
        {RString("10"), RInt(5), false, true, false},      // texts: "10" < "5"
        {RString("yes"), RBool(true), true, false, true},  // the text's Boolean reading
        {RString("no"), RBool(false), true, false, true},  // "no" > "0"
        {RString("2024-05-01"), D(2024, 5, 1), true, false, false},
        {RString("0.3"), RFloat(0.1 + 0.2), true, false, false},
        {RString("12.5"), RDecimal(Decimal::FromRaw(125000)), true, false, false},
        {RString("straße"), RString("STRASSE"), false, false, true},  // simple folding keeps ß
    });
    EXPECT_FALSE(Equals(RString("Anna"), RString("ANNA"), true));
    EXPECT_TRUE(Equals(RString("Anna"), RString("Anna"), true));
}

TEST(CompareTest, NumbersLeft) {
    const Decimal d03 = Decimal::FromRaw(3000);
    Check({
        {RInt(1), RFloat(1.0), true, false, false},
        {RInt(1), RString("01"), false, false, true},  // the integer's text is "1"
        {RInt(1), RString("1.0"), false, true, false},
        {RInt(5), RString("10"), false, false, true},  // texts: "5" > "10"
        {RInt(3), RDecimal(Decimal::FromRaw(30000)), true, false, false},
        {RInt(3), RDecimal(Decimal::FromRaw(30001)), false, true, false},
        {RInt(0), RBool(false), true, false, false},
        {RInt(2), RBool(true), true, false, true},  // Boolean equality, numeric order
        {RInt(1), DT("1899-12-31 00:00:00"), true, false, false},
        {RInt(1), DT("1899-12-31T00:00:00Z"), false, false, false},  // with zone: not identical
        {RInt(2), D(1900, 1, 1), true, false, false},
        // Beyond the Decimal range the integer is compared exactly, not wrapped.
        {RInt(1'000'000'000'000'000), RDecimal(Decimal::FromRaw(INT64_MAX)), false, false, true},
        {RFloat(0.1 + 0.2), RDecimal(d03), true, false, false},  // the float rounded to 1/10000
        {RFloat(0.1 + 0.2), RFloat(0.3), false, false, true},
        {RFloat(0.30004), RDecimal(d03), true, false, false},
        {RFloat(0.03125), RDecimal(Decimal::FromRaw(312)), true, false, false},  // halves to even
        {RFloat(0.09375), RDecimal(Decimal::FromRaw(937)), false, false, true},
        {RFloat(2.5), RInt(2), false, false, true},
        {RFloat(0.3), RString("0.3"), true, false, false},
        {RFloat(1.0 / 3), RString("0.33333333"), true, false, false},
        {RFloat(0.5), RBool(true), true, true, false},
        {RFloat(1.5), DT("1899-12-31 12:00:00"), true, false, false},
        {RFloat(std::nan("")), RFloat(std::nan("")), false, false, false},
        {RDecimal(d03), RFloat(0.3), true, false, false},
        {RDecimal(d03), RString("0.3"), true, false, false},
        {RDecimal(d03), RInt(1), false, true, false},
        {RDecimal(decimal::FromInt(1)), RBool(true), true, false, false},
        {RDecimal(Decimal::FromRaw(2500)), DT("1899-12-30 06:00:00"), true, false, false},
    });
}

TEST(CompareTest, DatesAndDateTimes) {
    Check({
        {D(2024, 5, 1), RString("2024-05-01"), true, false, false},
        {D(2024, 5, 1), RString("2024-5-2"), false, true, false},        // byte by byte
        {D(2024, 5, 1), DT("2024-05-01 10:00:00"), true, false, false},  // the date-time's calendar day
        {DT("2024-05-01 10:00:00"), D(2024, 5, 1), false, false, true},  // the date at 00:00: not identical
        {DT("2024-05-01 00:00:00"), D(2024, 5, 1), true, false, false},
        {D(2024, 5, 1), D(2024, 5, 2), false, true, false},
        {D(2024, 5, 1), RInt(45413), true, false, false},  // days since 1899-12-30
        {D(2024, 5, 1), RBool(true), true, false, true},
        {RDate(date::Date{}), RBool(false), true, false, false},
        {DT("2024-05-01T10:00:00Z"), DT("2024-05-01T12:00:00+02:00"), false, false, false},  // same instant
        {DT("2024-05-01T10:00:00Z"), DT("2024-05-01T10:00:00Z"), true, false, false},
        {DT("2024-05-01T10:00:00Z"), DT("2024-05-01T11:00:00Z"), false, true, false},
        {DT("2024-05-01 10:00:00"), RString("2024-05-01 10:00:00"), true, false, false},
        {DT("1899-12-31 00:00:00"), RInt(1), true, false, false},
        {DT("1899-12-30 00:00:00"), RBool(false), true, false, false},
        {DT("1800-01-01 00:00:00"), Variant(), false, true, false},
    });
    // An undefined date and 1970-01-01 share day 0: equal in order, not in value.
    const Variant undefined = RDateAsIs(date::Date{});
    EXPECT_FALSE(Equals(undefined, D(1970, 1, 1), true));
    EXPECT_FALSE(Less(undefined, D(1970, 1, 1)));
    EXPECT_FALSE(Greater(undefined, D(1970, 1, 1)));
}

TEST(CompareTest, CollatorOrdersTextsOnly) {
    auto de = Collator::ForLanguage("de");
    auto sv = Collator::ForLanguage("sv");
    ASSERT_TRUE(de.has_value() && sv.has_value());
    EXPECT_FALSE(Less(RString("anna"), RString("Anna"), &*de));  // tie under the collator; bytes decide
    EXPECT_TRUE(Less(RString("Anna"), RString("anna"), &*de));
    EXPECT_TRUE(Greater(RString("anna"), RString("Anna"), &*de));
    EXPECT_TRUE(Less(RString("Älmhult"), RString("Zürich"), &*de));
    EXPECT_FALSE(Less(RString("Älmhult"), RString("Zürich"), &*sv));
    EXPECT_TRUE(Less(RString("bert"), RString("Carl"), &*de));
    EXPECT_FALSE(Less(RString("bert"), RString("Carl")));  // bytes: 'b' > 'C'
    // A text against a number is a text comparison by bytes, collator or not.
    EXPECT_TRUE(Less(RString("10"), RInt(5), &*de));
    EXPECT_FALSE(Less(RString(""), Variant(), &*de));

    std::vector<Variant> names{RString("Östberg"), RString("Zander"), RString("adam"), RString("Åberg"),
                               RString("Adam")};
    std::sort(names.begin(), names.end(), [&](const Variant& a, const Variant& b) { return Less(a, b, &*sv); });
    std::vector<std::string> got;
    for (const Variant& v : names) got.push_back(v.toString());
    EXPECT_EQ(got, (std::vector<std::string>{"Adam", "adam", "Zander", "Åberg", "Östberg"}));
}

}  // namespace
}  // namespace eventmodel::variant::compare_test
