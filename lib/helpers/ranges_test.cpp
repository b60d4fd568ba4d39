#include "lib/helpers/ranges.h"

#include <gtest/gtest.h>

namespace lib::helpers {
namespace {

TEST(InRange, Numbers) {
    const struct {
        std::int64_t value;
        const char* text;
        bool want;
    } cases[] = {
        {5, "1-3;5;7-9", true},
        {4, "1-3;5;7-9", false},
        {8, "1-3;5;7-9", true},
        {3, "1-3;5;7-9", true},   // bounds inclusive
        {5, "1–9", true},         // en dash
        {5, "1—9", true},         // em dash
        {5, "9-1", false},        // bounds are not swapped
        {5, " 1 - 9 ", true},     // pieces trimmed
        {5, "1\u00A0-\u00A09", true},  // also of no-break spaces pasted from documents
        {5, "1,5", true},         // comma separates like a semicolon
        {2, "1-3-9", true},       // pieces after the second are ignored
        {5, "1-3-9", false},
        {-5, "-5", false},        // a negative number never matches
        {0, "-5", false},
        {5, "x;5", true},         // an unreadable item matches nothing, the others still count
        {5, "5-", false},
        {5, "", false},
        {0, "", false},
        {0, ";", false},
        {5, "+5", true},
        {5, "5a", false},
        {7, "a-9;7", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InRangeNumber(c.value, c.text), c.want) << c.value << " in " << c.text;
        const std::vector<std::int64_t> one{c.value};
        EXPECT_EQ(InRangeNumbers(one, c.text)[0], c.want) << c.value << " in " << c.text;
    }
}

TEST(InRange, NumbersList) {
    const std::vector<std::int64_t> values{1, 2, 3, 4, 5, 100};
    EXPECT_EQ(InRangeNumbers(values, ""), std::vector<bool>(6, false));
    EXPECT_EQ(InRangeNumbers(values, "2;4-5;99-"), (std::vector<bool>{false, true, false, true, true, false}));
    EXPECT_TRUE(InRangeNumbers({}, "1-3").empty());
}

}  // namespace
}  // namespace lib::helpers
