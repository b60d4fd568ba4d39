#include "eventmodel/zone/internal/posix_rule.h"

#include <gtest/gtest.h>

#include "eventmodel/zone/zone.h"

namespace eventmodel::zone::internal {
namespace {

TEST(PosixRule, Parse) {
    const auto berlin = ParsePosixRule("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->stdOffset, 3600);
    EXPECT_EQ(berlin->dstOffset, 7200);
    EXPECT_EQ(berlin->end.seconds, 3 * 3600);
    const auto quoted = ParsePosixRule("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted->stdAbbrev, "+1030");
    EXPECT_EQ(quoted->stdOffset, 37800);
    EXPECT_EQ(quoted->dstOffset, 39600);
    const auto plain = ParsePosixRule("JST-9");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->hasDst);
    const auto julian = ParsePosixRule("XST5XDT,J60/2,300/-1");
    ASSERT_TRUE(julian);
    EXPECT_EQ(julian->end.seconds, -3600);
    for (std::string_view bad : {"", "C-1", "CET", "CET-1CEST,M13.1.0,M10.5.0", "CET-1CEST,M3.5.0", "CET-1x"}) {
        EXPECT_FALSE(ParsePosixRule(bad)) << bad;
    }
}

TEST(PosixRule, ChangesOfAYear) {
    const auto us = *ParsePosixRule("EST5EDT,M3.2.0,M11.1.0");
    const auto c = us.ChangesIn(2040);
    // Second Sunday of March 2040 is the 11th, first Sunday of November the 4th; both at 02:00 local.
    EXPECT_EQ(c[0].at, Time::FromCivil({2040, 3, 11, 7, 0, 0, 0}).Unix());
    EXPECT_TRUE(c[0].toDst);
    EXPECT_EQ(c[1].at, Time::FromCivil({2040, 11, 4, 6, 0, 0, 0}).Unix());
    // J60 is March 1 in every year; 59 (zero-based) is February 29 in a leap year.
    const auto j = *ParsePosixRule("XST0XDT,J60/0,59/0");
    EXPECT_EQ(j.ChangesIn(2040)[0].at, Time::FromCivil({2040, 2, 29, 0, 0, 0, 0}).Unix() - 3600);
    EXPECT_EQ(j.ChangesIn(2040)[1].at, Time::FromCivil({2040, 3, 1, 0, 0, 0, 0}).Unix());
}

}  // namespace
}  // namespace eventmodel::zone::internal
