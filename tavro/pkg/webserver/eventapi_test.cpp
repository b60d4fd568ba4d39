// Who may use an event opened on this computer: the whole chain of the web server on 127.0.0.1 with an
// event file open on a fake event server, asked by a Beast client as pages of various origins, and by
// callers of other computers through in-memory exchanges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/webserver/webserver.h"

namespace tavro::webserver {
namespace {

namespace http = boost::beast::http;
namespace testhttp = lib::testsupport::testhttp;
using testing::HasSubstr;

class LocalEvent : public testing::Test {
protected:
    void SetUp() override {
        fake.SetModJobIDs(41, 7);
        fake.AnswerJob(1, 1, {.Code = 0, .Body = "ev9"});
        fake.Answer("synchronization/setcheckedin", {.Code = 0, .Body = ""});
        fake.Answer("part/save", {.Code = 1, .Body = "{}"});
        fake.Answer("part/delete", {.Code = 1, .Body = "{}"});
        saved = lib::zvbase::Current();
        auto s = saved;
        s.LocalEventServerPort = fake.Port();
        lib::zvbase::Set(s);
        ws = NewWebServer("localhost", 1023, dir.Path().string(), "1.0", nullptr, "", "", "", "test");
        server = std::make_unique<lib::zvweb::httpserver::Server>(lib::zvweb::httpserver::Options{}, ws->GetHandler());
        ASSERT_TRUE(server->Listen());
        run = std::jthread([this] { (void)server->Run(); });
        auto conn = ws->GetLocalSession()->GetEventConnFileName("/races/ev9.ses", false);
        ASSERT_TRUE(conn) << conn.error().Text();
        ASSERT_EQ((*conn)->EventID(), "ev9");
    }
    void TearDown() override {
        server->Close();
        run = {};
        (void)ws->Close();
        lib::zvbase::Set(saved);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server->Port()); }
    // The jobs of the path that reached the event server.
    int reached(std::string_view path) const {
        int n = 0;
        for (const auto& p : fake.Paths()) n += p.starts_with(path) ? 1 : 0;
        return n;
    }

    lib::qelbase::qelclient::clienttest::FakeEventServer fake;
    lib::zvbase::Settings saved;
    lib::testsupport::TempDir dir;
    std::unique_ptr<WebServer> ws;
    std::unique_ptr<lib::zvweb::httpserver::Server> server;
    std::jthread run;
};

TEST_F(LocalEvent, PagesOfOtherOriginsNeitherReadNorChange) {
    const std::string own = "http://" + host();
    struct Case {
        const char* name;
        http::verb method;
        std::string target;
        std::vector<testhttp::Field> headers;
        int status;
        std::string body;     // a part of it
        const char* job;      // the job the call sends when it is let through
        bool allowedOrigin;   // the answer grants the page its origin
    };
    const Case cases[] = {
        {"own page reads", http::verb::get, "/_ev9/api/file/modjobid", {{http::field::origin, own}}, 200, "41", nullptr, true},
        {"no page reads", http::verb::get, "/_ev9/api/file/modjobid", {}, 200, "41", nullptr, false},
        {"foreign page reads", http::verb::get, "/_ev9/api/file/modjobid", {{http::field::origin, "http://evil.example"}}, 401,
         "unauthorized", nullptr, false},
        {"another port's page reads", http::verb::get, "/_ev9/api/file/modjobid", {{http::field::origin, "http://127.0.0.1:1"}},
         401, "unauthorized", nullptr, false},
        {"foreign host", http::verb::get, "/_ev9/api/file/modjobid", {{http::field::host, "evil.example"}}, 403,
         "host not allowed", nullptr, false},
        {"foreign page checks in", http::verb::get, "/_ev9/api/synchronization/setcheckedin",
         {{http::field::origin, "http://evil.example"}}, 403, "origin not allowed", "synchronization/setcheckedin", false},
        {"cross-site request checks in", http::verb::get, "/_ev9/api/synchronization/setcheckedin",
         {{"Sec-Fetch-Site", "cross-site"}}, 403, "origin not allowed",
         "synchronization/setcheckedin", false},
        {"foreign page posts through", http::verb::post, "/_ev9/api/part/save", {{http::field::origin, "http://evil.example"}},
         403, "origin not allowed", "part/save", false},
        {"foreign page gets through", http::verb::get, "/_ev9/api/part/delete?pid=1", {{http::field::origin, "http://evil.example"}},
         403, "origin not allowed", "part/delete", false},
        {"cross-site get through", http::verb::get, "/_ev9/api/part/delete?pid=2",
         {{"Sec-Fetch-Site", "cross-site"}}, 403, "origin not allowed", "part/delete", false},
        {"own page checks in", http::verb::get, "/_ev9/api/synchronization/setcheckedin", {{http::field::origin, own}}, 200, "",
         "synchronization/setcheckedin", true},
        {"own page posts through", http::verb::post, "/_ev9/api/part/save", {{http::field::origin, own}}, 200, "{}", "part/save",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testhttp::Client client(server->Port());
        std::vector<testhttp::Field> headers = {{http::field::host, host()}};
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        const int before = c.job ? reached(c.job) : 0;
        const auto r = client.Do(c.method, c.target, headers, c.method == http::verb::post ? R"({"Bib":1})" : "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.body, HasSubstr(c.body));
        if (c.job) {
            EXPECT_EQ(reached(c.job) - before, c.status == 200 ? 1 : 0) << "a refused call changes nothing";
        }
        EXPECT_EQ(r.Header(http::field::access_control_allow_origin), c.allowedOrigin ? own : "");
    }
}

TEST_F(LocalEvent, CallersOfOtherComputersGetNoLocalSession) {
    lib::zvweb::request::Configure({.trustedProxies = {"127.0.0.2"}});
    struct Case {
        const char* name;
        std::string peer;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    const Case cases[] = {
        {"this computer", "127.0.0.1:5000", {}, 200},
        {"this computer over IPv6", "[::1]:5000", {}, 200},
        {"another computer", "192.0.2.7:5000", {}, 401},
        {"another computer claiming to forward for this one", "192.0.2.7:5000",
         {{"X-Forwarded-For", "127.0.0.1"}, {"X-Client-IP", "127.0.0.1"}}, 401},
        {"a proxy on this computer forwarding for another", "127.0.0.2:5000", {{"X-Forwarded-For", "192.0.2.7"}}, 401},
        {"an untrusted loopback peer's forward headers count nothing", "127.0.0.1:5000", {{"X-Forwarded-For", "192.0.2.7"}}, 200},
    };
    const auto handler = ws->GetHandler();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib::zvweb::httpserver::TestRequest r("GET", "/_ev9/api/file/modjobid");
        r->remoteAddr = c.peer;
        r->header.Set("Host", "127.0.0.1:4880");
        for (const auto& [k, v] : c.headers) r->header.Set(k, v);
        lib::zvweb::httpserver::Recorder w;
        handler(w, r.Get());
        EXPECT_EQ(w.Status() == 0 ? 200 : w.Status(), c.status);
    }
    lib::zvweb::request::Configure({});
}

}  // namespace
}  // namespace tavro::webserver
