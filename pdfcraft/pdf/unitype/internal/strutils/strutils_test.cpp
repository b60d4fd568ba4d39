#include "pdfcraft/pdf/unitype/internal/strutils/strutils.h"

#include <gtest/gtest.h>

#include <vector>

namespace pdfcraft::pdf::unitype::internal::strutils {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(UTF16ToRunes, DecodesUnitsPairsAndStrays) {
    struct Case {
        Bytes in;
        std::vector<char32_t> want;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{0x00, 0x41, 0x00, 0x42}, {U'A', U'B'}},
        {{0xD8, 0x3D, 0xDE, 0x00}, {U'\U0001F600'}},
        {{0x00, 0x41, 0x00}, {U'A', 0}},  // odd count padded with a zero byte
        {{0x41}, {U'A'}},                 // a single byte is its own character
        {{0xD8, 0x3D}, {kReplacement}},
        {{0xDE, 0x00, 0x00, 0x41}, {kReplacement, U'A'}},  // low surrogate first
        {{0xD8, 0x3D, 0x00, 0x41}, {kReplacement, U'A'}},  // high surrogate without its partner
        {{0xFE, 0xFF, 0x00, 0x41}, {0xFEFF, U'A'}},        // a byte-order mark is a character
    };
    for (const Case& c : cases) EXPECT_EQ(UTF16ToRunes(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(Decoder, FirstCharacterPerCharset) {
    struct Case {
        Charset cs;
        Bytes in;
        char32_t want;
    };
    const std::vector<Case> cases = {
        {Charset::UTF16BE, {0x00, 0xE9}, 0xE9},
        {Charset::UTF16BE, {0xD8, 0x3D}, kReplacement},
        {Charset::UTF16BE, {0x41}, kReplacement},
        {Charset::UTF16BE, {}, kReplacement},
        {Charset::UTF32BE, {0x00, 0x01, 0xF6, 0x00}, 0x1F600},
        {Charset::UTF32BE, {0x00, 0x11, 0x00, 0x00}, kReplacement},
        {Charset::UTF32BE, {0x00, 0x00, 0xD8, 0x00}, kReplacement},
        {Charset::MacRoman, {0x8E}, 0xE9},
        {Charset::MacRoman, {0x41}, U'A'},
        {Charset::MacRoman, {0xA5}, 0x2022},
        {Charset::ShiftJIS, {0x00, 0x41}, 0},  // two bytes decoded, the first character kept
        {Charset::ShiftJIS, {0x82, 0xA0}, 0x3042},
        {Charset::ShiftJIS, {0x85, 0x40}, kReplacement},  // unassigned
        {Charset::GBK, {0xC4, 0xE3}, 0x4F60},
        {Charset::GBK, {0x00, 0x41}, 0},
        {Charset::Big5, {0xA4, 0x40}, 0x4E00},
        {Charset::Big5, {0xA4, 0x7F}, kReplacement},
        {Charset::UTF8, {0x41}, U'A'},
        {Charset::UTF8, {0xE9}, kReplacement},
        {Charset::UTF8, {}, kReplacement},
    };
    for (const Case& c : cases) {
        Decoder d(c.cs);
        EXPECT_EQ(d.DecodeRune(c.in), c.want) << int(c.cs) << " " << testing::PrintToString(c.in);
    }
}

TEST(Decoder, ConverterStateDoesNotLeakBetweenCodes) {
    Decoder d(Charset::ShiftJIS);
    EXPECT_EQ(d.DecodeRune(Bytes{0x82}), kReplacement);  // a lead byte alone
    EXPECT_EQ(d.DecodeRune(Bytes{0x82, 0xA0}), 0x3042u);
    EXPECT_EQ(d.DecodeRune(Bytes{0x00, 0x41}), 0u);
}

TEST(MacRomanRune, WholeTableIsDefined) {
    for (int b = 0; b < 256; ++b) EXPECT_NE(MacRomanRune(std::uint8_t(b)), kReplacement) << b;
    EXPECT_EQ(MacRomanRune(0xCA), 0xA0u);
    EXPECT_EQ(MacRomanRune(0xDB), 0x20ACu);
}

}  // namespace
}  // namespace pdfcraft::pdf::unitype::internal::strutils
