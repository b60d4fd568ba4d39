#include "eventmodel/decimal/intmath.h"

#include <gtest/gtest.h>

namespace eventmodel::decimal {
namespace {

constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

TEST(IntMathTest, DivisionNeverTraps) {
    const struct {
        std::int64_t a, b, quotient, remainder;
    } cases[] = {
        {7, 2, 3, 1},
        {-7, 2, -3, -1},  // toward zero, remainder with the sign of a
        {7, -2, -3, 1},
        {kSmallest, -1, kSmallest, 0},  // the one quotient that leaves the range wraps
        {kLargest, -1, -kLargest, 0},
        {kSmallest, 1, kSmallest, 0},
        {kSmallest, kSmallest, 1, 0},
        {5, kSmallest, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(DivTrunc(c.a, c.b), c.quotient);
        EXPECT_EQ(RemTrunc(c.a, c.b), c.remainder);
    }
    EXPECT_THROW(DivTrunc(1, 0), DivisionByZero);
    EXPECT_THROW(RemTrunc(kSmallest, 0), std::logic_error);
}

TEST(IntMathTest, WrapsAndSaturates) {
    EXPECT_EQ(WrapAdd(kLargest, 1), kSmallest);
    EXPECT_EQ(WrapSub(kSmallest, 1), kLargest);
    EXPECT_EQ(WrapMul(kLargest, 2), -2);
    EXPECT_EQ(WrapNeg(kSmallest), kSmallest);
    EXPECT_EQ(UnsignedAbs(kSmallest), std::uint64_t{1} << 63);
    EXPECT_EQ(SaturatingFromDouble(-2.9), -2);
    EXPECT_EQ(SaturatingFromDouble(9223372036854775808.0), kLargest);
    EXPECT_EQ(SaturatingFromDouble(-9223372036854775808.0), kSmallest);
    EXPECT_EQ(SaturatingFromDouble(-1e19), kSmallest);
    EXPECT_EQ(SaturatingFromDouble(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace eventmodel::decimal
