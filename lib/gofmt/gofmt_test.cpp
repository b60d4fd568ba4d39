#include "lib/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace lib::gofmt {
namespace {

struct Point {
    int x, y;
};
bool GoFormat(std::string& out, const FormatSpec& fspec, const Point& p) {
    if (fspec.verb != 'v' && fspec.verb != 's') return false;
    out += Sprintf("(%d,%d)", p.x, p.y);
    return true;
}

TEST(Quote, MatchesGoStrconvQuote) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"abc", R"("abc")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
        {"Grüße 中", "\"Grüße 中\""},
        {"\xff", R"("\xff")"},
        {"\xc3", R"("\xc3")"},
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
        {"\u00a0", R"("\u00a0")"},              // no-break space is not printable in Go
        {"\u00ad", R"("\u00ad")"},              // soft hyphen (format)
        {"\u2028", R"("\u2028")"},
        {"\U000e0001", R"("\U000e0001")"},
        {"\U0001F600", "\"\U0001F600\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, Verbs) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {Sprintf("%q", "a\nb"), R"("a\nb")"},
        {Sprintf("%+q", "é"), R"("\u00e9")"},
        {Sprintf("%#q", "a\"b"), "`a\"b`"},
        {Sprintf("%#q", "a`b"), R"("a`b")"},
        {Sprintf("%s|%v|%5s|%-5s|%.2s", "x", "y", "ab", "ab", "äöü"), "x|y|   ab|ab   |äö"},
        {Sprintf("%d %d %+d %05d %-5d| %x %X %o %#x %#o %b", 42, -42, 7, -42, 3, 255, 255, 8, 255, 8, 5),
         "42 -42 +7 -0042 3    | ff FF 10 0xff 010 101"},
        {Sprintf("%x", -255), "-ff"},
        {Sprintf("%.3d|%.0d|%3.1d", 7, 0, 0), "007||  0"},
        {Sprintf("%c %q %U %#U", 65, 0x263A, 0x263A, 0x263A), "A '☺' U+263A U+263A '☺'"},
        {Sprintf("%t %v", true, false), "true false"},
        {Sprintf("%v %v %v %v", 1.0, 0.1, 1e6, 123456.0), "1 0.1 1e+06 123456"},
        {Sprintf("%v %v %v", 1e-5, 0.0001, 1e21), "1e-05 0.0001 1e+21"},
        {Sprintf("%v", 3.0f), "3"},
        {Sprintf("%v", 0.1f), "0.1"},
        {Sprintf("%f %.2f %e %.3e %E", 1.5, 2.345, 1234.5678, 0.0, 1.0),
         "1.500000 2.35 1.234568e+03 0.000e+00 1.000000E+00"},
        {Sprintf("%g %.3g %.3g %g", 100000.0, 1234.0, 1.0, 1e-7), "100000 1.23e+03 1 1e-07"},
        {Sprintf("%08.3f|%+.1f|% .1f|%8.2f", -3.14159, 2.0, 2.0, 3.0), "-003.142|+2.0| 2.0|    3.00"},
        {Sprintf("%v %v %v %5.1f", std::nan(""), std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity(), std::nan("")),
         "NaN +Inf -Inf   NaN"},
        {Sprintf("%v %s", -0.0, nullptr), "-0 %!s(<nil>)"},
        {Sprintf("%v", nullptr), "<nil>"},
        {Sprintf("%s", static_cast<const char*>(nullptr)), "%!s(<nil>)"},
        {Sprintf("100%% %d%%", 5), "100% 5%"},
        {Sprintf("%d", "x"), "%!d(string=x)"},
        {Sprintf("%s", 5), "%!s(int=5)"},
        {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
        {Sprintf("%d", 1, "a", 2.5), "1%!(EXTRA string=a, float64=2.5)"},
        {Sprintf("abc%"), "abc%!(NOVERB)"},
        {Sprintf("%*d|%-*d|%.*f", 4, 1, 3, 2, 1, 3.14159), "   1|2  |3.1"},
        {Sprintf("%v %s", Point{1, 2}, Point{3, 4}), "(1,2) (3,4)"},
        {Sprintf("%d", Point{1, 2}), "%!d(value=(1,2))"},
        {Sprintf("%v %d %q", std::vector<int>{1, 2, 3}, std::vector<int>{4}, std::vector<std::string>{"a", "b"}),
         "[1 2 3] [4] [\"a\" \"b\"]"},
        {Sprintf("%x % x %#x", "hi", "hi", "hi"), "6869 68 69 0x6869"},
        {Sprintf("%#v %#v", "a", 3), "\"a\" 3"},
        {Sprintf("%v %v", std::int64_t(-9223372036854775807LL - 1), std::uint64_t(18446744073709551615ULL)),
         "-9223372036854775808 18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatFloat, MatchesStrconv) {
    EXPECT_EQ(FormatFloat(1500, 'f', -1), "1500");
    EXPECT_EQ(FormatFloat(0.25, 'f', -1), "0.25");
    EXPECT_EQ(FormatFloat(1e-7, 'f', -1), "0.0000001");
    EXPECT_EQ(FormatFloat(1e21, 'f', -1), "1000000000000000000000");
    EXPECT_EQ(FormatFloat(-2.5, 'f', -1), "-2.5");
    EXPECT_EQ(FormatFloat(0.1f, 'f', -1, 32), "0.1");
    EXPECT_EQ(FormatFloat(std::nan(""), 'f', -1), "NaN");
    EXPECT_EQ(FormatFloat(std::numeric_limits<double>::infinity(), 'f', -1), "+Inf");
    EXPECT_EQ(FormatFloat(-std::numeric_limits<double>::infinity(), 'f', -1), "-Inf");
    EXPECT_EQ(FormatFloat(1234.5678, 'e', 2), "1.23e+03");
}

// Precisions far past a double's exact expansion (found by fuzzing: they returned stack bytes, or "0").
// For 'e' and 'f' glibc's printf writes the same exact digits as Go's strconv, so it is the oracle; for
// 'g' too, as both drop trailing zeros and choose the same form at these precisions.
TEST(FormatFloat, AnyPrecisionGivesTheExactDigits) {
    EXPECT_EQ(FormatFloat(0.1, 'g', 60), "0.1000000000000000055511151231257827021181583404541015625");
    EXPECT_EQ(Sprintf("%.600f", 1.0), "1." + std::string(600, '0'));
    EXPECT_EQ(Sprintf("%.600e", 1.0), "1." + std::string(600, '0') + "e+00");
    EXPECT_EQ(Sprintf("%.3000E", 0.0), "0." + std::string(3000, '0') + "E+00");

    const double values[] = {0.1, 1.0, 1.0 / 3, 123.456, -2.5, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                             1e21};
    const char* formats[] = {"%.60g",  "%.100g",  "%.800g", "%.2000g", "%.60e",   "%.600e", "%.799e",
                             "%.800e", "%.2000e", "%.600f", "%.1074f", "%.1100f", "%.2000f"};
    std::vector<char> want(8192);
    for (const double v : values) {
        for (const char* f : formats) {
            std::snprintf(want.data(), want.size(), f, v);
            EXPECT_EQ(Sprintf(f, v), want.data()) << f << " of " << v;
        }
    }
    std::snprintf(want.data(), want.size(), "%.200f", double(0.1f));
    EXPECT_EQ(Sprintf("%.200f", 0.1f), want.data());
    EXPECT_EQ(FormatFloat(0.1f, 'e', 120, 32), Sprintf("%.120e", 0.1f));
}

// A * width or precision from the smallest int64 or from 2^63 was negated before it was limited.
TEST(Sprintf, StarArgumentsAreLimitedBeforeTheirSign) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string got, want;
    } cases[] = {
        {Sprintf("%*d", kMin, 5), "%!(BADWIDTH)5"},
        {Sprintf("%*d", std::uint64_t(1) << 63, 5), "%!(BADWIDTH)5"},
        {Sprintf("%*d|", -2000000, 5), "%!(BADWIDTH)5|"},
        {Sprintf("%*d|", -3, 5), "5  |"},
        {Sprintf("%*d|", std::uint64_t(3), 5), "  5|"},
        {Sprintf("%.*d", kMin, 5), "%!(BADPREC)5"},
        {Sprintf("%.*f", std::uint64_t(1) << 63, 1.5), "%!(BADPREC)1.500000"},
        {Sprintf("%.*f", -1, 1.5), "%!(BADPREC)1.500000"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, PercentInArgumentIsNotReformatted) {
    EXPECT_EQ(Sprintf("%s", "100%"), "100%");
    EXPECT_EQ(Sprintf("no verbs"), "no verbs");
}

}  // namespace
}  // namespace lib::gofmt
