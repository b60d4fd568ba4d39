#include "lib/helpers/ranges.h"

#include <gtest/gtest.h>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"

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
        {3, "1-3;5;7-9", true},        // bounds inclusive
        {5, "1–9", true},              // en dash
        {5, "1—9", true},              // em dash
        {5, "9-1", false},             // bounds are not swapped
        {5, " 1 - 9 ", true},          // pieces trimmed
        {5, "1\u00A0-\u00A09", true},  // also of no-break spaces pasted from documents
        {5, "1,5", true},              // comma separates like a semicolon
        {2, "1-3-9", true},            // pieces after the second are ignored
        {5, "1-3-9", false},
        {-5, "-5", false},  // a negative number never matches
        {0, "-5", false},
        {5, "x;5", true},  // an unreadable item matches nothing, the others still count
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

// A value list as the field engine hands it over: Len elements, each made a Variant by Item.
struct TestList {
    std::vector<eventmodel::variant::Variant> values;
    std::int64_t Len() const { return static_cast<std::int64_t>(values.size()); }
    eventmodel::variant::Variant Item(std::int64_t i) const { return values.at(static_cast<std::size_t>(i)); }
};

TEST(InRange, VariantByKind) {
    namespace v = eventmodel::variant;
    const auto dec = [](const char* t) { return v::RDecimal(eventmodel::decimal::FromString(t).value()); };
    const struct {
        v::Variant value;
        const char* text;
        bool want;
    } cases[] = {
        {v::RString("abc"), "ABC; x", true},  // texts upper-cased on both sides
        {v::RString("Straße"), "STRAßE", true},
        {v::RString("ab"), "abc", false},
        {v::RString("abcd"), "abc", false},
        {v::RString("zürich"), "ZÜRICH;x", true},
        {v::RString(""), "a;;b", true},    // an empty item matches the empty text
        {v::RString("b"), "a-c", false},   // no ranges for texts
        {v::RString("a-c"), "A-C", true},  // dashes compared as they stand
        {v::RString("5"), "1-9", false},   // a number text is a text
        {v::Variant(), "", false},         // the empty value never matches
        {v::Variant(), "x", false},
        {v::RInt(5), "1-3;5", true},
        {v::RInt(-5), "-5", false},
        {v::RFloat(2.5), "1-3", true},
        {v::RFloat(2.5), "2.5", true},  // a single float must be equal
        {v::RFloat(2.5000001), "2.5", false},
        {v::RFloat(2.5), "1e0-2.5e0", true},
        {v::RFloat(2.5), "nan;NaN-3", false},
        {dec("1.25"), "1.25", true},
        {dec("1.25"), "1,2", false},  // commas separate items
        {dec("1.25"), "1.2-1.3", true},
        {dec("1.25"), "1.2x-1.3", false},  // strict reader
        {v::RBool(true), "1", true},       // other kinds by their text form
        {v::RDate(eventmodel::date::New(2024, 5, 17)), "2024-05-17", true},
        {v::RDate(eventmodel::date::New(2024, 5, 17)), "2024-05-01-2024-05-31", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InRangeVariant(c.value, c.text), c.want) << c.value.toString() << " in " << c.text;
        EXPECT_EQ(VariantRanges(c.text).Match(c.value), c.want)
            << c.value.toString() << " in " << c.text << " read once";
    }
}

TEST(InRange, VariantMulti) {
    namespace v = eventmodel::variant;
    const TestList list{{v::RInt(1), v::RInt(4), v::RString("x"), v::RInt(7), v::RInt(8)}};
    const std::vector<std::string> texts{"1-3", "1-3", "X", "7", "7"};
    EXPECT_EQ(InRangeVariantMulti(list, texts), (std::vector<bool>{true, false, true, true, false}));
    // Values without a range text stay false.
    const std::vector<std::string> fewer{"1-9"};
    EXPECT_EQ(InRangeVariantMulti(list, fewer), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_TRUE(InRangeVariantMulti(TestList{}, texts).empty());
}

}  // namespace
}  // namespace lib::helpers
