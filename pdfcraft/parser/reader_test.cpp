#include <gtest/gtest.h>

#include <chrono>

#include "pdfcraft/parser/internal/reader.h"

namespace pdfcraft::parser::internal {
namespace {

using namespace std::chrono;
using types::Array;
using types::Dictionary;
using types::Int;
using types::Name;
using types::Number;
using types::Reference;
using types::String;

types::Date DateAt(sys_seconds utc, std::int32_t offset) {
    return types::Date::At(time_point_cast<microseconds>(utc), offset);
}

TEST(Reader, Values) {
    struct Case {
        std::string_view input;
        Object want;            // empty when an error is expected
        std::string_view rest;  // what is left after the value
        std::string_view error;
    };
    const std::string deep = std::string(256, '[') + std::string(256, ']');
    const std::string tooDeep = "[" + deep + "]";
    const sys_seconds noon = sys_days{2024y / 1 / 31} + 12h;
    const Case cases[] = {
        {"12 0 R", Reference{12, 0}, "", ""},
        {"12 0 Rx", Int{12}, " 0 Rx", ""},
        {"12 R", Int{12}, " R", ""},
        {"-3 0 R", Int{-3}, " 0 R", ""},
        {"12 0 R>>", Reference{12, 0}, ">>", ""},
        {"+5", Int{5}, "", ""},
        {"4.", Number{4}, "", ""},
        {".5", Number{0.5}, "", ""},
        {"-.002", Number{-0.002}, "", ""},
        {"1e5", Number{100000}, "", ""},
        {"99999999999999999999", Number{1e20}, "", ""},
        {"true false", types::Boolean{true}, " false", ""},
        {"null]", types::Null{}, "]", ""},
        {"abc", {}, "", "unknown value type"},
        {"]", {}, "", "unknown value type"},
        {"nan", {}, "", "unknown value type"},
        {"--5", {}, "", "unknown value type"},
        {"/A#20B", Name("A B"), "", ""},
        {"/A#2", Name("A#2"), "", ""},
        {"/A#ZZB", {}, "", "name is invalid hex code"},
        {"/ x", {}, "", "invalid name"},
        {"/Type/Page", Name("Type"), "/Page", ""},
        {"(a\\(b)", String("a(b"), "", ""},
        {"(a(b)c) x", String("a(b)c"), " x", ""},
        {"(\\101)", String("A"), "", ""},
        {"(\\0)", {}, "", "invalid String escaping"},
        {"(\\q)", {}, "", "invalid String escaping"},
        {"(\\10", {}, "", "invalid String escaping"},
        {"(a\\\r\nb)", String("a\nb"), "", ""},
        {"(a\\\rb)", String("a\nb"), "", ""},
        {"(\\n\\r\\t\\b\\f\\\\)", String("\n\r\t\b\f\\"), "", ""},
        {"(raw\r\nline)", String("raw\r\nline"), "", ""},
        {"(abc", {}, "", "unterminated String"},
        {"(D:20240131120000+01'00')", DateAt(noon - 1h, 3600), "", ""},
        {"(D:20240131120000-05'30')", DateAt(noon + 5h + 30min, -19800), "", ""},
        {"(D:20240131120000Z)", DateAt(noon, 0), "", ""},
        {"(D:20240131)", String("D:20240131"), "", ""},
        {"(D:20240231120000Z)", String("D:20240231120000Z"), "", ""},
        {"<48 65>", String("He"), "", ""},
        {"<4a4B>", String("JK"), "", ""},
        {"<4>", {}, "", "invalid Hex String"},
        {"<>", String(""), "", ""},
        {"<48", {}, "", "unterminated Hex String"},
        {"[1 2 %comment\n3]", Array{Int{1}, Int{2}, Int{3}}, "", ""},
        {"[1 2", {}, "", "unterminated Array"},
        {"[1 ]]", Array{Int{1}}, "]", ""},
        {"<< /A 1 /A 2 >>", Dictionary{{"A", Int{2}}}, "", ""},
        {"<< %note\n/A [/B 3 0 R] >>", Dictionary{{"A", Array{Name("B"), Reference{3, 0}}}}, "", ""},
        {"<< /A 1", {}, "", "dictionary end not found"},
        {"<< 1 2 >>", {}, "", "value is not a Name"},
        {"%only a comment", {}, "", "eof"},
        {"  \n", {}, "", "eof"},
        {deep, {}, "", ""},
        {tooDeep, {}, "", "value nested too deeply"},
    };
    for (const Case& c : cases) {
        const auto r = readAny(c.input);
        if (!c.error.empty()) {
            ASSERT_TRUE(r.err) << c.input;
            EXPECT_EQ(r.err.Text(), c.error) << c.input;
            continue;
        }
        ASSERT_FALSE(r.err) << c.input.substr(0, 40) << ": " << r.err.Text();
        if (c.want) {
            EXPECT_TRUE(r.value.Equal(c.want)) << c.input << " read as " << r.value.ToRawBytes();
            EXPECT_EQ(r.rest, c.rest) << c.input;
        }
    }
}

TEST(Reader, WrittenObjectsReadBack) {
    const Dictionary d{
        {"Bool", types::Boolean{true}},
        {"Int", Int{-42}},
        {"Real", Number{3.25}},
        {"Whole", Number{2}},
        {"Name", Name("A B#(x)")},
        {"Text", String("a (nested) \\ string\r\n\x01\xff")},
        {"Date", DateAt(sys_days{2023y / 6 / 1} + 8h, 7200)},
        {"Null", types::Null{}},
        {"List", Array{Reference{7, 0}, Array{}, Dictionary{}}},
        {"Box", types::Rectangle(0, 0, 595.28, 841.89)},
    };
    const auto r = readAny(Object(d).ToRawBytes());
    ASSERT_FALSE(r.err) << r.err.Text();
    const auto* back = r.value.Get<Dictionary>();
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->size(), d.size());
    for (const auto& [key, value] : d) {
        const Object* got = back->Find(key);
        ASSERT_NE(got, nullptr) << key;
        if (key == "Whole") {
            EXPECT_TRUE(got->Equal(Int{2}));  // an integral Number is written without a point
        } else if (key == "Box") {
            EXPECT_EQ(got->ToRawBytes(), value.ToRawBytes());  // read as the array it is written as
        } else {
            EXPECT_TRUE(got->Equal(value)) << key << ": " << got->ToRawBytes();
        }
    }
}

TEST(Reader, LargeDictionaryKeepsOrderAndLastValue) {
    std::string input = "<<";
    for (int k = 0; k < 40; ++k) input += " /K" + std::to_string(k) + " " + std::to_string(k);
    input += " /K3 99 /K30 98 >>";
    const auto r = readAny(input);
    ASSERT_FALSE(r.err) << r.err.Text();
    const auto& d = *r.value.Get<Dictionary>();
    ASSERT_EQ(d.size(), 40u);
    EXPECT_EQ(d.begin()[3].first, "K3");
    EXPECT_TRUE(d.Find("K3")->Equal(Int{99}));
    EXPECT_TRUE(d.Find("K30")->Equal(Int{98}));
    EXPECT_TRUE(d.Find("K39")->Equal(Int{39}));
}

TEST(Reader, CommentsWordsAndOpeners) {
    const auto c = readComment("  %abc\r\nX");
    EXPECT_EQ(c.value, "abc");
    EXPECT_EQ(c.rest, "X");
    EXPECT_EQ(readComment("%end").rest, "");
    EXPECT_EQ(readComment("x").err.Text(), "value is not a comment");
    EXPECT_EQ(readWord(" \t12/A").value, "12");
    EXPECT_EQ(readWord(" /A").value, "");
    std::string_view a, b;
    nextTwoWords("] 0 [R", a, b);
    EXPECT_EQ(a, "0");
    EXPECT_EQ(b, "R");
    EXPECT_EQ(readName("x").err.Text(), "value is not a Name");
    EXPECT_EQ(readString("x").err.Text(), "value is not a String");
    EXPECT_EQ(readHexString("x").err.Text(), "value is not a Hex String");
    EXPECT_EQ(readArray("x").err.Text(), "value is not an Array");
    EXPECT_EQ(readDictionary("<x").err.Text(), "value is not a Dictionary");
}

}  // namespace
}  // namespace pdfcraft::parser::internal
