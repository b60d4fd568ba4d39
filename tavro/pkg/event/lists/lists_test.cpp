#include "tavro/pkg/event/lists/lists.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::lists {
namespace {

namespace list = eventmodel::list;
namespace decimal = eventmodel::decimal;
using list::PageBreak;
using list::ShowAt;

std::string Testdata(const std::string& name) {
    std::ifstream in("testdata/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

list::Order Ord(std::string exp, std::int64_t grouping = 0, PageBreak pb = PageBreak::kNone) {
    list::Order o;
    o.Expression = std::move(exp);
    o.Grouping2 = grouping;
    o.PageBreak = pb;
    o.FontSize = 10;
    return o;
}

TEST(Unmarshal, JSONKeepsItsNameAndIsChecked) {
    const auto l = Unmarshal(
        R"({"listname":"Stored","LineSpacing":0.1,"Columns":0,"Orders":[{"Expression":"Bib","FontSize":0}],"Fields":null})",
        "Setting");
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(l->Name, "Stored");
    EXPECT_EQ(l->LineSpacing, decimal::Decimal::FromRaw(5000));
    EXPECT_EQ(l->Columns, 1);
    ASSERT_EQ(l->Orders->size(), 1u);
    EXPECT_EQ((*l->Orders)[0].FontSize, 12);
    EXPECT_EQ((*l->Orders)[0].Spacing, 2);
    ASSERT_TRUE(l->Fields && l->Filters && l->SelectorResults);  // absent lists become empty ones
    EXPECT_TRUE(l->Fields->empty());
    // What is written back has every list as an array.
    const std::string json = eventmodel::record::ToJSON(*l);
    EXPECT_NE(json.find(R"("Fields":[])"), std::string::npos) << json;
}

TEST(Unmarshal, LegacyXMLWithNumberedElements) {
    const auto l = Unmarshal(Testdata("numbered.xml"), "Results");
    ASSERT_TRUE(l) << l.error().Text();
    EXPECT_EQ(l->Name, "Results");  // the setting's name, not the stored one
    EXPECT_EQ(l->FontSize, 12);
    EXPECT_EQ(l->LineSpacing, decimal::FromInt(2));
    EXPECT_EQ(l->ColumnSpacing, decimal::FromInt(100));
    EXPECT_EQ(l->PageMarginLeft, decimal::Decimal{});
    EXPECT_EQ(l->PageMarginTop, decimal::Decimal{});  // not in the text: zero, never below
    EXPECT_EQ(l->PageWidth, decimal::FromInt(216));
    EXPECT_EQ(l->PageHeight, decimal::FromInt(279));
    // Field4 follows a gap: not renamed, so not read.
    ASSERT_EQ(l->Fields->size(), 2u);
    EXPECT_EQ((*l->Fields)[0].Expression, "Bib");
    EXPECT_EQ((*l->Fields)[0].Line, 1);
    EXPECT_EQ((*l->Fields)[0].Alignment, 1);
    EXPECT_EQ((*l->Fields)[1].Alignment, 3);
    // The blank order is gone, the trimmed one got font size 12 and spacing 2, and its keep-together
    // break gave way to the inner page break.
    ASSERT_EQ(l->Orders->size(), 2u);
    EXPECT_EQ((*l->Orders)[0].Expression, "Contest");
    EXPECT_EQ((*l->Orders)[0].FontSize, 12);
    EXPECT_EQ((*l->Orders)[0].Spacing, 2);
    EXPECT_EQ((*l->Orders)[0].PageBreak, PageBreak::kNone);
    EXPECT_EQ((*l->Orders)[1].Spacing, 0);
    ASSERT_EQ(l->Filters->size(), 1u);
    EXPECT_EQ((*l->Filters)[0].Expression1, "Contest");
    ASSERT_EQ(l->SelectorResults->size(), 1u);
    EXPECT_EQ((*l->SelectorResults)[0].ShowAs, "Finish");
}

TEST(Unmarshal, BadInputFails422) {
    for (const std::string bad : {"", "   ", "no definition", "{\"FontSize\":\"12\"}", "{\"Fields\":{}}",
                                  "{\"ListName\":", "<FontSize>12</FontSize><Field1>", "<FontSize>x</FontSize>"}) {
        const auto l = Unmarshal(bad, "X");
        ASSERT_FALSE(l) << bad;
        EXPECT_EQ(errors::No(l.error()), 422) << bad;
        EXPECT_TRUE(l.error().Text().starts_with("error parsing list settings: ")) << l.error().Text();
    }
    const auto ws = Unmarshal("\r\n  <FontSize>9</FontSize>", "X");
    ASSERT_TRUE(ws) << ws.error().Text();
    EXPECT_EQ(ws->FontSize, 9);
}

TEST(Check, RulesInOrder) {
    struct Case {
        std::vector<PageBreak> in, want;
    };
    for (const Case& c : std::vector<Case>{
             {{PageBreak::kKeepTogether, PageBreak::kKeepTogether, PageBreak::kNewPage},
              {PageBreak::kNone, PageBreak::kNone, PageBreak::kNewPage}},
             {{PageBreak::kNewPage, PageBreak::kKeepTogether}, {PageBreak::kNewPage, PageBreak::kKeepTogether}},
             {{PageBreak::kKeepTogether, PageBreak::kNewColumn, PageBreak::kKeepTogether},
              {PageBreak::kNone, PageBreak::kNewColumn, PageBreak::kKeepTogether}},
             {{PageBreak::kKeepTogether, PageBreak::kRepeatHeading},
              {PageBreak::kKeepTogether, PageBreak::kRepeatHeading}},
         }) {
        List l = NewList("x");
        for (std::size_t i = 0; i < c.in.size(); ++i) l.Orders->push_back(Ord("O" + std::to_string(i), 1, c.in[i]));
        check(l);
        std::vector<PageBreak> got;
        for (const auto& o : *l.Orders) got.push_back(o.PageBreak);
        EXPECT_EQ(got, c.want);
    }

    List l = NewList("x");
    l.HeadLine1.clear();
    l.BottomPictureShow = ShowAt::kEveryPage;
    l.TopRightPictureShow = ShowAt::kFirstPage;
    l.FontName.clear();
    l.FontSize = l.FooterFontSize = l.HeadLine2FontSize = l.ColumnHeadsFontSize = -3;
    l.ColumnSpacing = decimal::FromInt(-1);
    l.PageSize = eventmodel::page::Size::kA3;
    l.PageFormat = eventmodel::page::Format::kLandscape;
    l.Fields->push_back({.Expression = "", .Alignment = 0, .Line = 200});
    l.Filters->push_back({.Expression1 = " Bib ", .Operator = "="});
    l.Filters->push_back({.Expression1 = " ", .Operator = "="});
    check(l);
    EXPECT_EQ(l.HeadLine1Show, ShowAt::kNever);
    EXPECT_EQ(l.HeadLine2Show, ShowAt::kEveryPage);
    EXPECT_EQ(l.BottomPictureShow, ShowAt::kNever);
    EXPECT_EQ(l.TopRightPictureShow, ShowAt::kNever);
    EXPECT_EQ(l.FontName, "Arial");
    EXPECT_EQ(l.FontSize, 1);
    EXPECT_EQ(l.FooterFontSize, 1);
    EXPECT_EQ(l.HeadLine2FontSize, 1);
    EXPECT_EQ(l.ColumnHeadsFontSize, 1);
    EXPECT_EQ(l.ColumnSpacing, decimal::Decimal{});
    EXPECT_EQ(l.PageWidth, decimal::FromInt(297));  // portrait whatever the format
    EXPECT_EQ(l.PageHeight, decimal::FromInt(420));
    ASSERT_EQ(l.Fields->size(), 1u);  // a field without expression stays
    EXPECT_EQ((*l.Fields)[0].Line, 100);
    EXPECT_EQ((*l.Fields)[0].Alignment, 1);
    ASSERT_EQ(l.Filters->size(), 1u);
    EXPECT_EQ((*l.Filters)[0].Expression1, "Bib");

    List custom = NewList("c");
    custom.PageSize = eventmodel::page::Size::kUserDefined;
    custom.PageWidth = decimal::FromInt(100);
    check(custom);
    EXPECT_EQ(custom.PageWidth, decimal::FromInt(100));
}

TEST(NewList, StartValues) {
    const List l = NewList("Results");
    EXPECT_EQ(l.Name, "Results");
    EXPECT_EQ(l.HeadLine1, "[Event.Name]");
    EXPECT_EQ(l.HeadLine2, "[Contestname]");
    EXPECT_EQ(l.FooterText3, "[Page]");
    EXPECT_EQ(l.PageSize, eventmodel::page::Size::kA4);
    EXPECT_EQ(l.PageWidth, decimal::FromInt(210));
    EXPECT_EQ(l.PageMarginTop, decimal::FromInt(10));
    EXPECT_TRUE(l.ColumnHeadsFontBold && l.HeadLine1FontUnderlined && l.HeadLine2FontBold && l.GrayLine && l.SepLine);
    EXPECT_EQ(l.HeadLine1Show, ShowAt::kEveryPage);
}

TEST(CompileFilter, Quoting) {
    struct Case {
        std::string exp1, op, exp2;
        std::string want;
    };
    for (const Case& c : std::vector<Case>{
             {"Name", "=", "M\u00fcller", "[Name]=\"M\u00fcller\""},
             {"Contest", "IN", "1", "[Contest]IN\"1\""},
             {"Contest", "nin", "1;2", "[Contest]nin\"1;2\""},
             {"Contest", "=", "1", "[Contest]=1"},
             {"Contest", "=", "-12", "[Contest]=-12"},
             {"Bib", ">", "[Rank]", "[Bib]>[Rank]"},
             {"Name", "=", "", "[Name]=\"\""},
             {"[Age]+1", ">", "30", "[Age]+1>30"},
             {"5", "=", "x", "5=\"x\""},
             {"Name", "=", "\"already\"", "[Name]=\"already\""},
             {"Date", ">", "#2024-05-01#", "[Date]>#2024-05-01#"},
             {"Name", "=", "\"", "[Name]=\"\"\"\""},
             {"Size", "=", "12\"x", "[Size]=\"12\"\"x\""},
             {"Name", "=", "a\" OR \"1\"=\"1", "[Name]=\"a\"\" OR \"\"1\"\"=\"\"1\""},
         }) {
        List l = NewList("x");
        l.Filters->push_back({.Expression1 = c.exp1, .Operator = c.op, .Expression2 = c.exp2});
        EXPECT_EQ(CompileFilter(l, ""), c.want) << c.exp1 << c.op << c.exp2;
    }
}

TEST(CompileFilter, JoinsAndExtraCondition) {
    List l = NewList("x");
    EXPECT_EQ(CompileFilter(l, "[Bib]=5"), "[Bib]=5");
    EXPECT_EQ(CompileFilter(l, ""), "");
    l.Filters->push_back({.Expression1 = "Contest", .Operator = ">", .Expression2 = "0"});
    l.Filters->push_back({.Expression1 = "Skipped", .Operator = "", .Expression2 = "0"});
    l.Filters->push_back({.OrConjunction = true, .Expression1 = "Status", .Operator = ">", .Expression2 = "0"});
    l.Filters->push_back({.Expression1 = "Sex", .Operator = "=", .Expression2 = "f"});
    EXPECT_EQ(CompileFilter(l, ""), "[Contest]>0 OR [Status]>0 AND [Sex]=\"f\"");
    EXPECT_EQ(CompileFilter(l, "[Bib]=5"), "([Contest]>0 OR [Status]>0 AND [Sex]=\"f\") AND ([Bib]=5)");
}

TEST(FieldListSort, PresortAfterTheInnermostGroup) {
    struct Case {
        std::vector<list::Order> orders;
        std::string preSort;
        std::vector<std::string> want;
    };
    list::Order desc = Ord("Time");
    desc.Descending = true;
    list::Order ignored = Ord("AgeGroup", 1);
    ignored.Ignore = true;
    for (const Case& c : std::vector<Case>{
             {{Ord("Contest", 1), Ord("AgeGroup", 1), Ord("Time")}, "Rank", {"Contest", "AgeGroup", "Rank", "Time"}},
             {{Ord("Contest"), desc}, "Rank", {"Rank", "Contest", "Time DESC"}},
             {{Ord("Contest", 2), ignored, desc}, "Rank", {"Contest", "Rank", "Time DESC"}},
             {{Ord("Contest", 1), Ord("Time")}, "", {"Contest", "Time"}},
             {{}, "Rank", {"Rank"}},
         }) {
        List l = NewList("x");
        *l.Orders = c.orders;
        EXPECT_EQ(fieldListSort(l, c.preSort), c.want);
    }
}

TEST(BuildSelectorString, Table) {
    List none = NewList("x");
    EXPECT_EQ(buildSelectorString(none, ""), "");
    EXPECT_EQ(buildSelectorString(none, "7"), "7");
    List l = NewList("x");
    *l.SelectorResults = {{.ResultID = 2, .ResultID2 = 0, .ShowAs = "Finish"},
                          {.ResultID = -1, .ResultID2 = 0, .ShowAs = "None"},
                          {.ResultID = 5, .ResultID2 = 6, .ShowAs = "Both"}};
    EXPECT_EQ(buildSelectorString(l, ""), "2:Finish");
    EXPECT_EQ(buildSelectorString(l, "5"), "5,6:Both");
    EXPECT_EQ(buildSelectorString(l, "-1"), "2:Finish\r\n5,6:Both");
    EXPECT_EQ(buildSelectorString(l, "7"), "7");
}

TEST(LayoutHelpers, IndexesInfosAndGroupWidths) {
    List l = NewList("x");
    *l.Fields = {{.Expression = "Bib", .Line = 1, .Link = "[URL]", .ColSpan = 3, .ColOffset = 1},
                 {.Expression = "Name", .Line = 1, .DynamicFormat = "[Fmt]"},
                 {.Expression = "Missing", .Line = 2}};
    l.LineDynamicFormat = "[Fmt]";
    list::Order ignored = Ord("Club", 1);
    ignored.Ignore = true;
    *l.Orders = {Ord("Contest", 1), Ord("Time"), Ord("Split", 0, PageBreak::kNewColumn),
                 Ord("Heading", 0, PageBreak::kRepeatHeading), ignored};
    const std::vector<std::string> requested{"Contest", "Bib", "Name", "[Fmt]", "[URL]", "Split", "Club"};
    const FieldIndexes x = fieldListIndex(l, requested);
    EXPECT_EQ(x.fields, (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(x.orders, (std::vector<int>{0, -1, 5, -1, 6}));
    EXPECT_EQ(x.lineDynamicFormat, 3);
    EXPECT_EQ(x.dynamicFormats, (std::vector<int>{-1, 3, -1}));
    EXPECT_EQ(x.links, (std::vector<int>{4, -1, -1}));

    const Infos info = buildInfos(l);
    EXPECT_EQ(info.groupLevels, 2);  // Contest and Split; the ignored level does not count
    EXPECT_EQ(info.lines, 2);
    EXPECT_EQ(info.maxColumns, 5);  // line 1: (1 + 1 + 2) + (0 + 1)

    using eventmodel::variant::RString;
    const std::vector<std::vector<Variant>> rows{
        {RString("10 km///Men")}, {RString("10 KM///MEN")}, {RString("5 km///Women, long")}, {RString("Kids")}};
    const auto widths = calcGroupColWidth(l, rows, x.orders, "");
    ASSERT_EQ(widths.size(), 5u);
    EXPECT_EQ(widths[0], (std::vector<int>{5 * 100 / 16, 11 * 100 / 16}));
    EXPECT_TRUE(widths[1].empty());
    EXPECT_TRUE(widths[4].empty());
}

TEST(GetContestIDsByName, CaseBlindInServerOrder) {
    eventtest::Event ev;
    ev.SetContests({{.ID = 3, .Name = "10 KM"}, {.ID = 1, .Name = "5 km"}, {.ID = 2, .Name = "10 km"}});
    const auto ids = getContestIDsByName("10 km", *ev.Client());
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{3, 2}));
    ev.AnswerData("contests/get", "", {.Code = -500, .Body = R"({"error":"broken"})"});
    ev.Changed();
    const auto failed = getContestIDsByName("10 km", *ev.Client());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "broken");
}

}  // namespace
}  // namespace tavro::event::lists
