#include "lib/helpers/timetext.h"

#include <gtest/gtest.h>

#include "eventmodel/datelayout/datelayout.h"

namespace lib::helpers {
namespace {

using eventmodel::date::Date;
using eventmodel::date::New;

TEST(GetDeciTimeFromString, Cases) {
    const struct {
        const char* text;
        std::int64_t want;
    } cases[] = {
        {"1:02:03.5", 37235000},
        {"90", 900000},
        {"1:30", 900000},
        {"0,25", 2500},
        {"-5", -50000},
        {"1.23456", 12345},  // the fifth place is ignored
        {"", 0},
        {"1:00:00:00", 864000000},       // days
        {"1:00:00:00:00", 51840000000},  // the piece before days counts 60 days
        {"1.0509", 10509},               // 0 adds nothing, other digits their place
        {"1.x5", 10500},                 // neither does any other character
        {"1,5.25", 17500},               // "." separates first; "1,5" reads as 1.5
        {"2:", 1200000},                 // an empty piece is 0
        {" 3 ", 30000},                  // pieces read leniently
        {"--2", 20000},
        {"abc", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GetDeciTimeFromString(c.text), c.want) << c.text;
    // A long run of signs is no deep recursion.
    EXPECT_EQ(GetDeciTimeFromString(std::string(1000001, '-') + "1"), -10000);
}

TEST(CalcAge, WholeYears) {
    EXPECT_EQ(CalcAge(New(2024, 3, 1), New(2000, 3, 2)), 23);
    EXPECT_EQ(CalcAge(New(2024, 3, 1), New(2000, 3, 1)), 24);
    EXPECT_EQ(CalcAge(New(2024, 2, 28), New(2000, 3, 1)), 23);
    EXPECT_EQ(CalcAge(New(2024, 2, 29), New(2004, 2, 29)), 20);
    EXPECT_EQ(CalcAge(New(2023, 2, 28), New(2004, 2, 29)), 18);
    EXPECT_EQ(CalcAge(New(2000, 1, 1), New(2010, 1, 1)), -10);
}

TEST(GetLayoutDateFormat, Tokens) {
    namespace dl = eventmodel::datelayout;
    EXPECT_EQ(GetLayoutDateFormat("dd.mm.yyyy"),
              std::string(dl::kDay) + "." + std::string(dl::kMonth) + "." + std::string(dl::kYear));
    EXPECT_EQ(GetLayoutDateFormat("yy/mm/dd"),
              std::string(dl::kShortYear) + "/" + std::string(dl::kMonth) + "/" + std::string(dl::kDay));
    EXPECT_EQ(GetLayoutDateFormat("DD.MM.YYYY"), "DD.MM.YYYY");
    EXPECT_EQ(GetLayoutDateFormat(""), "");
    EXPECT_EQ(New(2024, 5, 17).Format(GetLayoutDateFormat("yy/mm/dd %Y")), "24/05/17 %Y");
}

TEST(FormatDateRange, Forms) {
    const std::string dmy = GetLayoutDateFormat("dd.mm.yyyy");
    const std::string iso = GetLayoutDateFormat("yyyy-mm-dd");
    const struct {
        Date start, end;
        const std::string& layout;
        const char* want;
    } cases[] = {
        {New(2024, 5, 1), New(2024, 5, 3), dmy, "01.-03.05.2024"},
        {New(2024, 5, 1), New(2024, 5, 2), dmy, "01./02.05.2024"},
        {New(2024, 4, 30), New(2024, 5, 2), dmy, "30.04.-02.05.2024"},
        {New(2024, 4, 30), New(2024, 5, 1), dmy, "30.04./01.05.2024"},
        {New(2023, 12, 31), New(2024, 1, 1), dmy, "31.12.2023-01.01.2024"},
        {New(2024, 5, 1), Date{}, dmy, "01.05.2024"},  // undefined end
        {New(2024, 5, 1), eventmodel::date::ZeroDate, dmy, "01.05.2024"},
        {New(2024, 5, 1), eventmodel::date::ZeroDateVB, dmy, "01.05.2024"},
        {New(2024, 5, 1), New(2024, 5, 1), dmy, "01.05.2024"},
        {Date{}, Date{}, dmy, ""},
        {New(2024, 5, 1), New(2024, 5, 3), iso, "2024-05-01-2024-05-03"},  // shortened only for dd.mm.yyyy
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateRange(c.start, c.end, c.layout), c.want) << c.start.String() << " " << c.end.String();
    }
}

}  // namespace
}  // namespace lib::helpers
