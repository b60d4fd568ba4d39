#include "lib/utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::utf8 {
namespace {

TEST(Utf8, DecodeTable) {
    struct Case {
        std::string in;
        char32_t cp;
        std::size_t size;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA4", U'ä', 2, true},
        {"\xE2\x82\xAC", U'€', 3, true},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
        {"\xC0\xAF", kRuneError, 1, false},          // overlong
        {"\xED\xA0\x80", kRuneError, 1, false},      // surrogate
        {"\xF4\x90\x80\x80", kRuneError, 1, false},  // above U+10FFFF
        {"\xE2\x82", kRuneError, 1, false},          // cut short
        {"\x80", kRuneError, 1, false},              // lone continuation byte
    };
    for (const Case& c : cases) {
        const Rune r = Decode(c.in, 0);
        EXPECT_EQ(r.cp, c.cp) << c.in;
        EXPECT_EQ(r.size, c.size) << c.in;
        EXPECT_EQ(r.valid, c.valid) << c.in;
    }
}

TEST(Utf8, AppendRoundTrips) {
    for (char32_t cp : {char32_t{0x41}, char32_t{0xE4}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
        std::string s;
        Append(s, cp);
        const Rune r = Decode(s, 0);
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.cp, cp);
        EXPECT_EQ(r.size, s.size());
    }
}

TEST(Utf8, CutAtBoundaryNeverSplitsACharacter) {
    const std::string s =
        "a\xE2\x82\xAC"
        "b";  // a € b
    EXPECT_EQ(CutAtBoundary(s, 10), s.size());
    EXPECT_EQ(CutAtBoundary(s, 1), 1u);
    EXPECT_EQ(CutAtBoundary(s, 2), 1u);
    EXPECT_EQ(CutAtBoundary(s, 3), 1u);
    EXPECT_EQ(CutAtBoundary(s, 4), 4u);
}

TEST(Utf8, AdvanceStepsCharactersAndAppendValidReplacesBadBytes) {
    const std::string s =
        "\xC3\xA4"
        "a\xFF\xE2\x82"
        "b";  // ä a, a bad byte, a cut €, b
    struct Case {
        std::size_t from, n;
        Step want;
    };
    const Case cases[] = {
        {0, 0, {0, 0, true}},   {0, 2, {3, 2, true}}, {0, 3, {4, 3, false}}, {3, 2, {5, 2, false}},
        {0, 99, {7, 6, false}}, {6, 1, {7, 1, true}}, {7, 1, {7, 0, true}},
    };
    for (const Case& c : cases) {
        const Step st = Advance(s, c.from, c.n);
        EXPECT_EQ(st.offset, c.want.offset) << c.from << "+" << c.n;
        EXPECT_EQ(st.chars, c.want.chars) << c.from << "+" << c.n;
        EXPECT_EQ(st.valid, c.want.valid) << c.from << "+" << c.n;
    }
    EXPECT_EQ(Count(s), 6u);
    std::string out;
    AppendValid(out, s);
    EXPECT_EQ(out,
              "\xC3\xA4"
              "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
              "b");
    out.clear();
    AppendValid(out, "\xC3\xA4", true);
    EXPECT_EQ(out, "\xC3\xA4");
}

TEST(Utf8, UTF16BigEndian) {
    std::string units;
    for (char32_t cp : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x1F600}}) AppendUTF16BE(units, cp);
    EXPECT_EQ(units, std::string("\x00\x41\x00\xE9\xD8\x3D\xDE\x00", 8));
    std::string back = "x";
    EXPECT_TRUE(AppendFromUTF16BE(back, units));
    EXPECT_EQ(back, "xA\xC3\xA9\xF0\x9F\x98\x80");

    // Not UTF-16: nothing is appended.
    for (std::string_view bad : {std::string_view("\x00\x41\x00", 3), std::string_view("\xD8\x3D\x00\x41", 4),
                                 std::string_view("\xDE\x00", 2), std::string_view("\xD8\x3D", 2)}) {
        std::string out = "x";
        EXPECT_FALSE(AppendFromUTF16BE(out, bad));
        EXPECT_EQ(out, "x");
    }
}

}  // namespace
}  // namespace lib::utf8
