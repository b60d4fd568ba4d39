#include "tavro/pkg/event/statistics/statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "lib/excel/excel.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdffile/file.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::statistics {
namespace {

namespace variant = eventmodel::variant;
namespace decimal = eventmodel::decimal;
using eventmodel::page::Size;
using variant::RDecimal;
using variant::RInt;
using variant::RString;

// One event with the statistics feature on it.
struct Fixture {
    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists = std::make_shared<lists::Command>(ev.Client(), "ev1");
    Command cmd{ev.Client(), "ev1", lists};
    TranslationPtr lang = eventtest::NewTranslation(
        "en", {{"MAIN_43_TOTAL", "Total"}, {"GEN_FIELDS_YEAR", "Year of birth"}, {"GEN_DATEFORMAT", "dd.mm.yyyy"}});

    // Returns the query of the last request of the path.
    std::map<std::string, std::string> LastQuery(std::string_view path) const {
        std::map<std::string, std::string> q;
        for (const auto& r : ev.Log()) {
            if (gen::EqualName(r.Path, path)) q = r.Query;
        }
        return q;
    }
};

// Returns the table as "cell;cell" rows joined by "|", each cell's text form.
std::string Cells(const Table& t) {
    std::string out;
    for (const auto& row : t) {
        if (!out.empty()) out += "|";
        for (std::size_t k = 0; k < row.size(); ++k) out += (k ? ";" : "") + variant::ToString(row[k]);
    }
    return out;
}

Statistics Def(std::string_view json) {
    auto s = Unmarshal(json);
    if (!s) throw std::runtime_error(s.error().Text());
    return *s;
}

TEST(StatisticsUnmarshal, DefaultsLegacyKindAndPageSizes) {
    const Statistics empty = Def("{}");
    EXPECT_EQ(empty.Row, "Year");
    EXPECT_EQ(empty.Col, "Contest");
    EXPECT_EQ(empty.Aggregation, 1);
    EXPECT_EQ(empty.Headline1, "[Event.Name]");
    EXPECT_EQ(empty.LineSpacing.Raw(), 11000);
    EXPECT_EQ(empty.FontSize, 11);
    EXPECT_EQ(empty.PageWidth, decimal::FromInt(210));
    EXPECT_EQ(empty.PageHeight, decimal::FromInt(297));

    // Sizes from the code, in portrait also for landscape pages; the user's own size is kept.
    const Statistics legal = Def(R"({"PageSize":6,"PageFormat":1,"PageWidth":1,"PageHeight":2})");
    EXPECT_EQ(legal.PageWidth, decimal::FromInt(216));
    EXPECT_EQ(legal.PageHeight, decimal::FromInt(356));
    const Statistics own = Def(R"({"PageSize":8,"PageWidth":100,"PageHeight":150})");
    EXPECT_EQ(own.PageWidth, decimal::FromInt(100));
    EXPECT_EQ(own.PageHeight, decimal::FromInt(150));
    const Statistics unknown = Def(R"({"PageSize":12,"PageWidth":100})");
    EXPECT_EQ(unknown.PageWidth, decimal::Decimal{});

    // Only the exact older kind is rewritten.
    const Statistics lvn =
        Def(R"({"StatisticName":"Old","Type":"LVN","Row":"Club","Filter":"[Bib]>0","Aggregation":5})");
    EXPECT_EQ(lvn.Type, "");
    EXPECT_THAT(lvn.Row, ::testing::StartsWith("switch([Age]<=15;"));
    EXPECT_THAT(lvn.Row, ::testing::HasSubstr(R"x([Age]<=19;"2: Jugendliche (16 bis 19 J.)")x"));
    EXPECT_THAT(lvn.Row, ::testing::HasSubstr(R"x("5: Senioren (50 J. und älter)")x"));
    EXPECT_EQ(lvn.Col, "translate([Sex];\"weiblich\";\"männlich\")");
    EXPECT_EQ(lvn.Filter, "Finished");
    EXPECT_EQ(lvn.Aggregation, 1);
    EXPECT_EQ(lvn.TopLeftHeader, "Jahrgänge (Lauf-Wettbew.)");
    EXPECT_EQ(lvn.Name, "Old");
    const Statistics lower = Def(R"({"Type":"lvn","Row":"Club"})");
    EXPECT_EQ(lower.Type, "lvn");
    EXPECT_EQ(lower.Row, "Club");

    auto bad = Unmarshal(R"({"Row":)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(errors::No(bad.error()), 400);
    EXPECT_THAT(bad.error().Text(), ::testing::StartsWith("error parsing statistic from json"));
}

TEST(StatisticsFilter, PartsJoinedInOrder) {
    struct Case {
        bool finishers;
        std::vector<std::int64_t> contests;
        const char* filter;
        const char* want;
    } cases[] = {
        {false, {}, "", ""},
        {false, {}, "[Age]>30 OR [Sex]=\"f\"", "[Age]>30 OR [Sex]=\"f\""},
        {true, {}, "", "[Finished]"},
        {false, {7}, "", "[Contest]=7"},
        {true, {3, 5}, "F", "[Finished] AND [Contest] IN \"3,5\" AND (F)"},
        {false, {-1}, "A OR B", "[Contest]=-1 AND (A OR B)"},
    };
    for (const Case& c : cases) {
        Statistics s = Def("{}");
        s.OnlyFinishers = c.finishers;
        s.Filter = c.filter;
        EXPECT_EQ(buildFilter(s, c.contests), c.want) << c.filter;
    }
}

TEST(StatisticsNamed, DefaultsRenameAndCopy) {
    Fixture f;
    auto made = f.cmd.New("Ages");
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(made->PageSize, Size::kA4);
    f.ev.SetSetting("EventCountry", RInt(840));
    auto letter = f.cmd.New("Clubs");
    ASSERT_TRUE(letter) << letter.error().Text();
    EXPECT_EQ(letter->PageSize, Size::kLetter);
    auto again = f.cmd.Get("Clubs");
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->PageWidth, decimal::FromInt(216));
    EXPECT_EQ(f.ev.Setting("Statistic_Clubs").value().asText().substr(0, 40),
              R"({"StatisticName":"Clubs","Type":"","Row")");

    const auto failed = [](const errors::Error& err, std::int64_t code, std::string_view text) {
        EXPECT_TRUE(err);
        EXPECT_EQ(errors::No(err), code);
        EXPECT_EQ(err.Text(), text);
    };
    failed(f.cmd.New("ages").error(), 400, "statistics ages already existing");
    failed(f.cmd.Get("Nope").error(), 404, "statistics Nope not found");
    failed(f.cmd.Get("").error(), 400, "no name given");
    failed(f.cmd.Rename("Ages", ""), 400, "no newname given");
    failed(f.cmd.Rename("Ages", "clubs"), 400, "statistics clubs already existing");
    failed(f.cmd.Copy("Ages", "AGES"), 400, "statistics AGES already existing");
    EXPECT_FALSE(f.cmd.Rename("Ages", "AGES"));  // letter case only
    EXPECT_FALSE(f.cmd.Copy("AGES", "Ages 2"));
    auto names = f.cmd.Names();
    ASSERT_TRUE(names);
    EXPECT_THAT(*names, ::testing::UnorderedElementsAre("AGES", "Clubs", "Ages 2"));
    EXPECT_EQ(f.cmd.Get("Ages 2")->Name, "Ages 2");
    EXPECT_TRUE(*f.cmd.Exists("ages 2"));

    // A stored text that is no definition is refused with its name's message, nothing changed.
    f.ev.SetSetting("Statistic_Broken", RString("{no json"));
    failed(f.cmd.Get("Broken").error(), 400, f.cmd.Get("Broken").error().Text());
    EXPECT_THAT(f.cmd.Get("Broken").error().Text(), ::testing::StartsWith("error parsing statistic from json"));
}

TEST(StatisticsData, CrossTableHeadingsLabelsAndTotals) {
    Fixture f;
    // Two row fields: two label columns; one value is a text that is no number and adds nothing.
    f.ev.AnswerData("data/transformation", "",
                    {.Code = 1,
                     .Body = R"([["Year",1980,1980,"{de:Ohne|en:None}"],["Sex","f","m",""],)"
                             R"(["{de:Damen|en:Women}",2,0,1],["{de:Herren|en:Men}","x",3.5,"4"],["",2,3.5,5]])"});
    Statistics s = Def(R"({"Row":"Year,Sex","Col":"Contest","Filter":"[Age]>0","OnlyFinishers":true})");
    auto t = f.cmd.CreateData(s, {1}, "[Bib]<100", f.lang);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(Cells(*t),
              "Year of birth;Sex;{de:Damen|en:Women};{de:Herren|en:Men};Total|1980;f;2;x;2|"
              "1980;m;0;3.5;3.5|None;;1;4;5|Total;0;3;7.5;10.5");
    const auto q = f.LastQuery("data/transformation");
    EXPECT_EQ(q.at("filter"), "([Finished] AND [Contest]=1 AND ([Age]>0)) AND ([Bib]<100)");
    EXPECT_EQ(q.at("colfield"), "Contest");
    EXPECT_EQ(q.at("rowfield"), "Year,Sex");
    EXPECT_EQ(q.at("mode"), "1");
}

TEST(StatisticsData, TotalsRowOfATransposedTable) {
    // The client turns the answer's columns into rows: the table as the output sees it.
    Fixture f;
    f.ev.AnswerData(
        "data/transformation", "",
        {.Code = 1,
         .Body = R"([["Year",1980,1990,"{de:Ohne|en:None}"],["10 km",2,0,"1"],["5 km",1,3,"x"],["",3,3,1]])"});
    Statistics s = Def(R"({"TopLeftHeader":"Born"})");
    auto t = f.cmd.CreateData(s, {}, "", f.lang);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(Cells(*t), "Born;10 km;5 km;Total|1980;2;1;3|1990;0;3;3|None;1;x;1|Total;3;4;7");
    EXPECT_EQ(variant::GetType(t->back()[1]), variant::kTypeDecimal);

    // Marked cells: the last column counts the data rows.
    s.Aggregation = eventmodel::statistic::kMarked;
    auto marked = f.cmd.CreateData(s, {}, "", f.lang);
    ASSERT_TRUE(marked);
    EXPECT_EQ(Cells({marked->back()}), "Total;3;4;3");

    // Only the extra filter when the definition has none; no filter at all without both.
    ASSERT_TRUE(f.cmd.CreateData(s, {}, "[Bib]<100", f.lang));
    EXPECT_EQ(f.LastQuery("data/transformation").at("filter"), "[Bib]<100");

    // No rows: the two headings and a totals row.
    f.ev.AnswerData("data/transformation", "", {.Code = 1, .Body = "[]"});
    auto empty = f.cmd.CreateData(Def("{}"), {}, "", f.lang);
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->size(), 2u);
    EXPECT_EQ(Cells(*empty), ";Total|Total;0");
    EXPECT_EQ(
        CreateHTML(Def(R"({"StatisticName":"E"})"), *empty).find("<td>Total</td><td></td></tr>") != std::string::npos,
        true);
}

TEST(StatisticsData, EntryFeesTimesAndReportKinds) {
    Fixture f;
    f.ev.AnswerData("statistics/entryfeestatistic", "",
                    {.Code = 1, .Body = R"([["Sex","Start","Shirt"],["f",30,10],["m",25,0],["",55,10]])"});
    auto fees = f.cmd.CreateData(Def(R"({"Type":"entryfee","Col":"Sex","Aggregation":5})"), {2, 3}, "", f.lang);
    ASSERT_TRUE(fees) << fees.error().Text();
    EXPECT_EQ(Cells(*fees), "Sex;f;m;Total|Start;30;25;55|Shirt;10;0;10|Total;40;25;65");
    EXPECT_EQ(f.LastQuery("statistics/entryfeestatistic").at("filter"), "[Contest] IN \"2,3\"");
    EXPECT_EQ(f.LastQuery("statistics/entryfeestatistic").at("mode"), "5");

    f.ev.SetContests({{.ID = 2, .Name = "10 km"}, {.ID = 1, .Name = "5 km"}});
    f.ev.AnswerData("results/get", "", {.Code = 1, .Body = R"([{"ID":1,"Name":"Finish"},{"ID":3,"Name":"Split"}])"});
    f.ev.AnswerData("statistics/resultsstatistic", "",
                    {.Code = 1, .Body = "1|2:10;1:4;9:1\r\n3|1:2\r\n7|2:1\r\nbroken line\r\n"});
    auto times = f.cmd.CreateData(Def(R"({"Type":"Time"})"), {}, "", f.lang);
    ASSERT_TRUE(times) << times.error().Text();
    EXPECT_EQ(Cells(*times), ";2;1;Total|1 Finish;10;4;14|3 Split;;2;2|7;1;;1|Total;11;6;17");

    f.ev.AnswerData("statistics/resultsstatistic", "", {.Code = 1, .Body = ""});
    auto none = f.cmd.CreateData(Def(R"({"Type":"TIME"})"), {}, "", f.lang);
    ASSERT_TRUE(none);
    EXPECT_EQ(Cells(*none), ";Total|Total;0");

    for (const char* type : {"PART", "dlv1", "DLV2"}) {
        auto pdfOnly = f.cmd.CreateData(Def(std::string(R"({"Type":")") + type + "\"}"), {}, "", f.lang);
        ASSERT_FALSE(pdfOnly);
        EXPECT_EQ(errors::No(pdfOnly.error()), 422);
        EXPECT_EQ(pdfOnly.error().Text(), "this statistics only supports PDF");
    }
    // Event-server errors come back unchanged.
    f.ev.AnswerData("data/transformation", "", {.Code = -7, .Body = "no such field"});
    EXPECT_FALSE(f.cmd.CreateData(Def("{}"), {}, "", f.lang));
}

TEST(StatisticsOutput, ExactHTML) {
    const Table t = {{RString("Year"), RString("<10 km>"), RString("Total")},
                     {RInt(0), RInt(0), RString("0")},
                     {RString("Tom & \"Jerry's\""), RDecimal(decimal::Decimal::FromRaw(15000)), variant::RFloat(0.25)},
                     {RString("Total"), RDecimal(decimal::Decimal{}), RString("00")}};
    Statistics s = Def(R"({"StatisticName":"Ages <2024>"})");
    EXPECT_EQ(CreateHTML(s, t),
              "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>Ages &lt;2024&gt;</title>\r\n</head>\r\n"
              "<body style=\"margin:0\">\r\n"
              "<table width=\"100%\" class=\"ViewTable stickyTop\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
              "<thead>\r\n<tr>\r\n<th>Year</th><th>&lt;10 km&gt;</th><th>Total</th></tr>\r\n</thead>\r\n<tbody>\r\n"
              "<tr>\r\n<td>0</td><td></td><td></td></tr>\r\n"
              "<tr>\r\n<td>Tom &amp; &#34;Jerry&#39;s&#34;</td><td>1.5</td><td>0.25</td></tr>\r\n"
              "<tr>\r\n<td>Total</td><td></td><td>00</td></tr>\r\n"
              "</tbody>\r\n</table>\r\n</body>\r\n</html>\r\n");
    EXPECT_EQ(CreateHTML(s, {}),
              "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<title>Ages &lt;2024&gt;</title>\r\n</head>\r\n"
              "<body style=\"margin:0\">\r\n"
              "<table width=\"100%\" class=\"ViewTable stickyTop\" cellpadding=\"0\" cellspacing=\"0\">\r\n"
              "</table>\r\n</body>\r\n</html>\r\n");
}

std::optional<std::string> RunTool(const std::string& command) { return lib::testsupport::CommandOutput(command); }

struct Outputs : Fixture {
    Outputs() {
        ev.SetSetting("EventName", RString("City Run"));
        ev.AnswerData("data/transformation", "",
                      {.Code = 1, .Body = R"([["Year",1980,1990],["10 km",2,0],["5 km",1,3],["",3,3]])"});
    }
};

TEST(StatisticsOutput, WorkbookReadsBack) {
    Outputs f;
    auto bytes = f.cmd.Create(Def(R"({"StatisticName":"Ages"})"), kXLS, {}, f.lang);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    auto rows = lib::excel::XlsxBytesToMatrix(*bytes, "");
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_EQ(*rows, (lib::excel::Matrix{{"Year of birth", "10 km", "5 km", "Total"},
                                         {"1980", "2", "1", "3"},
                                         {"1990", "0", "3", "3"},
                                         {"Total", "2", "4", "6"}}));
    const auto sheet = lib::excel::exceltest::ReadBack(*bytes);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    EXPECT_EQ(sheet.cells["B2"]["t"], "n");
    EXPECT_EQ(sheet.cells["D4"]["v"], 6);
    EXPECT_EQ(sheet.cells["A4"]["v"], "Total");
    // "Year of birth": 1.2 x 13 + 1 characters, kept with the spreadsheet's padding of 5 pixels at 7 a character.
    EXPECT_DOUBLE_EQ(sheet.widths["A"].get<double>(), std::floor((std::floor(16.6 * 7 + 0.5) + 5) / 7 * 256) / 256);
}

TEST(StatisticsOutput, PDFRendersWithItsCells) {
    Outputs f;
    Statistics s =
        Def(R"({"StatisticName":"Ages","Headline2":"Ages by contest","FontName":"DejaVu Sans","FontSize":12})");
    auto pdf = f.cmd.Create(s, kPDF, {}, f.lang);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    lib::testsupport::TempDir dir("statpdf");
    ASSERT_TRUE(dir.Write("s.pdf", *pdf));
    const auto text = RunTool("pdftotext -layout '" + dir.File("s.pdf") + "' -");
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, ::testing::HasSubstr("City Run"));
    EXPECT_THAT(*text, ::testing::HasSubstr("Ages by contest"));
    EXPECT_THAT(*text, ::testing::ContainsRegex("Year of birth +10 km +5 km +Total"));
    EXPECT_THAT(*text, ::testing::ContainsRegex("1980 +2 +1 +3"));
    EXPECT_THAT(*text, ::testing::ContainsRegex("1990 +3 +3"));  // the 0 of "10 km" is empty
    EXPECT_THAT(*text, ::testing::ContainsRegex("Total +2 +4 +6"));
    EXPECT_TRUE(RunTool("pdftoppm -r 30 -png '" + dir.File("s.pdf") + "' '" + dir.File("page") + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));

    // The report kinds of their own are not built yet; an unknown format code is refused.
    EXPECT_FALSE(f.cmd.Create(Def(R"({"Type":"PART"})"), kHTML, {}, f.lang));
    auto unknown = f.cmd.Create(s, 7, {}, f.lang);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().Text(), "format unknown");
}

TEST(StatisticsOutput, JSONWithHeadLinesFilled) {
    Outputs f;
    Statistics s = Def(R"({"StatisticName":"Ages","Headline1":"[Event.Name]","Headline2":"Page [PAGE] of [pages]"})");
    auto ext = f.cmd.CreateJSONExt(s, {}, "", f.lang);
    ASSERT_TRUE(ext) << ext.error().Text();
    EXPECT_EQ(ext->Settings.Headline1, "City Run");
    EXPECT_EQ(ext->Settings.Headline2, "");
    EXPECT_EQ(s.Headline2, "Page [PAGE] of [pages]");  // the caller's definition is left alone
    auto json = f.cmd.Create(s, kJSON, {}, f.lang);
    ASSERT_TRUE(json) << json.error().Text();
    EXPECT_THAT(*json, ::testing::StartsWith(R"({"Settings":{"StatisticName":"Ages","Type":"")"));
    EXPECT_THAT(*json, ::testing::HasSubstr(R"("Headline1":"City Run","Headline2":"")"));
    EXPECT_THAT(*json,
                ::testing::EndsWith(
                    R"("Data":[["Year of birth","10 km","5 km","Total"],[1980,2,1,3],[1990,0,3,3],["Total",2,4,6]]})"));
}

TEST(StatisticsParticipants, ContestLinesSumLineAndBlock) {
    Fixture f;
    f.ev.SetSetting("EventName", RString("City Run"));
    f.ev.AnswerData(
        "statistics/conteststatistic", "",
        {.Code = 1,
         .Body = R"x([{"ID":1,"Name":"10 km","Male":3,"Female":2,"Adults":4,"Children":1,"MeanAge":30.5,)x"
                 R"x("Results":[{"ID":0,"Male":2,"Female":2}]},)x"
                 R"x({"ID":2,"Name":"Half","Male":3,"Female":1,"Adults":4,"MeanAge":41,"Results":[{"Male":3}]},)x"
                 R"x({"ID":3,"Name":"Kids","Results":null}])x"});
    const auto people = [&](const char* sex, const char* sort, const char* rows) {
        f.ev.AnswerData("data/list",
                        std::string("[Sex]=\"") + sex + "\"\nlimitto=5\nlistformat=json#\nsort=[\"" + sort + "\"]",
                        {.Code = 1, .Body = rows});
    };
    people("f", "Age", R"x([["Anna Muster (17)"],["Eva Roth (25)"]])x");
    people("f", "Age DESC", R"x([["Eva Roth (25)"],["Anna Muster (17)"]])x");
    people("m", "Age", R"x([["Ben Okafor (9)"]])x");
    people("m", "Age DESC", R"x([["Carl Gross (71)"]])x");
    // Same name and city, another street: another family; no city: no family.
    f.ev.AnswerData("data/list", R"x(sort=["Lastname","City","Street"])x",
                    {.Code = 1,
                     .Body = R"x([["Muster","Berlin","A-Str. 1"],["Muster","Berlin","A-Str. 1"],)x"
                             R"x(["Muster","Berlin","B-Str. 2"],["Roth","","C-Str. 3"],["Roth","","C-Str. 3"]])x"});
    std::map<std::string, std::string> items = {
        {"GEN_DIGITSEP", ","}, {"MAIN_43_PARTSTAT_SUM", "Sum"}, {"OUT_31_TYPE1", "Participants statistics"}};
    const char* heads[] = {"Contest", "Total", "Women", "Men", "Youth", "Adults", "Finishers", "Age"};
    for (int n = 1; n <= 8; ++n) items["MAIN_43_PARTSTAT_HEAD" + std::to_string(n)] = heads[n - 1];
    const char* blockHeads[] = {"Youngest women", "Oldest women", "Youngest men", "Oldest men", "Families"};
    for (int n = 1; n <= 5; ++n) items["MAIN_43_PARTSTAT_HEADB" + std::to_string(n)] = blockHeads[n - 1];
    const auto lang = eventtest::NewTranslation("en", items);

    auto pdf = f.cmd.ParticipantsStatistics("[Contest]>0", lang);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_EQ(f.LastQuery("statistics/conteststatistic").at("filter"), "[Contest]>0");
    lib::testsupport::TempDir dir("partstat");
    ASSERT_TRUE(dir.Write("p.pdf", *pdf));
    const auto text = RunTool("pdftotext -layout '" + dir.File("p.pdf") + "' -");
    ASSERT_TRUE(text);
    for (const char* line :
         {"City Run", "Participants statistics", "Contest +Total +Women +Men +Youth +Adults +Finishers +Age",
          R"x(10 km +5 +2 +3 +1 +4 +2 / 2 = 4 \(80,0%\) +30,5)x", R"x(Half +4 +1 +3 +0 +4 +0 / 3 = 3 \(75,0%\) +41,0)x",
          R"x(Kids +0 +0 +0 +0 +0 +0 / 0 / 0% +0,0)x", R"x(Sum +9 +3 +6 +1 +8 +2 / 5 = 7 \(77,8%\) +35,2)x",
          "Youngest women +Oldest women +Youngest men +Oldest men +Families",
          R"x(Anna Muster \(17\) +Eva Roth \(25\) +Ben Okafor \(9\) +Carl Gross \(71\) +Muster, Berlin \(2\))x",
          R"x(Eva Roth \(25\) +Anna Muster \(17\) +Muster, Berlin \(1\))x"}) {
        EXPECT_THAT(*text, ::testing::ContainsRegex(line));
    }
    EXPECT_THAT(*text, ::testing::Not(::testing::HasSubstr("Roth, ")));
    const auto info = RunTool("pdfinfo '" + dir.File("p.pdf") + "'");
    ASSERT_TRUE(info);
    EXPECT_THAT(*info, ::testing::ContainsRegex("Page size: +841.89 x 595.2")) << "landscape A4";
    EXPECT_TRUE(RunTool("pdftoppm -r 30 -png '" + dir.File("p.pdf") + "' '" + dir.File("page") + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));

    // Through a definition: its second head line stays unless it is the list default.
    auto viaDef = f.cmd.Create(Def(R"x({"Type":"part","Headline2":"Our runners"})x"), kHTML, {2}, lang);
    ASSERT_TRUE(viaDef) << viaDef.error().Text();
    EXPECT_EQ(f.LastQuery("statistics/conteststatistic").at("filter"), "[Contest]=2");
    ASSERT_TRUE(dir.Write("d.pdf", *viaDef));
    const auto defText = RunTool("pdftotext -layout '" + dir.File("d.pdf") + "' -");
    ASSERT_TRUE(defText);
    EXPECT_THAT(*defText, ::testing::HasSubstr("Our runners"));
    EXPECT_THAT(*defText, ::testing::Not(::testing::HasSubstr("Participants statistics")));
}

// The families are counted beside the other figures: a broken families answer fails the report, and
// a report that fails before them does not wait for a long families answer to the end.
TEST(StatisticsParticipants, FailuresOfEitherSide) {
    std::string many = "[";
    for (int p = 0; p < 50000; ++p)
        many += (p ? "," : "") + std::string(R"(["Roth","Bonn","Weg )") + std::to_string(p) + "\"]";
    many += "]";
    const struct {
        const char* name;
        eventtest::Reply contests;
        std::string families;
        const char* want;  // in the error's text
    } cases[] = {
        {"families answer no list of rows",
         {.Code = 1, .Body = R"([{"ID":1,"Name":"10 km"}])"},
         R"({"a":1})",
         "qel response invalid"},
        {"contest figures refused", {.Code = -7, .Body = "no statistics"}, many, "no statistics"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.ev.AnswerData("statistics/conteststatistic", "", c.contests);
        f.ev.AnswerData("data/list", "limitto=5", {.Code = 1, .Body = "[]"});
        f.ev.AnswerData("data/list", R"x(sort=["Lastname","City","Street"])x", {.Code = 1, .Body = c.families});
        auto pdf = f.cmd.ParticipantsStatistics("", f.lang);
        ASSERT_FALSE(pdf) << c.name;
        EXPECT_THAT(pdf.error().Text(), ::testing::HasSubstr(c.want)) << c.name;
    }
}

// Returns the value (/V) of the field object in the parsed report.
std::string FieldValue(pdfcraft::parser::Parser& p, std::int64_t number) {
    auto o = p.File().GetObject({number, 0});
    if (!o) return "<missing>";
    const auto* d = o->Get<pdfcraft::types::Dictionary>();
    const auto* v = d ? d->Find("V") : nullptr;
    const auto* s = v ? v->Get<pdfcraft::types::String>() : nullptr;
    return s ? std::string(s->Text()) : "<none>";
}

TEST(StatisticsFederation, FormFilledWithClassesSexesAndTexts) {
    Fixture f;
    f.ev.SetSetting("EventName", RString("{de:Kölner Lauf €|en:Cologne Run €}"));
    f.ev.SetSetting("EventDate", variant::RDate(eventmodel::date::New(2024, 5, 1)));
    f.ev.SetSetting("EventDate2", variant::RDate(eventmodel::date::New(2024, 5, 3)));
    f.ev.SetSetting("EventZIP", RString("50667"));
    f.ev.SetSetting("EventLocation", RString("Łódź"));  // a letter ISO-8859-15 has not
    f.ev.SetSetting("EventStreet", RString("Domplatz 1"));
    // Columns: the ages, then one per sex value with its counts, then the totals (left out).
    f.ev.AnswerData("data/transformation", "",
                    {.Code = 1,
                     .Body = R"([["AgeOnDec31",11,12,15,16,19,20,29,30,"x"],)"
                             R"(["f",1,2,0,0,4,0,0,1,0],["m",0,1,1,1,0,2,1,3,1],["",5,0,0,0,0,0,0,0,0],)"
                             R"(["",6,3,1,1,4,2,1,4,1]])"});
    auto pdf = f.cmd.Create(Def(R"({"Type":"dlv2","Filter":"[Bib]<1000"})"), kHTML, {}, f.lang);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_EQ(f.LastQuery("data/transformation").at("filter"), "[Bib]<1000 AND [Finished]");
    EXPECT_EQ(f.LastQuery("data/transformation").at("colfield"), "Sex");
    EXPECT_EQ(f.LastQuery("data/transformation").at("rowfield"), R"(["AgeOnDec31"])");

    auto parsed = pdfcraft::parser::Parser::New(*pdf);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    auto form = parsed->File().GetObject({502, 0});
    ASSERT_TRUE(form);
    const auto* need = form->Get<pdfcraft::types::Dictionary>()->Find("NeedAppearances");
    ASSERT_TRUE(need && need->Get<pdfcraft::types::Boolean>());
    EXPECT_TRUE(need->Get<pdfcraft::types::Boolean>()->value);

    EXPECT_EQ(FieldValue(*parsed, 576), "Cologne Run \xA4");  // the user's language, ISO-8859-15 bytes
    EXPECT_EQ(FieldValue(*parsed, 505), "01.-03.05.2024");
    std::string utf16 = "\xFE\xFF";
    for (const char16_t c : std::u16string(u"50667 Łódź")) utf16 += char(c >> 8), utf16 += char(c & 0xFF);
    EXPECT_EQ(FieldValue(*parsed, 507), utf16);
    EXPECT_EQ(FieldValue(*parsed, 519), "Domplatz 1");
    EXPECT_EQ(FieldValue(*parsed, 525), "");  // no websites feature: no organizer
    // Men (all but "f"): main 2+1, U20/U18 1, U16/U14 1+1, U12 5 (11) + 1 ("x" counts as 0), seniors 3.
    const std::pair<std::int64_t, const char*> counts[] = {
        {542, "3"}, {543, "1"}, {544, "2"}, {545, "6"}, {546, "3"}, {547, "15"}, {548, "0"},
        {549, "4"}, {550, "2"}, {551, "1"}, {552, "1"}, {553, "8"}, {556, "23"},
    };
    for (const auto& [number, want] : counts) EXPECT_EQ(FieldValue(*parsed, number), want) << number;

    // One day only: the single date.
    f.ev.SetSetting("EventDate2", variant::RDate(eventmodel::date::New(2024, 4, 30)));
    f.ev.Changed();
    auto single = f.cmd.Create(Def(R"({"Type":"DLV1"})"), kPDF, {}, f.lang);
    ASSERT_TRUE(single) << single.error().Text();
    EXPECT_EQ(f.LastQuery("data/transformation").at("filter"), "Finished");
    auto again = pdfcraft::parser::Parser::New(*single);
    ASSERT_TRUE(again);
    EXPECT_EQ(FieldValue(*again, 505), "01.05.2024");

    lib::testsupport::TempDir dir("dlv");
    ASSERT_TRUE(dir.Write("r.pdf", *single));
    EXPECT_TRUE(RunTool("mutool draw -q -r 30 -o '" + dir.File("m.png") + "' '" + dir.File("r.pdf") + "' 2>&1"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "m.png"));
    EXPECT_TRUE(RunTool("pdftoppm -r 30 -png '" + dir.File("r.pdf") + "' '" + dir.File("page") + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));
}

// The federation's own form is the file the web server's setting names; the stand-in only without one.
TEST(StatisticsFederation, FormOfTheSetting) {
    Fixture f;
    f.ev.SetSetting("EventName", RString("Stadtlauf"));
    f.ev.AnswerData("data/transformation", "", {.Code = 1, .Body = R"([["AgeOnDec31",30],["f",2],["",2]])"});
    const lib::zvbase::Settings before = lib::zvbase::Current();
    lib::testsupport::TempDir dir("dlvform");
    // The form as the federation hands it out: here the stand-in with one more page object, which a
    // report from the stand-in itself lacks.
    auto form = pdfcraft::parser::Parser::New(*f.cmd.Create(Def(R"({"Type":"DLV1"})"), kPDF, {}, f.lang));
    ASSERT_TRUE(form);
    ASSERT_FALSE(form->File().GetObject({900, 0}));
    form->File().AddIndirectObject(900, 0, pdfcraft::types::String("federation's own"));
    std::string own;
    pdfcraft::pdffile::StringWriter w(own);
    ASSERT_FALSE(form->File().WriteTo(w).err);
    ASSERT_TRUE(dir.Write("form.pdf", own));

    auto useForm = [&](std::string path) {
        lib::zvbase::Settings s = before;
        s.FederationForm = std::move(path);
        lib::zvbase::Set(s);
    };
    useForm(dir.File("form.pdf"));
    auto pdf = f.cmd.Create(Def(R"({"Type":"DLV1"})"), kPDF, {}, f.lang);
    ASSERT_TRUE(pdf) << pdf.error().Text();
    auto parsed = pdfcraft::parser::Parser::New(*pdf);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->File().GetObject({900, 0})) << "the report is not made from the named form";
    EXPECT_EQ(FieldValue(*parsed, 576), "Stadtlauf");

    // A named file that is missing or no form is an error, never the stand-in.
    useForm(dir.File("missing.pdf"));
    auto missing = f.cmd.Create(Def(R"({"Type":"DLV1"})"), kPDF, {}, f.lang);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().Text().find("missing.pdf"), std::string::npos) << missing.error().Text();
    ASSERT_TRUE(
        dir.Write("bad.pdf", "%PDF-1.4\n1 0 obj\n<</Type/Catalog>>\nendobj\ntrailer\n<</Root 1 0 R>>\n%%EOF\n"));
    useForm(dir.File("bad.pdf"));
    EXPECT_FALSE(f.cmd.Create(Def(R"({"Type":"DLV1"})"), kPDF, {}, f.lang));
    lib::zvbase::Set(before);
}

// The portal statistics service as a stand-in on loopback, its address installed for the test.
struct Portal {
    explicit Portal(lib::helpers::testserver::Handler handler) : server(std::move(handler)) {
        auto s = kept;
        s.PortalStatistics.Address = server.URL("");
        lib::zvbase::Set(s);
    }
    ~Portal() { lib::zvbase::Set(kept); }
    lib::zvbase::Settings kept = lib::zvbase::Current();
    lib::helpers::testserver::LoopbackHTTPServer server;
};

TEST(StatisticsPortal, FiguresOfTheLinkedEvent) {
    Fixture f;
    std::string asked;
    Portal portal([&](const lib::helpers::testserver::Request& r) {
        asked = r.method + " " + r.target;
        return lib::helpers::testserver::Response(
            200, "application/json",
            R"([{"EventID":9,"Year":2024,"Month":0,"Day":0,"ListParticipants":10,"ListResults":20,"ListLive":3,)"
            R"("Certificates":4,"Complaints":1,"Visitors":7,"Hits":3,"HitsMobile":1,"Bytes":1048575},)"
            R"({"Year":2024,"Month":5,"Day":7,"ListResults":5,"Hits":100,"HitsMobile":29,"Bytes":3145728},)"
            R"({"Year":2024,"Month":12,"Hits":0,"HitsMobile":0}])");
    });
    // Not linked: nothing is asked.
    auto unlinked = f.cmd.MyZVStatistics();
    ASSERT_FALSE(unlinked);
    EXPECT_EQ(errors::No(unlinked.error()), 422);
    EXPECT_EQ(unlinked.error().Text(), "event not linked to online events");
    EXPECT_EQ(portal.server.Connections(), 0);

    f.ev.SetSetting("PortalID", RInt(9));
    f.ev.SetSetting("eventmd5", RString("a1b2"));
    f.ev.Changed();
    auto records = f.cmd.MyZVStatistics();
    ASSERT_TRUE(records) << records.error().Text();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ(asked, "GET /statistics/get?eventID=9&eventmd5=a1b2");

    const auto lang = eventtest::NewTranslation("en", {{"MAIN_43_TOTAL", "Total"},
                                                       {"OVERVIEW_YSSTATCOL0", "Period"},
                                                       {"OVERVIEW_YSSTATCOL7", "Traffic"},
                                                       {"OVERVIEW_YSSTATCOL8", "Mobile"}});
    auto t = f.cmd.CreateData(Def(R"({"Type":"myzv"})"), {}, "", lang);
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(Cells(*t),
              "Period;;;;;;;Mobile;Total|2024;10;20;3;4;1;7;33%;0 MB|2024-05-07;0;5;0;0;0;0;29%;3 MB|"
              "2024-12;0;0;0;0;0;0;-;0 MB|Total;10;25;3;4;1;7;0;0");
}

TEST(StatisticsPortal, ErrorsOfThePortal) {
    Fixture f;
    f.ev.SetSetting("PortalID", RString("9"));
    f.ev.SetSetting("eventmd5", RString("a1b2"));
    struct Case {
        int status;
        const char* body;
        std::int64_t code;
        const char* text;  // part of the error text
    } cases[] = {
        {403, R"({"error":"event key wrong"})", 403, "event key wrong"},
        {500, "gateway down", 500, "gateway down"},
        {200, R"([{"Year":)", 0, ""},
        {200, R"({"Year":2024})", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Portal portal([&](const lib::helpers::testserver::Request&) {
            return lib::helpers::testserver::Response(c.status, "application/json", c.body);
        });
        auto r = f.cmd.MyZVStatistics();
        ASSERT_FALSE(r);
        if (c.code != 0) {
            EXPECT_EQ(errors::No(r.error()), c.code);
        }
        EXPECT_THAT(r.error().Text(), ::testing::HasSubstr(c.text));
    }
}

}  // namespace
}  // namespace tavro::event::statistics
