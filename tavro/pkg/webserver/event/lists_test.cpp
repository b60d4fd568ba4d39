#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/excel/excel.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/testsupport/testsupport.h"
#include "lib/utf8/utf8.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

namespace httpserver = lib::zvweb::httpserver;

TEST(ListRoute, FilterConditions) {
    struct Case {
        std::string filter;
        std::int64_t bib;
        std::string search, want;
    } cases[] = {
        {"", 0, "", ""},
        {"", 12, "", "[bib]=12"},
        {"[Contest]=1", 12, "", "([Contest]=1) AND [bib]=12"},
        {"", 0, "123", "[bib]=123"},
        {"", 0, "007", "[bib]=7"},
        {"", 0, "-5", "[bib]=-5"},
        {"", 0, "12a", "matchName(\"12a\")"},
        {"", 0, "Mc\"Fly", "matchName(\"Mc\"\"Fly\")"},
        {"[Contest]=1", 3, "Anna", "(([Contest]=1) AND [bib]=3) AND matchName(\"Anna\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(ListFilter(c.filter, c.bib, c.search), c.want) << c.filter << "|" << c.search;
}

TEST(ListRoute, ContestsFileNamesFormats) {
    EXPECT_TRUE(ListContests("").empty());
    EXPECT_TRUE(ListContests("0").empty());
    EXPECT_EQ(ListContests("0,5"), (std::vector<std::int64_t>{0, 5}));
    EXPECT_EQ(ListContests("3, 5"), (std::vector<std::int64_t>{3, 0}));
    EXPECT_EQ(ListContests("x,,7"), (std::vector<std::int64_t>{0, 0, 7}));

    EXPECT_EQ(ListFileName("Results|Overall"), "Overall");
    EXPECT_EQ(ListFileName("A|B|C"), "BC");
    EXPECT_EQ(ListFileName("Results: 10 km/h"), "Results 10 kmh");

    struct Case {
        std::string format;
        ListFormat::Kind kind;
        std::string ext;
    } cases[] = {
        {"json", ListFormat::kJSONExtV2, ".json"},
        {"JSON", ListFormat::kJSON, ".json"},
        {"XLS", ListFormat::kXLSX, ".xlsx"},
        {"xlsx", ListFormat::kXLSX, ".xlsx"},
        {"pdf", ListFormat::kPDF, ".pdf"},
        {"PDF", ListFormat::kPDF, ".pdf"},
        {"", ListFormat::kPDF, ".pdf"},
        {"docx", ListFormat::kPDF, ".pdf"},
        {"Text", ListFormat::kText, ".txt"},
        {"newspaper", ListFormat::kNewspaper, ".htm"},
        {"html", ListFormat::kHTML, ".htm"},
        {"csv", ListFormat::kCSV, ".csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ListFormatOf(c.format).kind, c.kind) << c.format;
        EXPECT_EQ(ListFormatOf(c.format).ext, c.ext) << c.format;
    }
}

TEST(ListRoute, Charsets) {
    struct Case {
        std::string doc, charset;
        bool xml;
        std::string want;
    } cases[] = {
        {"5 €", "iso-8859-15", false, "5 \xA4"},
        {"5 €", "ISO-8859-15", false, "5 \xA4"},
        {"5 €", "", false, "5 €"},
        {"5 €", "utf-8-bom", false,
         "\xEF\xBB\xBF"
         "5 €"},
        {"<a/>", "", true, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>"},
        {"<a/>", "utf-8-BOM", true, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a/>"},
        {"<a>ä</a>", "iso-8859-15", true, "<?xml version=\"1.0\" encoding=\"iso-8859-15\"?>\r\n<a>\xE4</a>"},
    };
    for (const auto& c : cases) {
        auto got = ListCharset(c.doc, c.charset, c.xml);
        ASSERT_TRUE(got) << c.charset;
        EXPECT_EQ(*got, c.want) << c.charset;
    }
    EXPECT_EQ(ListCharset("", "", true)->size(), 40u);
    EXPECT_EQ(ListCharset("", "iso-8859-15", true)->size(), 46u);
    for (const char* bad : {"Łódź", "\xC3", "¤"}) {
        auto got = ListCharset(bad, "iso-8859-15", false);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(lib::log::errors::No(got.error()), 422);
        EXPECT_TRUE(got.error().Text().starts_with("error encoding lit to ISO-8859-15: ")) << got.error().Text();
    }
}

struct ListsServed : ::testing::Test {
    explicit ListsServed() {
        auto h = api.HandleWithEventConn(api.EventHandlerOf("HandleListsCreate"));
        served = std::make_unique<eventtest::Served>(h);
    }
    bool askedSettings() {
        for (const auto& p : ev.server.Paths()) {
            if (p.starts_with("settings")) return true;
        }
        return false;
    }
    eventtest::Events ev;
    API api{.sessions = ev.sessions.get()};
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(ListsServed, NotModifiedComesBeforeEverything) {
    (void)served->Get("/_ev1/api/file/modjobid");  // the counters are followed from the first request on
    const auto a = served->Get("/_ev1/api/lists/create?listname=missing", {"If-None-Match: 41"});
    EXPECT_EQ(a.status, 304);
    EXPECT_EQ(a.body, "");
    EXPECT_EQ(a.Header("Etag"), "41");
    EXPECT_FALSE(askedSettings());
    // A quoted tag never matches: the missing list is the lists feature's error.
    const auto b = served->Get("/_ev1/api/lists/create?listname=missing", {"If-None-Match: \"41\""});
    EXPECT_NE(b.status, 304);
    EXPECT_GE(b.status, 400);
}

TEST_F(ListsServed, NoTagWhileTheCounterIsNotFollowed) {
    ev.server.Answer("file/modjobids", {.Code = -500, .Body = "{\"error\":\"down\"}"});
    const auto a = served->Get("/_ev1/api/lists/create?listname=missing", {"If-None-Match: 0"});
    EXPECT_NE(a.status, 304);
}

std::optional<std::string> run(const std::string& command) { return lib::testsupport::CommandOutput(command); }

// A stored list definition served through the route from an event whose settings the fake keeps:
// the documents a browser gets, read back by real readers.
struct RealListRoute : ::testing::Test {
    RealListRoute() {
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) throw std::runtime_error("open");
        api.sessions = sess.get();
        served = std::make_unique<eventtest::Served>(api.HandleWithEventConn(api.EventHandlerOf("HandleListsCreate")));
        ev.AnswerData("data/list", "",
                      {.Code = 1,
                       .Body = R"([["10 km","1","Anna Muster","0:35:12",1],)"
                               R"(["10 km","2","Ben Okafor","0:36:40",2],)"
                               R"(["5 km","3","Chiara Rossi","0:21:05",3]])"});
    }
    // Stores "Results" with the three columns (and a fourth when given).
    void Store(std::string extra = "") {
        namespace list = eventmodel::list;
        auto l = tavro::event::lists::NewList("Results");
        l.FontName = l.ColumnHeadsFontName = "DejaVu Sans";
        l.Fields = std::vector<list::Field>{{.Expression = "Bib", .Label = "Bib", .Line = 1},
                                            {.Expression = "Name", .Label = "Name", .Line = 1},
                                            {.Expression = "Time", .Label = "Time", .Alignment = 3, .Line = 1}};
        if (!extra.empty()) l.Fields->push_back({.Expression = extra, .Label = "Clock", .Line = 1});
        l.Orders = std::vector<list::Order>{
            {.Expression = "Contest", .Grouping2 = 1, .FontName = "DejaVu Sans", .FontSize = 12}};
        tavro::event::lists::Command cmd(ev.Client(), "ev1");
        ASSERT_FALSE(cmd.Save(l, nullptr));
        ev.Changed();
    }
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(RealListRoute, PDFRendersAndShowsTheRecords) {
    Store();
    const auto a = served->Get("/_ev1/api/lists/create?listname=Results&format=pdf&download=1");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(a.Header("Content-Disposition"), "attachment;filename=\"Results.pdf\"");
    EXPECT_FALSE(a.Header("Etag").empty());
    lib::testsupport::TempDir dir("listroute");
    const std::string file = (dir.Path() / "list.pdf").string();
    std::ofstream(file, std::ios::binary) << a.body;
    const auto text = run("pdftotext -layout '" + file + "' -");
    ASSERT_TRUE(text);
    for (const char* cell : {"Anna Muster", "0:36:40", "5 km", "Chiara Rossi"})
        EXPECT_NE(text->find(cell), std::string::npos) << cell;
    EXPECT_TRUE(run("pdftoppm -r 30 -png '" + file + "' '" + (dir.Path() / "page").string() + "'"));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));
}

TEST_F(RealListRoute, XlsxReadsBack) {
    Store();
    const auto a = served->Get("/_ev1/api/lists/create?listname=Results&format=xls");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Disposition"), "inline;filename=\"Results.xlsx\"");
    const auto sheet = lib::excel::exceltest::ReadBack(a.body);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    std::string all;
    for (const auto& [ref, cell] : sheet.cells.items()) all += cell.value("v", nlohmann::json()).dump() + "|";
    for (const char* v : {"Anna Muster", "Ben Okafor", "Chiara Rossi", "0:21:05"})
        EXPECT_NE(all.find(v), std::string::npos) << v << " in " << all;
    // Our own reader sees the same records, one row each.
    const auto rows = lib::excel::XlsxBytesToMatrix(a.body, "");
    ASSERT_TRUE(rows) << rows.error().Text();
    int found = 0;
    for (const auto& row : *rows) {
        for (const char* name : {"Anna Muster", "Ben Okafor", "Chiara Rossi"})
            found += std::count(row.begin(), row.end(), name);
    }
    EXPECT_EQ(found, 3);
}

TEST_F(RealListRoute, AClockInTheListMakesEveryAnswerNew) {
    Store();
    const auto tagged = served->Get("/_ev1/api/lists/create?listname=Results&format=csv");
    ASSERT_EQ(tagged.status, 200) << tagged.body;
    const std::string tag = tagged.Header("Etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(served->Get("/_ev1/api/lists/create?listname=Results&format=csv", {"If-None-Match: " + tag}).status, 304);

    Store("ComputerTime");
    const auto clock = served->Get("/_ev1/api/lists/create?listname=Results&format=csv");
    ASSERT_EQ(clock.status, 200) << clock.body;
    EXPECT_EQ(clock.Header("Etag"), "");
    EXPECT_NE(clock.body.find("Clock"), std::string::npos) << clock.body;
}

// Results lists of one script as a results page serves them (the computer's own fonts: the list's
// Arial as Liberation Sans, the fallbacks DejaVu Sans and IPAex Gothic), read back by pdftotext and by
// MuPDF's trace of the font that draws each character.
struct ScriptLists : RealListRoute {
    struct Runner {
        std::string name, club, sex, ageGroup;
    };
    // Stores the list (its values at the size, its heads 2 points larger), grouped by the field when
    // one is named, and answers its data request with the runners in the list's order; returns the PDF
    // the route serves.
    std::string Printed(const std::string& name, const std::string& group, const std::vector<Runner>& runners,
                        std::int64_t size = 10) {
        namespace list = eventmodel::list;
        auto l = tavro::event::lists::NewList(name);
        l.FontSize = size;
        l.ColumnHeadsFontSize = size + 2;
        l.Fields = std::vector<list::Field>{{.Expression = "Rank", .Label = "Rank", .Alignment = 3, .Line = 1},
                                            {.Expression = "Bib", .Label = "Bib", .Alignment = 3, .Line = 1},
                                            {.Expression = "DisplayName", .Label = "Name", .Line = 1},
                                            {.Expression = "Club", .Label = "Club", .Line = 1},
                                            {.Expression = "Time", .Label = "Time", .Alignment = 3, .Line = 1}};
        if (!group.empty()) l.Orders = std::vector<list::Order>{{.Expression = group, .Grouping2 = 1, .FontSize = 12}};
        tavro::event::lists::Command cmd(ev.Client(), "ev1");
        EXPECT_FALSE(cmd.Save(l, nullptr));
        ev.Changed();
        std::vector<const Runner*> order;
        for (const Runner& r : runners) order.push_back(&r);
        const auto key = [&](const Runner* r) { return group == "Sex" ? r->sex : group.empty() ? "" : r->ageGroup; };
        std::ranges::stable_sort(order, {}, key);
        nlohmann::json rows = nlohmann::json::array();
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Runner& r = *order[i];
            nlohmann::json row = nlohmann::json::array();
            if (!group.empty()) row.push_back(key(&r));
            const std::size_t bib = std::size_t(&r - runners.data()) + 1;
            row.insert(row.end(), {std::to_string(i + 1), std::to_string(bib), r.name, r.club,
                                   "0:" + std::to_string(40 + i / 60) + ":" + std::to_string(10 + i % 50)});
            row.push_back(bib);
            rows.push_back(std::move(row));
        }
        ev.AnswerData("data/list", "", {.Code = 1, .Body = rows.dump()});
        const auto a = served->Get("/_ev1/api/lists/create?listname=" + name + "&format=pdf");
        EXPECT_EQ(a.status, 200) << a.body.substr(0, 300);
        return a.body;
    }
};

// Returns how often the text holds the part.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST_F(ScriptLists, JapaneseNamesAndClubsPrintWholeInTheirFallbackFont) {
    const char* last[] = {"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村", "小林"};
    const char* first[] = {"さくら", "太郎", "花子", "健一", "美咲", "翔太", "陽菜", "大輔", "結衣", "蓮", "あおい"};
    const char* clubs[] = {"東京ランナーズ", "大阪陸上クラブ", "横浜走友会", "札幌マラソン部"};
    std::vector<Runner> runners;
    for (int i = 0; i < 99; ++i) {
        runners.push_back({std::string(last[i % 9]) + ", " + first[i / 9], clubs[i % 4], i % 3 ? "男子" : "女子",
                           std::string(i % 2 ? "M" : "W") + std::to_string(20 + 10 * (i % 5))});
    }
    for (const auto& [name, group] : {std::pair{"Overall", ""}, {"BySex", "Sex"}, {"ByAgeGroup", "AgeGroup"}}) {
        SCOPED_TRACE(name);
        const std::string pdf = Printed(name, group, runners);
        const std::string text = tavro::event::eventtest::PDFText(pdf);
        ASSERT_FALSE(text.empty());
        int whole = 0;
        for (const Runner& r : runners) whole += occurrences(text, r.name) == 1;
        EXPECT_EQ(whole, 99) << text;
        for (std::size_t c = 0; c < std::size(clubs); ++c)
            EXPECT_EQ(occurrences(text, clubs[c]), c < 3 ? 25u : 24u) << clubs[c];
        EXPECT_EQ(occurrences(text, "\u2026"), 0u) << "nothing is cut";
        for (const char* head : {"Rank", "Bib", "Name", "Club", "Time"}) EXPECT_NE(text.find(head), std::string::npos);

        const auto fonts = tavro::event::eventtest::FontsOfCharacters(pdf);
        ASSERT_FALSE(fonts.empty()) << "mutool read no text";
        std::string japanese;
        for (const Runner& r : runners) japanese += r.name + r.club;
        std::set<char32_t> checked;
        for (const char32_t c : lib::utf8::ToRunes(japanese)) {
            if (c < 0x3000 || !checked.insert(c).second) continue;
            ASSERT_TRUE(fonts.contains(c)) << "U+" << std::hex << std::uint32_t(c);
            EXPECT_EQ(fonts.at(c), std::set<std::string>{"IPAexGothic"}) << "U+" << std::hex << std::uint32_t(c);
        }
        EXPECT_EQ(fonts.at(U'7'), std::set<std::string>{"Liberation Sans"});
    }
}

// The widest value and the widest head of a column are as wide as their column: at every size they
// print whole, on one line. When the columns must give room, the far too wide one gives it and shows
// its cut with an ellipsis; the narrow "Rank" with its wide head keeps the head whole.
TEST_F(ScriptLists, GreekNamesAndTheHeadsPrintWhole) {
    std::vector<Runner> runners = {{"Παπαδόπουλος, Κωνσταντίνος", "Σύλλογος Δρομέων Αθηνών", "", ""},
                                   {"Νικολάου, Μαρία", "Πανελλήνιος Γ.Σ.", "", ""},
                                   {"Γεωργίου, Δημήτρης", "", "", ""},
                                   {"Οικονόμου, Ελένη", "Α.Ο. Θεσσαλονίκης", "", ""}};
    const auto whole = [&](const std::string& pdf, const std::string& cut) {
        const std::string text = tavro::event::eventtest::PDFText(pdf);
        for (const Runner& r : runners) {
            EXPECT_EQ(occurrences(text, r.name), 1u) << r.name << "\n" << text;
            if (!r.club.empty() && r.club != cut) {
                EXPECT_EQ(occurrences(text, r.club), 1u) << r.club << "\n" << text;
            }
        }
        for (const char* head : {"Rank", "Bib", "Name", "Club", "Time"})
            EXPECT_EQ(occurrences(text, head), 1u) << head << "\n" << text;
        return text;
    };
    for (std::int64_t size = 7; size <= 12; ++size) {
        SCOPED_TRACE(size);
        const std::string pdf = Printed("Greek", "", runners, size);
        EXPECT_EQ(occurrences(whole(pdf, ""), "\u2026"), 0u);
        // Liberation Sans has Greek: no fallback draws it.
        auto fonts = tavro::event::eventtest::FontsOfCharacters(pdf);
        for (const char32_t c : lib::utf8::ToRunes(std::string("ΠαπδόουλςΚωνστί")))
            EXPECT_EQ(fonts[c], std::set<std::string>{"Liberation Sans"}) << "U+" << std::hex << std::uint32_t(c);
    }

    const std::string club = "Γυμναστικός Σύλλογος Δρομέων Αντοχής Αθηνών «Ο Φειδιππίδης» 1896 Μαραθώνας";
    runners[2].club = club;
    const std::string text = whole(Printed("Greek", "", runners), club);
    EXPECT_EQ(occurrences(text, club), 0u) << text;
    EXPECT_EQ(occurrences(text, "Γυμναστικός Σύλλογος Δρομέων"), 1u) << text;
    EXPECT_EQ(occurrences(text, "\u2026"), 1u) << text;
}

TEST_F(ListsServed, ParticipantsStatisticsByTheListsName) {
    ev.server.Answer("settings/getsettings",
                     {.Code = 1,
                      .Body = R"({"List___ParticipantsStatisticF":"{\"ListName\":\"__ParticipantsStatisticF\"}",)"
                              R"("EventName":"Route Run"})"});
    ev.server.Answer(
        "statistics/conteststatistic",
        {.Code = 1,
         .Body = R"([{"ID":1,"Name":"10 km","Male":1,"Female":1,"Adults":2,"MeanAge":40,"Results":[{"Male":1}]}])"});
    ev.server.Answer("data/list", {.Code = 1, .Body = "[]"});
    const auto a = served->Get("/_ev1/api/lists/create?listname=__ParticipantsStatisticF&format=pdf");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/pdf");
    EXPECT_TRUE(a.body.starts_with("%PDF-"));
    bool finishers = false;
    for (const auto& p : ev.server.Paths())
        finishers |= p == "statistics/conteststatistic?contest=0&result=0&filter=Finished";
    EXPECT_TRUE(finishers) << "the finishers' statistic: " << testing::PrintToString(ev.server.Paths());
}

}  // namespace
}  // namespace tavro::webserver::event
