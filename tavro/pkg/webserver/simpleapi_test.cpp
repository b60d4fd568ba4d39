// The simple API through the whole web server on 127.0.0.1: an event file open on a fake event server
// that keeps the event's settings, its link table managed over the routes, and public links answered
// as the requests their entries name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "eventmodel/variant/variant.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/webserver.h"

namespace tavro::webserver {
namespace {

using eventmodel::variant::RString;
using testing::HasSubstr;

std::string key(char c) { return std::string(32, c); }

class SimpleAPI : public testing::Test {
protected:
    void SetUp() override {
        ev.Server().AnswerJob(1, 1, {.Code = 0, .Body = "ev9"});
        saved = lib::zvbase::Current();
        auto s = saved;
        s.LocalEventServerPort = ev.Server().Port();
        lib::zvbase::Set(s);
        ws = NewWebServer("localhost", 1023, dir.Path().string(), "1.0", nullptr, "", "", "", "test");
        server = std::make_unique<lib::zvweb::httpserver::Server>(lib::zvweb::httpserver::Options{}, ws->GetHandler());
        ASSERT_TRUE(server->Listen());
        run = std::jthread([this] { (void)server->Run(); });
        auto conn = ws->GetLocalSession()->GetEventConnFileName("/races/ev9.ses", false);
        ASSERT_TRUE(conn) << conn.error().Text();
        ev.AnswerData("data/list", "", {.Code = 1, .Body = "[[5]]"});
        ev.AnswerData("data/count", "", {.Code = 1, .Body = "3"});
    }
    void TearDown() override {
        server->Close();
        run = {};
        (void)ws->Close();
        lib::zvbase::Set(saved);
    }
    lib::zvweb::testcurl::Reply ask(const std::string& target, std::string method = "GET", std::string body = "") {
        return client.Do({.url = "http://127.0.0.1:" + std::to_string(server->Port()) + target,
                          .method = std::move(method),
                          .body = std::move(body)});
    }
    void table(std::string json) {
        ev.SetSetting("ApiTable", RString(std::move(json)));
        ev.Changed();
    }
    // The paths and queries of the event server's requests since the mark, settings left out.
    std::vector<std::string> reached(std::size_t mark) const {
        std::vector<std::string> out;
        const auto log = ev.Log();
        for (std::size_t i = mark; i < log.size(); ++i) {
            if (log[i].Path.starts_with("settings/")) continue;
            std::string q;
            for (const auto& [k, v] : log[i].Query) q += (q.empty() ? "?" : "&") + k + "=" + v;
            out.push_back(log[i].Path + q);
        }
        return out;
    }

    tavro::event::eventtest::Event ev;
    lib::zvbase::Settings saved;
    lib::testsupport::TempDir dir;
    std::unique_ptr<WebServer> ws;
    std::unique_ptr<lib::zvweb::httpserver::Server> server;
    std::jthread run;
    lib::zvweb::testcurl::Client client;
};

TEST_F(SimpleAPI, KeysAnswerTheirEntriesInsideTheEventOnly) {
    table(R"([{"Key":")" + key('a') +
          R"(","URL":"data/list?fields=Bib"},)"
          R"({"Key":")" +
          key('b') +
          R"(","URL":"data/list","Disabled":true},)"
          R"({"Key":")" +
          key('c') +
          R"(","URL":"../../api/public/userid"},)"
          R"({"Key":")" +
          key('d') +
          R"(","URL":"data%2F..%2F..%2F..%2F_ev8%2Fapi%2Fdata%2Flist"},)"
          R"({"Key":")" +
          key('e') +
          R"(","URL":"..\\..\\_ev8\\api\\data\\list"},)"
          R"({"Key":")" +
          key('f') +
          R"(","URL":"%2e%2e/%2E%2E/api/x"},)"
          R"({"Key":")" +
          key('g') +
          R"(","URL":"data/x/%2e%2e/count"},)"
          R"({"Key":")" +
          key('h') + R"(","URL":")" + key('a') +
          R"("},)"
          R"({"Key":")" +
          key('i') + R"(","URL":"data/%2e%2e"}])");
    struct Case {
        const char* name;
        std::string target;
        long status;
        std::string body;                  // part of the answer
        std::vector<std::string> reached;  // what the event server was asked
    } const cases[] = {
        {"entry with the caller's query joined",
         "/_ev9/api/" + key('a') + "?bib=5",
         200,
         "[[5]]",
         {"data/list?bib=5&fields=Bib"}},
        {"disabled entry", "/_ev9/api/" + key('b'), 404, R"({"error":"not found"})", {}},
        {"no such key", "/_ev9/api/" + key('z'), 404, R"({"error":"not found"})", {}},
        {"dot segments out of the event API", "/_ev9/api/" + key('c'), 404, R"({"error":"not found"})", {}},
        {"escaped slashes to another event", "/_ev9/api/" + key('d'), 404, R"({"error":"not found"})", {}},
        {"backslashes to another event", "/_ev9/api/" + key('e'), 404, R"({"error":"not found"})", {}},
        {"escaped dots out of the API", "/_ev9/api/" + key('f'), 404, R"({"error":"not found"})", {}},
        {"the API itself is not an address", "/_ev9/api/" + key('i'), 404, R"({"error":"not found"})", {}},
        {"dot segments that stay inside", "/_ev9/api/" + key('g'), 200, "3", {"data/count"}},
        {"a chain is not followed", "/_ev9/api/" + key('h'), 404, "command unknown", {key('a')}},
        {"a key one byte short goes through",
         "/_ev9/api/" + std::string(31, 'a'),
         404,
         "command unknown",
         {std::string(31, 'a')}},
        {"a fifth piece goes through", "/_ev9/api/" + key('a') + "/x", 404, "command unknown", {key('a') + "/x"}},
        {"an event ID of other characters", "/_ev%2D9/api/" + key('a'), 404, R"({"error":"not found"})", {}},
        {"an event not open here", "/_ev8/api/" + key('a'), 400, "file not open", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t mark = ev.Log().size();
        const auto a = ask(c.target);
        EXPECT_EQ(a.status, c.status);
        EXPECT_THAT(a.body, HasSubstr(c.body));
        EXPECT_EQ(reached(mark), c.reached);
    }
}

TEST_F(SimpleAPI, TheLocalRoadServesCallersOfOtherComputers) {
    table(R"([{"Key":")" + key('a') + R"(","URL":"file/filename"}])");
    const auto handler = ws->GetHandler();
    lib::zvweb::httpserver::TestRequest r("GET", "/_ev9/api/" + key('a'));
    r->remoteAddr = "192.0.2.7:5000";
    r->header.Set("Host", "127.0.0.1:4880");
    lib::zvweb::httpserver::Recorder w;
    handler(w, r.Get());
    EXPECT_EQ(w.Status() == 0 ? 200 : w.Status(), 200) << w.Body();
    EXPECT_EQ(w.Body(), "/races/ev9.ses");

    // The same caller asking the route itself has no session.
    lib::zvweb::httpserver::TestRequest direct("GET", "/_ev9/api/file/filename");
    direct->remoteAddr = "192.0.2.7:5000";
    direct->header.Set("Host", "127.0.0.1:4880");
    lib::zvweb::httpserver::Recorder refused;
    handler(refused, direct.Get());
    EXPECT_EQ(refused.Status(), 401);
}

TEST_F(SimpleAPI, TheTableIsManagedOverItsRoutes) {
    EXPECT_EQ(ask("/_ev9/api/simpleapi/get").body, "null\n") << "no table";
    const std::string one = R"({"Disabled":false,"Key":"A","URL":"data/list","Label":"first"})";
    const std::string two = R"({"Disabled":false,"Key":"B","URL":"data/count","Label":"second"})";
    ASSERT_EQ(ask("/_ev9/api/simpleapi/saveall", "POST", "[" + one + "," + two + "]").status, 200);
    // Saving an entry of a stored key moves it to the end with its new values.
    const std::string again = R"({"Disabled":true,"Key":"A","URL":"data/list","Label":"again"})";
    ASSERT_EQ(ask("/_ev9/api/simpleapi/save", "POST", "[" + again + "]").status, 200);
    EXPECT_EQ(ask("/_ev9/api/simpleapi/get").body, "[" + two + "," + again + "]\n");

    const auto bad = ask("/_ev9/api/simpleapi/save", "POST", R"({"Key":"A"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_THAT(bad.body, HasSubstr("error parsing request body"));
    EXPECT_EQ(ask("/_ev9/api/simpleapi/delete").body, R"({"error":"no key given"})");

    // An older form is stored as the array, also when no entry goes.
    table(R"({"K1":["data/list","old","1"]})");
    ASSERT_EQ(ask("/_ev9/api/simpleapi/delete?key=none").status, 200);
    EXPECT_EQ(eventmodel::variant::ToString(*ev.Setting("ApiTable")),
              R"([{"Disabled":true,"Key":"K1","URL":"data/list","Label":"old"}])");
}

TEST(RaceMapEntry, FirstEnabledMarkedEntryInTableOrder) {
    using eventmodel::SimpleAPIItem;
    const std::vector<SimpleAPIItem> table = {
        {.Key = "a", .URL = "data/list?x=1&RACEMAP"},
        {.Disabled = true, .Key = "b", .URL = "data/list?x=1&racemap"},
        {.Key = "c", .URL = "data/list?x=1&racemap=2"},
        {.Key = "d", .URL = "data/list?x=1&racemap"},
    };
    const SimpleAPIItem* e = event::RaceMapEntry(table);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Key, "c");
    EXPECT_EQ(event::RaceMapEntry({table[0], table[1]}), nullptr);
}

}  // namespace
}  // namespace tavro::webserver
