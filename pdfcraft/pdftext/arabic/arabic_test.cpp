// Shaping against a stub font: forms by position, missing glyphs, marks put back, run order.
#include "pdfcraft/pdftext/arabic/arabic.h"

#include <gtest/gtest.h>

#include "lib/utf8/utf8.h"
#include "pdfcraft/pdftext/arabic/internal/stubfont.h"

namespace pdfcraft::pdftext::arabic {
namespace {

using internal::StubFont;

std::string U8(std::u32string_view s) { return lib::utf8::FromRunes(s); }

TEST(Shape, Table) {
    struct Case {
        std::string name;
        std::u32string in, want;
        std::set<char32_t> missing = {};
    };
    const Case cases[] = {
        {"no Arabic: unchanged, spacing kept", U"  abc  d ", U"  abc  d "},
        {"Beh Beh: initial and final, reversed", U"\u0628\u0628", U"\uFE90\uFE91"},
        {"Alef Beh: Alef initial is plain, Beh after Alef alone", U"\u0627\u0628", U"\uFE8F\u0627"},
        {"font without the initial form", U"\u0628\u0628", U"\uFE90\u0628", {0xFE91}},
        {"a mark is put back in place", U"\u0628\u064E\u0628", U"\uFE90\u064E\uFE91"},
        {"Alef Wasla is shaped as Alef", U"\u0671\u0628\u064E", U"\u064E\uFE8F\u0627"},
        {"Latin then Arabic", U"abc \u0628\u0628", U"\uFE90\uFE91 abc"},
        {"two words, spaces around and between", U"  \u0628\u0628   \u0628\u0628 ", U"\uFE90\uFE91 \uFE90\uFE91"},
        {"one letter alone", U"\u0647", U"\uFEE9"},
        {"medial between joining letters", U"\u0628\u0628\u0628", U"\uFE90\uFE92\uFE91"},
        {"letter after Dal starts a new group", U"\u0628\u062F\u0628", U"\uFE8F\uFEAA\uFE91"},
        {"Hamza keeps its plain forms", U"\u0628\u0621\u0628", U"\uFE8F\u0621\uFE91"},
        {"Arabic-Indic digits are not replaced but are neighbours", U"\u0628\u0661", U"\u0661\uFE91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StubFont font(c.missing);
        EXPECT_EQ(lib::utf8::ToRunes(Shape(U8(c.in), font)), c.want);
    }
}

TEST(IsArabic, WhiteSpaceAndTheBlock) {
    EXPECT_TRUE(IsArabic(U""));
    EXPECT_TRUE(IsArabic(U"\u0628 \u00A0\u06FF\t\u0600"));
    EXPECT_FALSE(IsArabic(U"\u0628a"));
    EXPECT_FALSE(IsArabic(U"\u0700"));
}

TEST(RemoveHarakat, DropsMarksAndWritesAlefWaslaAsAlef) {
    EXPECT_EQ(RemoveHarakat(U"\u0640\u064B\u064C\u064D\u064E\u064F\u0650\u0651\u0652\u0670\u0671\u0628\u0653"),
              U"\u0627\u0628\u0653");
}

}  // namespace
}  // namespace pdfcraft::pdftext::arabic
