#include "eventmodel/label/label.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"

namespace eventmodel::label {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(Label, GoldenJSONRoundTrips) {
    const std::string golden = Testdata("label.json");
    const Label l = ExpectRoundTrip<Label>(golden);
    EXPECT_EQ(l.Name, "Envelopes");
    EXPECT_EQ(l.BarcodeType, BarcodeType::kCode39);
    EXPECT_EQ(l.Alignment, Alignment::kCenter);
    EXPECT_TRUE(l.FontUnderline);
    const auto stored = FromJSON(golden);
    ASSERT_TRUE(stored);
    EXPECT_EQ(record::ToJSON(*stored), golden) << "size 8 keeps its own page width and height";
}

TEST(Label, StoredSheetsStartFromTheStartingValuesAndTakeTheirPaperSize) {
    const auto l = FromJSON(R"({"labelname":"Bibs","PAGEMARGINTOP":null})");
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(record::ToJSON(*l),
              R"({"LabelName":"Bibs","PageFormat":1,"PageSize":3,"PageHeight":297,"PageWidth":210,)"
              R"("PageMarginTop":10,"PageMarginLeft":10,"PageMarginBottom":0,"PageMarginRight":0,"Width":60,)"
              R"("Height":30,"SpacingVertical":30,"SpacingHorizontal":60,"Direction":1,)"
              R"("Expression":"#[Bib]\r\n[FLName]\r\n[ContestName]","FontName":"Arial","FontSize":12,)"
              R"("FontBold":false,"FontItalic":false,"FontUnderline":false,"Design":"","BarcodeType":0,)"
              R"("Alignment":1,"Filter":"","Sort1":"","Sort2":"","Sort3":"","SortDesc1":false,)"
              R"("SortDesc2":false,"SortDesc3":false})");
    const auto a1 = FromJSON(R"({"PageSize":0,"PageWidth":1,"PageHeight":2})");
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->PageWidth, decimal::FromInt(594));
    EXPECT_EQ(a1->PageHeight, decimal::FromInt(840));
    EXPECT_EQ(record::ToJSON(Label{}).substr(0, 40), R"({"LabelName":"","PageFormat":0,"PageSize)");
}

TEST(Label, UnderliningIsReadFromFontUnderlineOnly) {
    const auto spelled = FromJSON(R"({"FontUnderlined":true})");
    ASSERT_TRUE(spelled);
    EXPECT_FALSE(spelled->FontUnderline);
    const auto right = FromJSON(R"({"fontunderline":true})");
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->FontUnderline);
}

TEST(Label, BadInputFails) {
    EXPECT_EQ(FromJSON(R"({"Width":true})").error().Text(), "json: Label.Width: not a number");
    EXPECT_EQ(FromJSON(R"({"PageSize":"A4"})").error().Text(),
              "json: cannot read string into Label.PageSize (wants number)");
    EXPECT_FALSE(FromJSON(R"({"LabelName":"x",})"));
}

}  // namespace
}  // namespace eventmodel::label
