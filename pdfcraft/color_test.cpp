// Colours: the text forms and their operands, and dash patterns.
#include "pdfcraft/color.h"

#include <gtest/gtest.h>

namespace pdfcraft {
namespace {

TEST(ParseColor, TextForms) {
    const struct {
        std::string text;
        std::optional<Color> want;  // nullopt: "unknown color format"
    } cases[] = {
        {"#FF0000", ColorRGB{255, 0, 0}},
        {"#ff8000", ColorRGB{255, 128, 0}},
        {"#12345678", ColorRGB{0x12, 0x34, 0x56}},  // bytes after the seventh are ignored
        {"#FF00", std::nullopt},
        {"#GG0000", std::nullopt},
        {"#-10000", std::nullopt},  // a sign is no hexadecimal digit
        {"255", ColorRGB{255, 0, 0}},
        {"65280", ColorRGB{0, 255, 0}},
        {"16711680", ColorRGB{0, 0, 255}},
        {"16777215", ColorRGB{255, 255, 255}},
        {"+255", ColorRGB{255, 0, 0}},
        {" 255", std::nullopt},      // the single form is not trimmed
        {"16777216", std::nullopt},  // beyond 24 bits blue would pass 255
        {"-1", std::nullopt},        // and a negative value would give negative components
        {"255, 128, 0", ColorRGB{255, 128, 0}},
        {" 1 ,2, 3 ", ColorRGB{1, 2, 3}},
        {"256,0,0", std::nullopt},
        {"-1,0,0", std::nullopt},
        {"1,,3", std::nullopt},
        {"0,0,0,100", ColorCMYK{0, 0, 0, 100}},
        {"10, 20, 30, 40", ColorCMYK{10, 20, 30, 40}},
        {"0,0,0,101", std::nullopt},
        {"1,2", std::nullopt},
        {"1,2,3,4,5", std::nullopt},
        {"", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) {
        Result<Color> got = ParseColor(c.text);
        if (!c.want) {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(got.error().Text(), "unknown color format") << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, *c.want) << c.text;
        }
    }
}

TEST(Color, OperandsAndTrackedColour) {
    pdf::Page page(100, 100);
    Color(ColorRGB{255, 128, 0}).Build(page, false);
    Color(ColorRGB{255, 128, 0}).Build(page, false);  // unchanged: not written again
    Color(ColorRGB{0, 0, 0}).Build(page, true);
    Color(ColorCMYK{0, 50, 100, 25}).Build(page, false);
    Color(ColorCMYK{0, 50, 100, 25}).Build(page, true);
    Color().Build(page, true);  // no colour sets nothing
    EXPECT_EQ(page.Content(), "0.996094 0.5 0 rg\n0 0 0 RG\n0 0.5 1 0.25 k\n0 0.5 1 0.25 K");
}

TEST(DashPattern, SetsPatternInPointsOnlyWhenChanged) {
    pdf::Page page(100, 100);
    const DashPattern solid;
    EXPECT_EQ(solid.Build(page), "");
    EXPECT_EQ(page.Content(), "");  // a fresh page is solid already
    NewDashPattern({1, kPoint}, {{3, kMillimeter}, {2, kPoint}}).Build(page);
    NewDashPattern({1, kPoint}, {{3, kMillimeter}, {2, kPoint}}).Build(page);
    solid.Build(page);
    EXPECT_EQ(page.Content(), "[8.503937 2] 1 d\n[] 0 d");
}

}  // namespace
}  // namespace pdfcraft
