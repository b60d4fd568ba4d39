#include "eventmodel/presenter/presenter.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"
#include "eventmodel/variant/json.h"

namespace eventmodel::presenter {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(Presenter, GoldenPresenterRoundTripsByteForByte) {
    const Presenter p = ExpectRoundTrip<Presenter>(Testdata("presenter.json"));
    EXPECT_TRUE(p.EnabledFrom.IsZero());
    ASSERT_TRUE(p.DisplayDimensions);
    EXPECT_EQ(p.DisplayDimensions->Height, 1080);
    ASSERT_TRUE(p.Screens);
    const auto& windows = *(*p.Screens)[0].Windows;
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windows[0].Contests, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(windows[0].Results);
    ASSERT_TRUE(windows[0].Splits);
    EXPECT_TRUE(windows[0].Splits->empty());
    EXPECT_FALSE(windows[0].Details);
    ASSERT_TRUE(windows[1].Details);
    EXPECT_EQ(windows[1].Details->size(), 4U);
    EXPECT_TRUE(variant::ToBool(windows[1].Details->at("Photo"))) << "details keep the kinds of their values";
}

TEST(Presenter, EmptyPresenterWritesEveryKeyAndNullForAbsentParts) {
    EXPECT_EQ(record::ToJSON(Presenter{}),
              R"({"Name":"","Key":"","Title":"","Enabled":false,"EnabledFrom":"","EnabledTo":"","SwitchMode":"",)"
              R"("AutoHideTabs":false,"Screens":null,"CSS":"","DisplayDimensions":null})");
    EXPECT_EQ(record::ToJSON(Screen{}),
              R"({"Disabled":false,"Title":"","BackgroundColor":"","BackgroundImage":"","CSS":"","Windows":null,)"
              R"("LayoutMode":""})");
}

TEST(Presenter, ReadsKeysWithoutRegardToCaseAndNullParts) {
    const auto p = record::FromJSON<Presenter>(
        R"({"name":"P","displaydimensions":null,"SCREENS":[{"windows":[{"itemtype":"clock","details":null,)"
        R"("contests":null,"What":3}]}]})");
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Name, "P");
    EXPECT_FALSE(p->DisplayDimensions);
    const Window& w = (*(*p->Screens)[0].Windows)[0];
    EXPECT_EQ(w.ItemType, "clock");
    EXPECT_FALSE(w.Details);
    EXPECT_FALSE(w.Contests);
}

}  // namespace
}  // namespace eventmodel::presenter
