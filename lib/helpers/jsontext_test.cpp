#include "lib/helpers/jsontext.h"
#include "lib/helpers/jsonparse.h"
#include "lib/helpers/mapslice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"

namespace lib::helpers {
namespace {

std::string Quote(std::string_view text) {
    std::string out = "pre:";
    AddJSONStringToBuilder(out, text);
    return out;
}

TEST(AddJSONStringToBuilder, Escapes) {
    const struct {
        std::string_view text;
        const char* want;
    } cases[] = {
        {"say \"<hi>\"\t", R"(pre:"say \"\u003chi\u003e\"\t")"},
        {"a&b\\c", R"(pre:"a\u0026b\\c")"},
        {"\n\r\b\f\x01\x1f\x7f", "pre:\"\\n\\r\\u0008\\u000c\\u0001\\u001f\x7f\""},
        {std::string_view("\0", 1), R"(pre:"\u0000")"},
        {"Grüße €😀", "pre:\"Grüße €😀\""},
        {"\xE2\x80\xA8x\xE2\x80\xA9", R"(pre:"\u2028x\u2029")"},
        {"a\xFF\xC3", R"(pre:"a\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"(pre:"\ufffd\ufffd\ufffd")"},  // a surrogate is not UTF-8
        {"", R"(pre:"")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.want) << c.text;
}

TEST(ParseJSONError, MessageOrBody) {
    const struct {
        const char* body;
        const char* want;
    } cases[] = {
        {R"({"error":"not found"})", "not found"},
        {R"({"Error":"","x":1})", R"({"Error":"","x":1})"},
        {R"({"ERROR":"late"})", "late"},
        {R"({"error":"a","Error":"b"})", "b"},
        {R"({"error":5})", R"({"error":5})"},
        {R"({"error":"x","Error":null})", "x"},
        {"not json", "not json"},
        {R"(["error"])", R"(["error"])"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseJSONError(c.body), c.want) << c.body;
}

TEST(JSONDepthWithin, CountsBracketsOutsideStrings) {
    const struct {
        std::string text;
        std::size_t max;
        bool within;
    } cases[] = {
        {"", 0, true},
        {"17", 0, true},
        {"[]", 0, false},
        {"[[1],{\"a\":[2]}]", 2, false},
        {"[[1],{\"a\":2}]", 2, true},
        {R"(["[[[[", "\"[[[", {"k[{":"}}]]"}])", 2, true},
        {R"(["\\"   ,[[]]])", 2, false},  // the escaped backslash ends no string early
        {"]]]][[", 2, true},              // malformed: left to the parser
        {"\"[[[[ unterminated", 1, true},
        {std::string(100'000, '['), kMaxJSONDepth, false},
        {std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']'), kMaxJSONDepth, true},
    };
    for (const auto& c : cases) EXPECT_EQ(JSONDepthWithin(c.text, c.max), c.within) << c.text.substr(0, 40);
}

TEST(ParseJSON, TooDeepIsDiscarded) {
    EXPECT_TRUE(ParseJSON(std::string(200, '[') + std::string(200, ']')).is_discarded());
    EXPECT_TRUE(ParseJSON("[[1]]", 1).is_discarded());
    EXPECT_EQ(ParseJSON<nlohmann::ordered_json>(R"({"b":[1],"a":2})").dump(), R"({"b":[1],"a":2})");
    EXPECT_TRUE(ParseJSON("{").is_discarded());
}

TEST(MapSlice, KeepsOrderAndSorts) {
    MapSlice m = NewMapSlice(4);
    m.Append("b", 1);
    m.Append("a", "x");
    EXPECT_EQ(m.MarshalJSON(), R"({"b":1,"a":"x"})");
    m.Sort();
    EXPECT_EQ(m.MarshalJSON(), R"({"a":"x","b":1})");
    m.Append("a", true);  // equal keys are not merged
    EXPECT_EQ(m.MarshalJSON(), R"({"a":"x","b":1,"a":true})");
    EXPECT_EQ(NewMapSlice(0).MarshalJSON(), "{}");
}

TEST(MapSlice, ValuesInTheirOwnJSONForm) {
    MapSlice inner;
    inner.Append("z", std::string("a&b"));
    inner.Append("list", std::vector<std::int64_t>{1, -2});

    MapSlice m;
    m.Append("<k>", nullptr);
    m.Append("f", 0.5);
    m.Append("small", 1e-7);
    m.Append("nan", std::nan(""));  // JSON has no NaN: null, never invalid output
    m.Append("u", std::uint64_t{18446744073709551615u});
    m.Append("fee", eventmodel::decimal::FromString("12.50").value());
    m.Append("day", eventmodel::date::New(2024, 5, 17));
    m.Append("empty", eventmodel::date::Date{});
    m.Append("raw", eventmodel::record::RawJSON{R"({"x":[1]})"});
    m.Append("inner", inner);
    m.Append("sv", std::string_view("\t"));
    EXPECT_EQ(m.MarshalJSON(),
              R"({"\u003ck\u003e":null,"f":0.5,"small":1e-7,"nan":null,"u":18446744073709551615,"fee":12.5,)"
              R"("day":"2024-05-17","empty":"","raw":{"x":[1]},"inner":{"z":"a\u0026b","list":[1,-2]},"sv":"\t"})");
}

}  // namespace
}  // namespace lib::helpers
