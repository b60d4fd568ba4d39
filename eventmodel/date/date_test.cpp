#include "eventmodel/date/date.h"

#include <gtest/gtest.h>

namespace eventmodel::date {
namespace {

TEST(DateBasics, DayNumbers) {
    EXPECT_EQ(New(2024, 5, 17).DaysSinceEpoch(), 19860);
    EXPECT_EQ(New(1970, 1, 1).DaysSinceEpoch(), 0);
    EXPECT_EQ(New(1969, 12, 31).DaysSinceEpoch(), -1);
    EXPECT_EQ(ZeroDate, New(1, 1, 1));
    EXPECT_EQ(ZeroDateVB, New(1899, 12, 30));
    EXPECT_EQ(ParseISO("2024-05-17")->String(), "2024-05-17");
}

}  // namespace
}  // namespace eventmodel::date
