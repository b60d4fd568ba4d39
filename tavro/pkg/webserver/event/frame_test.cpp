// The frame's own routes served on 127.0.0.1 and asked with a Beast client: the pass-through, the
// check routes and the file routes over the local session's connection to a fake event server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/helpers/procinfo.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

#if defined(__SANITIZE_ADDRESS__)
// Freed memory waits in the sanitizer's quarantine before it is reused: a small one keeps the resident
// size a measure of what the process holds.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace tavro::webserver::event {
namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace http = boost::beast::http;
namespace testhttp = lib::testsupport::testhttp;
namespace zone = eventmodel::zone;
using lib::qelbase::qelclient::clienttest::Recorded;
using lib::qelbase::qelclient::clienttest::Reply;
using testing::HasSubstr;

// The frame's routes and the pass-through of every other event-API path, on 127.0.0.1.
class Served {
public:
    explicit Served(const API& api) {
        const std::pair<const char*, const char*> routes[] = {
            {"/_:id/api/file/modjobid", "HandleFileModJobID"},
            {"/_:id/api/file/modjobidallsettings", "HandleFileModJobIDSettings"},
            {"/_:id/api/file/getfile", "HandleFileGetFile"},
            {"/_:id/api/file/custmd5", "HandleFileCustMD5"},
            {"/_:id/api/file/plugins", "HandleFilePlugins"},
            {"/_:id/api/file/checkexpression", "HandleFileCheckExpression"},
            {"/_:id/api/file/filename", "HandleFileFilename"},
            {"/_:id/api/file/servertime", "HandleFileServerTime"},
            {"/_:id/api/synchronization/setcheckedin", "HandleSynchronizationSetCheckedIn"},
        };
        for (const auto& [path, name] : routes)
            router_.Handle("GET", path, api.HandleWithEventConn(api.EventHandlerOf(name)));
        for (const char* p : {"/_:id/check", "/_:id/api/check"}) {
            router_.Handle("GET", p, [api](httpserver::ResponseWriter& w, httpserver::Request& r, request::Params ps) {
                api.HandleCheck(w, r, std::move(ps));
            });
        }
        auto forward = api.HandleWithEventConn([api](request::Request& req, tavro::event::EventConn& conn,
                                                     sessions::Session& s) { return api.Forward(req, conn, s); });
        router_.NotFound([forward](httpserver::ResponseWriter& w, httpserver::Request& r) { forward(w, r, {}); });
        server_ = std::make_unique<httpserver::Server>(
            httpserver::Options{},
            [this](httpserver::ResponseWriter& w, httpserver::Request& r) { router_.ServeHTTP(w, r); });
        if (auto ok = server_->Listen(); !ok) throw std::runtime_error(ok.error().Text());
        run_ = std::jthread([this] { (void)server_->Run(); });
    }
    ~Served() { server_->Close(); }
    int Port() const { return server_->Port(); }

private:
    lib::zvweb::router::HTTPRouter router_;
    std::unique_ptr<httpserver::Server> server_;
    std::jthread run_;
};

class Frame : public testing::Test {
protected:
    std::vector<Recorded> jobs(std::int64_t cat, std::int64_t sub) const {
        std::vector<Recorded> out;
        for (const auto& r : ev.server.Requests()) {
            if (r.Category == cat && r.SubCategory == sub) out.push_back(r);
        }
        return out;
    }
    eventtest::Events ev;
    lib::testsupport::TempDir www;
    API api{.sessions = ev.sessions.get(), .www = www.Path()};
    Served served{api};
    testhttp::Client http{served.Port()};
};

TEST_F(Frame, ForwardByResultCode) {
    struct Case {
        std::int64_t code;
        std::string body;
        int status;
        std::string type, answer;
    };
    const Case cases[] = {
        {-404, R"({"error":"command unknown"})", 404, "application/json", R"({"error":"command unknown"})"},
        {-256, R"({"error":"odd"})", 256, "application/json", R"({"error":"odd"})"},
        {-255, "secret detail", 500, "", ""},
        {-1, "secret detail", 500, "", ""},
        {1, "[1,2]", 200, "application/json", "[1,2]"},
        {2, "plain text", 200, "", "plain text"},
        {3, "<a/>", 200, "text/xml; charset=utf-8", R"(<?xml version="1.0" encoding="utf-8"?><xml><a/></xml>)"},
        {3, "<list><record>1</record></list>", 200, "text/xml; charset=utf-8",
         R"(<?xml version="1.0" encoding="utf-8"?><list><record>1</record></list>)"},
        {3, "<?xml version=\"1.0\"?><a/>", 200, "text/xml; charset=utf-8", "<?xml version=\"1.0\"?><a/>"},
        {0, "ignored", 200, "", "0"},
        {7, "ignored", 200, "", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        ev.server.Answer("part/getfields", {.Code = c.code, .Body = c.body});
        const auto r = http.Get("/_ev1/api/part/getfields?pid=5");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        EXPECT_EQ(r.Header(http::field::content_type), c.type);
        EXPECT_EQ(r.headers["ModJobID"], "41") << "every answer kind carries the counters";
        EXPECT_EQ(r.headers["ModJobIDAllSettings"], "7");
    }
}

TEST_F(Frame, ForwardPassesPathQueryAndBodyButNoMethodOrHeaders) {
    ev.server.Answer("part/save", {.Code = 1, .Body = "{}"});
    for (const auto method : {http::verb::post, http::verb::put, http::verb::delete_}) {
        const auto r =
            http.Do(method, "/_ev1/api/part/save?pid=5&name=A%20B", {{http::field::cookie, "x=1"}}, R"({"Bib":7})");
        EXPECT_EQ(r.status, 200);
    }
    const auto got = ev.server.Requests();
    std::vector<Recorded> saves;
    for (const auto& r : got) {
        if (r.Text().starts_with("part/save")) saves.push_back(r);
    }
    ASSERT_EQ(saves.size(), 3u);
    for (const auto& s : saves) {
        EXPECT_EQ(s.Category, 21);
        EXPECT_EQ(s.Params, (std::vector<std::string>{"part/save?pid=5&name=A%20B", "1"})) << "escapes kept";
        EXPECT_EQ(s.Body, R"({"Bib":7})");
        EXPECT_EQ(s.Authorization, "");
    }

    // A gzip body that does not inflate.
    const auto bad =
        http.Do(http::verb::post, "/_ev1/api/part/save", {{http::field::content_encoding, "gzip"}}, "not gzip");
    EXPECT_EQ(bad.status, 400);
    EXPECT_THAT(bad.body, HasSubstr("could not read body"));
    EXPECT_EQ(bad.headers["ModJobID"], "") << "no counters on an error answer";

    const auto notOpen = http.Get("/_ev9/api/part/getfields");
    EXPECT_EQ(notOpen.status, 400);
    EXPECT_EQ(notOpen.body, R"({"error":"file not open"})");
}

TEST(Forward, StreamsA200MBAnswerInFlatMemory) {
    constexpr std::uint64_t kSize = 200ull << 20;
    static const std::string chunk(1 << 20, 'x');
    using lib::qelbase::qelconn::jobserver::JobServer;
    JobServer server([](const lib::qelbase::qelconn::jobserver::Job& j, lib::qelbase::qelconn::jobserver::Session& s) {
        const std::string& path = j.Job.ParamOr(0);
        if (path.starts_with("trigger/create")) return (void)s.Answer(j.Job.Respond(0, "5"));
        if (path.starts_with("file/modjobids")) return (void)s.Answer(j.Job.Respond(0, "41;7"));
        if (j.Job.Category != 21 || !path.starts_with("big"))
            return (void)s.Answer(j.Job.Respond(-404, R"({"error":"command unknown"})"));
        const auto r = j.Job.Respond(2, "");
        const lib::qelbase::job::JobResultReader head{
            .ServerID = r.ServerID, .JobID = r.JobID, .Result = 2, .ContentLength = kSize};
        if (!s.Write(head.CreateHTTP())) return;
        for (std::uint64_t sent = 0; sent < kSize; sent += chunk.size()) {
            if (!s.Write(chunk)) return;
        }
    });
    auto client = lib::qelbase::qelclient::NewQELClient();
    ASSERT_FALSE(client->Connect("127.0.0.1", server.Port(), 0));
    auto sessions = sessions::NewSessions("", 0, "", nullptr, false, [&](const std::string&, bool) {
        return sessions::OpenedFile{"big1", client, 0};
    });
    ASSERT_TRUE(sessions->GetLocalSession()->GetEventConnFileName("/big.ses", false));
    API api{.sessions = sessions.get()};
    Served served(api);
    testhttp::Client http(served.Port());

    const auto rss = lib::helpers::MemoryInUse;
    const std::uint64_t before = rss();
    std::atomic<std::uint64_t> peak{before};
    std::atomic<bool> done{false};
    std::jthread sampler([&] {
        while (!done) {
            peak = std::max<std::uint64_t>(peak, rss());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto r = http.Discard(http::verb::get, "/_big1/api/big");
    done = true;
    sampler.join();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.bytes, kSize);
    EXPECT_LT(peak - before, std::uint64_t(64) << 20) << "the answer was held, not streamed";
    (void)client->Close();
}

TEST_F(Frame, CheckRoutesOpenNothing) {
    ev.server.AnswerJob(16, 4, {.Code = 1, .Body = ""});
    for (const char* path : {"/_ev1/check", "/_ev1/api/check"}) {
        const auto r = http.Get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "2");
        EXPECT_EQ(r.headers["ModJobID"], "") << "no counters";
    }
    ev.server.AnswerJob(16, 4, {.Code = 0, .Body = ""});
    EXPECT_EQ(http.Get("/_ev1/check").body, "1") << "answered, not confirmed";
    const auto before = ev.server.Requests().size();
    EXPECT_EQ(http.Get("/_ev2/check").body, "1") << "the file lost its event server";
    EXPECT_EQ(http.Get("/_ev9/check").body, "0") << "not open on this computer";
    EXPECT_EQ(http.Get("/_ev9/check", {{http::field::origin, "http://evil.example"}}).body, "0") << "no session";
    EXPECT_EQ(ev.server.Requests().size(), before);
    EXPECT_EQ(ev.sessions->GetLocalPool()->CountEventConns(), 2);

    // A user whose pool has no connection yet: "1", and still none afterwards.
    auto pool = std::make_shared<sessions::ConnectionPool>(sessions::PoolOptions{.user = "1234"});
    sessions::Session user(sessions::Row{.SessID = "u", .User = "1234"}, pool);
    EXPECT_EQ(user.CheckEvent("ev1", "TAVRO"), 1);
    EXPECT_EQ(pool->CountEventConns(), 0);
}

TEST_F(Frame, FileRoutes) {
    ev.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"custmd5":"abc123"})"});
    ev.server.Answer("file/checkexpression", {.Code = 2, .Body = "OK"});
    ev.server.Answer("synchronization/setcheckedin", {.Code = 0, .Body = ""});
    struct Case {
        std::string path;
        int status;
        std::string body;
        bool counters = true;
    };
    const Case cases[] = {
        {"/_ev1/api/file/modjobid", 200, "41"},
        {"/_ev1/api/file/modjobidallsettings", 200, "7"},
        {"/_ev1/api/file/filename", 200, "/ev1.ses"},
        {"/_ev1/api/file/custmd5", 200, "abc123"},
        {"/_ev1/api/file/checkexpression?expression=%5BBib%5D%2B1&returntree=1", 200, "OK"},
        {"/_ev1/api/synchronization/setcheckedin", 200, ""},
        {"/_ev1/api/file/plugins", 200, "{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = http.Get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers["ModJobID"], c.counters ? "41" : "");
    }
    bool checked = false;
    for (const auto& p : ev.server.Paths()) {
        if (p.starts_with("file/checkexpression")) {
            checked = true;
            EXPECT_EQ(p, "file/checkexpression?expression=%5BBib%5D%2B1&returntree=1") << "sent as it came";
        }
    }
    EXPECT_TRUE(checked);

    ev.server.Answer("synchronization/setcheckedin", {.Code = -404, .Body = R"({"error":"command unknown"})"});
    const auto unknown = http.Get("/_ev1/api/synchronization/setcheckedin");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"command unknown"})");
    EXPECT_EQ(unknown.headers["ModJobID"], "");
}

TEST_F(Frame, CheckExpressionTranslatedBothWays) {
    lib::testsupport::TempDir lang;
    ASSERT_TRUE(lang.Write("de.translation", "2024-05-01 10:00:00\tu\tGEN_FIELDS_FIRSTNAME\tVorname\n"));
    translator::Options o;
    o.translationsDir = lang.Path().string();
    translator::Translator tr(o);
    API withLang = api;
    withLang.translator = &tr;
    Served s(withLang);
    testhttp::Client c(s.Port());
    ev.server.Answer("file/checkexpression", {.Code = 2, .Body = "[FIRSTNAME] unknown"});
    const auto r = c.Get("/_ev1/api/file/checkexpression?expression=%5BVorname%5D&translate=1&lang=de");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[Vorname] unknown");
    const auto paths = ev.server.Paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), "file/checkexpression?expression=%5BFIRSTNAME%5D&returntree=0");
}

TEST_F(Frame, GetFileStreamsTheEventFileUnderItsBackupName) {
    ev.server.Answer("file/servertime", {.Code = 2, .Body = "2024-05-17 09:08:07.65"});
    ev.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"EventName":"Stadt/Lauf: 10 km"})"});
    ev.server.AnswerJob(1, 7, {.Code = 2, .Body = "U1FMaXRlIGZvcm1hdCAz"});  // "SQLite format 3"
    const auto r = http.Get("/_ev1/api/file/getfile");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "SQLite format 3");
    EXPECT_EQ(r.Header(http::field::content_type), "application/qel");
    EXPECT_EQ(r.Header(http::field::content_disposition),
              R"(attachment; filename="backup_StadtLauf 10 km_20240517-090807.qel")");
    const auto file = jobs(1, 7);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].Params, (std::vector<std::string>{"0", ""}));

    ev.server.AnswerJob(1, 7, {.Code = -500, .Body = R"({"error":"cannot read file"})"});
    EXPECT_EQ(http.Get("/_ev1/api/file/getfile").status, 500);
}

TEST_F(Frame, ServerTimeOfDay) {
    ev.server.Answer("file/servertime", {.Code = 2, .Body = "2024-05-17 12:34:56.78", .WaitingTime = 0});
    const auto r = http.Get("/_ev1/api/file/servertime");
    EXPECT_EQ(r.status, 200);
    EXPECT_THAT(r.body, testing::MatchesRegex(R"(45296\.7[89][0-9])")) << "moved on by half the round trip";
    ev.server.Answer("file/servertime", {.Code = 2, .Body = "not a time"});
    EXPECT_EQ(http.Get("/_ev1/api/file/servertime").status, 500);
}

TEST(SecondsOfDayText, ThreeDecimalsAndNoWrapAtMidnight) {
    const auto utc = zone::Location::UTC();
    const auto at = [&](int h, int m, int s, int ns) { return zone::Time::FromCivil({2024, 5, 17, h, m, s, ns}, utc); };
    const std::pair<zone::Time, std::string> cases[] = {
        {at(0, 0, 0, 400'000), "0.000"},
        {at(12, 34, 56, 789'000'000), "45296.789"},
        {at(23, 59, 59, 999'600'000), "86400.000"},
        {at(23, 59, 59, 999'000'000), "86399.999"},
    };
    for (const auto& [t, want] : cases) EXPECT_EQ(SecondsOfDayText(t), want);
    const auto plus2 = zone::Location::Fixed(7200);
    EXPECT_EQ(SecondsOfDayText(zone::Time::FromCivil({2024, 5, 17, 1, 0, 0, 0}, plus2)), "3600.000")
        << "in its own zone";
    // The day the clocks go back at 04:00 in Athens: 02:00 summer time is an hour after day zero,
    // midnight at winter time, as the passings of that hour are stored; 09:00 is 09:00.
    const auto athens = *zone::Location::Load("Europe/Athens");
    EXPECT_EQ(SecondsOfDayText(zone::Time::FromCivil({2026, 10, 24, 23, 0, 0, 0}, utc).In(athens)), "3600.000");
    EXPECT_EQ(SecondsOfDayText(zone::Time::FromCivil({2026, 10, 25, 9, 0, 0, 0}, athens)), "32400.000");
}

TEST(BackupFileName, EventNameCleanedAndTheTime) {
    const auto t = zone::Time::FromCivil({2024, 1, 2, 3, 4, 5, 0}, zone::Location::UTC());
    EXPECT_EQ(BackupFileName("City Run", t), "backup_City Run_20240102-030405.qel");
    EXPECT_EQ(BackupFileName("", t), "backup__20240102-030405.qel");
    EXPECT_EQ(BackupFileName("/\\:*?\"<>|", t), "backup__20240102-030405.qel");
}

TEST_F(Frame, PluginSettingsTheEventsOverTheCustomers) {
    const auto dir = www.Path() / "plugins";
    std::filesystem::create_directories(dir);
    const auto put = [&](const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; };
    EXPECT_EQ(*api.loadPluginsFile("ev1", 0), "{}") << "no files";
    put("u0.pgi", R"({"b":2,"a":1,"n":{"x":1}})");
    EXPECT_EQ(*api.loadPluginsFile("ev1", 0), R"({"a":1,"b":2,"n":{"x":1}})") << "members sorted";
    put("ev1.pgi", R"({"b":3,"n":{"y":2},"c":true})");
    EXPECT_EQ(*api.loadPluginsFile("ev1", 0), R"({"a":1,"b":3,"c":true,"n":{"y":2}})")
        << "top-level members replaced whole";
    EXPECT_EQ(*api.loadPluginsFile("ev1", 77), R"({"b":3,"c":true,"n":{"y":2}})") << "another customer";
    EXPECT_EQ(http.Get("/_ev1/api/file/plugins").body, "{\"a\":1,\"b\":3,\"c\":true,\"n\":{\"y\":2}}\n");

    // The event ID names a file: only letters and digits are looked up.
    std::ofstream(www.Path() / "secret.pgi") << R"({"secret":1})";
    for (const char* id : {"../secret", "..%2fsecret", "ev1/../../secret", "", "ev 1"}) {
        EXPECT_EQ(*api.loadPluginsFile(id, 5), "{}") << id;
    }

    put("u9.pgi", "[1,2]");
    EXPECT_FALSE(api.loadPluginsFile("ev1", 9)) << "not an object";
    put("ev1.pgi", "{broken");
    const auto bad = api.loadPluginsFile("ev1", 0);
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().Text(), HasSubstr("ev1.pgi"));
    EXPECT_EQ(http.Get("/_ev1/api/file/plugins").status, 500);
    std::filesystem::create_directories(dir / "ev2.pgi");
    EXPECT_FALSE(api.loadPluginsFile("ev2", 0)) << "unreadable is no missing file";
}

TEST_F(Frame, AdminEventConnNeedsTheAdminClient) {
    const auto err = api.getAdminEventConn("ev1", "SimpleAPI",
                                           [](tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&) {
                                               ADD_FAILURE() << "ran without admin";
                                               return Error{};
                                           });
    EXPECT_EQ(err.Text(), "Unauthorized");
    EXPECT_EQ(errors::No(err), 401);
}

TEST(EventHandlerOf, KnowsItsOperationsOnly) {
    API api;
    EXPECT_TRUE(api.EventHandlerOf("HandleFileGetFile"));
    EXPECT_TRUE(api.EventHandlerOf("HandleSynchronizationSetCheckedIn"));
    EXPECT_TRUE(api.EventHandlerOf("HandleListsCreate"));
    EXPECT_FALSE(api.EventHandlerOf("HandleNoSuchOperation"));
    EXPECT_FALSE(api.EventHandlerOf(""));
}

}  // namespace
}  // namespace tavro::webserver::event
