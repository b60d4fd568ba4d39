#include "eventmodel/decimal/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace eventmodel::decimal {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Decimal Raw(std::int64_t raw) { return Decimal::FromRaw(raw); }

// ---- readers ----

struct StrictCase {
    std::string_view text;
    std::optional<std::int64_t> raw;  // nullopt: an error of the given code
    ErrorCode code = ErrorCode::kNotANumber;
};

TEST(FromStringTest, ReadsAndRejects) {
    const StrictCase cases[] = {
        {"12.5", 125000},
        {".5", 5000},
        {"+3", 30000},
        {"-0.5", -5000},
        {"-.5", -5000},
        {"00012.50", 125000},
        {"0", 0},
        {"-0", 0},
        {"1.23456", 12345},  // cut, never rounded
        {"-1.23456", -12345},
        {"1.99999999", 19999},
        {"0.0001", 1},
        {"1.2", 12000},
        {"1.23", 12300},
        {"1.234", 12340},
        {"922337203685477.5807", kMax},
        {"-922337203685477.5808", kMin},
        {"--5", 50000},  // each leading minus negates the rest
        {"5.", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1,5", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"+", std::nullopt},
        {"+.5", std::nullopt},
        {"+-3", std::nullopt},
        {"1.-5", std::nullopt},  // the fraction holds digits only
        {"1.+5", std::nullopt},
        {"1.2345x", std::nullopt},
        {"1.2.3", std::nullopt, ErrorCode::kNotAValidNumber},
        {"a.b.c", std::nullopt, ErrorCode::kNotAValidNumber},
        {"-1..", std::nullopt, ErrorCode::kNotAValidNumber},
        {"922337203685477.5808", std::nullopt, ErrorCode::kOutOfRange},
        {"-922337203685477.5809", std::nullopt, ErrorCode::kOutOfRange},
        {"922337203685478", std::nullopt, ErrorCode::kOutOfRange},
        {"99999999999999999999999999999", std::nullopt, ErrorCode::kOutOfRange},
        {"99999999999999999999999999999x", std::nullopt, ErrorCode::kNotANumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = FromString(c.text);
        if (c.raw) {
            ASSERT_TRUE(got.has_value()) << got.error().Message();
            EXPECT_EQ(got->Raw(), *c.raw);
        } else {
            ASSERT_FALSE(got.has_value()) << got->Raw();
            EXPECT_EQ(got.error().code, c.code);
        }
    }
}

TEST(FromStringTest, LongTextsNeitherOverflowNorExhaustTheStack) {
    EXPECT_EQ(FromString(std::string(1'000'000, '-') + "5")->Raw(), 50000);
    EXPECT_EQ(FromString("1." + std::string(100'000, '9'))->Raw(), 19999);
    EXPECT_EQ(FromString(std::string(100'000, '0') + "7.5")->Raw(), 75000);
}

TEST(ValTest, ReadsTheLeadingNumber) {
    const struct {
        std::string_view text;
        std::int64_t raw;
    } cases[] = {
        {"  12abc", 120000},
        {"1,5", 15000},
        {"1,234.5", 12340},
        {"1.5,3", 15000},
        {"3-4", 30000},
        {"-2.5kg", -25000},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+ 7", 70000},
        {"++7", 70000},
        {"-+7", 0},
        {"5.", 50000},
        {"-5,", -50000},
        {".", 0},
        {"-.", 0},
        {",5", 5000},
        {"-,25", -2500},
        {"1,2,3", 12000},
        {"  -0,25 EUR", -2500},
        {"\t\n 42 \r\n", 420000},
        {"\xC2\xA0"
         "12,5\xE2\x80\xAF",
         125000},  // no-break spaces from spreadsheets
        {"\xE3\x80\x80"
         "3",
         30000},
        {"1.23456", 12345},
        {"999999999999999999999", 0},  // too large: no number
        {"922337203685477.5807", kMax},
        {"-922337203685477.5808", kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Val(c.text).Raw(), c.raw);
    }
}

// ---- writers ----

TEST(ToStringTest, ShortestText) {
    const struct {
        std::int64_t raw;
        std::string_view text;
    } cases[] = {
        {0, "0"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {-5000, "-0.5"},
        {1000, "0.1"},
        {10, "0.001"},
        {500, "0.05"},
        {12340, "1.234"},
        {125000, "12.5"},
        {10000, "1"},
        {-10000, "-1"},
        {12345678, "1234.5678"},
        {kMax, "922337203685477.5807"},
        {kMin, "-922337203685477.5808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const Decimal d = Raw(c.raw);
        EXPECT_EQ(d.ToString(), c.text);
        EXPECT_EQ(d.MarshalText(), c.text);
        EXPECT_EQ(std::get<std::string>(d.Value()), c.text);
        std::string json = "[";
        d.MarshalJSON(json);
        EXPECT_EQ(json, "[" + std::string(c.text));
        EXPECT_EQ(FromString(c.text)->Raw(), c.raw);  // every written text reads back
    }
}

TEST(ToStringTest, ToCharsReportsShortRoom) {
    char buf[Decimal::kMaxChars];
    auto [end, ec] = Raw(kMin).ToChars(buf, buf + sizeof buf);
    EXPECT_EQ(ec, std::errc{});
    EXPECT_EQ(std::string_view(buf, end), "-922337203685477.5808");

    char small[3];
    auto tooSmall = Raw(125000).ToChars(small, small + sizeof small);
    EXPECT_EQ(tooSmall.ec, std::errc::value_too_large);
    EXPECT_EQ(tooSmall.ptr, small + sizeof small);
    auto exact = Raw(125000).ToChars(buf, buf + 4);  // "12.5" fills the room exactly
    EXPECT_EQ(exact.ec, std::errc{});
    EXPECT_EQ(std::string_view(buf, exact.ptr), "12.5");
}

TEST(FormatTest, CutsGroupsAndKeepsTheSign) {
    const struct {
        std::int64_t raw;
        int decimals;
        std::string_view sep, thousands, text;
    } cases[] = {
        {12345678910, 2, ",", ".", "1.234.567,89"},
        {500, 2, ".", "", "0.05"},
        {-40, 2, ".", "", "-0.00"},
        {50000, 0, ",", "", "5,"},
        {9990000, 2, ".", ",", "999.00"},
        {10000000, 0, ".", ".", "1.000."},
        {19999, 3, ".", "", "1.999"},  // cut, not rounded
        {19999, 4, ".", "", "1.9999"},
        {1, 4, ".", "", "0.0001"},
        {0, 2, ".", "'", "0.00"},
        {-12345678, 1, ",", " ", "-1 234,5"},
        {1234567890000, 0, ".", "\xE2\x80\xAF",
         "123\xE2\x80\xAF"
         "456\xE2\x80\xAF"
         "789."},
        {kMin, 4, ".", ",", "-922,337,203,685,477.5808"},
        {125000, 9, ".", "", "12.5000"},  // decimals beyond 4 are clamped
        {125000, -1, ".", "", "12."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Raw(c.raw).Format(c.decimals, c.sep, c.thousands), c.text);
    }
}

// ---- conversions ----

TEST(ConversionTest, MakersAndReadersOut) {
    EXPECT_EQ(FromInt(3).Raw(), 30000);
    EXPECT_EQ(FromInt64(-7).Raw(), -70000);
    EXPECT_EQ(Raw(-15000).ToInt(), -1);
    EXPECT_EQ(Raw(19999).ToInt(), 1);
    EXPECT_DOUBLE_EQ(Raw(125000).ToFloat64(), 12.5);
    EXPECT_EQ(FromDuration(std::chrono::milliseconds(1500)).Raw(), 15000);
    EXPECT_EQ(FromDuration(std::chrono::nanoseconds(-150000)).Raw(), -1);  // toward zero
    EXPECT_EQ(FromDuration(std::chrono::nanoseconds(99999)).Raw(), 0);
    EXPECT_EQ(Raw(15000).ToDuration(), std::chrono::milliseconds(1500));
    EXPECT_EQ(Raw(-1).ToDuration(), std::chrono::microseconds(-100));
    EXPECT_TRUE(Raw(-20000).IsInt());
    EXPECT_FALSE(Raw(20001).IsInt());
    EXPECT_TRUE(Raw(30000).EqualInt(3));
    EXPECT_FALSE(Raw(30001).EqualInt(3));
    EXPECT_FALSE(Raw(0).EqualInt(kMin));  // kMin × 10000 wraps to 0; the comparison does not
    EXPECT_EQ(GetMax(Raw(1), Raw(2)).Raw(), 2);
    EXPECT_EQ(GetMax(Raw(-1), Raw(-2)).Raw(), -1);
}

TEST(ConversionTest, FromFloatRoundsHalvesToEven) {
    const struct {
        double f;
        std::int64_t raw;
    } cases[] = {
        {12.5, 125000},
        {0.03125, 312},  // 312.5 ten-thousandths: the even neighbour
        {0.09375, 938},  // 937.5
        {-0.03125, -312},
        {0.1 + 0.2, 3000},
        {-0.00004, 0},
        {0.00006, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, kMax},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(FromFloat(c.f).Raw(), c.raw);
    }
}

// ---- arithmetic ----

TEST(ArithmeticTest, Mult) {
    const struct {
        std::int64_t a, b, product;
    } cases[] = {
        {15000, 20000, 30000},  // 1.5 × 2
        {1, 1, 0},              // 0.0001 × 0.0001
        {3, 5000, 1},           // 0.0003 × 0.5, truncated
        {-3, 5000, -1},         // toward zero
        {3, -5000, -1},
        {125000, 25000, 312500},  // 12.5 × 2.5
        // Products beyond 64 bits that give a result inside the range.
        {9'000'000'000'000'000, 5000, 4'500'000'000'000'000},
        {-9'000'000'000'000'000, 5000, -4'500'000'000'000'000},
        {kMax, 10000, kMax},
        {kMin, 10000, kMin},
        {kMin, 5000, kMin / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " × " << c.b);
        EXPECT_EQ(Raw(c.a).Mult(Raw(c.b)).Raw(), c.product);
    }
    EXPECT_EQ(Raw(125000).MultInt(-3).Raw(), -375000);
    EXPECT_EQ(Raw(kMax).MultInt(2).Raw(), -2);  // wraps
}

TEST(ArithmeticTest, MultFloat) {
    EXPECT_EQ(Raw(125000).MultFloat(2.0).Raw(), 250000);
    EXPECT_EQ(Raw(10000).MultFloat(0.03125).Raw(), 312);  // halves to even
    EXPECT_EQ(Raw(30000).MultFloat(-0.5).Raw(), -15000);
    EXPECT_EQ(Raw(1).MultFloat(std::numeric_limits<double>::quiet_NaN()).Raw(), 0);
    EXPECT_EQ(Raw(kMax).MultFloat(2.0).Raw(), kMax);  // saturates
    // 2^53 + 1 does not survive the trip through a double; a factor of 1 leaves it alone.
    const std::int64_t odd = (std::int64_t{1} << 53) + 1;
    EXPECT_NE(Raw(odd).MultFloat(1.0000000000000002).Raw(), odd);
    EXPECT_EQ(Raw(odd).MultFloat(1.0).Raw(), odd);
    EXPECT_EQ(Raw(kMin).MultFloat(1.0).Raw(), kMin);
}

TEST(ArithmeticTest, Div) {
    EXPECT_DOUBLE_EQ(Raw(75000).Div(3.0), 2.5);
    EXPECT_EQ(Raw(10000).Div(0.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Raw(-10000).Div(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Raw(0).Div(0.0)));
}

TEST(ArithmeticTest, DivDecimal) {
    const struct {
        std::int64_t a, b, quotient;
    } cases[] = {
        {10000, 30000, 3333},    // 1 / 3
        {20000, 30000, 6667},    // 2 / 3: the fifth decimal rounds up
        {100000, 40000, 25000},  // 10 / 4
        {10000, 80000, 1250},    // 1 / 8
        {10000, 320000, 313},    // 1 / 32 = 0.03125
        {10000, 330000, 303},    // 0.030303
        {-20000, 30000, -6666},  // a negative quotient is truncated
        {20000, -30000, -6666},
        {-20000, -30000, 6667},
        {-10000, 320000, -312},
        {0, 30000, 0},
        {1, 20000, 1},  // 0.00005 rounds up to 0.0001
        {1, 30000, 0},
        // Dividends far beyond the 9.2e9 that a 64-bit intermediate allowed.
        {kMax, 10000, kMax},
        {kMin, 10000, kMin},
        {9'000'000'000'000'000, 20000, 4'500'000'000'000'000},
        // The smallest value by -1 wraps instead of trapping.
        {kMin, -10000, kMin},
        {kMin, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(Raw(c.a).DivDecimal(Raw(c.b)).Raw(), c.quotient);
    }
}

TEST(ArithmeticTest, DivDecimalByZeroIsAProgrammingError) {
    EXPECT_THROW(Raw(10000).DivDecimal(Decimal{}), DivisionByZero);
    EXPECT_THROW(Raw(0).DivDecimal(Decimal{}), std::logic_error);
}

TEST(ArithmeticTest, SumsAndNegationWrap) {
    EXPECT_EQ((Raw(125000) + Raw(-25000)).Raw(), 100000);
    EXPECT_EQ((Raw(1) - Raw(3)).Raw(), -2);
    EXPECT_EQ((Raw(kMax) + Raw(1)).Raw(), kMin);
    EXPECT_EQ((Raw(kMin) - Raw(1)).Raw(), kMax);
    EXPECT_EQ((-Raw(kMin)).Raw(), kMin);
    Decimal d = Raw(5);
    d += Raw(5);
    d -= Raw(1);
    EXPECT_EQ(d.Raw(), 9);
    EXPECT_LT(Raw(-1), Raw(0));
    EXPECT_EQ(Raw(7), Raw(7));
}

TEST(RoundTest, Round) {
    const struct {
        std::int64_t raw;
        int mode;
        std::int64_t rounded;
    } cases[] = {
        {25000, 0, 30000},    // 2.5 → 3
        {-25000, 0, -30000},  // -2.5 → -3: halves away from zero
        {5000, 0, 10000},    {-5000, 0, -10000}, {4999, 0, 0},
        {-4999, 0, 0},       {12345, 3, 12350},  // 1.2345 → 1.235
        {-5, 3, -10},                            // -0.0005 → -0.001
        {12344, 3, 12340},   {12345, 2, 12300},  {12355, 1, 12000},
        {15000, 1, 15000},   {12345, 4, 12345},  // other modes leave it
        {12345, 7, 12345},   {12345, -1, 12345}, {kMin, 0, kMin},
        {kMax, 3, kMin + 2},  // ...5807 rounds up to ...5810, beyond the range: wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " mode " << c.mode);
        EXPECT_EQ(Raw(c.raw).Round(c.mode).Raw(), c.rounded);
    }
}

TEST(RoundTest, RoundUp) {
    const struct {
        std::int64_t raw;
        int places;
        std::int64_t rounded;
    } cases[] = {
        {10001, 0, 20000},    // 1.0001 → 2
        {12300, 1, 13000},    // 1.23 → 1.3
        {20000, 0, 20000},    // whole numbers stay
        {-100, 1, -1000},     // -0.01 → -0.1
        {-12000, 0, -20000},  // -1.2 → -2
        {12345, -3, 20000},   // places below 0 count as 0
        {12341, 2, 12400},   {12341, 3, 12350}, {12341, 4, 12341}, {12341, 9, 12341}, {0, 0, 0}, {kMin, 0, kMin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " places " << c.places);
        EXPECT_EQ(Raw(c.raw).RoundUp(c.places).Raw(), c.rounded);
    }
}

// ---- serialised forms ----

TEST(FormsTest, UnmarshalJSONAcceptsNumbersAndQuotedNumbers) {
    const struct {
        std::string_view raw;
        std::optional<std::int64_t> value;  // nullopt: fails and keeps the old value
    } cases[] = {
        {"12.5", 125000},         {"\"0012.50\"", 125000}, {"-0.0001", -1},
        {"\"\"7\"\"", 70000},  // every quote at either end goes
        {"\"7", 70000},           {"null", std::nullopt},  {"\"\"", std::nullopt},
        {"true", std::nullopt},   {"1e3", std::nullopt},   {"\"1,5\"", std::nullopt},
        {"\" 1\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        Decimal d = Raw(42);
        auto result = d.UnmarshalJSON(c.raw);
        EXPECT_EQ(result.has_value(), c.value.has_value());
        EXPECT_EQ(d.Raw(), c.value.value_or(42));
    }
}

TEST(FormsTest, TextAndXML) {
    Decimal d = Raw(42);
    EXPECT_FALSE(d.UnmarshalText(" 1"));  // nothing trimmed
    EXPECT_EQ(d.Raw(), 42);
    ASSERT_TRUE(d.UnmarshalText("-1.5"));
    EXPECT_EQ(d.Raw(), -15000);

    std::string xml;
    Raw(125000).MarshalXML(xml, "Fee");
    EXPECT_EQ(xml, "<Fee>12.5</Fee>");
    EXPECT_FALSE(d.UnmarshalXML("1.2.3"));
    EXPECT_EQ(d.Raw(), -15000);
    ASSERT_TRUE(d.UnmarshalXML("0.25"));
    EXPECT_EQ(d.Raw(), 2500);
}

TEST(FormsTest, Scan) {
    using sqlvalue::Value;
    const struct {
        const char* name;
        Value value;
        std::optional<std::int64_t> raw;  // the value afterwards
        std::optional<ErrorCode> error;
    } cases[] = {
        {"float", Value(2.5), 25000, std::nullopt},
        {"float tie", Value(0.03125), 312, std::nullopt},
        {"text", Value(std::string("12.5")), 125000, std::nullopt},
        {"blob", Value(sqlvalue::Blob{'-', '1', '.', '5'}), -15000, std::nullopt},
        {"integer from SQLite", Value(std::int64_t{12}), 120000, std::nullopt},
        {"negative integer", Value(std::int64_t{-3}), -30000, std::nullopt},
        {"integer out of range", Value(std::int64_t{kMax}), 0, ErrorCode::kOutOfRange},
        {"unreadable text", Value(std::string("abc")), 0, ErrorCode::kNotANumber},
        {"null", Value(sqlvalue::Null{}), 42, ErrorCode::kIncompatibleType},
        {"bool", Value(true), 42, ErrorCode::kIncompatibleType},
        {"time", Value(sqlvalue::TimePoint{}), 42, ErrorCode::kIncompatibleType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decimal d = Raw(42);
        auto result = d.Scan(c.value);
        EXPECT_EQ(d.Raw(), c.raw);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code, *c.error);
        } else {
            EXPECT_TRUE(result.has_value()) << result.error().Message();
        }
    }
}

TEST(FormsTest, ErrorMessages) {
    Decimal d;
    EXPECT_EQ(d.Scan(sqlvalue::Null{}).error().Message(), "incompatible type for Decimalnull");
    EXPECT_EQ(d.Scan(false).error().Message(), "incompatible type for Decimalbool");
    EXPECT_EQ(FromString("1.2.3").error().Message(), "not a valid number");
    EXPECT_EQ(FromString("x").error().Message(), "not a number");
    EXPECT_EQ(FromString("1000000000000000").error().Message(), "number out of range");
}

}  // namespace
}  // namespace eventmodel::decimal
