#include <gtest/gtest.h>

#include <fstream>

#include "eventmodel/contest.h"
#include "eventmodel/record/record.h"
#include "lib/excel/exceltest/exceltest.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/newfile/defaultagegroups.h"
#include "tavro/pkg/event/statistics/statistics.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

TEST(StatisticRoute, Formats) {
    struct Case {
        std::string format;
        std::int64_t code;
        std::string ext, contentType;
    } cases[] = {
        {"xls", 2, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"XLS", 2, ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"Html", 0, ".html", "text/html; charset=utf-8"},
        {"json", 3, ".json", "text/json"},
        {"xlsx", 1, ".pdf", "application/pdf"},
        {"htm", 1, ".pdf", "application/pdf"},
        {"csv", 1, ".pdf", "application/pdf"},
        {"", 1, ".pdf", "application/pdf"},
    };
    for (const auto& c : cases) {
        const StatisticFormat& f = StatisticFormatOf(c.format);
        EXPECT_EQ(f.format, c.code) << c.format;
        EXPECT_EQ(f.ext, c.ext) << c.format;
        EXPECT_EQ(f.contentType, c.contentType) << c.format;
    }
}

// An event on the fake event server, open in the local session, served through one route.
struct StatisticsServed : ::testing::Test {
    void Serve(const char* handler) {
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) throw std::runtime_error("open");
        api.sessions = sess.get();
        served = std::make_unique<eventtest::Served>(api.HandleWithEventConn(api.EventHandlerOf(handler)));
    }
    // Stores the definition "Ages" of the kind, a cross table of years by contest.
    void Store(const std::string& type = "", bool waitForCounter = true) {
        tavro::event::statistics::Command cmd(ev.Client(), "ev1", nullptr, nullptr);
        auto def = cmd.New("Ages");
        ASSERT_TRUE(def) << def.error().Text();
        def->Type = type;
        ASSERT_FALSE(cmd.Save(*def));
        if (waitForCounter) ev.Changed();
        ev.AnswerData("data/transformation", "",
                      {.Code = 1, .Body = R"([["Year",1980,1990],["10 km",2,0],["5 km",1,3],["",3,3]])"});
    }
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(StatisticsServed, AgeGroupsGenerated) {
    Serve("HandleAgeGroupsGenerate");
    const auto a = served->Get("/_ev1/api/agegroups/generate?mode=US&contest=4&agset=2&set=3&ageBased=1");
    ASSERT_EQ(a.status, 200) << a.body;
    auto groups = eventmodel::record::ListFromJSON<eventmodel::AgeGroup>(a.body);
    ASSERT_TRUE(groups) << a.body;
    ASSERT_EQ(groups->size(), 28u);
    EXPECT_EQ(groups->front().AGSet, 5);
    EXPECT_EQ(groups->front().Contest, 4);
    EXPECT_EQ(groups->back().AgeFrom, 70);

    struct Case {
        std::string query, firstStart;
    } cases[] = {
        {"mode=US&date=2025-06-14", "2016-01-01"},
        {"mode=US&date=14.06.2025", "1961-01-01"},  // unreadable: the unset date, year 1970
        {"mode=US", "1961-01-01"},
    };
    for (const auto& c : cases) {
        const auto d = served->Get("/_ev1/api/agegroups/generate?" + c.query);
        ASSERT_EQ(d.status, 200) << d.body;
        auto dated = eventmodel::record::ListFromJSON<eventmodel::AgeGroup>(d.body);
        ASSERT_TRUE(dated && !dated->empty()) << d.body;
        EXPECT_EQ(dated->front().DateStart.String(), c.firstStart) << c.query;
        EXPECT_EQ(dated->front().AgeTo, 0) << c.query;
    }
    for (const char* mode : {"us", "", "XYZ"}) {
        const auto n = served->Get(std::string("/_ev1/api/agegroups/generate?mode=") + mode);
        EXPECT_EQ(n.status, 200);
        EXPECT_EQ(n.body, "null\n") << mode;
    }
}

TEST_F(StatisticsServed, DocumentsInTheAskedFormat) {
    Serve("HandleStatisticsCreate");
    Store();
    const auto x = served->Get("/_ev1/api/statistics/create?name=Ages&format=XLS&download=true");
    ASSERT_EQ(x.status, 200) << x.body;
    EXPECT_EQ(x.Header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(x.Header("Content-Disposition"), "attachment;filename=\"Ages.xlsx\"");
    const auto sheet = lib::excel::exceltest::ReadBack(x.body);
    ASSERT_TRUE(sheet.error.empty()) << sheet.error;
    std::string all;
    for (const auto& [ref, cell] : sheet.cells.items()) all += cell.value("v", nlohmann::json()).dump() + "|";
    for (const char* v : {"10 km", "5 km", "1980"}) EXPECT_NE(all.find(v), std::string::npos) << v << " in " << all;

    const auto h = served->Get("/_ev1/api/statistics/create?name=Ages&format=html");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.Header("Content-Disposition"), "inline;filename=\"Ages.html\"");
    EXPECT_NE(h.body.find("10 km"), std::string::npos);

    const auto p = served->Get("/_ev1/api/statistics/create?name=Ages&format=xlsx");
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(p.Header("Content-Disposition"), "inline;filename=\"Ages.pdf\"");
    lib::testsupport::TempDir dir("statroute");
    const std::string file = (dir.Path() / "s.pdf").string();
    std::ofstream(file, std::ios::binary) << p.body;
    EXPECT_EQ(std::system(("pdftoppm -r 30 -png '" + file + "' '" + (dir.Path() / "page").string() + "'").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));

    const auto missing = served->Get("/_ev1/api/statistics/create?name=Nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_NE(missing.body.find("statistics Nope not found"), std::string::npos) << missing.body;
}

TEST_F(StatisticsServed, NotModifiedByTheChangeCounter) {
    Serve("HandleStatisticsCreate");
    Store();
    const auto first = served->Get("/_ev1/api/statistics/create?name=Ages&format=html");
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string tag = first.Header("Etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(first.Header("Etag").find('"'), std::string::npos);

    const int asked = ev.Count("data/transformation");
    const auto again = served->Get("/_ev1/api/statistics/create?name=Ages&format=html", {"If-None-Match: " + tag});
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("Etag"), tag);
    EXPECT_EQ(ev.Count("data/transformation"), asked) << "a 304 reads nothing";

    ev.Changed();
    const auto changed = served->Get("/_ev1/api/statistics/create?name=Ages&format=html", {"If-None-Match: " + tag});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.Header("Etag"), tag);
}

TEST_F(StatisticsServed, OnlineFiguresCarryNoTag) {
    Serve("HandleStatisticsCreate");
    Store("MYZV");
    const auto a = served->Get("/_ev1/api/statistics/create?name=Ages&format=html");
    // Without a linked online event the figures are the feature's error; either way no tag.
    EXPECT_EQ(a.Header("Etag"), "") << a.status << " " << a.body;
}

TEST_F(StatisticsServed, NoTagWhileTheCounterIsNotFollowed) {
    ev.Server().Answer("file/modjobids", {.Code = -500, .Body = "{\"error\":\"down\"}"});
    Serve("HandleStatisticsCreate");
    Store("", false);
    const auto a = served->Get("/_ev1/api/statistics/create?name=Ages&format=html", {"If-None-Match: 0"});
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Etag"), "");
}

}  // namespace
}  // namespace tavro::webserver::event
