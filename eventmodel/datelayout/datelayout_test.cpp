#include "eventmodel/datelayout/datelayout.h"

#include <gtest/gtest.h>

namespace eventmodel::datelayout {
namespace {

TEST(Layout, FromUserFormat) {
    struct Case {
        std::string_view user;
        std::string want;
    };
    const Case cases[] = {
        {"", ""},
        {"dd.mm.yyyy",
         "\x01"
         "d.\x01m.\x01Y"},
        {"yy/mm/dd",
         "\x01y/\x01m/\x01"
         "d"},
        {"DD.MM.YYYY", "DD.MM.YYYY"},  // upper case is literal
        {"yyyyy",
         "\x01Y"
         "y"},  // the leftover y is literal
        {"yyyyyy", "\x01Y\x01y"},
        {"%d.%m.%Y", "%d.%m.%Y"},  // no directives smuggled in
        {"\x01Y", "\x01\x01Y"},    // a literal escape byte stays literal
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromUserFormat(c.user), c.want) << c.user;
        EXPECT_EQ(ToUserFormat(FromUserFormat(c.user)), c.user);
    }
}

TEST(Layout, FormatDate) {
    struct Case {
        std::string_view user;
        std::int64_t y;
        int m, d;
        std::string_view want;
    };
    const Case cases[] = {
        {"dd.mm.yyyy", 2024, 5, 17, "17.05.2024"},
        {"yy/mm/dd", 2005, 1, 2, "05/01/02"},
        {"yyyy-mm-dd", 800, 1, 1, "0800-01-01"},
        {"yyyy", 12345, 1, 1, "12345"},
        {"yyyy", -44, 3, 15, "-0044"},
        {"yy", -44, 3, 15, "56"},
        {"%Y %d", 2024, 5, 17, "%Y %d"},
        {"\x01Y", 2024, 5, 17, "\x01Y"},
        {"Day dd", 2024, 5, 7, "Day 07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDate(FromUserFormat(c.user), c.y, c.m, c.d), c.want) << c.user;
    }
}

TEST(Layout, ParseDate) {
    struct Case {
        std::string_view user, text;
        zone::CivilDate want;
        std::string_view error;  // empty: success
    };
    const Case cases[] = {
        {"dd.mm.yyyy", "17.05.2024", {2024, 5, 17}, ""},
        {"yy/mm/dd", "24/05/17", {2024, 5, 17}, ""},
        {"yy/mm/dd", "69/05/17", {1969, 5, 17}, ""},
        {"mm-dd", "02-29", {0, 2, 29}, ""},  // year 0 is a leap year
        {"dd.mm.yyyy", "17.05.24", {}, R"(parsing date "17.05.24" as "dd.mm.yyyy": cannot parse "24" as "yyyy")"},
        {"dd.mm.yyyy",
         "17/05/2024",
         {},
         R"(parsing date "17/05/2024" as "dd.mm.yyyy": cannot parse "/05/2024" as ".")"},
        {"dd.mm.yyyy", "1.5.2024", {}, R"(parsing date "1.5.2024" as "dd.mm.yyyy": cannot parse "1.5.2024" as "dd")"},
        {"dd.mm.yyyy", "17.13.2024", {}, R"(parsing date "17.13.2024" as "dd.mm.yyyy": month out of range)"},
        {"dd.mm.yyyy", "30.02.2024", {}, R"(parsing date "30.02.2024" as "dd.mm.yyyy": day out of range)"},
        {"dd.mm.yyyy", "17.05.2024x", {}, R"(parsing date "17.05.2024x" as "dd.mm.yyyy": extra text: "x")"},
        {"dd.mm.yyyy", "", {}, R"(parsing date "" as "dd.mm.yyyy": cannot parse "" as "dd")"},
    };
    for (const auto& c : cases) {
        const auto got = ParseDate(FromUserFormat(c.user), c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.text << ": " << got.error();
            EXPECT_EQ(*got, c.want) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace eventmodel::datelayout
