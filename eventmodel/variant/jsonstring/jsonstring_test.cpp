#include "eventmodel/variant/jsonstring/jsonstring.h"

#include <gtest/gtest.h>

#include <string>

namespace eventmodel::variant::jsonstring {
namespace {

std::string Write(std::string_view s) {
    std::string out = "x";  // appends: what was there stays
    WriteJSONString(s, out);
    return out.substr(1);
}

TEST(WriteJSONString, Bytes) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"Anna", R"("Anna")"},
        {"a<b>&c", R"("a<b>&c")"},  // left alone, unlike the generic writer
        {"\x7f", "\"\x7f\""},       // DEL as it is
        {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"é", "\"é\""},  // valid UTF-8 unchanged
        {"😀", "\"😀\""},
        {"a\xff"
         "b",
         R"("a\ufffdb")"},                            // one replacement per invalid byte
        {"\xe2\x82", R"("\ufffd\ufffd")"},            // a cut character: both bytes replaced
        {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"x\xe2\x80\xa8y\xe2\x80\xa9", R"("x\u2028y\u2029")"},
    };
    for (const Case& c : cases) EXPECT_EQ(Write(c.in), c.want) << c.in;
}

TEST(WriteJSONString, EveryControlHasItsEscape) {
    for (int b = 0; b < 32; ++b) {
        const std::string got = Write(std::string(1, static_cast<char>(b)));
        const bool isShort = b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
        EXPECT_EQ(got.size(), isShort ? 4u : 8u) << b;
        EXPECT_EQ(got[1], '\\') << b;
    }
}

TEST(WriteJSONString, EscapeAtEveryPlaceOfALongText) {
    // Long plain stretches are copied in blocks: a byte that needs a look must be found wherever it sits.
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {"\x1f", R"(\u001f)"},
        {"\xff", R"(\ufffd)"},
        {"é", "é"},
        {"\xe2\x80\xa8", R"(\u2028)"},
        {"<", "<"},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string before(at, 'a'), after(20 - at, 'b');
            EXPECT_EQ(Write(before + std::string(c.in) + after), "\"" + before + std::string(c.want) + after + "\"")
                << c.in << " at " << at;
        }
    }
}

}  // namespace
}  // namespace eventmodel::variant::jsonstring
