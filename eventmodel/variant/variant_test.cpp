#include "eventmodel/variant/variant.h"

#include <gtest/gtest.h>

#include "eventmodel/variant/testing.h"
#include "lib/testsupport/testsupport.h"

#include "eventmodel/datelayout/datelayout.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace eventmodel::variant {
namespace {

using namespace eventmodel::variant::testing;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Variant VDec(std::string_view s) { return RDecimal(Dec(s)); }
Variant VDate(int y, int m, int d) { return RDate(D(y, m, d)); }
Variant VDT(int y, int m, int d, int h = 0, int mi = 0, int s = 0) { return RDateTime(DT(y, m, d, h, mi, s)); }

// One text per kind and value, so that table rows can state results briefly: "int 8", "float 8",
// "decimal 2.5", "date 2024-02-29", "datetime 2024-02-28 12:00:00", "empty".
std::string Describe(const Variant& v) {
    switch (v.getType()) {
        case kTypeEmpty:
            return "empty";
        case kTypeBool:
            return v.asBool() ? "bool true" : "bool false";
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

// ---- the value type ----

TEST(VariantTest, IsSmallAndSharesTexts) {
    static_assert(sizeof(Variant) >= 24 && sizeof(Variant) <= 32);
    const Variant a = RString("a text longer than any small-string buffer");
    Variant b = a;
    EXPECT_EQ(a.asText().data(), b.asText().data());  // one buffer, shared
    Variant c = std::move(b);
    EXPECT_TRUE(IsEmpty(b));  // NOLINT(bugprone-use-after-move): a moved-from Variant is empty
    c = RInt(3);
    EXPECT_EQ(a.asText(), "a text longer than any small-string buffer");
    b = a;
    b = b;  // self-assignment keeps the text
    EXPECT_EQ(b.asText(), a.asText());
    EXPECT_EQ(RString("").asText(), "");
    EXPECT_FALSE(IsEmpty(RString("")));
}

// Tasks copy, assign and destroy copies of one text at once: the shared buffer's count never lets it go
// early (a use after free under the sanitizers) nor keeps it for ever (a leak).
TEST(VariantTest, ATextSharedBetweenTasks) {
    const std::string text = "a text longer than any small-string buffer, shared";
    std::atomic<int> wrong{0};
    {
        Variant shared = RString(text);
        lib::testsupport::Threads threads;
        for (int t = 0; t < 4; ++t)
            threads.Start([&] {
                std::vector<Variant> copies;
                for (int i = 0; i < 5000; ++i) {
                    copies.push_back(shared);
                    Variant moved = std::move(copies.back());
                    copies.back() = moved;
                    if (copies.back().asText() != text) ++wrong;
                    if (copies.size() == 64) copies.clear();
                }
            });
        threads.Join();
        EXPECT_EQ(shared.asText(), text);
    }
    EXPECT_EQ(wrong, 0);
}

TEST(VariantTest, KindCodesAndQueries) {
    EXPECT_EQ(GetType(Variant{}), 0);
    EXPECT_EQ(GetType(RBool(true)), 1);
    EXPECT_EQ(GetType(RString("x")), 2);
    EXPECT_EQ(GetType(RInt(1)), 3);
    EXPECT_EQ(GetType(RFloat(1)), 4);
    EXPECT_EQ(GetType(VDec("1")), 5);
    EXPECT_EQ(GetType(VDT(2024, 5, 1)), 6);
    EXPECT_EQ(GetType(VDate(2024, 5, 1)), 7);
    EXPECT_TRUE(IsInt(RInt(1)));
    EXPECT_FALSE(IsInt(RFloat(1)));
    EXPECT_TRUE(IsString(RString("")));
    EXPECT_FALSE(IsString(RInt(1)));
}

TEST(VariantTest, MakersNormaliseZeroDates) {
    EXPECT_EQ(Describe(RDate(Date{})), "date 1899-12-30");
    EXPECT_EQ(Describe(RDate(date::ZeroDate)), "date 1899-12-30");
    EXPECT_EQ(Describe(RDate(D(2024, 2, 29))), "date 2024-02-29");
    EXPECT_EQ(Describe(RDateAsIs(Date{})), "date 1970-01-01 undefined");
    EXPECT_EQ(Describe(RDateTime(DateTime{})), "datetime 1899-12-30 00:00:00");
    EXPECT_EQ(Describe(RDateTimeAsIs(DateTime{})), "datetime 0001-01-01 00:00:00");
    const DateTime zoned(zone::Time::FromUnix(0), true);
    EXPECT_EQ(Describe(RDateTime(zoned)), "datetime 1970-01-01 00:00:00 zone");
    EXPECT_FALSE(IsEmpty(RDate(Date{})));
    EXPECT_EQ(ToString(RDate(Date{})), "");
}

// ---- conversions ----

struct ConversionCase {
    const char* name;
    Variant v;
    bool toBool;
    std::int64_t toInt;
    double toFloat;
    const char* toDecimal;
    const char* toString;
};

TEST(ConversionTest, EveryKindToPlainValues) {
    const ConversionCase cases[] = {
        {"empty", Variant{}, false, 0, 0.0, "0", ""},
        {"true", RBool(true), true, 1, 1.0, "1", "1"},
        {"false", RBool(false), false, 0, 0.0, "0", "0"},
        {"text 7", RString("7"), false, 7, 7.0, "7", "7"},
        {"text +7", RString("+7"), false, 7, 7.0, "7", "+7"},
        {"text -1", RString("-1"), true, -1, -1.0, "-1", "-1"},
        {"text 12.5", RString("12.5"), false, 0, 12.5, "12.5", "12.5"},
        {"text 12,5", RString("12,5"), false, 0, 12.5, "12.5", "12,5"},
        {"text 1.234,5", RString("1.234,5"), false, 0, 0.0, "0", "1.234,5"},
        {"text 1e3", RString("1e3"), false, 0, 1000.0, "0", "1e3"},
        {"text blank 7", RString(" 7"), false, 0, 0.0, "0", " 7"},
        {"text empty", RString(""), false, 0, 0.0, "0", ""},
        {"text beyond int64", RString("9223372036854775808"), false, 0, 9223372036854775808.0, "0",
         "9223372036854775808"},
        {"text 1e400", RString("1e400"), false, 0, 0.0, "0", "1e400"},
        {"text 1e-400", RString("1e-400"), false, 0, 0.0, "0", "1e-400"},
        {"text hex", RString("0x1p-2"), false, 0, 0.25, "0", "0x1p-2"},
        {"text Inf", RString("-Inf"), false, 0, -kInf, "0", "-Inf"},
        {"int 42", RInt(42), true, 42, 42.0, "42", "42"},
        {"int -5", RInt(-5), true, -5, -5.0, "-5", "-5"},
        {"int 0", RInt(0), false, 0, 0.0, "0", "0"},
        {"float -2.7", RFloat(-2.7), true, -2, -2.7, "-2.7", "-2.7"},
        {"float 0.5", RFloat(0.5), true, 0, 0.5, "0.5", "0.5"},
        {"float 0.03125", RFloat(0.03125), true, 0, 0.03125, "0.0312", "0.03125"},
        {"float 0.09375", RFloat(0.09375), true, 0, 0.09375, "0.0938", "0.09375"},
        {"float NaN", RFloat(kNaN), true, 0, kNaN, "0", "NaN"},
        {"float 1e300", RFloat(1e300), true, kMax, 1e300, "922337203685477.5807", nullptr},
        {"float -1e300", RFloat(-1e300), true, kMin, -1e300, "-922337203685477.5808", nullptr},
        {"decimal -2.7", VDec("-2.7"), true, -2, -2.7, "-2.7", "-2.7"},
        {"decimal 0", VDec("0"), false, 0, 0.0, "0", "0"},
        {"date 1900-01-01", VDate(1900, 1, 1), true, 2, 2.0, "2", "1900-01-01"},
        {"zero date", VDate(1899, 12, 30), false, 0, 0.0, "0", ""},
        {"undefined date kept", RDateAsIs(Date{}), false, 25569, 25569.0, "25569", ""},
        {"datetime 1900-01-01 12:00", VDT(1900, 1, 1, 12), true, 2, 2.5, "2.5", "1900-01-01 12:00:00"},
        {"zero datetime", VDT(1899, 12, 30), false, 0, 0.0, "0", ""},
        {"datetime 2200 saturates", VDT(2200, 1, 1), true, 106751, 106751.99116730063, "106751.9912", "2200-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToBool(c.v), c.toBool);
        EXPECT_EQ(ToInt(c.v), c.toInt);
        if (std::isnan(c.toFloat))
            EXPECT_TRUE(std::isnan(ToFloat64(c.v)));
        else
            EXPECT_DOUBLE_EQ(ToFloat64(c.v), c.toFloat);
        EXPECT_EQ(ToDecimal(c.v).ToString(), c.toDecimal);
        if (c.toString) {
            EXPECT_EQ(ToString(c.v), c.toString);
        }
    }
}

TEST(ConversionTest, TextToBool) {
    const std::pair<const char*, bool> cases[] = {
        {"TRUE", true},       {"true", true},        {"tRuE", true},      {"YES", true}, {"yes", true},
        {"Ja", true},         {"wahr", true},        {"WAHR", true},      {"1", true},   {"-1", true},
        {"y", false},         {"on", false},         {"2", false},        {" 1", false}, {"true ", false},
        {"", false},          {"ja\xc3\xa4", false}, {"\xc3\xbf", false},  // ÿ upper-cases to Ÿ, still no word
        {"ye\xc5\xbf", true},  // "ye" and the long s, which upper-cases to S
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(ToBool(RString(text)), want) << '"' << text << '"';
}

TEST(ConversionTest, ToDateAndToDateTime) {
    const std::pair<Variant, const char*> dates[] = {
        {Variant{}, "1899-12-30"},
        {RInt(1), "1899-12-31"},
        {RBool(true), "1899-12-31"},
        {RBool(false), "1899-12-30"},
        {RFloat(-1.5), "1899-12-29"},
        {RFloat(kNaN), "1899-12-30"},
        {VDec("2.9"), "1900-01-01"},
        {RString("2024-05-17T10:00:00Z"), "2024-05-17"},
        {RString("17.05.2024"), "2024-05-17"},
        {RString("0001-01-01"), "0001-01-01"},  // the parsed date unchanged
        {RString("no date"), "1899-12-30"},
        {VDT(2024, 5, 1, 23, 59), "2024-05-01"},
        {VDT(1899, 12, 30), "0001-01-01"},
        {RDateAsIs(Date{}), "1970-01-01 undefined"},
    };
    for (const auto& [v, want] : dates) EXPECT_EQ(DescribeDate(ToDate(v)), want) << Describe(v);

    const std::pair<Variant, const char*> times[] = {
        {Variant{}, "1899-12-30 00:00:00"},
        {RBool(true), "1899-12-31 00:00:00"},
        {RInt(-1), "1899-12-29 00:00:00"},
        {RFloat(1.5), "1899-12-31 12:00:00"},
        {RFloat(-1.5), "1899-12-28 12:00:00"},
        {RFloat(-0.25), "1899-12-29 18:00:00"},
        {VDec("0.25"), "1899-12-30 06:00:00"},
        {RString("2024-05-01T10:00:00+02:00"), "2024-05-01 10:00:00 zone"},
        {RString("01.05.2024 10:00:00"), "2024-05-01 10:00:00"},
        {RString("garbage"), "1899-12-30 00:00:00"},
        {VDate(2024, 5, 1), "2024-05-01 00:00:00"},
        {VDate(1899, 12, 30), "0001-01-01 00:00:00"},
    };
    for (const auto& [v, want] : times) EXPECT_EQ(DescribeDateTime(ToDateTime(v)), want) << Describe(v);
}

TEST(ConversionTest, ValAndDateFormats) {
    const std::pair<Variant, const char*> cases[] = {
        {Variant{}, "empty"},
        {RBool(true), "int 0"},
        {RString("12.50 kg"), "decimal 12.5"},
        {RString("7"), "int 7"},
        {RString("kg"), "int 0"},
        {RString("-2,5x"), "decimal -2.5"},
        {VDate(1900, 1, 1), "float 2"},
        {VDT(1900, 1, 1, 12), "float 2.5"},
        {RFloat(1.5), "float 1.5"},
        {VDec("3"), "decimal 3"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(Describe(Val(v)), want) << Describe(v);

    const std::string layout = datelayout::FromUserFormat("dd.mm.yyyy");
    EXPECT_EQ(ToStringWithDateFormat(VDate(2024, 5, 1), layout), "01.05.2024");
    EXPECT_EQ(ToStringWithDateFormat(VDate(2024, 5, 1), ""), "2024-05-01");
    EXPECT_EQ(ToStringWithDateFormat(VDate(1899, 12, 30), layout), "");
    EXPECT_EQ(ToStringWithDateFormat(VDT(2024, 5, 1, 10, 30), layout), "01.05.2024 10:30:00");
    EXPECT_EQ(ToStringWithDateFormat(RFloat(2.5), layout), "2.5");
    EXPECT_EQ(ToStringWithDateFormat(RBool(true), layout), "1");
    EXPECT_EQ(ToStringWithDateFormat(Variant{}, layout), "");
}

TEST(FormatFloatTest, ShortestPositionalText) {
    const std::pair<double, const char*> cases[] = {
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.33333333"},
        {2.0 / 3, "0.66666667"},
        {100.0, "100"},
        {1e21, "1000000000000000000000"},
        {0.123456789, "0.123456789"},
        {0.1234567891, "0.12345679"},
        {1e-10, "0"},
        {-1.5, "-1.5"},
        {0.0, "0"},
        {123456.75, "123456.75"},
        {1e-9, "0.000000001"},
        {5e-324, "0"},
        {-kInf, "-Inf"},
        {kInf, "+Inf"},
        {kNaN, "NaN"},
        {12345678.123456789, "12345678.12345679"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(FormatFloat(x), want) << x;
    EXPECT_EQ(FormatFloat(1e300), "1" + std::string(300, '0'));
    EXPECT_EQ(FormatFloat(-1.7976931348623157e308), "-17976931348623157" + std::string(292, '0'));
    std::string out = "x=";
    AppendFloat(out, 2.5);
    EXPECT_EQ(out, "x=2.5");
}

TEST(ParseNumberTest, KindsAndErrors) {
    using Code = NumberError::Code;
    struct Case {
        const char* text;
        const char* want;  // Describe of the result, or nullptr for an error
        Code code = Code::kSyntax;
    };
    const Case cases[] = {
        {"12", "int 12"},
        {"+12", "int 12"},
        {"-12", "int -12"},
        {"12.5", "decimal 12.5"},
        {"12,5", "decimal 12.5"},
        {"12.3456", "decimal 12.3456"},
        {"12.34567", "float 12.34567"},
        {".5", "decimal 0.5"},
        {"1.23456e3", "float 1234.56"},
        {"", nullptr},
        {"5.", nullptr},
        {" 5", nullptr},
        {"5 ", nullptr},
        {"1e3", nullptr},
        {"1.5e3", nullptr},
        {"+-5", nullptr},
        {"abc", nullptr},
        {"9223372036854775808", nullptr, Code::kRange},
        {"-9223372036854775808", "int -9223372036854775808"},
        {"1.23456e400", nullptr, Code::kRange},
        {"1.2.3", nullptr, Code::kNotANumber},
        {"1,234.5", nullptr, Code::kNotANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = ParseNumber(c.text);
        if (c.want) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(Describe(*r), c.want);
            EXPECT_TRUE(RString(c.text).isNumeric());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().code, c.code);
            EXPECT_FALSE(RString(c.text).isNumeric());
        }
    }
    EXPECT_EQ(ParseNumber("1.2.3").error().Message(), "not a number");
    EXPECT_DOUBLE_EQ(ToFloat64(RString("1e3")), 1000.0);  // not numeric, yet it has a float reading
    EXPECT_FALSE(Variant{}.isNumeric());
    EXPECT_TRUE(VDate(2024, 5, 1).isNumeric());
    // A text longer than the on-stack buffer takes the same path.
    EXPECT_EQ(Describe(*ParseNumber("0," + std::string(200, '5'))), "float 0.55555556");
}

// ---- arithmetic ----

struct ArithCase {
    Variant l;
    char op;  // + - * / \ % ^
    Variant r;
    const char* want;  // Describe of the result
};

Variant Compute(const Variant& l, char op, const Variant& r) {
    switch (op) {
        case '+':
            return l.plus(r);
        case '-':
            return l.minus(r);
        case '*':
            return l.mult(r);
        case '/':
            return l.div(r);
        case '\\':
            return l.divInt(r);
        case '%':
            return l.mod(r);
        case '^':
            return l.exp(r);
    }
    return {};
}

void CheckTable(const std::vector<ArithCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(Describe(Compute(c.l, c.op, c.r)), c.want) << Describe(c.l) << ' ' << c.op << ' ' << Describe(c.r);
}

TEST(ArithmeticTest, IntegerLeft) {
    CheckTable({
        {RInt(5), '+', RInt(3), "int 8"},
        {RInt(5), '-', RBool(true), "int 4"},
        {RInt(5), '*', RInt(-3), "int -15"},
        {RInt(3), '+', RString("5"), "float 8"},
        {RInt(3), '+', RString("x"), "empty"},
        {RInt(3), '+', RFloat(0.5), "float 3.5"},
        {RInt(3), '+', VDec("0.5"), "decimal 3.5"},
        {RInt(1), '+', VDate(1900, 1, 1), "float 3"},
        {RInt(1), '+', VDT(1900, 1, 1, 12), "float 3.5"},
        {RInt(1), '+', Variant{}, "empty"},
        {RInt(7), '/', RInt(2), "float 3.5"},
        {RInt(6), '/', RInt(3), "float 2"},
        {RInt(5), '/', RInt(0), "empty"},
        {RInt(5), '/', RFloat(0), "empty"},
        {RInt(7), '/', VDec("2"), "decimal 3.5"},
        {RInt(1), '/', VDec("3"), "float 0.33333333"},
        {RInt(7), '\\', RInt(2), "int 3"},
        {RInt(-7), '\\', RInt(2), "int -3"},
        {RInt(5), '\\', RBool(false), "empty"},
        {RInt(7), '\\', RFloat(2.0), "int 3"},
        {RInt(7), '\\', VDec("2"), "decimal 3"},
        {RInt(7), '%', RInt(-2), "int 1"},
        {RInt(-7), '%', RInt(2), "int -1"},
        {RInt(5), '%', RInt(0), "empty"},
        {RInt(5), '%', Variant{}, "empty"},
        {RInt(7), '%', RFloat(2.9), "int 1"},
        {RInt(7), '%', RString("2.5"), "empty"},  // texts that are no integer give 0
        {RInt(7), '%', RString("3"), "int 1"},
        {RInt(2), '^', RInt(10), "int 1024"},
        {RInt(2), '^', RInt(-1), "int 0"},
        {RInt(2), '^', RString("0.5"), "float 1.41421356"},
        {RInt(2), '^', RString("3"), "int 8"},
        {RInt(2), '^', RString("x"), "empty"},
        {RInt(2), '^', VDec("2"), "float 4"},
        {RInt(-8), '^', RFloat(0.5), "empty"},
        {RInt(2), '^', Variant{}, "empty"},
    });
}

TEST(ArithmeticTest, BooleanAndTextLeft) {
    CheckTable({
        {RBool(true), '+', RInt(1), "int 2"},
        {RBool(false), '/', RInt(2), "float 0"},
        {RBool(true), '+', RFloat(1), "float 2"},
        {RString("5"), '+', RInt(3), "int 8"},
        {RString("1,5"), '+', RInt(1), "decimal 2.5"},
        {RString("1.23456"), '+', RInt(1), "float 2.23456"},
        {RString("x"), '+', RInt(1), "empty"},
        {RString(""), '*', RInt(1), "empty"},
        {RString("7"), '/', RInt(2), "float 3.5"},
        {RString("2"), '^', RString("3"), "int 8"},
    });
}

TEST(ArithmeticTest, FloatLeft) {
    CheckTable({
        {RFloat(1.5), '+', RInt(1), "float 2.5"},
        {RFloat(1.5), '-', RString("0,5"), "float 1"},
        {RFloat(1.5), '*', VDate(1900, 1, 1), "float 3"},
        {RFloat(1.5), '+', RString("x"), "empty"},
        {RFloat(1.0), '/', RFloat(0.0), "empty"},
        {RFloat(1.0), '/', RInt(4), "float 0.25"},
        {RFloat(7.0), '\\', RFloat(2.0), "int 3"},
        {RFloat(7.5), '%', RInt(2), "float 1.5"},
        {RFloat(7.5), '%', RFloat(2.5), "float 1.5"},
        {RFloat(-7.5), '%', RInt(2), "float -1.5"},
        {RFloat(7.5), '%', RFloat(0.5), "empty"},  // the divisor truncates to 0
        {RFloat(-8), '^', RFloat(0.5), "empty"},
        {RFloat(-8), '^', RInt(3), "float -512"},
        {RFloat(4), '^', RFloat(0.5), "float 2"},
    });
}

TEST(ArithmeticTest, DecimalLeft) {
    CheckTable({
        {VDec("1.5"), '+', RInt(1), "decimal 2.5"},
        {VDec("1.5"), '+', RFloat(1), "float 2.5"},
        {VDec("1.5"), '-', RString("0.25"), "decimal 1.25"},
        {VDec("1.5"), '+', RString("x"), "empty"},
        {VDec("0.0001"), '*', VDec("0.5"), "decimal 0"},
        {VDec("2.5"), '*', RFloat(2.0), "float 5"},
        {VDec("2.5"), '*', RInt(3), "decimal 7.5"},
        {VDec("7.5"), '/', RInt(3), "decimal 2.5"},
        {VDec("1"), '/', RInt(3), "float 0.33333333"},
        {VDec("1"), '/', VDec("8"), "decimal 0.125"},
        {VDec("1"), '/', VDec("32"), "float 0.03125"},
        {VDec("1"), '/', VDec("0"), "empty"},
        {VDec("1"), '/', RInt(0), "empty"},
        {VDec("1"), '/', RFloat(4), "float 0.25"},
        {VDec("1"), '/', RBool(false), "empty"},
        {VDec("7.5"), '\\', VDec("2"), "decimal 3"},
        {VDec("-7.5"), '\\', RInt(2), "decimal -3"},
        {VDec("7.5"), '\\', VDec("0.00001"), "empty"},  // the divisor reads as 0
        {VDec("7.5"), '%', VDec("2"), "decimal 1.5"},
        {VDec("-7.5"), '%', RInt(2), "decimal -1.5"},
        {VDec("1"), '%', VDec("0"), "empty"},
        {VDec("2"), '^', RInt(3), "float 8"},
        {VDec("900000000000000"), '/', VDec("0.5"), "float 1800000000000000"},  // beyond the Decimal range
    });
}

TEST(ArithmeticTest, DateLeft) {
    CheckTable({
        {VDate(2024, 2, 28), '+', RInt(1), "date 2024-02-29"},
        {VDate(2024, 2, 28), '+', RBool(true), "date 2024-02-29"},
        {VDate(2024, 3, 1), '-', RInt(1), "date 2024-02-29"},
        {VDate(2024, 2, 28), '+', RFloat(0.5), "datetime 2024-02-28 12:00:00"},
        {VDate(2024, 2, 28), '+', VDec("90"), "datetime 2024-02-28 00:01:30"},
        {VDate(2024, 2, 28), '-', VDec("90"), "datetime 2024-02-27 23:58:30"},
        {VDate(2024, 2, 28), '+', RString("1"), "datetime 2024-02-29 00:00:00"},
        {VDate(2024, 2, 28), '+', RString("x"), "empty"},
        {VDate(2024, 2, 28), '+', VDate(2024, 2, 28), "empty"},
        {VDate(2024, 2, 28), '+', VDT(2024, 2, 28), "empty"},
        {VDate(2024, 2, 28), '+', Variant{}, "empty"},
        {VDate(2024, 3, 1), '-', VDate(2024, 2, 1), "int 29"},
        {VDate(2024, 3, 1), '-', VDT(2024, 2, 28, 12), "float 1.5"},
        {VDate(1899, 12, 30), '+', RFloat(1.5), "datetime 0001-01-02 12:00:00"},
        {VDate(1900, 1, 1), '*', RInt(2), "float 4"},
        {VDate(1900, 1, 1), '/', RInt(0), "empty"},
        {VDate(1900, 1, 1), '%', RInt(2), "float 0"},
    });
}

TEST(ArithmeticTest, DateTimeLeft) {
    const DateTime zoned(zone::Time::FromCivil({2024, 5, 1, 10, 0, 0, 0}, zone::Location::Fixed(7200)), true);
    CheckTable({
        {VDT(2024, 5, 1, 10), '+', VDec("90"), "datetime 2024-05-01 10:01:30"},
        {VDT(2024, 5, 1, 10), '+', RInt(1), "datetime 2024-05-02 10:00:00"},
        {VDT(2024, 5, 1, 10), '-', RBool(true), "datetime 2024-04-30 10:00:00"},
        {VDT(2024, 5, 1, 10), '+', RFloat(0.5), "datetime 2024-05-01 22:00:00"},
        {VDT(2024, 5, 1, 10), '-', RFloat(0.5), "datetime 2024-04-30 22:00:00"},
        {VDT(2024, 5, 1, 10), '+', RString("0,5"), "datetime 2024-05-01 22:00:00"},
        {VDT(2024, 5, 1, 10), '+', RString("x"), "empty"},
        {VDT(2024, 5, 1, 10), '+', VDT(2024, 5, 1), "empty"},
        {VDT(2024, 5, 1, 10), '+', Variant{}, "empty"},
        {VDT(2024, 5, 1, 10), '-', VDT(2024, 4, 30, 22), "float 0.5"},
        {VDT(2024, 5, 2, 12), '-', VDate(2024, 5, 1), "float 1.5"},
        {VDT(1900, 1, 1, 12), '*', RInt(2), "float 5"},
        {RDateTimeAsIs(zoned), '+', RInt(1), "datetime 2024-05-02 10:00:00 zone"},
        // A result at 1899-12-30 00:00 stays what it is.
        {VDT(1899, 12, 31), '-', RInt(1), "datetime 1899-12-30 00:00:00"},
    });
}

TEST(ArithmeticTest, Abs) {
    const std::pair<Variant, const char*> cases[] = {
        {RInt(-3), "int 3"},
        {RFloat(-2.5), "float 2.5"},
        {VDec("-2.5"), "decimal 2.5"},
        {RString("-3"), "int 3"},
        {RString("-2.5"), "decimal 2.5"},
        {RString("x"), "empty"},
        {RBool(true), "bool true"},
        {VDate(2024, 5, 1), "date 2024-05-01"},
        {VDT(2024, 5, 1, 10), "datetime 2024-05-01 10:00:00"},
        {Variant{}, "empty"},
        {RInt(kMin), "int -9223372036854775808"},  // wraps, like the negation of the smallest value
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(Describe(v.abs()), want) << Describe(v);
}

// The smallest integer divided by -1 traps the CPU, signed overflow is undefined and so is the cast of
// a float beyond the integer range: every such result wraps or saturates instead.
TEST(ArithmeticTest, NoTrapsOrUndefinedResults) {
    const std::string minText = "int " + std::to_string(kMin);
    CheckTable({
        {RInt(kMin), '\\', RInt(-1), minText.c_str()},
        {RInt(kMin), '%', RInt(-1), "int 0"},
        {RInt(kMin), '\\', RBool(true), minText.c_str()},
        {RInt(kMax), '+', RInt(1), minText.c_str()},
        {RInt(kMin), '-', RInt(1), "int 9223372036854775807"},
        {RInt(kMax), '*', RInt(2), "int -2"},
        {RInt(2), '^', RInt(64), "int 9223372036854775807"},
        {RInt(-2), '^', RInt(65), minText.c_str()},
        {RInt(-1), '^', RFloat(0.5), "empty"},
        {RFloat(1e300), '\\', RInt(1), "int 9223372036854775807"},
        {RFloat(kNaN), '\\', RInt(1), "int 0"},
        {RFloat(1e300), '%', RInt(-1), "float 0"},
        {RFloat(5), '%', RFloat(1e300), "float 5"},  // the divisor saturates, 5 rem 2^63-1 is 5
        {RFloat(kNaN), '%', RInt(3), "float NaN"},
        {RDecimal(Decimal::FromRaw(kMin)), '\\', VDec("-0.0001"), "decimal 0"},
        {RDecimal(Decimal::FromRaw(kMin)), '%', VDec("-0.0001"), "decimal 0"},
        {RDecimal(Decimal::FromRaw(kMin)), '/', RInt(-1), "decimal -922337203685477.5808"},
    });
    EXPECT_EQ(ToInt(RFloat(kInf)), kMax);
    EXPECT_EQ(ToInt(RFloat(-kInf)), kMin);
    EXPECT_EQ(ToInt(RFloat(kNaN)), 0);
    EXPECT_EQ(IntPow(10, 400), kMax);
    EXPECT_EQ(IntPow(0, -1), kMax);  // +Inf saturates
    // Huge day counts reach the calendar code without undefined behaviour (the sanitizer build checks).
    for (const Variant& days : {RInt(kMax), RInt(kMin), RFloat(1e300), RFloat(-kInf), RFloat(kNaN)}) {
        SCOPED_TRACE(Describe(days));
        (void)ToDate(days);
        (void)ToDateTime(days);
        (void)VDate(2024, 5, 1).plus(days);
        (void)VDate(2024, 5, 1).minus(days);
        (void)VDT(2024, 5, 1).plus(days);
        (void)VDT(2024, 5, 1).minus(days);
    }
}

}  // namespace
}  // namespace eventmodel::variant
