// The visual order of mixed texts, shaping included.
#include "pdfcraft/pdftext/pdftext.h"

#include <gtest/gtest.h>

#include "lib/utf8/utf8.h"
#include "pdfcraft/pdftext/arabic/internal/stubfont.h"

namespace pdfcraft::pdftext {
namespace {

TEST(ReverseRTLString, Table) {
    const std::u32string shalom = U"\u05E9\u05DC\u05D5\u05DD";
    const std::u32string reversed = U"\u05DD\u05D5\u05DC\u05E9";
    struct Case {
        std::string name;
        std::u32string in, want;
    };
    const Case cases[] = {
        {"empty", U"", U""},
        {"a Hebrew word", shalom, reversed},
        {"followed by digits", shalom + U" 123", U" " + reversed + U"123"},
        {"followed by a mark that is not right-to-left", shalom + U"!", shalom + U"!"},
        {"followed by one Latin letter", shalom + U" a", U" " + reversed + U"a"},
        {"starting with a Latin letter: never reversed", U"a " + shalom, U"a " + shalom},
        {"right-to-left again after Latin", shalom + U" ab " + shalom, U" " + reversed + U"ab " + reversed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reverseRTLString(c.in), c.want);
    }
}

TEST(StringModifications, ShapesThenReverses) {
    const arabic::internal::StubFont font;
    EXPECT_EQ(StringModifications("Zeit 12:03", font), "Zeit 12:03");
    // Shaped Arabic starts with a presentation form, outside the right-to-left range: left as shaped.
    EXPECT_EQ(StringModifications("abc \u0628\u0628", font), "\uFE90\uFE91 abc");
    // An unshaped letter (the font lacks its forms) leads: the text is reversed once more.
    const arabic::internal::StubFont bare({0xFE8F});
    EXPECT_EQ(lib::utf8::ToRunes(StringModifications("\u0628 ab", bare)), U"ab \u0628");
    EXPECT_EQ(StringModifications("\u05E9\u05DC", font), "\u05DC\u05E9");
}

}  // namespace
}  // namespace pdfcraft::pdftext
