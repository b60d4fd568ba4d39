#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "tavro/pkg/webserver/webserver.h"

namespace tavro::webserver {
namespace {

namespace testcurl = lib::zvweb::testcurl;
using testing::HasSubstr;

constexpr std::string_view kToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

std::unique_ptr<WebServer> build(std::string token) {
    auto ws = NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test");
    ws->raceMapToken = std::move(token);
    (void)ws->GetHandler();
    return ws;
}

TEST(RouteTable, CountsWrappersAndHandlers) {
    struct Case {
        std::string token;
        std::size_t all, get, post, patterns;
    } const cases[] = {
        {std::string(kToken), 208, 167, 41, 202},
        {"", 207, 166, 41, 201},
        {"abcdefghijklmnopqrstuvwxyz012345", 207, 166, 41, 201},  // not the token's form: no route
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        auto ws = build(c.token);
        const auto& table = ws->RouteTable();
        std::map<std::string, std::size_t> methods, wrappers;
        std::set<std::string> patterns;
        for (const RouteInfo& r : table) {
            ++methods[r.method];
            ++wrappers[r.wrapper];
            patterns.insert(r.pattern);
        }
        EXPECT_EQ(table.size(), c.all);
        EXPECT_EQ(methods["GET"], c.get);
        EXPECT_EQ(methods["POST"], c.post);
        EXPECT_EQ(methods.size(), 2u);  // no HEAD, PUT, PATCH, DELETE or OPTIONS routes
        EXPECT_EQ(patterns.size(), c.patterns);
        EXPECT_EQ(wrappers, (std::map<std::string, std::size_t>{{"HandleWithEventConn", 148},
                                                                {"HandleAsRequest", c.all == 208 ? 28u : 27u},
                                                                {"HandleWithSession", 8},
                                                                {"HandleWithPresenterConn", 9},
                                                                {"HandleWithKioskConn", 5},
                                                                {"HandleWithRegConn", 5},
                                                                {"HandleWithAuth", 1},
                                                                {"none", 2},
                                                                {"profiler", 2}}));
        // The dump and the router agree route by route.
        const auto& routes = ws->Routes()->Routes();
        ASSERT_EQ(routes.size(), table.size());
        for (std::size_t i = 0; i < routes.size(); ++i) {
            EXPECT_EQ(routes[i].method + routes[i].pattern, table[i].method + table[i].pattern);
        }
    }
}

TEST(RouteTable, OnlyTheWebSocketRoutesUpgrade) {
    auto ws = build(std::string(kToken));
    const struct {
        const char* method;
        const char* path;
        bool upgrades;
    } cases[] = {
        {"GET", "/api/presenter/websocket", true},
        {"GET", "/_ABCDE/api/trigger/ws", true},
        {"GET", "/_AB%43DE/api/trigger/ws", true},  // the path as sent, escaped
        {"POST", "/api/presenter/websocket", false},
        {"GET", "/api/presenter/window", false},
        {"GET", "/API/presenter/websocket", false},  // a redirect, not the route
        {"GET", "/nothing/here", false},
        {"GET", "/bad%zzescape", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ws->Upgrades(c.method, c.path), c.upgrades) << c.method << " " << c.path;
    EXPECT_FALSE(NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test")
                     ->Upgrades("GET", "/api/presenter/websocket"))
        << "no route table yet";
}

TEST(RouteTable, EachFamilyRouteRunsItsHandler) {
    auto ws = build(std::string(kToken));
    const auto& engine = ws->Routes()->Engine();
    const auto& table = ws->RouteTable();
    auto handlerOf = [&](std::string method, std::string path) -> std::string {
        const auto m = engine.Find(method, path);
        if (m.kind != lib::zvweb::router::Match::kFound) return "<" + std::to_string(m.kind) + ">";
        return table[std::size_t(m.route)].wrapper + " " + table[std::size_t(m.route)].handler;
    };
    const std::pair<std::string, std::string> families[] = {
        {"lists", "HandleLists"},
        {"certificates", "HandleCertificates"},
        {"certificatesets", "HandleCertificateSets"},
        {"labels", "HandleLabels"},
        {"emailtemplates", "HandleEmailTemplates"},
        {"kiosks", "HandleKiosks"},
        {"presenters", "HandlePresenters"},
        {"registrations", "HandleRegistrations"},
        {"registrations/components", "HandleRegistrationsComponents"},
        {"statistics", "HandleStatistics"},
    };
    const std::pair<std::string, std::string> ops[] = {{"names", "Names"}, {"get", "Get"},       {"new", "New"},
                                                       {"copy", "Copy"},   {"rename", "Rename"}, {"delete", "Delete"}};
    for (const auto& [path, prefix] : families) {
        for (const auto& [word, suffix] : ops) {
            EXPECT_EQ(handlerOf("GET", "/_7/api/" + path + "/" + word), "HandleWithEventConn " + prefix + suffix);
        }
        EXPECT_EQ(handlerOf("POST", "/_7/api/" + path + "/save"), "HandleWithEventConn " + prefix + "Save");
    }
    const std::pair<std::pair<std::string, std::string>, std::string> others[] = {
        {{"GET", "/api/fonts/addfile"}, "HandleAsRequest Font"},
        {{"POST", "/api/fonts/addfile"}, "HandleWithAuth FontsAddFile"},
        {{"POST", "/api/public/loginopen"}, "HandleAsRequest Login"},
        {{"POST", "/api/public/login"}, "HandleAsRequest Login"},
        {{"GET", "/_7/check"}, "none HandleCheck"},
        {{"GET", "/_7/api/check"}, "none HandleCheck"},
        {{"GET", "/_7/api/RACEMAP_" + std::string(kToken)}, "HandleAsRequest HandleRaceMap"},
        {{"GET", "/_7/api/kiosks/forwarding/stop"}, "HandleWithEventConn HandleKiosksForwardingStop"},
        {{"GET", "/upload/17/KEY"}, "HandleAsRequest Handle"},
        {{"GET", "/uploadReduce"}, "HandleAsRequest UploadReduce"},
        {{"POST", "/dev/debug/pprof/heap"}, "profiler pproof"},
        {{"GET", "/api/presenter/detailslist"}, "HandleWithPresenterConn DetailsList"},
        {{"POST", "/api/kiosk/request"}, "HandleWithKioskConn Request"},
        {{"GET", "/api/registrations/uploadFileName"}, "HandleWithRegConn UploadFilename"},
        {{"GET", "/api/public/openevent"}, "HandleWithSession OpenEvent"},
        {{"POST", "/start"}, "HandleAsRequest Start"},
        {{"GET", "/_7/api/data/count"}, "<4>"},  // for the fallback
    };
    for (const auto& [call, want] : others) EXPECT_EQ(handlerOf(call.first, call.second), want) << call.second;
}

// The table served by the whole chain on 127.0.0.1, asked with libcurl.
class Served : public testing::Test {
protected:
    void SetUp() override {
        ws_ = NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test");
        ws_->raceMapToken = std::string(kToken);
        server_ =
            std::make_unique<lib::zvweb::httpserver::Server>(lib::zvweb::httpserver::Options{}, ws_->GetHandler());
        ASSERT_TRUE(server_->Listen());
        run_ = std::jthread([this] { (void)server_->Run(); });
    }
    void TearDown() override { server_->Close(); }
    testcurl::Reply ask(std::string method, std::string path, std::vector<std::string> headers = {}) {
        return client_.Do({.url = origin() + path, .method = std::move(method), .headers = std::move(headers)});
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

    std::unique_ptr<WebServer> ws_;
    std::unique_ptr<lib::zvweb::httpserver::Server> server_;
    std::jthread run_;
    testcurl::Client client_;
};

TEST_F(Served, RouterAnswers) {
    struct Case {
        std::string method, path;
        std::vector<std::string> headers;
        long status;
        std::string header, value, body;  // a header and its value; a part of the body
    } const cases[] = {
        {"GET", "/_7/api/lists/save", {}, 405, "Allow", "OPTIONS, POST", ""},
        {"HEAD", "/version", {}, 405, "Allow", "GET, OPTIONS", ""},
        {"OPTIONS", "/api/translate", {"Origin: " + origin()}, 200, "Allow", "GET, OPTIONS, POST", ""},
        {"GET", "/_7/api/lists/names/?x=A", {}, 301, "Location", "/_7/api/lists/names?x=A", ""},
        {"POST", "/_7/api/lists/save/", {}, 307, "Location", "/_7/api/lists/save", ""},
        {"GET", "/_Ab7/API/Lists/Names", {}, 301, "Location", "/_Ab7/api/lists/names", ""},
        {"GET", "/dev/debug/pprof", {}, 301, "Location", "/dev/debug/pprof/", ""},
        {"GET", "/dev/debug/pprof/", {}, 401, "Content-Type", "application/json", R"({"error":)"},
        {"GET", "/version", {}, 200, "Content-Type", "", "1.0"},
        {"POST", "/api/public/loginopen", {}, 400, "", "", "no user, apikey or zvuser_token given"},
        {"GET", "/api/local/eventlist", {}, 200, "Content-Type", "application/json", "[]"},  // from this computer
        {"GET", "/_7/api/RACEMAP_" + std::string(kToken), {}, 401, "", "", "Unauthorized"},  // no admin user
        // Another token is an ordinary simple-API key: the event is not open here.
        {"GET", "/_7/api/RACEMAP_ZBCDEFGHIJKLMNOPQRSTUVWXYZ012345", {}, 400, "", "", R"({"error":"file not open"})"},
        {"GET", "/upload/17/KEY", {}, 404, "", "", R"({"error":"file not found"})"},
        {"GET", "/upload/17/KEY.dat", {}, 404, "", "", R"({"error":"file not found"})"},
        {"GET", "/uploadReduce?key=", {}, 401, "", "", R"({"error":"key invalid"})"},
        // GETs that change data, asked by a page of another origin.
        {"GET", "/_7/api/lists/delete", {"Origin: http://evil.example"}, 403, "", "", "origin not allowed"},
        {"GET", "/_7/api/simpleapi/delete", {"Sec-Fetch-Site: cross-site"}, 403, "", "", "origin not allowed"},
        {"GET",
         "/_7/api/part/importEvent?eventID=8",
         {"Origin: http://evil.example"},
         403,
         "",
         "",
         "origin not allowed"},
        {"GET", "/api/public/logout", {"Origin: http://evil.example"}, 403, "", "", "origin not allowed"},
        {"GET",
         "/_7/api/pictures/delete?name=a.png",
         {"Origin: http://evil.example"},
         403,
         "",
         "",
         "origin not allowed"},
        {"GET",
         "/_7/api/certificatesets/create?name=A",
         {"Sec-Fetch-Site: cross-site"},
         403,
         "",
         "",
         "origin not allowed"},
        {"GET",
         "/_7/api/emailtemplates/send?name=A",
         {"Origin: http://evil.example"},
         403,
         "",
         "",
         "origin not allowed"},
        {"GET",
         "/_7/api/emailtemplates/jobs/start?name=A",
         {"Origin: http://evil.example"},
         403,
         "",
         "",
         "origin not allowed"},
        {"GET", "/uploadReduce?key=", {"Sec-Fetch-Site: cross-site"}, 403, "", "", "origin not allowed"},
        // A page of another origin gets no local session, not even to read.
        {"GET", "/_7/api/lists/names", {"Origin: http://evil.example"}, 401, "", "", "unauthorized"},
        {"GET", "/_7/api/lists/names", {}, 400, "", "", "file not open"},
        {"GET", "/_7/api/lists/delete", {"Origin: " + origin()}, 400, "", "", "file not open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto r = ask(c.method, c.path, c.headers);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        if (!c.header.empty()) {
            EXPECT_EQ(r.Header(c.header), c.value);
        }
        EXPECT_THAT(r.body, HasSubstr(c.body));
        if (c.method == "OPTIONS") {
            EXPECT_EQ(r.body, "");
            EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), origin());
        }
    }
}

TEST_F(Served, LocalEventListOnlyForThisComputer) {
    auto handler = ws_->GetHandler();
    for (const auto& [peer, status] :
         {std::pair{"127.0.0.1:5000", 200}, std::pair{"[::1]:5000", 200}, std::pair{"192.0.2.7:5000", 403}}) {
        SCOPED_TRACE(peer);
        lib::zvweb::httpserver::TestRequest r("GET", "/api/local/eventlist");
        r->remoteAddr = peer;
        r->header.Set("Host", "127.0.0.1");
        lib::zvweb::httpserver::Recorder w;
        handler(w, r.Get());
        EXPECT_EQ(w.Status(), status);
    }
}

// Document routes wait for a slot of the shared bound, each until its client leaves; other routes
// never wait for one.
TEST(DocumentRoutes, WaitForASlotUntilTheirClientLeaves) {
    auto ws = NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test");
    ws->documents = std::make_shared<DocumentSlots>(1);
    lib::zvweb::httpserver::Server server({}, ws->GetHandler());
    ASSERT_TRUE(server.Listen());
    std::jthread run([&] { (void)server.Run(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    auto ask = [&](const std::string& path, std::chrono::milliseconds timeout) {
        testcurl::Client c;
        return c.Do({.url = origin + path, .timeout = timeout});
    };
    for (const std::string path :
         {"/_7/api/lists/create?name=A", "/_7/api/certificatesets/create?name=A", "/_7/api/times/excelexport"}) {
        SCOPED_TRACE(path);
        auto held = ws->documents->Acquire({});
        ASSERT_TRUE(held);
        EXPECT_EQ(ask(path, std::chrono::milliseconds(300)).code, CURLE_OPERATION_TIMEDOUT)
            << "queued behind the held slot";
        EXPECT_EQ(ask("/version", std::chrono::seconds(10)).status, 200);
        EXPECT_EQ(ask("/_7/api/lists/names", std::chrono::seconds(10)).status, 400) << "no document: no wait";
        // The queued request ends with its client: its connection closes while the slot is still held.
        EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return server.OpenConnections() == 0; }, "the waiter gone"));
        EXPECT_EQ(ws->documents->InUse(), 1u);
    }
    const auto served = ask("/_7/api/lists/create?name=A", std::chrono::seconds(10));
    EXPECT_EQ(served.status, 400) << "a free slot: served (the event is not open here)";
    EXPECT_THAT(served.body, HasSubstr("file not open"));
    server.Close();
}

// A spreadsheet read waits for one of the few spreadsheet slots too; other documents do not.
TEST(DocumentRoutes, SpreadsheetReadsWaitForTheirOwnSlots) {
    auto ws = NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test");
    ws->spreadsheets = std::make_shared<DocumentSlots>(1);
    lib::zvweb::httpserver::Server server({}, ws->GetHandler());
    ASSERT_TRUE(server.Listen());
    std::jthread run([&] { (void)server.Run(); });
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());
    auto ask = [&](const std::string& path, std::chrono::milliseconds timeout, std::string method = "POST") {
        testcurl::Client c;
        return c.Do({.url = origin + path,
                     .method = method,
                     .body = method == "POST" ? "PK not a workbook" : "",
                     .timeout = timeout});
    };
    {
        auto held = ws->spreadsheets->Acquire({});
        ASSERT_TRUE(held);
        EXPECT_EQ(ask("/api/exceltomatrix?filename=a.xlsx", std::chrono::milliseconds(300)).code,
                  CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(ask("/_7/api/lists/create?name=A", std::chrono::seconds(10), "GET").status, 400)
            << "another document: no wait";
        EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return server.OpenConnections() == 0; }, "the waiter gone"));
    }
    const auto read = ask("/api/exceltomatrix?filename=a.xlsx", std::chrono::seconds(10));
    EXPECT_EQ(read.status, 400) << "a free slot: read (and refused)";
    EXPECT_THAT(read.body, HasSubstr("could not open file"));
    server.Close();
}

// Past the queue's bound a document is refused at once with a time to ask again, never held.
TEST(DocumentRoutes, PastTheQueueAre503WithRetryAfter) {
    auto ws = NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "test");
    ws->documents = std::make_shared<DocumentSlots>(1, 0);
    lib::zvweb::httpserver::Server server({}, ws->GetHandler());
    ASSERT_TRUE(server.Listen());
    std::jthread run([&] { (void)server.Run(); });
    auto held = ws->documents->Acquire({});
    ASSERT_TRUE(held);
    testcurl::Client c;
    const auto refused =
        c.Do({.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/_7/api/lists/create?name=A",
              .timeout = std::chrono::seconds(10)});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.Header("Retry-After"), "5");
    EXPECT_THAT(refused.body, HasSubstr("too many documents at once"));
    server.Close();
}

}  // namespace
}  // namespace tavro::webserver
