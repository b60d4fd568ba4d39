#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/testsupport/desktop.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/internal/pageoutputs.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

using eventmodel::list::Field;
using eventmodel::list::Order;
using eventmodel::list::ShowAt;
using eventmodel::variant::RString;

// Compares with the page kept in testdata; ZV_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& got, const std::string& name) {
    const std::string path = "testdata/" + name;
    if (std::getenv("ZV_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
    std::ifstream in(path, std::ios::binary);
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(got, want.str()) << name;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// An event whose pictures are "logo.png" and "flag.png" (a few bytes each); any other is missing.
struct Pages : ::testing::Test {
    void SetUp() override {
        ev.SetSetting("EventName", RString("City <Run>"));
        ev.SetSetting("SpecialDateformat", RString("dd.mm.yyyy"));
        def.FontName = "Arial";
        def.FontSize = 10;
        def.ColumnHeadsShow = ShowAt::kEveryPage;
        def.HeadLine1Show = ShowAt::kEveryPage;
        def.HeadLine2Show = ShowAt::kNever;
        def.TopRightPictureShow = ShowAt::kNever;
        def.BottomPictureShow = ShowAt::kNever;
        def.Fields = std::vector<Field>{{.Expression = "Rank", .Label = "#", .Alignment = 3, .Line = 1},
                                        {.Expression = "Name", .Label = "Name", .Line = 1},
                                        {.Expression = "Time", .Label = "Time", .Line = 1}};
        def.FooterText1.clear();
        def.FooterText2.clear();
        def.FooterText3.clear();
        def.HeadLine1 = "Results";
    }
    ListArgs Args() {
        List l = def;
        check(l);
        return {.list = std::move(l), .lang = lang};
    }
    void Rows(std::string body) { ev.AnswerData("data/list", "json#", {.Code = 1, .Body = std::move(body)}); }
    std::string HTML() {
        auto page = cmd.CreateListHTML(Args());
        EXPECT_TRUE(page) << (page ? "" : page.error().Text());
        return page ? *page : std::string();
    }

    eventtest::Event ev;
    std::shared_ptr<const tavro::translator::Translation> lang = eventtest::NewTranslation("en", {});
    List def = NewList("Results");
    int loads = 0;
    Command cmd{ev.Client(), "ev1", [this](const std::string& name) -> errors::Result<std::string> {
                    ++loads;
                    if (name == "logo.png" || name == "flag.png") return std::string("PNG");
                    return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
                }};
};

// Two group levels, a line format, a cell format, a link, a flag picture and both footers.
void groupedList(List& l) {
    l.Orders = std::vector<Order>{
        {.Expression = "Contest", .Grouping2 = 1, .FontSize = 12, .FontBold = true, .Color = "255,0,0", .Spacing = 2},
        {.Expression = "Sex", .Grouping2 = 1, .FontSize = 11, .BackgroundColor = "#EEE"}};
    l.LineDynamicFormat = "LineFormat";
    (*l.Fields)[1].Link = "Url";
    (*l.Fields)[1].DynamicFormat = "NameFormat";
    l.Fields->push_back({.Expression = "Flag", .Line = 1});
    l.EveryOtherLineGray = true;
    l.TopRightPictureShow = ShowAt::kEveryPage;
    l.TopRightPicture = "logo.png";
    l.HeadLine1FontSize = 16;
    l.HeadLine2Show = ShowAt::kEveryPage;
    l.HeadLine2 = "[EventName]";
    l.HeadLine2FontSize = 12;
    l.ListHeaderText = "Official & final\nsee notes";
    l.ListFooterText = "<b>[EventName]</b>";
    l.BottomPictureShow = ShowAt::kEveryPage;
    l.BottomPicture = "logo.png";
    l.HeightBottomPicture = eventmodel::decimal::FromInt(40);
    l.FooterText1 = "left";
    l.FooterText3 = "right";
    l.FooterColor = "0,0,255";
}

TEST_F(Pages, GoldenGroupedAndEmpty) {
    groupedList(def);
    // Groups, fields, line format, the name's format, the link.
    Rows(R"x([["10 km","M","1","Ann","0:35:12","[img:flag.png]","B","C(255,0,0)","https://127.0.0.1/ann"],)x"
         R"x(["10 KM","m","2","Bob","0:36:00","[img:flag.png]","","","/p/2"],)x"
         R"x(["10 km","F","3","Cid","0:40:00","[IMG:flag.png|width:20px]","","","mailto:c@example.org"],)x"
         R"x(["5 km///Open","F","1","Dee","0:20:00","","","",""]])x");
    expectGolden(HTML(), "grouped.html");
    EXPECT_EQ(loads, 2) << "one load per picture name";
    Rows("[]");
    expectGolden(HTML(), "empty.html");
}

TEST_F(Pages, Fragments) {
    const struct Case {
        const char* name;
        std::function<void(List&)> change;
        std::string rows;
        std::vector<std::string> want, absent;
    } cases[] = {
        {"fields on line 2 only: an empty row of the record class first",
         [](List& l) {
             for (auto& f : *l.Fields) f.Line = 2;
         },
         R"x([["1","Ann","0:35"],["2","Bob","0:36"]])x",
         {"<tr class=\"record odd\"></tr>\r\n<tr class=\"record odd\"><td class=\"col1\">1</td>",
          "<tr class=\"record even\"></tr>\r\n<tr class=\"record even\">"},
         {}},
        {"span and offset",
         [](List& l) { (*l.Fields)[1].ColSpan = 3, (*l.Fields)[1].ColOffset = 1; },
         R"x([["1","Ann","0:35"]])x",
         {"<td>&nbsp;</td><td class=\"colhead colhead2\" colSpan=\"3\">Name</td>",
          "<td>&nbsp;</td><td class=\"col2\" colSpan=\"3\">Ann</td>", "<td colspan=\"6\">"},
         {}},
        {"part widths of a /// group",
         [](List& l) { l.Orders = std::vector<Order>{{.Expression = "Contest", .Grouping2 = 1}}; },
         R"x([["Men///10 km","1","Ann","0:35"]])x",
         {"<tr><td class=\"group1\" colspan=\"3\"><table width=\"100%\"><tr class=\"group1\"><td width=\"37%\">Men</td>"
          "<td width=\"62%\">10 km</td></tr></table></td></tr>\r\n"},
         {}},
        {"inner change writes one row, outer both, case ignored",
         [](List& l) {
             l.Orders = std::vector<Order>{{.Expression = "A", .Grouping2 = 1}, {.Expression = "B", .Grouping2 = 1}};
         },
         R"x([["X","p","1","a","t"],["x","P","2","b","t"],["x","q","3","c","t"],["Y","q","4","d","t"]])x",
         {">X</td></tr>\r\n<tr><td class=\"group2\" colspan=\"3\">p</td>", ">q</td>",
          ">Y</td></tr>\r\n<tr><td class=\"group2\" colspan=\"3\">q</td>"},
         {">x</td>", ">P</td>"}},
        {"picture forms",
         [](List& l) { (*l.Fields)[1].Expression = "Pic"; },
         R"x([["1","[img:logo.png]","t"],["2","[IMG:logo.png|width:20px\" onload=\"x]","t"],["3","[img:]","t"],)x"
         R"x(["4","[img:none.png]","t"]])x",
         {"<img src=\"data:image/png;base64,UE5H\" style=\"border:1px solid #888888;height:14px;vertical-align:top\" "
          "/>",
          "style=\"width:20px&#34; onload=&#34;x\" />", "<td class=\"col2\">[img:]</td>", "<td class=\"col2\"></td>"},
         {"onload=\"x"}},
        {"picture height from both head lines, truncated",
         [](List& l) {
             l.HeadLine1 = "a\r\nb";
             l.HeadLine1FontSize = 16;
             l.HeadLine2Show = ShowAt::kEveryPage;
             l.HeadLine2 = "c";
             l.HeadLine2FontSize = 12;
             l.TopRightPictureShow = ShowAt::kEveryPage;
             l.TopRightPicture = "logo.png";
         },
         "[]",
         {"height=\"61\">", "<td rowspan=\"2\" align=\"right\"><img"},
         {}},
        {"picture with hidden head lines has height 0",
         [](List& l) {
             l.HeadLine1Show = ShowAt::kNever;
             l.TopRightPictureShow = ShowAt::kEveryPage;
             l.TopRightPicture = "logo.png";
         },
         "[]",
         {"<tr><td class=\"headline2\"></td><td align=\"right\"><img src=\"data:image/png;base64,UE5H\" height=\"0\">"},
         {"headline1\""}},
        {"footer 3 alone: no footer row", [](List& l) { l.FooterText3 = "x"; }, "[]", {}, {"class=\"bottom\""}},
        {"footer 2 and 3",
         [](List& l) { l.FooterText2 = "m", l.FooterText3 = "r"; },
         "[]",
         {"<td width=\"33%\" align=\"left\"></td><td width=\"33%\" align=\"center\">m</td>"},
         {}},
        {"footer 1 with a page number: an empty left cell",
         [](List& l) { l.FooterText1 = "[Page]"; },
         "[]",
         {"<tr class=\"bottom\"><td width=\"33%\" align=\"left\"></td>"},
         {}},
        {"header HTML kept, values escaped",
         [](List& l) { l.ListHeaderText = "<i>[EventName]</i> & co"; },
         "[]",
         {"class=\"listHeaderFooter\"><i>City &lt;Run&gt;</i> & co</td>"},
         {}},
        {"plain header escaped, line feeds as breaks",
         [](List& l) { l.ListHeaderText = "A & B\nC"; },
         "[]",
         {"class=\"listHeaderFooter\">A &amp; B<br>C</td>"},
         {}},
        {"unsafe links written as text",
         [](List& l) { (*l.Fields)[1].Link = "Url"; },
         R"x([["1","Ann","t","javascript:alert(1)"],["2","Bob","t"," JaVa\tscript:x"],["3","Cid","t","page.html?a=1&b=2"]])x",
         {"<td class=\"col2\">Ann</td>", "<td class=\"col2\">Bob</td>",
          "<td><a class=\"col2\" href=\"page.html?a=1&amp;b=2\">Cid</a></td>"},
         {"javascript", "script:x"}},
        {"hostile style values stay in their rule",
         [](List& l) {
             l.FontName = "x}</style><script>alert(1)</script>";
             (*l.Fields)[0].Color = "#000;}</style>";
         },
         "[]",
         {".record { font-family: x\\7d \\3c \\2f style\\3e \\3c script\\3e alert\\28 1\\29 \\3c \\2f script\\3e ; "},
         {"<script>", "#000;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const List saved = def;
        c.change(def);
        Rows(c.rows);
        const std::string page = HTML();
        for (const auto& w : c.want) EXPECT_TRUE(has(page, w)) << w << "\n" << page;
        for (const auto& a : c.absent) EXPECT_FALSE(has(page, a)) << a << "\n" << page;
        def = saved;
    }
}

TEST_F(Pages, HeaderHTMLEscapesTheFirstRecordsFields) {
    def.ListHeaderText = "<b>[Club]</b> [Records] <i>[EventName]</i>";
    Rows(R"x([["1","Ann","0:35"]])x");
    ev.AnswerData("data/list", "#[Club]", {.Code = 1, .Body = R"x([["<script>x</script>"]])x"});
    const std::string page = HTML();
    EXPECT_TRUE(has(page, "<b>&lt;script&gt;x&lt;/script&gt;</b> 1 <i>City &lt;Run&gt;</i>")) << page;
}

TEST_F(Pages, ShortRowsAndFailedRequestsEndTheOutput) {
    Rows(R"x([["1","Ann"]])x");
    for (auto page : {cmd.CreateListHTML(Args()), cmd.CreateListNewspaper(Args()), cmd.CreateListText(Args(), ";")}) {
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().Text(), "record has fewer values than fields");
    }
    ev.AnswerData("data/list", "json#", {.Code = -500, .Body = R"({"error":"broken"})"});
    EXPECT_FALSE(cmd.CreateListHTML(Args()));
    EXPECT_FALSE(cmd.CreateListText(Args(), ""));
}

TEST(CreateCSS, Rules) {
    using internal::createCSS;
    EXPECT_EQ(createCSS("col1", "Arial", 10, true, true, true, "255,0,0", 3, "0,0,255", 0),
              ".col1 { font-family: Arial; font-size: 10pt; font-weight: bold; font-style: italic; "
              "text-decoration: underline; color: #FF0000; background-color: #0000FF; text-align: right }\r\n");
    EXPECT_EQ(createCSS("group2", "", 0, false, false, false, "", 0, "", 6), ".group2 { padding-top: 6px;  }\r\n");
    EXPECT_EQ(createCSS("record", "Times New Roman", 0, false, false, false, "#12345", 0, "1,2", 0),
              ".record { font-family: Times New Roman;  }\r\n");
}

TEST(SafeHref, Schemes) {
    const struct {
        const char* href;
        bool safe;
    } cases[] = {{"https://127.0.0.1", true}, {"HTTP://x", true},           {"mailto:a@b", true},
                 {"/rel/x:y", true},          {"page?x=a:b", true},         {"", true},
                 {"javascript:x", false},     {" \tjava\nscript:x", false}, {"data:text/html,x", false},
                 {"vbscript:x", false}};
    for (const auto& c : cases) EXPECT_EQ(internal::safeHref(c.href), c.safe) << c.href;
}

TEST_F(Pages, OpensInChromiumWithoutRunningValues) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
    def.ListHeaderText = "<p id=\"head\">[EventName]</p>";
    (*def.Fields)[1].Link = "Url";
    ev.SetSetting("EventName", RString("<img src=x onerror=\"document.body.dataset.pwned=1\">"));
    Rows(
        R"x([["1","<script>document.body.dataset.pwned=2</script>","0:35","javascript:document.body.dataset.pwned=3"],)x"
        R"x(["2","Bob","0:36","https://example.invalid/bob"]])x");
    lib::testsupport::TempDir dir("listhtml");
    ASSERT_TRUE(dir.Write("list.html", HTML()));
    const std::string dom = lib::testsupport::DumpDOM(dir, "file://" + dir.File("list.html"), "list");
    ASSERT_FALSE(dom.empty()) << dir.Read("chromium-list.log");
    EXPECT_TRUE(has(dom, "<td class=\"col2\">Bob</td>") || has(dom, "href=\"https://example.invalid/bob\">Bob</a>"))
        << dom;
    EXPECT_TRUE(has(dom, "&lt;script&gt;document.body.dataset.pwned=2&lt;/script&gt;")) << dom;
    EXPECT_TRUE(has(dom, "<p id=\"head\">&lt;img src=x")) << dom;
    EXPECT_FALSE(has(dom, "pwned=\"")) << dom;
    EXPECT_FALSE(has(dom, "href=\"javascript")) << dom;
}

TEST_F(Pages, Newspaper) {
    def.Orders = std::vector<Order>{{.Expression = "Contest", .Grouping2 = 1, .FontSize = 12, .BackgroundColor = "1"},
                                    {.Expression = "Sex", .Grouping2 = 1, .Color = "255,0,0", .Ignore = false}};
    (*def.Fields)[1].PreviewOnly = true;
    def.Fields->push_back({.Expression = "Pic", .Line = 2, .DynamicFormat = "F"});
    Rows(
        R"x([["Men///10 km","M","1","Ann","0:35","[img:logo.png]","B"],["men///10 KM","F","2","<b>","0:36","x",""]])x");
    auto page = cmd.CreateListNewspaper(Args());
    ASSERT_TRUE(page) << page.error().Text();
    EXPECT_EQ(*page,
              "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
              "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
              "<title>Results</title>\r\n<style type=\"text/css\">\r\n"
              ".record { font-family: Arial; font-size: 10pt;  }\r\n.col1 {  }\r\n.col2 {  }\r\n.col3 {  }\r\n"
              ".col4 {  }\r\n.group1 { font-family: Arial; font-size: 12pt;  }\r\n.group2 { font-family: Arial; "
              "font-size: 12pt;  }\r\n"
              "</style>\r\n</head>\r\n<body>\r\n"
              "<span class=\"group1\">Men///10 km</span>\r\n<span class=\"group2\" style=\"color:#FF0000\">M</span>\r\n"
              "<span class=\"record col1\">1</span> <span class=\"record col3\">0:35</span> "
              "<span class=\"record col4\" style=\"font-weight:bold\">[img:logo.png]</span> \r\n"
              "<span class=\"group2\" style=\"color:#FF0000\">F</span>\r\n"
              "<span class=\"record col1\">2</span> <span class=\"record col3\">0:36</span> "
              "<span class=\"record col4\">x</span> \r\n</body>\r\n</html>\r\n");

    // A left-out level writes no heading but keeps its rule; no records leave the body empty.
    def.Orders->at(1).Ignore = true;
    Rows("[]");
    page = cmd.CreateListNewspaper(Args());
    ASSERT_TRUE(page);
    EXPECT_TRUE(has(*page, ".group2 {")) << *page;
    EXPECT_TRUE(page->ends_with("<body>\r\n</body>\r\n</html>\r\n")) << *page;
}

TEST_F(Pages, Text) {
    const struct Case {
        const char* name;
        std::function<void(List&)> change;
        std::string rows, separator, want;
    } cases[] = {
        {"offset adds separators, separator taken out of values", [](List& l) { (*l.Fields)[2].ColOffset = 2; },
         R"x([["1","a;b","0:35"]])x", ";", "#;Name;;;Time\r\n1;ab;;;0:35"},
        {"another separator keeps the ;", [](List&) {}, R"x([["1","a;b","0:35"]])x", "\t",
         "#\tName\tTime\r\n1\ta;b\t0:35"},
        {"group line of its parts, no record line end at the end",
         [](List& l) { l.Orders = std::vector<Order>{{.Expression = "C", .Grouping2 = 1}}; },
         R"x([["Men///10 km","1","A","t"],["MEN///10 KM","2","B","u"]])x", "; ",
         "#; Name; Time\r\nMen10 km\r\n1; A; t\r\n2; B; u"},
        {"two lines per record, second labels, line feed kept",
         [](List& l) {
             (*l.Fields)[2].Line = 2;
             (*l.Fields)[2].Label2 = "h:m";
         },
         R"x([["1","A\nB","t"],["2","C","u"]])x", ",", "#,Name\r\nTime\r\nh:m\r\n1,A\nB\r\nt\r\n2,C\r\nu"},
        {"no records: head lines only", [](List&) {}, "[]", ";", "#;Name;Time\r\n"},
        {"empty labels: no head line",
         [](List& l) {
             for (auto& f : *l.Fields) f.Label.clear();
         },
         R"x([["1","A","t"]])x", ";", "1;A;t"},
        {"language part of values and labels", [](List& l) { (*l.Fields)[0].Label = "{de:Platz|en:Rank}"; },
         R"x([["1","{de:Aufgabe|en:DNF}","t"]])x", ";", "Rank;Name;Time\r\n1;DNF;t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const List saved = def;
        c.change(def);
        Rows(c.rows);
        auto text = cmd.CreateListText(Args(), c.separator);
        ASSERT_TRUE(text) << text.error().Text();
        EXPECT_EQ(*text, c.want);
        def = saved;
    }
}

}  // namespace
}  // namespace tavro::event::lists
