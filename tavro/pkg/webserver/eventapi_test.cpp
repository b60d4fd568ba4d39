// Who may use an event opened on this computer: the whole chain of the web server on 127.0.0.1 with an
// event file open on a fake event server, asked by a Beast client as pages of various origins, and by
// callers of other computers through in-memory exchanges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/request/internal/gzip.h"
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

// Returns the answer to a request that declares a body of `length` bytes and sends none of it, as
// far as it came within 10 s.
std::string answerToDeclared(int port, const std::string& target, std::int64_t length) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    std::string got;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        const std::string ask = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) == ssize_t(ask.size())) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buf[512];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, std::size_t(n));
            }
        }
    }
    if (fd >= 0) ::close(fd);
    return got;
}

// Every route caps its body, on this computer too and also as a body inflates: the event server's
// saves and spreadsheets at the files' cap, every other route at the default.
TEST_F(LocalEvent, BodiesAreCappedByTheirRouteAlsoFromThisComputer) {
    fake.Answer("part/savefields", {.Code = 1, .Body = "{}"});
    std::string bomb;  // 64 MiB of zeros in about 64 KiB
    ASSERT_TRUE(lib::zvweb::request::internal::Compress(std::string(std::size_t(64) << 20, '\0'), bomb));
    const std::int64_t defaultCap = lib::zvbase::Current().PublicBodyBytes;
    ASSERT_LT(defaultCap * 2, kFileBodyBytes);
    ASSERT_LT(kFileBodyBytes, std::int64_t(64) << 20);

    // A body over its cap is refused: 413, or 400 "could not read body: request body too large" where
    // the route reports every body it cannot read so.
    constexpr int kRefused = 0;
    const struct {
        const char* name;
        std::string target;
        std::string body;
        bool gzip;
        std::int64_t declared;  // sent as Content-Length without the body; 0: the body is sent
        int status;
    } cases[] = {
        {"a large save", "/_ev9/api/part/savefields", std::string(std::size_t(defaultCap) * 2, ' ') + "{}", false, 0,
         200},
        {"a save beyond the files' cap", "/_ev9/api/part/savefields", "", false, kFileBodyBytes + 1, kRefused},
        {"a gzip bomb saved", "/_ev9/api/part/savefields", bomb, true, 0, kRefused},
        {"a route of small bodies", "/_ev9/api/emailtemplates/encryptpw", "", false, defaultCap + 1, kRefused},
        {"a spreadsheet bomb", "/api/exceltomatrix?filename=a.xls", bomb, true, 0, 413},
        {"a spreadsheet beyond the default", "/api/exceltomatrix?filename=a.xls",
         std::string(std::size_t(defaultCap) * 2, 'x'), false, 0, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = reached("part/savefields");
        int status = 0;
        std::string body;
        if (c.declared > 0) {
            body = answerToDeclared(server->Port(), c.target, c.declared);
            status = body.starts_with("HTTP/1.1 ") && body.size() >= 12 ? std::stoi(body.substr(9, 3)) : 0;
        } else {
            testhttp::Client client(server->Port());
            std::vector<testhttp::Field> headers = {{http::field::host, host()}};
            if (c.gzip) headers.push_back({http::field::content_encoding, "gzip"});
            const auto r = client.Do(http::verb::post, c.target, headers, c.body);
            status = r.status;
            body = r.body;
        }
        if (c.status == kRefused) {
            EXPECT_TRUE(status == 413 || status == 400) << status;
            EXPECT_THAT(body, HasSubstr("request body too large"));
        } else {
            EXPECT_EQ(status, c.status) << body.substr(0, 200);
        }
        EXPECT_EQ(reached("part/savefields") - before, c.status == 200 ? 1 : 0);
    }
}

TEST_F(LocalEvent, PagesOfOtherOriginsNeitherReadNorChange) {
    const std::string own = "http://" + host();
    struct Case {
        const char* name;
        http::verb method;
        std::string target;
        std::vector<testhttp::Field> headers;
        int status;
        std::string body;    // a part of it
        const char* job;     // the job the call sends when it is let through
        bool allowedOrigin;  // the answer grants the page its origin
    };
    const Case cases[] = {
        {"own page reads",
         http::verb::get,
         "/_ev9/api/file/modjobid",
         {{http::field::origin, own}},
         200,
         "41",
         nullptr,
         true},
        {"no page reads", http::verb::get, "/_ev9/api/file/modjobid", {}, 200, "41", nullptr, false},
        {"foreign page reads",
         http::verb::get,
         "/_ev9/api/file/modjobid",
         {{http::field::origin, "http://evil.example"}},
         401,
         "unauthorized",
         nullptr,
         false},
        {"another port's page reads",
         http::verb::get,
         "/_ev9/api/file/modjobid",
         {{http::field::origin, "http://127.0.0.1:1"}},
         401,
         "unauthorized",
         nullptr,
         false},
        {"foreign host",
         http::verb::get,
         "/_ev9/api/file/modjobid",
         {{http::field::host, "evil.example"}},
         403,
         "host not allowed",
         nullptr,
         false},
        {"foreign page checks in",
         http::verb::get,
         "/_ev9/api/synchronization/setcheckedin",
         {{http::field::origin, "http://evil.example"}},
         403,
         "origin not allowed",
         "synchronization/setcheckedin",
         false},
        {"cross-site request checks in",
         http::verb::get,
         "/_ev9/api/synchronization/setcheckedin",
         {{"Sec-Fetch-Site", "cross-site"}},
         403,
         "origin not allowed",
         "synchronization/setcheckedin",
         false},
        {"foreign page posts through",
         http::verb::post,
         "/_ev9/api/part/save",
         {{http::field::origin, "http://evil.example"}},
         403,
         "origin not allowed",
         "part/save",
         false},
        {"foreign page gets through",
         http::verb::get,
         "/_ev9/api/part/delete?pid=1",
         {{http::field::origin, "http://evil.example"}},
         403,
         "origin not allowed",
         "part/delete",
         false},
        {"cross-site get through",
         http::verb::get,
         "/_ev9/api/part/delete?pid=2",
         {{"Sec-Fetch-Site", "cross-site"}},
         403,
         "origin not allowed",
         "part/delete",
         false},
        {"own page checks in",
         http::verb::get,
         "/_ev9/api/synchronization/setcheckedin",
         {{http::field::origin, own}},
         200,
         "",
         "synchronization/setcheckedin",
         true},
        {"own page posts through",
         http::verb::post,
         "/_ev9/api/part/save",
         {{http::field::origin, own}},
         200,
         "{}",
         "part/save",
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
        {"another computer claiming to forward for this one",
         "192.0.2.7:5000",
         {{"X-Forwarded-For", "127.0.0.1"}, {"X-Client-IP", "127.0.0.1"}},
         401},
        {"a proxy on this computer forwarding for another", "127.0.0.2:5000", {{"X-Forwarded-For", "192.0.2.7"}}, 401},
        {"an untrusted loopback peer's forward headers count nothing",
         "127.0.0.1:5000",
         {{"X-Forwarded-For", "192.0.2.7"}},
         200},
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
