#include "pdfcraft/types/object.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "pdfcraft/types/internal/testresolver.h"

namespace pdfcraft::types {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(ObjectForm, Kinds) {
    const auto jan31 = sys_days(std::chrono::year{2024} / 1 / 31) + 11h + 30min + 5s;
    const struct {
        Object o;
        std::string want;
    } cases[] = {
        {Int{-5}, "-5"},
        {Int{0}, "0"},
        {Int{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {Reference{12, 0}, "12 0 R"},
        {Boolean{false}, "false"},
        {Boolean{true}, "true"},
        {Null{}, "null"},
        {String("a(b)c\\"), "(a\\(b\\)c\\\\)"},
        {String(std::string_view("\0\xC8", 2)), std::string("(\0\xC8)", 4)},
        {String("\t\n\r\b\f"), "(\\t\\n\\r\\b\\f)"},
        {String(""), "()"},
        {Filter("FlateDecode"), "/FlateDecode"},
        {FontSubType("Type0"), "/Type0"},
        {Array{Int{1}, Name("A"), String("x")}, "[1 /A (x)]"},
        {Array{}, "[]"},
        {Dictionary{{"Type", Name("Page")}}, "<<\n/Type /Page\n>>\n"},
        {Dictionary{}, "<<\n>>\n"},
        // A dictionary inside an array keeps its line feed, then the blank between elements.
        {Array{Dictionary{}, Int{1}}, "[<<\n>>\n 1]"},
        {Dictionary{{"A", Dictionary{{"B", Int{2}}}}}, "<<\n/A <<\n/B 2\n>>\n\n>>\n"},
        {Rectangle{0, 0, 595.28, 841.89}, "[0 0 595.28 841.89]"},
        {Date::At(jan31, 3600), "(D:20240131123005+01'00')"},
        {Date::At(jan31, 0), "(D:20240131113005+00'00')"},
        {Date::At(jan31, -(5 * 3600 + 30 * 60)), "(D:20240131060005-05'30')"},
        {Object(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.o.ToRawBytes(), c.want) << c.want;
}

TEST(ObjectForm, Numbers) {
    const struct {
        double v;
        std::string want;
    } cases[] = {
        {1, "1"},
        {100, "100"},
        {0.5, "0.5"},
        {2.83464567, "2.834646"},
        {0.0078125, "0.007812"},  // an exact tie goes to the even digit
        {0.0234375, "0.023438"},
        {0.0000004, "0"},
        {0, "0"},
        {-0.0, "-0"},
        {-0.0000001, "-0"},
        {-12.25, "-12.25"},
        {-7, "-7"},
        {999999999, "999999999"},  // the last whole number written without the rounding
        {1e9, "1000000000"},
        {-1e9 + 1, "-999999999"},
        {1e21, "1000000000000000000000"},
        {std::ldexp(1.0, 70), "1180591620717411303424"},  // the exact binary value, digit for digit
        {9.9999996, "10"},                                // rounding carries into the integer part
        {-0.0000005, "-0"},                               // just below the tie in binary
        {0.0000015, "0.000002"},
        {1234567.000001, "1234567.000001"},
        {std::ldexp(1.0, -1074), "0"},  // the smallest subnormal
        {std::nextafter(std::ldexp(1.0, 43), 0.0), "8796093022207.999023"},
        {std::ldexp(1.0, 43) + 0.5, "8796093022208.5"},
        {-1e15 - 0.25, "-1000000000000000.25"},
        {std::nan(""), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Object(Number{c.v}).ToRawBytes(), c.want) << c.v;
}

// Any finite double reads as std::to_chars writes it at six decimals, trailing zeros cut: random
// bit patterns, binary fractions at every scale, and the neighbours of each half-millionth tie.
TEST(ObjectForm, NumbersMatchFixedSixDecimals) {
    auto want = [](double v) {
        char buf[400];
        char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6).ptr;
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
        return std::string(buf, end);
    };
    std::mt19937_64 gen(7);
    std::vector<double> values;
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::bit_cast<double>(gen()));
        values.push_back(std::ldexp(static_cast<double>(gen() >> 11), -static_cast<int>(gen() % 80)));
        const double tie = (static_cast<double>(gen() % 100000000000) + 0.5) / 1e6;
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(tie);
        values.push_back(-std::nextafter(tie, 1e300));
    }
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(Object(Number{v}).ToRawBytes(), want(v)) << std::hexfloat << v;
    }
}

TEST(ObjectForm, Names) {
    const struct {
        std::string_view text, want;
    } cases[] = {
        {"Type", "/Type"},
        {"text/xml", "/text#2Fxml"},
        {"A B", "/A#20B"},
        {"(", "/#28"},
        {"#", "/#23"},
        {"*", "/*"},
        {"\xC3\xA9", "/\xC3\xA9"},
        {"", "/"},
        {std::string_view("\0", 1), "/#00"},
        {"\x7F", "/\x7F"},
        {"a%b", "/a#25b"},
        // Delimiters would end the name early in a reader.
        {"<>[]{}", "/#3C#3E#5B#5D#7B#7D"},
        {"Arial[Bold]", "/Arial#5BBold#5D"},
        // A byte that is not UTF-8 comes out as U+FFFD.
        {"a\xFF"
         "b",
         "/a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Object(Name(c.text)).ToRawBytes(), c.want) << c.text;
        // Dictionary keys take the same form.
        EXPECT_EQ(Object(Dictionary{{std::string(c.text), Int{1}}}).ToRawBytes(),
                  "<<\n" + std::string(c.want) + " 1\n>>\n");
    }
}

TEST(Object, Equal) {
    const auto t = sys_days(std::chrono::year{2024} / 6 / 1);
    const struct {
        Object a, b;
        bool want;
    } cases[] = {
        {Int{1}, Number{1}, false},
        {Int{1}, Int{1}, true},
        {Number{0.5}, Number{0.5}, true},
        {Name("A"), Name("A"), true},
        {Name("A"), String("A"), false},
        {Name("FlateDecode"), Filter("FlateDecode"), false},
        {Filter("FlateDecode"), Filter("FlateDecode"), true},
        {FontSubType("Type0"), FontSubType("Type0"), true},
        {Null{}, Null{}, true},
        {Null{}, Object(), false},
        {Object(), Object(), true},
        {Boolean{true}, Boolean{false}, false},
        {Reference{3, 0}, Reference{3, 0}, true},
        {Reference{3, 0}, Reference{3, 1}, false},
        {Date::At(t, 3600), Date::At(t, -7200), true},
        {Date::At(t, 0), Date::At(t + 1s, 0), false},
        {Rectangle{0, 0, 1, 2}, Rectangle{0, 0, 1, 2}, true},
        {Rectangle{0, 0, 1, 2}, Array{Int{0}, Int{0}, Int{1}, Int{2}}, false},
        {Array{Int{1}, Name("A")}, Array{Int{1}, Name("A")}, true},
        {Array{Int{1}}, Array{Int{1}, Int{1}}, false},
        {Dictionary{{"A", Int{1}}, {"B", Int{2}}}, Dictionary{{"B", Int{2}}, {"A", Int{1}}}, true},
        {Dictionary{{"A", Int{1}}}, Dictionary{{"A", Int{1}}, {"B", Int{2}}}, false},
        {Dictionary{{"A", Int{1}}, {"B", Int{2}}}, Dictionary{{"A", Int{1}}}, false},
        {Dictionary{{"A", Int{1}}}, Dictionary{{"A", Number{1}}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Equal(c.b), c.want) << c.a.ToRawBytes() << " vs " << c.b.ToRawBytes();
        EXPECT_EQ(c.b.Equal(c.a), c.want) << c.b.ToRawBytes() << " vs " << c.a.ToRawBytes();
    }
}

TEST(Object, CopyMapsReferences) {
    int calls = 0;
    const ReferenceMap map = [&](Reference r) {
        ++calls;
        return Reference{r.Number + 100, 0};
    };
    EXPECT_TRUE(Object(Reference{0, 0}).Copy(map).Equal(Reference{0, 0}));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Object(Array{Reference{5, 0}}).Copy(map).Equal(Array{Reference{105, 0}}));
    const Object page =
        Dictionary{{"Parent", Reference{2, 0}}, {"Kids", Array{Reference{3, 0}, Int{3}}}, {"Type", Name("Page")}};
    const Object copy = page.Copy(map);
    EXPECT_EQ(copy.ToRawBytes(), "<<\n/Parent 102 0 R\n/Kids [103 0 R 3]\n/Type /Page\n>>\n");
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(Object(Rectangle{1, 2, 3, 4}).Copy(map).Equal(Rectangle{1, 2, 3, 4}));
}

TEST(Object, CopiesAreIndependent) {
    Dictionary d{{"A", Int{1}}};
    const Object held = d;  // shares the entries with d until one changes
    d.Set("A", Int{2});
    d.Set("B", Int{3});
    EXPECT_EQ(held.ToRawBytes(), "<<\n/A 1\n>>\n");
    EXPECT_EQ(Object(d).ToRawBytes(), "<<\n/A 2\n/B 3\n>>\n");  // a key set again keeps its place

    Array a{Int{1}};
    const Array before = a;
    a.push_back(Int{2});
    EXPECT_EQ(Object(before).ToRawBytes(), "[1]");
    EXPECT_EQ(Object(a).ToRawBytes(), "[1 2]");

    EXPECT_TRUE(d.Remove("A"));
    EXPECT_FALSE(d.Remove("A"));
    EXPECT_EQ(Object(d).ToRawBytes(), "<<\n/B 3\n>>\n");
}

TEST(Object, NoEmptySlots) {
    Dictionary d;
    EXPECT_THROW(d.Set("A", Object()), std::invalid_argument);
    Array a;
    EXPECT_THROW(a.push_back(Object()), std::invalid_argument);
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(a.size(), 0u);
}

TEST(Dictionary, GetValue) {
    internal::TestResolver r;
    r.objects[{4, 0}] = Int{42};
    const Dictionary d{{"Direct", Name("X")}, {"Ref", Reference{4, 0}}, {"Dangling", Reference{9, 0}}};
    EXPECT_TRUE(d.GetValue("Direct", r)->Equal(Name("X")));
    EXPECT_TRUE(d.GetValue("Ref", r)->Equal(Int{42}));
    EXPECT_FALSE(d.GetValue("Dangling", r).has_value());
    EXPECT_FALSE(d.GetValue("Absent", r).has_value());
    EXPECT_TRUE(d.Find("Ref")->Equal(Reference{4, 0}));  // Find does not resolve
}

TEST(Rectangle, Read) {
    Rectangle rect;
    ASSERT_FALSE(rect.Read(Array{Int{0}, Int{0}, Number{595.28}, Number{841.89}}));
    EXPECT_EQ(rect.URX, 595.28);
    EXPECT_EQ(rect.URY, 841.89);
    const struct {
        Array a;
        std::string want;
    } bad[] = {
        {Array{Int{0}, Int{0}, Int{595}}, "rectangle requires array with 4 values"},
        {Array{Int{0}, Int{0}, Int{1}, Int{2}, Int{3}}, "rectangle requires array with 4 values"},
        {Array{Int{0}, Int{0}, String("a"), Int{1}}, "rectangle value invalid"},
        {Array{Int{0}, Int{0}, Reference{3, 0}, Int{1}}, "rectangle value invalid"},  // not resolved
    };
    for (const auto& c : bad) {
        Rectangle r2{1, 2, 3, 4};
        EXPECT_EQ(r2.Read(c.a).Text(), c.want);
        EXPECT_TRUE(Object(r2).Equal(Rectangle{1, 2, 3, 4}));  // left as it was
    }
}

}  // namespace
}  // namespace pdfcraft::types
