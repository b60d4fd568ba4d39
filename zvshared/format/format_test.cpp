#include "zvshared/format/format.h"

#include <limits>

#include <gtest/gtest.h>

namespace zvshared::format {
namespace {

using eventmodel::decimal::FromString;

DynamicFormat read(std::string_view code, DynamicFormat f = {}) {
    f.Read(code);
    return f;
}

TEST(Read, EveryCodeAndMalformedParts) {
    const auto with = [](auto set) {
        DynamicFormat f;
        set(f);
        return f;
    };
    struct Case {
        std::string_view code;
        DynamicFormat want;
    } cases[] = {
        {"", {}},
        {"b;i;AR", with([](auto& f) {
             f.Bold = f.Italic = true;
             f.Alignment = 3;
         })},
        {"B;", with([](auto& f) { f.Bold = true; })},
        {";B", with([](auto& f) { f.Bold = true; })},
        {"U;S", with([](auto& f) { f.Underline = f.StrikeThrough = true; })},
        {"AL", with([](auto& f) { f.Alignment = 1; })},
        {"ac", with([](auto& f) { f.Alignment = 2; })},
        {" B", {}},
        {"B ", {}},
        {"B(1)", {}},
        {"X", {}},
        {"C(255);BG(0,0,255)", with([](auto& f) {
             f.Color = "255";
             f.BackgroundColor = "0,0,255";
         })},
        {"COLOR(#ab12Cd)", with([](auto& f) { f.Color = "#ab12Cd"; })},
        {"oc(1,2,3);ow(0.5)", with([](auto& f) {
             f.OutlineColor = "1,2,3";
             f.OutlineWidth = 0.5;
         })},
        {"FS(12)", with([](auto& f) { f.FontSize = 12; })},
        {"FS(+7.5)", with([](auto& f) { f.FontSize = 7.5; })},
        {"BLW(1);BRW(2);BTW(3);BBW(4)", with([](auto& f) {
             f.BorderLeftWidth = 1;
             f.BorderRightWidth = 2;
             f.BorderTopWidth = 3;
             f.BorderBottomWidth = 4;
         })},
        {"BLC(1);BRC(2);BTC(3);BBC(4)", with([](auto& f) {
             f.BorderLeftColor = "1";
             f.BorderRightColor = "2";
             f.BorderTopColor = "3";
             f.BorderBottomColor = "4";
         })},
        {"T(50)", with([](auto& f) { f.Transparency = 0.5; })},
        {"T(0.3)", with([](auto& f) { f.Transparency = 0.3; })},
        {"T(1)", with([](auto& f) { f.Transparency = 1; })},
        {"TRANSPARENCY(40)", with([](auto& f) { f.Transparency = 0.4; })},
        {"LO(2.5)", with([](auto& f) { f.LeftOffset = *FromString("2.5"); })},
        {"LO(-1.23456)", with([](auto& f) { f.LeftOffset = *FromString("-1.2345"); })},
        {"lo(2.5)", {}},
        {"Lo(2.5)", {}},
        {"LO(abc)", {}},
        {"C(#123456", {}},
        {"C#123456)", {}},
        {"FS(12)x;B", with([](auto& f) {
             f.FontSize = 12;
             f.Bold = true;
         })},
        {"FS(12);FS(14)", with([](auto& f) { f.FontSize = 14; })},
        {"FS(abc)", {}},
        // Numbers that are not finite would reach PDF operands and styles: they count as 0.
        {"FS(inf);OW(nan);T(infinity);BLW(1e999)", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.code), c.want) << c.code;
}

TEST(Read, KeepsAndOverridesWhatWasThere) {
    DynamicFormat start;
    start.Bold = true;
    start.FontSize = 9;
    start.Color = "0,0,0";
    // No code clears a flag; FS(x) and C() do clear their values.
    DynamicFormat f = read("I;FS(x);C()", start);
    EXPECT_TRUE(f.Bold);
    EXPECT_TRUE(f.Italic);
    EXPECT_EQ(f.FontSize, 0);
    EXPECT_EQ(f.Color, "");
    f = read("AR", read("AL;B", start));
    EXPECT_EQ(f.Alignment, 3);
}

TEST(GetCSS, DeclarationsInOrderEscaped) {
    struct Case {
        std::string_view code;
        std::string_view want;
    } cases[] = {
        {"", ""},
        {"C(255);FS(12)", R"( style="color:#FF0000;font-size:12pt")"},
        {"BLW(1)", R"( style="border-left:1pt solid #000")"},
        {"BLW(0.5);BLC(0,0,255)", R"( style="border-left:0.5pt solid #0000FF")"},
        {"U;S", R"( style="text-decoration:underline;text-decoration:line-through")"},
        {"S;U;I;B;BG(#abc);C(65280)",
         R"( style="color:#00FF00;background-color:#abc;font-weight:bold;font-style:italic;text-decoration:underline;text-decoration:line-through")"},
        {"BBW(2);BTW(1.25);BRW(0.75);BLW(-1)",
         R"( style="border-right:0.75pt solid #000;border-top:1.25pt solid #000;border-bottom:2pt solid #000")"},
        {"FS(10.5)", R"( style="font-size:10.5pt")"},
        {"FS(abc)", ""},
        {"AR", ""},
        {"T(50)", ""},
        {"OW(1);OC(255)", ""},
        {"LO(3)", ""},
        // Unreadable colours are written empty; nothing of the code can leave the attribute.
        {"C(red)", R"( style="color:#000000")"},  // one "number" that reads 0
        {"C(1,2)", R"( style="color:")"},
        {"C(#12\"><script>)", R"( style="color:")"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.code).GetCSS(), c.want) << c.code;
}

TEST(ConvertColorHTML, Forms) {
    struct Case {
        std::string_view in, want;
    } cases[] = {
        {"", ""},
        {"#abc", "#abc"},
        {"#A1b2C3", "#A1b2C3"},
        {"#abcd", ""},
        {"#", ""},
        {"#12345g", ""},
        {"#fff\" onload=\"x", ""},
        {"255", "#FF0000"},
        {"65280", "#00FF00"},
        {"16711680", "#0000FF"},
        {"1193046", "#563412"},
        {"0", "#000000"},
        {"16777215", "#FFFFFF"},
        {"16777216", ""},
        {"-1", ""},
        {"abc", "#000000"},
        {"1,2", ""},
        {"1,2,3,4,5", ""},
        {"255,128,0", "#FF8000"},
        {" 0,0,255", "#0000FF"},
        {"+1,2,3", "#010203"},
        {"256,0,0", ""},
        {"0,-1,0", ""},
        {"0,0,0,0", "#FFFFFF"},
        {"0,0,0,255", "#000000"},
        {"0,0,0,100", "#9B9B9B"},
        {"0,0,0,356", "#9B9B9B"},
        {"255,0,0,0", "#00FFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertColorHTML(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zvshared::format
