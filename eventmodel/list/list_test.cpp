#include "eventmodel/list/list.h"

#include <gtest/gtest.h>

#include "eventmodel/record/recordtest/recordtest.h"
#include "eventmodel/record/xml.h"

namespace eventmodel::list {
namespace {

using record::recordtest::ExpectRoundTrip;
using record::recordtest::Testdata;

TEST(List, GoldenJSONRoundTripsEveryKey) {
    const List l = ExpectRoundTrip<List>(Testdata("list.json"));
    EXPECT_EQ(l.Name, "Name 1");
    EXPECT_EQ(l.PageSize, page::Size::kUserDefined);
    ASSERT_TRUE(l.Orders);
    ASSERT_EQ(l.Orders->size(), 2U);
    EXPECT_NE((*l.Orders)[0].Grouping2, 0) << "\"Grouping\" fills the grouping";
    ASSERT_TRUE(l.Filters);
    EXPECT_TRUE(l.Filters->empty());
    EXPECT_FALSE(l.SelectorResults);
}

TEST(List, ZeroDefinitionWritesEveryKey) {
    const std::string json = record::ToJSON(List{});
    EXPECT_TRUE(json.starts_with(R"({"ListName":"","BottomPicture":"","BottomPictureShow":0,)")) << json;
    EXPECT_NE(json.find(R"("HeadLine1FontUnderlined":false,"HeadLine2":"","HeadLine1Color":"")"), std::string::npos);
    EXPECT_NE(json.find(R"("LastChange":"")"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(R"("Orders":null,"Filters":null,"Fields":null,"SelectorResults":null})")) << json;
    EXPECT_EQ(record::ToJSON(Order{.Ignore = true}),
              R"({"Expression":"","Descending":false,"Grouping":0,"GroupFilterDefault":0,"GroupFilterLabel":"",)"
              R"("PageBreak":0,"FontName":"","FontSize":0,"FontBold":false,"FontItalic":false,)"
              R"("FontUnderlined":false,"Color":"","BackgroundColor":"","Spacing":0})");
}

TEST(List, ReadersMatchKeysWithoutCaseAcceptNullAndNeverReadIgnore) {
    const auto l = record::FromJSON<List>(
        R"({"listname":"Results","FONTSIZE":10,"fields":[{"expression":"Bib","LINE":2}],"Filters":null,)"
        R"("Orders":[{"grouping":1,"Ignore":true,"ignore":true,"G":3}],"HeadLine1":null,"Extra":[1,2]})");
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(l->Name, "Results");
    EXPECT_EQ(l->FontSize, 10);
    ASSERT_TRUE(l->Fields);
    EXPECT_EQ((*l->Fields)[0].Expression, "Bib");
    EXPECT_EQ((*l->Fields)[0].Line, 2);
    EXPECT_FALSE(l->Filters);
    ASSERT_TRUE(l->Orders);
    EXPECT_EQ((*l->Orders)[0].Grouping2, 1);
    EXPECT_FALSE((*l->Orders)[0].Ignore);
    EXPECT_EQ(l->HeadLine1, "");
}

TEST(List, BadJSONFailsNamingTheRecord) {
    const struct {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"FontSize":"12"})", "json: cannot read string into List.FontSize (wants number)"},
        {R"({"Fields":[{"Alignment":true}]})", "json: cannot read boolean into Field.Alignment (wants number)"},
        {R"({"Orders":{}})", "json: cannot read object into List.Orders (wants array)"},
        {R"({"ColumnSpacing":"wide"})", "List.ColumnSpacing"},
        {R"({"ListName":"x")", "json: unexpected end of input"},
    };
    for (const auto& c : cases) {
        const auto l = record::FromJSON<List>(c.json);
        ASSERT_FALSE(l) << c.json;
        EXPECT_NE(l.error().Text().find(c.error), std::string::npos) << l.error().Text();
    }
}

TEST(List, LegacyXMLFixtureUsesTheShortNames) {
    const auto l = record::FromXML<List>(Testdata("list.xml"));
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(l->Name, "Ergebnisliste");
    EXPECT_EQ(l->FontSize, 12);
    EXPECT_EQ(l->HeadLine1Show, ShowAt::kEveryPage);
    EXPECT_EQ(l->ColumnSpacing, decimal::FromFloat(5.5));
    EXPECT_EQ(l->PageSize, page::Size::kA4);
    EXPECT_EQ(l->PageFormat, page::Format::kLandscape);
    EXPECT_TRUE(l->GrayLine);
    EXPECT_EQ(l->LastChange.ToString(), "2024-05-17T10:30:00+02:00");

    ASSERT_TRUE(l->Orders);
    ASSERT_EQ(l->Orders->size(), 2U);
    const Order& o = (*l->Orders)[0];
    EXPECT_EQ(o.Expression, "[Contest]");
    EXPECT_TRUE(o.Descending);
    EXPECT_EQ(o.Grouping2, 2);
    EXPECT_EQ(o.PageBreak, PageBreak::kNewPage);
    EXPECT_EQ(o.GroupFilterLabel, "Wettbewerb");
    EXPECT_EQ(o.FontSize, 14);
    EXPECT_EQ(o.BackgroundColor, "#eeeeee");
    EXPECT_TRUE(o.Ignore);

    ASSERT_TRUE(l->Filters);
    ASSERT_EQ(l->Filters->size(), 1U);
    EXPECT_TRUE((*l->Filters)[0].OrConjunction);
    EXPECT_EQ((*l->Filters)[0].Operator, ">");

    ASSERT_TRUE(l->Fields);
    ASSERT_EQ(l->Fields->size(), 2U);
    const Field& bib = (*l->Fields)[0];
    EXPECT_EQ(bib.Expression, "Bib");
    EXPECT_EQ(bib.Label, "Nr.");
    EXPECT_EQ(bib.Alignment, 3);
    EXPECT_EQ(bib.Line, 1);
    EXPECT_EQ(bib.Position, decimal::FromFloat(12.25));
    EXPECT_EQ(bib.ResponsiveHide, -1);
    EXPECT_EQ((*l->Fields)[1].Link, "[URL]");
    EXPECT_EQ((*l->Fields)[1].ColOffset, 2);

    ASSERT_TRUE(l->SelectorResults);
    ASSERT_EQ(l->SelectorResults->size(), 1U);
    EXPECT_EQ((*l->SelectorResults)[0].ShowAs, "Ziel");

    // Written as JSON, the order keeps "Grouping" and loses its Ignore mark.
    const std::string json = record::ToJSON(*l);
    EXPECT_NE(json.find(R"("Descending":true,"Grouping":2,)"), std::string::npos);
    EXPECT_EQ(json.find("Ignore"), std::string::npos);
}

TEST(List, XMLNamesAreTheShortOnesOnly) {
    const auto l = record::FromXML<List>(
        "<list><Field><Expression>long name</Expression><exp>lower case</exp><Exp>Bib</Exp></Field>"
        "<Order><Grouping>1</Grouping></Order><Field><Li>x</Li></Field></list>");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().Text(), R"(xml: Field.Li: "x" is not a whole number in range)");
    const auto ok = record::FromXML<List>(
        "<list><Field><Expression>long name</Expression><exp>lower case</exp><Exp>Bib</Exp></Field>"
        "<Order><Grouping>1</Grouping></Order></list>");
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ((*ok->Fields)[0].Expression, "Bib");
    EXPECT_EQ((*ok->Orders)[0].Grouping2, 0);
}

}  // namespace
}  // namespace eventmodel::list
