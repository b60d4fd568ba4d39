#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <nlohmann/json.hpp>

#include "eventmodel/date/date.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

using eventmodel::list::Field;
using eventmodel::list::Order;
using eventmodel::list::ShowAt;
using eventmodel::variant::RString;
using Request = eventtest::Request;

// Returns the error of a result, none for a value.
template <class T>
errors::Error errorOf(const errors::Result<T>& r) {
    return r ? errors::Error() : r.error();
}

// An event with a list of two columns, Name and Time, and answers in the typed row form.
struct Outputs : ::testing::Test {
    void SetUp() override {
        ev.SetSetting("SpecialDateformat", RString("dd.mm.yyyy"));
        def.Fields =
            std::vector<Field>{{.Expression = "[Name]", .Label = "Name"}, {.Expression = "Time", .Label = "Time"}};
        def.ColumnHeadsShow = ShowAt::kEveryPage;
    }
    // Returns the arguments for the list as a caller passes them, normalised as stored lists are.
    ListArgs Args() {
        List l = def;
        check(l);
        return {.list = std::move(l), .lang = lang};
    }
    void Rows(std::string body) { ev.AnswerData("data/list", "json#", {.Code = 1, .Body = std::move(body)}); }
    Request LastList() {
        const auto log = ev.Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            if (it->Path == "data/list") return *it;
        }
        ADD_FAILURE() << "no data/list request";
        return {};
    }

    eventtest::Event ev;
    std::shared_ptr<const tavro::translator::Translation> lang = eventtest::NewTranslation("en", {});
    List def = NewList("Results");
    Command cmd{ev.Client(), "ev1"};
};
TEST_F(Outputs, CSVGolden) {
    const std::string twoRows = R"([["Ann","0:35:12"],["Bob \"B\"\r\nx","{de:Aufgabe|en:DNF}"]])";
    const struct Case {
        const char* name;
        std::function<void(List&)> change;
        std::string rows, separator, want;
    } cases[] = {
        {"head line and two rows, no end after the last", [](List&) {}, twoRows, ";",
         "\"Name\";\"Time\"\r\n\"Ann\";\"0:35:12\"\r\n\"Bob \"\"B\"\"  x\";\"DNF\""},
        {"no column heads", [](List& l) { l.ColumnHeadsShow = ShowAt::kNever; }, twoRows, "\t",
         "\"Ann\"\t\"0:35:12\"\r\n\"Bob \"\"B\"\"  x\"\t\"DNF\""},
        {"all labels empty: no head line",
         [](List& l) {
             for (auto& f : *l.Fields) f.Label.clear();
         },
         R"([["Ann",1]])", ";", "\"Ann\";\"1\""},
        {"second head line from Label2, preview-only fields left out",
         [](List& l) {
             (*l.Fields)[1].Label2 = "h:m:s";
             l.Fields->push_back({.Expression = "Secret", .Label = "Secret", .Label2 = "x", .PreviewOnly = true});
         },
         R"([["Ann","0:35:12","s"]])", ";", "\"Name\";\"Time\"\r\n\"\";\"h:m:s\"\r\n\"Ann\";\"0:35:12\""},
        {"no rows", [](List&) {}, "[]", ";", "\"Name\";\"Time\"\r\n"},
        {"dates in the event's format, empty values empty", [](List&) {}, R"([["#2024-05-01#",""]])", ";",
         "\"Name\";\"Time\"\r\n\"01.05.2024\";\"\""},
    };
    for (const Case& c : cases) {
        ListArgs args = Args();
        c.change(args.list);
        Rows(c.rows);
        auto csv = cmd.CreateListCSV(std::move(args), c.separator);
        ASSERT_TRUE(csv) << c.name << ": " << csv.error().Text();
        EXPECT_EQ(*csv, c.want) << c.name;
    }
}

TEST_F(Outputs, DataRequest) {
    def.Orders =
        std::vector<Order>{{.Expression = "Contest", .Grouping2 = 1}, {.Expression = "Time", .Descending = true}};
    def.Filters = std::vector<eventmodel::list::Filter>{{.Expression1 = "Sex", .Operator = "=", .Expression2 = "f"}};
    def.SelectorResults = std::vector<eventmodel::list::SelectorResult>{{.ResultID = 2, .ShowAs = "Finish"}};
    def.MaxRecords = 10;
    def.MultiplierField = "[Laps]";
    Rows("[]");
    ListArgs args = Args();
    args.contests = {1, 2};
    args.preSort = "[Rank]";
    args.filter = "[Bib]>0";
    ASSERT_TRUE(cmd.CreateListJSON(std::move(args)));
    const Request asked = LastList();
    EXPECT_EQ(asked.Query.at("fields"), R"(["[Name]","Time"])");
    EXPECT_EQ(asked.Query.at("filter"), R"(([Sex]="f") AND ([Bib]>0))");
    EXPECT_EQ(asked.Query.at("sort"), R"(["Contest","[Rank]","Time DESC"])");
    EXPECT_EQ(asked.Query.at("groups"), R"(["Contest"])");
    EXPECT_EQ(asked.Query.at("filterContest"), "1,2");
    EXPECT_EQ(asked.Query.at("limitto"), "10");
    EXPECT_FALSE(asked.Query.contains("limitFrom"));
    EXPECT_EQ(asked.Query.at("multiplierField"), "[Laps]");
    EXPECT_EQ(asked.Query.at("selectorResult"), "2:Finish");
}

TEST_F(Outputs, JSONGolden) {
    const struct Case {
        const char* name;
        std::function<void(List&)> change;
        std::string rows, want;
    } cases[] = {
        {"labels as keys, objects joined by comma CR LF", [](List&) {}, R"([["Ann","0:35:12"],["Bob",""]])",
         "[{\"Name\":\"Ann\",\"Time\":\"0:35:12\"},\r\n{\"Name\":\"Bob\",\"Time\":\"\"}]"},
        {"expression without label, then the field's number",
         [](List& l) {
             *l.Fields = {
                 {.Expression = "Bib"}, {.Expression = ""}, {.Expression = "X", .Label = "Bib", .PreviewOnly = true}};
         },
         R"([[7,"a","b"]])", "[{\"Bib\":7,\"Field2\":\"a\",\"Bib\":\"b\"}]"},
        {"dates without number signs", [](List&) {}, R"([["#2024-05-01#","a\"b"]])",
         "[{\"Name\":\"2024-05-01\",\"Time\":\"a\\\"b\"}]"},
        {"no rows", [](List&) {}, "[]", "[]"},
    };
    for (const Case& c : cases) {
        ListArgs args = Args();
        c.change(args.list);
        Rows(c.rows);
        auto json = cmd.CreateListJSON(std::move(args));
        ASSERT_TRUE(json) << c.name << ": " << json.error().Text();
        EXPECT_EQ(*json, c.want) << c.name;
        EXPECT_FALSE(nlohmann::json::parse(*json, nullptr, false).is_discarded()) << c.name;
    }
}

TEST_F(Outputs, XMLGoldenAndWellFormed) {
    Rows(R"([["Ann & <Bo>","0:35:12"],["\"q\" 'a'\tx\r\n","{de:Aufgabe|en:DNF}"]])");
    auto xml = cmd.CreateListXML(Args());
    ASSERT_TRUE(xml) << xml.error().Text();
    EXPECT_EQ(*xml,
              "<list>\r\n<record>\r\n<Name>Ann &amp; &lt;Bo&gt;</Name>\r\n<Time>0:35:12</Time>\r\n</record>\r\n"
              "<record>\r\n<Name>&#34;q&#34; &#39;a&#39;&#x9;x&#xD;&#xA;</Name>\r\n<Time>DNF</Time>\r\n</record>\r\n"
              "</list>");

    Rows("[]");
    xml = cmd.CreateListXML(Args());
    ASSERT_TRUE(xml);
    EXPECT_EQ(*xml, "<list>\r\n</list>");
}

TEST_F(Outputs, XMLElementNames) {
    const struct {
        Field field;
        std::string name;
    } cases[] = {
        {{.Expression = "Time", .Label = "Time (h:m:s)?"}, "Time__hms__"},
        {{.Expression = "[Contest.Name]"}, "_ContestName_"},
        {{.Expression = "x", .Label = "1st lap"}, "_1st_lap"},
        {{.Expression = "x", .Label = "T1 & T2"}, "T1___T2"},
        {{.Expression = "x", .Label = "a/b\\c\"d'e*f%g|h<i>j"}, "abcdefghij"},
        {{.Expression = "x", .Label = "{de:Zeit|en:Time}"}, "Time"},
        {{.Expression = "", .Label = ""}, "Field1"},
        {{.Expression = "x", .Label = "Straße"}, "Straße"},
    };
    for (const auto& c : cases) {
        def.Fields = std::vector<Field>{c.field};
        Rows(R"([["v"]])");
        auto xml = cmd.CreateListXML(Args());
        ASSERT_TRUE(xml) << xml.error().Text();
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(xml->c_str())) << *xml;
        const pugi::xml_node value = doc.child("list").child("record").first_child();
        EXPECT_EQ(std::string(value.name()), c.name) << c.field.Label;
        EXPECT_STREQ(value.text().get(), "v");
    }
}

TEST_F(Outputs, ShortRowsFail) {
    Rows(R"([["Ann","0:35:12"],["Bob"]])");
    const struct {
        const char* name;
        std::function<errors::Error()> run;
    } cases[] = {
        {"csv", [&] { return errorOf(cmd.CreateListCSV(Args(), ";")); }},
        {"json", [&] { return errorOf(cmd.CreateListJSON(Args())); }},
        {"xml", [&] { return errorOf(cmd.CreateListXML(Args())); }},
        {"xlsx", [&] { return errorOf(cmd.CreateListXLSX(Args())); }},
    };
    for (const auto& c : cases) {
        const errors::Error err = c.run();
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(err.Text(), "record has fewer values than fields") << c.name;
        EXPECT_EQ(errors::No(err), 422) << c.name;
    }
}

TEST_F(Outputs, RequestErrorsEndTheOutput) {
    ev.AnswerData("data/list", "", {.Code = -500, .Body = R"({"error":"expression broken"})"});
    auto csv = cmd.CreateListCSV(Args(), ";");
    ASSERT_FALSE(csv);
    EXPECT_NE(csv.error().Text().find("expression broken"), std::string::npos) << csv.error().Text();
    auto ext = cmd.CreateListJSONExtV2(Args(), false);
    ASSERT_FALSE(ext);
    EXPECT_NE(ext.error().Text().find("expression broken"), std::string::npos) << ext.error().Text();
}

TEST_F(Outputs, ExtendedJSON) {
    def.Fields = std::vector<Field>{{.Expression = "Bib", .Link = "Bib", .DynamicFormat = "[Fmt]"},
                                    {.Expression = "BIB", .Link = "[URL]"},
                                    {.Expression = ""}};
    def.LineDynamicFormat = "[LineFmt]";
    def.HeadLine1 = "Results [Page]";
    def.HeadLine2 = "[Records] finishers";
    def.Orders = std::vector<Order>{{.Expression = "Contest", .Grouping2 = 1}};
    def.SelectorResults = std::vector<eventmodel::list::SelectorResult>{{.ResultID = 3, .ShowAs = "Finish"}};
    const std::string answer = R"({"#1_10 km":[["1","1","Ann","x","{}"],["2","2","Bob","y","[]"]]})";
    ev.AnswerData("data/list", "JSONObject", {.Code = 1, .Body = answer});
    ev.SetSetting("SpecialDateFormat", RString(""));
    auto ext = cmd.CreateListJSONExtV2(Args(), false);
    ASSERT_TRUE(ext) << ext.error().Text();
    EXPECT_EQ(ext->Data, answer);  // byte for byte, never re-encoded
    EXPECT_EQ(ext->records, 2);
    EXPECT_EQ(ext->DataFields, (std::vector<std::string>{"BIB", "ID", "Bib", "", "[URL]", "[LineFmt]", "[Fmt]"}));
    EXPECT_EQ(ext->List.HeadLine1, "");
    EXPECT_EQ(ext->List.HeadLine2, "2 finishers");
    const Request asked = LastList();
    EXPECT_EQ(asked.Query.at("fields"), R"(["Contest","BIB","ID","Bib","","[URL]","[LineFmt]","[Fmt]"])");
    EXPECT_EQ(asked.Query.at("groups"), R"(["Contest"])");
    EXPECT_EQ(asked.Query.at("listformat"), "JSONObject");
    EXPECT_FALSE(asked.Query.contains("dateformat"));         // the translation has no GEN_DATEFORMAT either
    EXPECT_EQ(asked.Query.at("selectorResult"), "3:Finish");  // without a multiplier field too

    const std::string written = MarshalJSON(*ext);
    const auto parsed = nlohmann::ordered_json::parse(written);
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"List", "Data", "DataFields", "GroupFilters"}));
    EXPECT_NE(written.find(",\"Data\":" + answer + ","), std::string::npos);
    EXPECT_TRUE(parsed["GroupFilters"].is_null());
    EXPECT_EQ(parsed["List"]["HeadLine2"], "2 finishers");
}

TEST_F(Outputs, ExtendedJSONDateFormatAndGroupChoices) {
    ev.SetSetting("SpecialDateFormat", RString("dd.mm.yy"));
    def.Orders = std::vector<Order>{{.Expression = "Contest", .Grouping2 = 2, .GroupFilterLabel = "Race"}};
    // The choices to offer come from the values of the level; the list itself from the JSONObject form.
    ev.AnswerData("data/transformation", "", {.Code = 1, .Body = R"([["Contest","10 km","5 km"]])"});
    ev.AnswerData("data/list", "JSONObject", {.Code = 1, .Body = "[]"});
    ListArgs args = Args();
    args.groupFilters.Filters = std::map<std::string, std::string>{{"Contest", "5 km"}};
    auto ext = cmd.CreateListJSONExtV2(std::move(args), false);
    ASSERT_TRUE(ext) << ext.error().Text();
    EXPECT_EQ(ext->records, 0);
    const Request asked = LastList();
    EXPECT_EQ(asked.Query.at("listformat"), "JSONObject");
    EXPECT_EQ(asked.Query.at("dateformat"), "dd.mm.yy");
    EXPECT_EQ(asked.Query.at("filter"), R"([Contest]="5 km")");
    ASSERT_EQ(ext->GroupFilters.size(), 1u);
    EXPECT_EQ(ext->GroupFilters[0].Label, "Race");
    const auto parsed = nlohmann::json::parse(MarshalJSON(*ext));
    EXPECT_EQ(parsed["GroupFilters"][0]["Label"], "Race");
    EXPECT_FALSE(parsed["GroupFilters"][0].contains("expression"));
}

TEST_F(Outputs, XLSXReadBack) {
    def.Fields = std::vector<Field>{{.Expression = "Bib", .Label = "Bib", .Line = 1},
                                    {.Expression = "Name", .Label = "Name", .Line = 1, .ColOffset = 1},
                                    {.Expression = "Born", .Label = "", .Line = 2},
                                    {.Expression = "Secret", .Label = "Secret", .Line = 1, .PreviewOnly = true},
                                    {.Expression = "Done", .Label = "Done", .Line = 2}};
    def.Orders = std::vector<Order>{
        {.Expression = "Contest", .Grouping2 = 1}, {.Expression = "AgeGroup", .Grouping2 = 1}, {.Expression = "Bib"}};
    // Group values, then the fields: contest, age group, bib, name, born, secret, done.
    Rows(R"([["10 km///Sunday","M40",1,"Ann","#1980-02-03#","s",true],)"
         R"(["10 km///sunday","M40",2,"{de:Bernd|en:Bert}","#1981-04-05#","s",false],)"
         R"(["5 km","M40",3,"Cleo","","s",true]])");
    auto bytes = cmd.CreateListXLSX(Args());
    ASSERT_TRUE(bytes) << bytes.error().Text();
    const Request asked = LastList();
    EXPECT_EQ(asked.Query.at("fields"), R"(["Contest","AgeGroup","Bib","Name","Born","Secret","Done"])");

    auto sheet = lib::excel::exceltest::ReadBack(*bytes);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    auto& c = sheet.cells;
    const auto text = [&](const char* ref) { return c.contains(ref) ? c[ref]["v"].dump() : std::string("-"); };
    const struct {
        const char* ref;
        std::string value;
    } cases[] = {
        // Heads: line 1 (the name one column further), line 2's only label is empty: overwritten.
        {"A1", R"("Bib")"},
        {"C1", R"("Name")"},
        {"B2", R"("Done")"},
        // Contest heading split at "///", then the age group; the contest repeats without regard to case.
        {"A3", R"("10 km")"},
        {"B3", R"("Sunday")"},
        {"A4", R"("M40")"},
        {"A5", "1"},
        {"C5", R"("Ann")"},
        {"A6", R"("1980-02-03T00:00:00")"},
        {"B6", "true"},
        {"A7", "2"},
        {"C7", R"("Bert")"},
        {"B8", "false"},
        // A new contest writes both headings again, though the age group is the same.
        {"A9", R"("5 km")"},
        {"B9", "-"},
        {"A10", R"("M40")"},
        {"A11", "3"},
        {"A12", "-"},
        {"B12", "true"},
    };
    for (const auto& x : cases) EXPECT_EQ(text(x.ref), x.value) << x.ref;
    EXPECT_EQ(c["A6"]["f"], "dd.mm.yyyy");
    EXPECT_EQ(c["A5"]["t"], "n");
    EXPECT_EQ(sheet.maxRow, 12);
    EXPECT_FALSE(c.contains("D1"));  // preview-only
    // Column A's widest value is the date (14); B's "Sunday"/"true"/"false" (booleans 8); C "Name" (4).
    const auto stored = [](double w) { return std::floor((std::floor(w * 7 + 0.5) + 5) / 7 * 256) / 256; };
    EXPECT_DOUBLE_EQ(sheet.widths["A"].get<double>(), stored(1.2 * 14 + 1));
    EXPECT_DOUBLE_EQ(sheet.widths["B"].get<double>(), stored(1.2 * 8 + 1));
    EXPECT_DOUBLE_EQ(sheet.widths["C"].get<double>(), stored(1.2 * 4 + 1));
}

}  // namespace
}  // namespace tavro::event::lists
