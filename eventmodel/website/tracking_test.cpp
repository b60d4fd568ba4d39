#include "eventmodel/website/tracking.h"

#include <gtest/gtest.h>

namespace eventmodel::website {
namespace {

TEST(TrackingTest, JSONForm) {
    TrackingData data;
    data[9].Participants.Columns = {"SplitsTime", "SplitsExists"};
    TrackingContest& c = data[10];
    c.Color = "#f00";
    c.Splits.emplace();
    c.Splits->push_back({.Name = "Start", .Distance = 0, .ID = 4, .OrderPos = 1});
    c.Splits->push_back({.Name = "<KM 5>", .Distance = 5000, .Position = "47.1,8.2", .Internal = true});
    c.Participants.Data[12] = {record::RawJSON{"[36001]"}, record::RawJSON::Text("1")};
    c.Participants.Data[-3] = {};
    // Keys in the byte order of their texts; a contest without splits has null, not [].
    EXPECT_EQ(ToJSON(data),
              R"({"10":{"Color":"#f00","Splits":[{"Name":"Start","Distance":0},)"
              R"({"Name":"\u003cKM 5\u003e","Distance":5000,"Position":"47.1,8.2","Internal":true}],)"
              R"("Participants":{"Columns":[],"Data":{"-3":[],"12":[[36001],"1"]}}},)"
              R"("9":{"Splits":null,"Participants":{"Columns":["SplitsTime","SplitsExists"],"Data":{}}}})");
    EXPECT_EQ(ToJSON(TrackingData{}), "{}");
}

TEST(TrackingTest, ReadsBack) {
    auto c = record::FromJSON<TrackingContest>(
        R"({"color":"blue","Splits":null,"Participants":{"Data":{"7":[[1,2],"10"],"-1":null}}})");
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->Color, "blue");
    EXPECT_FALSE(c->Splits);
    ASSERT_EQ(c->Participants.Data.size(), 2u);
    ASSERT_EQ(c->Participants.Data[7].size(), 2u);
    EXPECT_EQ(c->Participants.Data[7][0].text, "[1,2]");
    EXPECT_EQ(c->Participants.Data[7][1].text, "\"10\"");

    for (const char* bad :
         {R"({"Participants":{"Data":{"7a":[]}}})", R"({"Participants":{"Data":{"99999999999999999999":[]}}})",
          R"({"Participants":{"Data":{"":[]}}})"}) {
        EXPECT_FALSE(record::FromJSON<TrackingContest>(bad)) << bad;
    }
}

}  // namespace
}  // namespace eventmodel::website
