#include "eventmodel/datetime/datetime.h"

#include <gtest/gtest.h>

namespace eventmodel::datetime {
namespace {

TEST(DateTimeBasics, ToString) {
    EXPECT_EQ(New(2024, 5, 17, 10, 30, 0).ToString(), "2024-05-17 10:30:00");
    EXPECT_EQ(Parse("2024-05-17T10:30:00+02:00")->ToString(), "2024-05-17T10:30:00+02:00");
}

}  // namespace
}  // namespace eventmodel::datetime
