#include "tavro/pkg/webserver/webserver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "lib/testsupport/desktop.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/tokens/tokentest.h"

namespace tavro::webserver {
namespace {

using httpserver::Recorder;
using httpserver::TestRequest;

std::unique_ptr<WebServer> newServer(std::string adminKey = {}, Access access = {}) {
    return NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, std::move(adminKey), "", "", "test",
                        std::move(access));
}

struct Chain {
    explicit Chain(Access access = {}) : ws(newServer({}, std::move(access))) {
        ws->SetRouter([this](httpserver::ResponseWriter& w, httpserver::Request& r) {
            if (r.path == "/crash") throw std::logic_error("boom");
            if (r.path == "/crash-late") {
                (void)w.Write("part");
                throw std::logic_error("late boom");
            }
            ++routed;
            w.Headers().Set("Content-Type", "application/json");
            (void)w.Write("{\"ok\":true}");
        });
        handler = ws->GetHandler();
    }
    Recorder Ask(std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:4880"}}) {
        TestRequest r(std::move(method), std::move(target));
        r->remoteAddr = "127.0.0.1:5000";
        for (auto& [k, v] : headers) r->header.Set(k, v);
        Recorder w;
        handler(w, r.Get());
        return w;
    }
    std::unique_ptr<WebServer> ws;
    httpserver::Handler handler;
    int routed = 0;
};

TEST(WebServer, CrossOriginHeadersOnlyForOwnAndConfiguredOrigins) {
    Chain c({.hostNames = {"tavro.example"}, .corsOrigins = {"https://results.example"}});
    const struct {
        std::string origin, method, host;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:4880", "GET", "127.0.0.1:4880", true},
        {"http://localhost:4880", "OPTIONS", "localhost:4880", true},
        {"http://[::1]:4880", "GET", "[::1]:4880", true},
        {"http://tavro.example", "GET", "tavro.example", true},
        {"https://results.example", "OPTIONS", "127.0.0.1:4880", true},
        {"https://results.example", "options", "127.0.0.1:4880", true},
        {"http://127.0.0.1:9999", "GET", "127.0.0.1:4880", false},  // another port is another origin
        {"https://127.0.0.1:4880", "GET", "127.0.0.1:4880", false},
        {"http://evil.example", "GET", "127.0.0.1:4880", false},
        {"null", "GET", "127.0.0.1:4880", false},
        {"", "GET", "127.0.0.1:4880", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.origin + " " + k.method);
        std::vector<std::pair<std::string, std::string>> h{{"Host", k.host}};
        if (!k.origin.empty()) h.emplace_back("Origin", k.origin);
        const Recorder w = c.Ask(k.method, "/x", h);
        const auto& got = w.SentHeaders();
        EXPECT_EQ(w.Status(), 200);
        EXPECT_EQ(got.Get("Access-Control-Allow-Origin"), k.allowed ? k.origin : "");
        EXPECT_EQ(got.Get("Vary"), k.allowed ? "Origin" : "");
        EXPECT_EQ(got.Has("Access-Control-Allow-Methods"), k.allowed);
        EXPECT_EQ(got.Get("Access-Control-Allow-Headers"), k.allowed ? "Authorization, *" : "");
        const bool six = k.allowed && k.method == "OPTIONS";
        EXPECT_EQ(got.Get("Access-Control-Max-Age"), six ? "86400" : "");
        EXPECT_EQ(got.Get("Cache-Control"), six ? "public, max-age=86400" : "");
    }
}

TEST(WebServer, RefusesForeignHostsAndStateChangesFromForeignOrigins) {
    Chain c;
    const struct {
        std::string method, host;
        std::vector<std::pair<std::string, std::string>> extra;
        int status;
    } cases[] = {
        {"GET", "127.0.0.1", {}, 200},
        {"GET", "localhost:80", {}, 200},
        {"GET", "attacker.example:4880", {}, 403},  // a rebound name
        {"GET", "", {}, 403},
        {"GET", "127.0.0.1:4880", {{"Origin", "http://evil.example"}}, 200},  // read only, and unreadable
        {"POST", "127.0.0.1:4880", {{"Origin", "http://evil.example"}}, 403},
        {"POST", "127.0.0.1:4880", {{"Sec-Fetch-Site", "cross-site"}}, 403},
        {"POST", "127.0.0.1:4880", {{"Sec-Fetch-Site", "same-site"}}, 403},  // another port of localhost
        {"POST", "127.0.0.1:4880", {{"Sec-Fetch-Site", "same-origin"}}, 200},
        {"POST", "127.0.0.1:4880", {{"Origin", "http://127.0.0.1:4880"}}, 200},
        {"POST", "127.0.0.1:4880", {}, 200},
        {"HEAD", "127.0.0.1:4880", {{"Origin", "http://evil.example"}}, 200},
        {"OPTIONS", "127.0.0.1:4880", {{"Origin", "http://evil.example"}}, 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.host);
        auto h = k.extra;
        if (!k.host.empty()) h.emplace_back("Host", k.host);
        const Recorder w = c.Ask(k.method, "/x", h);
        EXPECT_EQ(w.Status(), k.status);
        if (k.status == 403) {
            EXPECT_EQ(w.SentHeaders().Get("Content-Type"), "application/json");
        }
    }
}

// Serving the site's network: the computer's addresses and names are its own Hosts, and its own
// origins under them; every other name stays refused.
TEST(WebServer, OwnAddressesAndNamesAreAllowedHostsBeyondLoopback) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    const std::string host = name;
    auto own = security::OwnHosts::New({.names = {"timing-desk"},
                                        .addresses =
                                            [] {
                                                return std::vector<std::string>{"10.211.0.1", "[fd00::211]"};
                                            },
                                        .watch = false});
    Chain lan({.ownHosts = own});
    Chain loopbackOnly;
    const struct {
        std::string method, host, origin;
        int lan, loopbackOnly;
    } cases[] = {
        {"GET", "10.211.0.1:4880", "", 200, 403},
        {"GET", "10.211.0.1", "", 200, 403},
        {"GET", "[fd00::211]:4880", "", 200, 403},
        {"GET", host + ":4880", "", 200, 403},
        {"GET", host + ".local", "", 200, 403},
        {"GET", "TIMING-DESK:4880", "", 200, 403},
        {"GET", "127.0.0.1:4880", "", 200, 200},
        {"GET", "10.211.0.9:4880", "", 403, 403},
        {"GET", "timing-desk.attacker.example", "", 403, 403},
        {"GET", "10.211.0.1.attacker.example", "", 403, 403},
        {"POST", "10.211.0.1:4880", "http://10.211.0.1:4880", 200, 403},
        {"POST", host + ":4880", "http://" + host + ":4880", 200, 403},
        {"POST", "10.211.0.1:4880", "http://attacker.example", 403, 403},
        {"POST", "10.211.0.1:4880", "http://10.211.0.1:9999", 403, 403},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.method + " " + k.host + " " + k.origin);
        std::vector<std::pair<std::string, std::string>> h{{"Host", k.host}};
        if (!k.origin.empty()) h.emplace_back("Origin", k.origin);
        const Recorder a = lan.Ask(k.method, "/x", h);
        EXPECT_EQ(a.Status(), k.lan);
        // The own origin gets the cross-origin headers under every allowed name.
        if (k.lan == 200 && !k.origin.empty()) {
            EXPECT_EQ(a.SentHeaders().Get("Access-Control-Allow-Origin"), k.origin);
        }
        EXPECT_EQ(loopbackOnly.Ask(k.method, "/x", h).Status(), k.loopbackOnly);
    }
}

// The key link from another computer: 303 to "/" with the session cookie, which then stands for the
// local session; without it, or from a page of another origin, the organiser's routes stay closed.
TEST(WebServer, OrganiserKeyLinkGivesAnotherComputerTheLocalSession) {
    lib::testsupport::TempDir dir("organiser");
    auto key = lib::zvweb::accesskey::Open(dir.File("organiser.key"));
    ASSERT_TRUE(key);
    auto own =
        security::OwnHosts::New({.addresses = [] { return std::vector<std::string>{"10.211.0.1"}; }, .watch = false});
    Chain c({.ownHosts = own, .organiserKey = *key});
    const auto fromTablet = [&](std::string target, std::vector<std::pair<std::string, std::string>> h) {
        TestRequest r("GET", std::move(target));
        r->remoteAddr = "10.211.0.2:50000";
        r->header.Set("Host", "10.211.0.1:4880");
        for (auto& [k, v] : h) r->header.Set(k, v);
        Recorder w;
        c.handler(w, r.Get());
        return w;
    };
    const auto session = [&](std::vector<std::pair<std::string, std::string>> h) {
        TestRequest r("GET", "/_x/api/anything");
        r->remoteAddr = "10.211.0.2:50000";
        r->header.Set("Host", "10.211.0.1:4880");
        for (auto& [k, v] : h) r->header.Set(k, v);
        Recorder w;
        lib::zvweb::request::Request req(w, r.Get());
        auto s = c.ws->sessions->GetSessionFromWR(req, {});
        return s ? (*s == c.ws->GetLocalSession() ? 200 : 500) : int(lib::log::errors::No(s.error()));
    };

    EXPECT_EQ(session({}), 401);
    EXPECT_EQ(fromTablet("/?key=" + (*key)->Key().substr(2), {}).Status(), 401);
    const int routedBefore = c.routed;
    const Recorder opened = fromTablet("/?key=" + (*key)->Key(), {});
    ASSERT_EQ(opened.Status(), 303);
    EXPECT_EQ(opened.SentHeaders().Get("Location"), "/");
    EXPECT_EQ(c.routed, routedBefore);
    const std::string setCookie(opened.SentHeaders().Get("Set-Cookie"));
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    ASSERT_FALSE(cookie.empty());

    EXPECT_EQ(session({{"Cookie", cookie}}), 200);
    EXPECT_EQ(session({{"Cookie", cookie}, {"Origin", "http://10.211.0.1:4880"}}), 200);
    EXPECT_EQ(session({{"Cookie", cookie}, {"Origin", "http://attacker.example"}}), 401);
    // Another path keeps its own "key" (kiosks, presenters, forms): it is not the organiser's.
    EXPECT_EQ(fromTablet("/x?key=K3y", {}).Status(), 200);

    ASSERT_TRUE((*key)->Renew());
    EXPECT_EQ(session({{"Cookie", cookie}}), 401);
}

TEST(WebServer, CrashAnswersJSONWithoutStackAndLogsFatal) {
    lib::testsupport::CapturedLog log;
    Chain c;
    const Recorder w = c.Ask("GET", "/crash?access_token=secret");
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.SentHeaders().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.Body(), "{\"error\":\"Internal Server Error\"}");
    EXPECT_TRUE(log.sink->Has("Webserver panic: boom /crash?access_token=REDACTED")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("\"fatal\"")) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("secret"));
    const Recorder late = c.Ask("GET", "/crash-late");
    EXPECT_TRUE(late.Aborted());
    EXPECT_EQ(late.Status(), 200);
    EXPECT_EQ(late.Body(), "part");
}

TEST(WebServer, RequestQueueTakesRedactedAddressesAndDropsWhenFull) {
    Chain c;
    EXPECT_EQ(c.Ask("GET", "/before").Status(), 200);  // reported nowhere
    auto ch = c.ws->GetRequestChannel();
    EXPECT_EQ(c.Ask("GET", "/a?sessid=s1&x=1").Status(), 200);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(c.Ask("GET", "/n" + std::to_string(i)).Status(), 200);
    EXPECT_EQ(c.routed, 122);
    EXPECT_EQ(ch->TryReceive(), "/a?sessid=REDACTED&x=1");
    int queued = 1;
    while (ch->TryReceive()) ++queued;
    EXPECT_EQ(queued, 100);
}

TEST(WebServer, AdminSessionOnlyWithAKeyAndWarnsWhenItsTokenFails) {
    {
        lib::testsupport::CapturedLog log;
        auto ws = newServer();
        EXPECT_EQ(ws->adminUserToken, nullptr);
        EXPECT_FALSE(log.sink->Has("error creating adminSess"));
        EXPECT_EQ(ws->GetLocalSession()->ID(), "0");
        EXPECT_TRUE(ws->Close());
    }
    lib::testsupport::CapturedLog log;
    auto ws = newServer("key-without-service");  // no authentication service is configured
    EXPECT_NE(ws->adminUserToken, nullptr);
    EXPECT_TRUE(log.sink->Has("error creating adminSess")) << log.sink->Text();
}

TEST(WebServer, TakesTheAuthenticationKeyAtStartAndWarnsOnceWhenItIsBad) {
    const auto key = lib::zvweb::tokentest::NewKey();
    lib::zvweb::tokens::Token token;
    token.TokenType = "Bearer";
    token.AccessToken = lib::zvweb::tokentest::Sign(key, R"({"sub":"8","aud":"zv12"})");
    for (const std::string& line : {key.line, std::string("ssh-ed25519 broken")}) {
        lib::zvbase::servicestub::SettingsScope settings([&](lib::zvbase::Settings& s) { s.AuthPublicKey = line; });
        lib::testsupport::CapturedLog log;
        auto ws = newServer();
        const auto user = lib::zvweb::request::GetUserFromToken(&token, "zv12");
        EXPECT_EQ(log.sink->Count("error decoding public key"), line == key.line ? 0u : 1u) << log.sink->Text();
        EXPECT_EQ(user.has_value(), line == key.line);
        EXPECT_TRUE(ws->Close());
    }
}

TEST(WebServer, RegistersContentTypesAndWritesTheStatusLine) {
    auto ws = newServer();
    EXPECT_EQ(lib::zvweb::mime::ContentType("a/b.qel"), "application/qel");
    EXPECT_EQ(lib::zvweb::mime::ContentType("x.tif"), "image/tiff");
    EXPECT_EQ(lib::zvweb::mime::ContentType("x.tiff"), "image/tiff");
    EXPECT_EQ(lib::zvweb::mime::ContentType("x.js"), "application/javascript");
    EXPECT_EQ(StatusLine(0, 9, 1, 0), "0 MB mem used, 9 threads running, 1 sessions active, 0 eventConns open");
}

// The chain served on 127.0.0.1 and asked with libcurl.
TEST(WebServer, ServedOverHTTP) {
    Chain c;
    httpserver::Server srv({.address = "127.0.0.1", .port = 0}, c.handler);
    ASSERT_TRUE(srv.Listen());
    std::jthread run([&] { (void)srv.Run(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(srv.Port());
    lib::zvweb::testcurl::Client client;
    auto ok = client.Do({.url = base + "/x", .headers = {"Origin: " + base}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"ok\":true}");
    EXPECT_EQ(ok.Header("Access-Control-Allow-Origin"), base);
    auto crash = client.Do({.url = base + "/crash"});
    EXPECT_EQ(crash.status, 500);
    EXPECT_EQ(crash.body, "{\"error\":\"Internal Server Error\"}");
    auto late = client.Do({.url = base + "/crash-late"});
    EXPECT_NE(late.code, CURLE_OK);  // a broken transfer, never a success
    auto foreign = client.Do({.url = base + "/x", .headers = {"Host: attacker.example"}});
    EXPECT_EQ(foreign.status, 403);
    srv.Close();
}

// A page that fetches the address and writes what it read, or "blocked", into its title.
std::string fetchPage(const std::string& url) {
    return "<html><head><title>waiting</title></head><body><script>fetch('" + url +
           "').then(r => r.text()).then(t => { document.title = 'read:' + t; })"
           ".catch(() => { document.title = 'blocked'; });</script></body></html>";
}

TEST(WebServer, BrowserPagesOfOtherOriginsCannotReadAnswers) {
    ZV_REQUIRE_OR_SKIP(lib::testsupport::ChromiumAvailable(), "chromium is not installed");
    lib::testsupport::TempDir dir("webserverchromium");
    Chain c;
    httpserver::Server srv({.address = "127.0.0.1", .port = 0}, c.handler);
    ASSERT_TRUE(srv.Listen());
    const std::string api = "http://127.0.0.1:" + std::to_string(srv.Port()) + "/x";
    // The same page from the web server's own origin.
    c.ws->SetRouter([&](httpserver::ResponseWriter& w, httpserver::Request& r) {
        if (r.path == "/page") {
            w.Headers().Set("Content-Type", "text/html; charset=utf-8");
            (void)w.Write(fetchPage(api));
            return;
        }
        w.Headers().Set("Content-Type", "application/json");
        (void)w.Write("{\"ok\":true}");
    });
    // Serving starts after the router is set: nothing but the browser orders the two otherwise.
    std::jthread run([&] { (void)srv.Run(); });
    // Another loopback port serving a page that asks the web server.
    httpserver::Server other({.address = "127.0.0.1", .port = 0},
                             [&](httpserver::ResponseWriter& w, httpserver::Request&) {
                                 w.Headers().Set("Content-Type", "text/html; charset=utf-8");
                                 (void)w.Write(fetchPage(api));
                             });
    ASSERT_TRUE(other.Listen());
    std::jthread runOther([&] { (void)other.Run(); });
    const std::string foreign =
        lib::testsupport::DumpDOM(dir, "http://127.0.0.1:" + std::to_string(other.Port()) + "/page", "foreign");
    const std::string own =
        lib::testsupport::DumpDOM(dir, "http://127.0.0.1:" + std::to_string(srv.Port()) + "/page", "own");
    EXPECT_NE(foreign.find("<title>blocked</title>"), std::string::npos) << foreign << dir.Read("chromium-foreign.log");
    EXPECT_NE(own.find("<title>read:{\"ok\":true}</title>"), std::string::npos) << own << dir.Read("chromium-own.log");
    srv.Close();
    other.Close();
}

}  // namespace
}  // namespace tavro::webserver
