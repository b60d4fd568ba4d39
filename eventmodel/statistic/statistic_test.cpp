#include "eventmodel/statistic/statistic.h"

#include <gtest/gtest.h>

namespace eventmodel::statistic {
namespace {

TEST(Statistics, StoredTextOfOnlyTheNameKeepsTheStartingValues) {
    auto s = FromJSON(R"({"statisticname":"Ages","Type":"entryfee","Row":null})");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->Name, "Ages");
    EXPECT_EQ(s->Type, "entryfee");
    EXPECT_EQ(s->Row, "Year");
    EXPECT_EQ(s->Col, "Contest");
    EXPECT_EQ(s->Aggregation, kCount);
    EXPECT_EQ(s->Headline1, "[Event.Name]");
    EXPECT_EQ(s->LineSpacing.Raw(), 11000);
    EXPECT_EQ(s->FontName, "Arial");
    EXPECT_EQ(s->FontSize, 11);
    EXPECT_EQ(s->PageSize, page::Size::kA4);
    EXPECT_EQ(s->PageMarginTop, decimal::FromInt(10));
    EXPECT_FALSE(FromJSON(R"({"StatisticName":5})"));
    EXPECT_FALSE(FromJSON("[]"));
}

TEST(Statistics, WrittenWithEveryKeyTheNameUnderStatisticName) {
    Statistics s = Starting();
    s.Name = "Ages";
    s.Aggregation = kMarked;
    s.PageSize = page::Size::kUserDefined;
    s.PageWidth = decimal::FromInt(100);
    const std::string json = record::ToJSON(s);
    EXPECT_EQ(json,
              R"({"StatisticName":"Ages","Type":"","Row":"Year","Col":"Contest","Filter":"","OnlyFinishers":false,)"
              R"("Field":"","Aggregation":6,"SortByValue":false,"SortDesc":false,"Headline1":"[Event.Name]",)"
              R"("Headline2":"","LineSpacing":1.1,"FontName":"Arial","FontSize":11,"PageFormat":0,)"
              R"("PageMarginBottom":10,"PageMarginLeft":10,"PageMarginRight":10,"PageMarginTop":10,"PageSize":8,)"
              R"("PageHeight":0,"PageWidth":100,"TopLeftHeader":""})");
    auto back = FromJSON(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(record::ToJSON(*back), json);
}

}  // namespace
}  // namespace eventmodel::statistic
