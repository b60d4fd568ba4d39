#include "timing/pkg/webserver/webserver.h"

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "timing/pkg/webserver/served_test.h"

namespace timing::webserver {
namespace {

using testhttp::http::field;
using testhttp::http::verb;

TEST(Router, AutomaticAnswers) {
    Served s;
    struct Case {
        std::string name;
        verb method;
        std::string target;
        int status;
        std::string allow, location, body;
    };
    const Case cases[] = {
        {"preflight of an event's devices", verb::options, "/events/E1/devices", 200, "GET, OPTIONS", "", ""},
        {"preflight of the exporter start", verb::options, "/events/E1/exporters/4/start", 200, "GET, OPTIONS, POST",
         "", ""},
        {"preflight of no route", verb::options, "/nothing", 404, "", "", "404 page not found\n"},
        {"wrong method", verb::post, "/version", 405, "GET, OPTIONS", "", "Method Not Allowed\n"},
        {"trailing slash", verb::get, "/version/", 301, "", "/version", ""},
        {"letter case", verb::get, "/Events/E1/Exporters", 301, "", "/events/E1/exporters", ""},
        {"trailing slash of a POST", verb::post, "/events/E1/exporters/4/start/", 307, "",
         "/events/E1/exporters/4/start", ""},
        {"no route", verb::get, "/nothing", 404, "", "", "404 page not found\n"},
        {"a route", verb::get, "/version", 200, "", "", "1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = s.Do(c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header(field::allow), c.allow);
        EXPECT_EQ(r.Header(field::location), c.location);
        EXPECT_EQ(r.body, c.body);
        // Every answer carries the cross-origin headers; preflights are cached for a day.
        EXPECT_EQ(r.Header(field::access_control_allow_methods), "POST, GET, OPTIONS");
        EXPECT_EQ(r.Header(field::access_control_allow_headers), "Authorization, *");
        const bool preflight = c.method == verb::options;
        EXPECT_EQ(r.Header(field::access_control_max_age), preflight ? "86400" : "");
        EXPECT_EQ(r.Header(field::cache_control), preflight         ? "public, max-age=86400"
                                                  : c.status == 200 ? "max-age=0, must-revalidate"
                                                                    : "");
        if (preflight) {
            EXPECT_EQ(r.Header(field::vary), "origin");
        }
    }
}

TEST(Router, Modes) {
    const auto table = [](bool local) {
        Served s({.local = local});
        std::vector<std::string> routes;
        for (const auto& r : s.ws->RouteTable()) routes.push_back(r.method + " " + r.pattern);
        return std::pair{s.Get("/dev/debug/connections").status * 1000 + s.Get("/printernames").status, routes};
    };
    const auto [localStatus, localRoutes] = table(true);
    const auto [serverStatus, serverRoutes] = table(false);
    EXPECT_EQ(localStatus / 1000, 404) << "no debug route on the desktop";
    EXPECT_EQ(serverStatus % 1000, 404) << "no printers in server mode";
    EXPECT_EQ(serverStatus / 1000, 200);
    EXPECT_EQ(localRoutes.size(), 27u);
    EXPECT_EQ(serverRoutes.size(), 25u);
    EXPECT_EQ(serverRoutes.back(), "POST /dev/debug/pprof/*cmd");
}

TEST(Router, OnlyTheWebSocketRoutesUpgrade) {
    Served s({.local = true});
    const struct {
        const char* method;
        const char* path;
        bool upgrades;
    } cases[] = {
        {"GET", "/devices/stream/box1", true},
        {"GET", "/serialsocket/ttyUSB0", true},
        {"GET", "/serialsocket/tty%55SB0", true},  // the path as sent, escaped
        {"GET", "/version", false},
        {"GET", "/Devices/stream/box1", false},  // a redirect, not the route
        {"POST", "/devices/stream/box1", false},
        {"GET", "/nothing", false},
    };
    for (const auto& c : cases) EXPECT_EQ(s.ws->Upgrades(c.method, c.path), c.upgrades) << c.method << " " << c.path;
}

TEST(Chain, APanicIs500WithoutStackAndTheListenerGoesOn) {
    Served s;
    s.AddDevice<PlainDevice>("crashy");
    ::lib::testsupport::CapturedLog log;
    testing::internal::CaptureStdout();
    auto r = s.Get("/events/E1/devices/crashy/command?command=GO&pw=secret1");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "PANIC: command GO crashed\n");
    EXPECT_EQ(r.Header(field::content_type), "text/plain; charset=utf-8");
    EXPECT_TRUE(out.starts_with("PANIC: command GO crashed\n")) << out;
    EXPECT_GT(out.size(), r.body.size()) << "the stack goes to standard output";
    EXPECT_TRUE(log.sink->Has("Webserver panic: /events/E1/devices/crashy/command?command=GO&pw=REDACTED"))
        << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("secret1"));
    EXPECT_TRUE(log.sink->Has("\"stack\""));
    auto next = s.Get("/version");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "1.2.3");
}

TEST(Chain, CertificateChainFileBeforeTheRouter) {
    Served s;
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    auto missing = s.Get("/timing.test-fullchain.pem");
    EXPECT_EQ(missing.status, 500);
    EXPECT_TRUE(missing.body.starts_with("{\"error\":\"open ")) << missing.body;
    ASSERT_TRUE(s.home.Write("timing.test-fullchain.pem", pem));
    auto r = s.Get("/timing.test-fullchain.pem");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, pem);
    EXPECT_EQ(r.Header(field::cache_control), "") << "the router never saw it";
    EXPECT_EQ(s.Get("/other.test-fullchain.pem").status, 404);
}

// The origins of pages: a route that changes things refuses those the access does not list, before
// anything happens; cross-origin headers name listed origins only.
TEST(Chain, OriginsOfPages) {
    Served s;
    struct Case {
        std::string name;
        std::vector<testhttp::Field> headers;
        bool refused;
        std::string echoed;
    };
    const Case cases[] = {
        {"no origin", {}, false, ""},
        {"this computer", {{field::origin, "http://localhost:4880"}}, false, "http://localhost:4880"},
        {"loopback address", {{field::origin, "http://127.0.0.1"}}, false, "http://127.0.0.1"},
        {"the timing host",
         {{field::origin, "https://serial.timing.test:35402"}},
         false,
         "https://serial.timing.test:35402"},
        {"a listed origin", {{field::origin, "https://portal.example"}}, false, "https://portal.example"},
        {"another site", {{field::origin, "https://evil.example"}}, true, ""},
        {"a look-alike host", {{field::origin, "http://localhost.evil.example"}}, true, ""},
        {"user information", {{field::origin, "http://localhost@evil.example"}}, true, ""},
        {"an opaque origin", {{field::origin, "null"}}, true, ""},
        {"a cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, true, ""},
        {"a same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = s.events.Requests().size();
        auto r = s.Get("/events/E1/connections/7/stop", c.headers);
        if (c.refused) {
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.body, "{\"error\":\"origin not allowed\"}");
            EXPECT_EQ(s.events.Requests().size(), before) << "a refused request reaches nothing";
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, "{\"error\":\"id not found\"}");
        }
        EXPECT_EQ(r.Header(field::access_control_allow_origin), c.echoed);
        // Reading routes answer every page; only listed ones may read the answer.
        auto read = s.Get("/version", c.headers);
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.Header(field::access_control_allow_origin), c.echoed);
    }
}

// The cookie a browser got for the key link ("zv_organiser=…").
std::string organiserCookie(::lib::zvweb::accesskey::AccessKey& key) {
    httpserver::TestRequest r("GET", "/?key=" + key.Key());
    httpserver::Recorder w;
    ::lib::zvweb::request::Request req(w, r.Get());
    if (key.Admit(req) != ::lib::zvweb::accesskey::Admission::kAdmitted) return {};
    const std::string set(w.Headers().Get("Set-Cookie"));
    return set.substr(0, set.find(';'));
}

TEST(Chain, OtherComputersNeedALoginTokenOrTheOrganisersCookie) {
    ::lib::testsupport::TempDir keyDir("organiser");
    auto organiser = ::lib::zvweb::accesskey::Open(keyDir.File("organiser.key"));
    ASSERT_TRUE(organiser);
    const std::string oldCookie = organiserCookie(**organiser);
    ASSERT_TRUE((*organiser)->Renew());
    const std::string cookie = organiserCookie(**organiser);
    ASSERT_FALSE(cookie.empty());
    Served s({.organiserKey = *organiser});
    ASSERT_TRUE(s.home.Write("timing.test-fullchain.pem", "chain"));
    const auto key = ::lib::zvweb::tokentest::NewKey();
    ::lib::zvweb::request::InitPublicKey(key.line);
    const std::string valid = ::lib::zvweb::tokentest::Sign(key, R"({"sub":"17","aud":"zv12"})");
    const std::string otherAudience = ::lib::zvweb::tokentest::Sign(key, R"({"sub":"17","aud":"crm"})");
    struct Case {
        std::string name, method, remote, auth;
        int status;
        std::string cookie{};
    };
    const Case cases[] = {
        {"no token", "GET", "192.0.2.1:51234", "", 401},
        {"another audience", "GET", "192.0.2.1:51234", "Bearer " + otherAudience, 401},
        {"a forged token", "GET", "192.0.2.1:51234", "Bearer " + valid + "x", 401},
        {"a valid token", "GET", "192.0.2.1:51234", "Bearer " + valid, 200},
        {"the organiser's cookie", "GET", "192.0.2.1:51234", "", 200, cookie},
        {"the cookie of a replaced key", "GET", "192.0.2.1:51234", "", 401, oldCookie},
        {"a made-up cookie", "GET", "192.0.2.1:51234", "", 401, "zv_organiser=" + std::string(64, 'a')},
        {"a preflight", "OPTIONS", "192.0.2.1:51234", "", 200},
        {"this computer", "GET", "127.0.0.1:40000", "", 200},
        {"this computer over IPv6", "GET", "[::1]:40000", "", 200},
        {"the published chain file", "GET", "192.0.2.1:51234", "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        httpserver::TestRequest req(c.method,
                                    c.name == "the published chain file" ? "/timing.test-fullchain.pem" : "/version");
        req->remoteAddr = c.remote;
        if (!c.auth.empty()) req->header.Set("Authorization", c.auth);
        if (!c.cookie.empty()) req->header.Set("Cookie", c.cookie);
        httpserver::Recorder w;
        s.chain(w, req.Get());
        EXPECT_EQ(w.Status() == 0 ? 200 : w.Status(), c.status) << w.Body();
        if (c.status == 200 && c.method == "GET") {
            EXPECT_EQ(w.Body(), c.name == "the published chain file" ? "chain" : "1.2.3");
        }
    }
    // The online service's mode serves everyone as its route table says.
    Served online({.local = false});
    httpserver::TestRequest req("GET", "/version");
    httpserver::Recorder w;
    online.chain(w, req.Get());
    EXPECT_EQ(w.Body(), "1.2.3");
}

}  // namespace
}  // namespace timing::webserver
