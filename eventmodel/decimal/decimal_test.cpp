#include "eventmodel/decimal/decimal.h"

#include <gtest/gtest.h>

namespace eventmodel::decimal {
namespace {

TEST(DecimalTest, Basics) {
    EXPECT_EQ(FromString("12.5").value().Raw(), 125000);
    EXPECT_EQ(FromInt(3).ToString(), "3");
}

}  // namespace
}  // namespace eventmodel::decimal
