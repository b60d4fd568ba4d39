#include "lib/helpers/win1252.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>

namespace lib::helpers {
namespace {

TEST(Windows1252, Examples) {
    EXPECT_EQ(StringToWindows1252("€"), "\x80");
    EXPECT_EQ(StringToWindows1252("Grüße"),
              "Gr\xFC\xDF"
              "e");
    EXPECT_EQ(Windows1252ToString("\x81"), "\xC2\x81");
    EXPECT_EQ(Windows1252ToString("Gr\xFC\xDF"
                                  "e \x80\x9F"),
              "Grüße €Ÿ");
    EXPECT_EQ(StringToWindows1252(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// Characters the code page cannot hold become "?" instead of the low byte of their code point
// (U+0100 would otherwise be a NUL byte, Ł an "A").
TEST(Windows1252, UnmappableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(StringToWindows1252("\xC4\x80"), "?");  // U+0100
    EXPECT_EQ(StringToWindows1252("Łódź"),
              "?\xF3"
              "d?");
    EXPECT_EQ(StringToWindows1252("中"), "?");
    EXPECT_EQ(StringToWindows1252("\xC2\x80"), "?");  // U+0080: the byte 0x80 is the euro sign
    EXPECT_EQ(StringToWindows1252("😀"), "?");
    EXPECT_EQ(StringToWindows1252("a\xFF"
                                  "b\xC3"),
              "a?b?");  // bad UTF-8, one "?" per byte
}

// Every byte decodes as ICU's windows-1252 converter does, and every byte survives the round trip.
TEST(Windows1252, AllBytesAgreeWithICUAndRoundTrip) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-1252", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string text = Windows1252ToString(byte);
        EXPECT_EQ(StringToWindows1252(text), byte) << b;
        const bool undefined = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        if (undefined) continue;
        char buf[8];
        status = U_ZERO_ERROR;
        const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, buf, sizeof buf, byte.data(), 1, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        EXPECT_EQ(text, std::string(buf, n)) << b;
    }
    ucnv_close(conv);
}

}  // namespace
}  // namespace lib::helpers
