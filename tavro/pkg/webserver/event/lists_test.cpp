#include <gtest/gtest.h>

#include "lib/zvweb/httpserver/httpserver.h"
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
        {"json", ListFormat::kJSONExtV2, ".json"}, {"JSON", ListFormat::kJSON, ".json"}, {"XLS", ListFormat::kXLSX, ".xlsx"},
        {"xlsx", ListFormat::kXLSX, ".xlsx"},      {"pdf", ListFormat::kPDF, ".pdf"},    {"PDF", ListFormat::kPDF, ".pdf"},
        {"", ListFormat::kPDF, ".pdf"},            {"docx", ListFormat::kPDF, ".pdf"},   {"Text", ListFormat::kText, ".txt"},
        {"newspaper", ListFormat::kNewspaper, ".htm"}, {"html", ListFormat::kHTML, ".htm"}, {"csv", ListFormat::kCSV, ".csv"},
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
        {"5 €", "utf-8-bom", false, "\xEF\xBB\xBF" "5 €"},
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

}  // namespace
}  // namespace tavro::webserver::event
