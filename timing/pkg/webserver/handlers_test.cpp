#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <random>

#include "eventmodel/record/record.h"
#include "lib/testsupport/logcapture.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "serialio/serialiotest/serialiotest.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"
#include "timing/pkg/webserver/served_test.h"

namespace timing::webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace resources = ::lib::helpers::resources;
namespace servicestub = ::lib::zvbase::servicestub;
namespace hwserial = devices::types::usbbox::hwserial;
using ::lib::testsupport::WaitUntil;
using testhttp::http::field;
using testhttp::http::verb;
using namespace std::chrono_literals;

TEST(Handlers, RefusalsComeBeforeAnyLookup) {
    Served s;
    s.AddDevice("D1");
    s.AddDevice<PlainDevice>("P1");
    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"/events/E1/connections/abc/stop", 400, "no id given"},
        {"/events/E1/connections/0/pause", 400, "no id given"},
        {"/events/E1/connections/-3/resume", 400, "id not found"},
        {"/events/E1/connections/9/update", 400, "id not found"},
        {"/events/E1/exporters/x/stop", 400, "no id given"},
        {"/events/E1/exporters/4/replay", 400, "id not found"},
        {"/events/E1/exporters/0/start", 400, "no id given"},
        {"/events/E1/devices/nobody/command", 400, "no command given"},
        {"/events/E1/devices/nobody/files/0", 400, "no fileid given"},
        {"/events/E1/devices/nobody/files/x", 400, "no fileid given"},
        {"/events/E1/devices/nobody/remove?boxid=abc", 400, "no boxID given"},
        {"/events/E1/devices/nobody/connect", 400, "device unknown"},
        {"/events/E1/devices/P1/remove?boxid=3", 400, "not supported by this device"},
        {"/events/E1/devices/D1/files", 400, "not supported by this device type"},
        {"/events/E1/connections/1/stop?port=99999", 400, "invalid port"},
        {"/devices/register", 400, "no ip given"},
        {"/devices/stream/nobody", 400, "device unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = s.Get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}");
        EXPECT_EQ(r.Header(field::content_type), "application/json");
    }
    auto save = s.Do(verb::post, "/savefile", {}, "x");
    EXPECT_EQ(save.body, "{\"error\":\"no filename given\"}");
}

TEST(Handlers, EventAddressDefaults) {
    FakeEventServer other;
    Served::admit(other);
    for (bool allowOthers : {true, false}) {
        Served s({.tweak = [&](api::API& a) { a.allowOtherHosts = allowOthers; }});
        const std::string otherPort = std::to_string(other.Port());
        const std::string def = "127.0.0.1:" + std::to_string(s.events.Port());
        struct Case {
            std::string query, want;
        };
        const Case cases[] = {
            {"", def},
            {"?host=&port=0", def},
            {"?port=abc", def},
            {"?host=localhost&port=" + otherPort, allowOthers ? "localhost:" + otherPort : def},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.query + (allowOthers ? " others allowed" : ""));
            auto r = s.Get("/events/E1/exporters" + c.query);
            EXPECT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.body, "{}");
            std::vector<std::string> keys;
            for (const auto& ev : s.ws->API().events->GetAll())
                keys.push_back(ev->Host() + ":" + std::to_string(ev->Port()));
            EXPECT_NE(std::find(keys.begin(), keys.end(), c.want), keys.end()) << testing::PrintToString(keys);
        }
        EXPECT_EQ(s.ws->API().events->Count(), allowOthers ? 2u : 1u);
    }
}

TEST(Handlers, TheTokensUserAndTheAnonymousOne) {
    Served s;
    const auto key = ::lib::zvweb::tokentest::NewKey();
    ::lib::zvweb::request::InitPublicKey(key.line);
    const std::string token = "Bearer " + ::lib::zvweb::tokentest::Sign(key, R"({"sub":"17","aud":"zv12"})");
    EXPECT_EQ(s.Get("/events/E1/exporters").status, 200);
    EXPECT_EQ(s.Get("/events/E1/exporters", {{field::authorization, "Bearer not-a-token"}}).status, 200)
        << "a bad token never refuses";
    auto ev = s.ws->API().events->Get("127.0.0.1", s.events.Port(), "E1");
    EXPECT_EQ(ev->UserCount(), 1u);
    EXPECT_EQ(s.Get("/events/E1/exporters", {{field::authorization, token}}).status, 200);
    EXPECT_EQ(ev->UserCount(), 2u);
}

TEST(Handlers, EventDevicesKeepConnectedAndUsedDevices) {
    Served s;
    s.AddDevice("A")->SetEntry({.Connected = true});
    s.AddDevice("B");
    s.AddDevice("C");
    auto connect = s.Get("/events/E1/devices/C/connect?timingpoint=Finish&offset=1.5");
    auto ev = s.ws->API().events->Get("127.0.0.1", s.events.Port(), "E1");
    EXPECT_EQ(connect.status, 200);
    EXPECT_EQ(connect.body, "1");
    EXPECT_EQ(connect.Header(field::content_type), "") << "a bare number has no JSON type";

    EXPECT_EQ(connect.headers.find("X-Replaced-Connections"), connect.headers.end());

    auto r = s.Get("/events/E1/devices");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header(field::content_type), "application/json");
    EXPECT_TRUE(r.body.starts_with("{\"Devices\":{\"A\":{\"Name\":\"A\"")) << r.body;
    EXPECT_NE(r.body.find(",\"C\":{\"Name\":\"C\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("\"B\":"), std::string::npos) << "an unconnected, unused device is left out";
    EXPECT_NE(r.body.find("},\"Links\":{\"1\":{"), std::string::npos) << r.body;

    // The device registry's own list has them all.
    auto all = s.Get("/devices");
    EXPECT_NE(all.body.find("\"B\":{\"Name\":\"B\""), std::string::npos) << all.body;

    // A second connect of the linked device, here without a timing point, replaces the link and says so.
    ::lib::testsupport::CapturedLog log;
    auto again = s.Get("/events/E1/devices/C/connect");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "2");
    ASSERT_NE(again.headers.find("X-Replaced-Connections"), again.headers.end());
    EXPECT_EQ(std::string(again.headers.find("X-Replaced-Connections")->value()), "1");
    EXPECT_TRUE(log.sink->Has("connection 1 to C in event E1 replaced by connection 2")) << log.sink->Text();
    EXPECT_TRUE(WaitUntil([&] { return ev->Connections()->Get(1).has_value() == false; }, "the old link ended"));
    EXPECT_EQ(s.Get("/events/E1/connections/2/stop").status, 200);
}

// A link may name only a timing point the event has (in any case) or none, which leaves the point to
// the event's rules; an unknown one is refused with the event's points, and no link is made.
TEST(Handlers, ALinkNamesATimingPointOfTheEvent) {
    Served s;
    s.AddDevice("C");
    const std::string unknown =
        R"({"error":"timing point \"Ziel\" not found: the event's timing points are \"Start\", \"Finish\""})";
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/events/E1/devices/C/connect?timingpoint=Ziel", 400, unknown},
        {"/events/E1/devices/C/connect?timingpoint=finish", 200, "1"},
        {"/events/E1/connections/1/update?timingpoint=Ziel", 400, unknown},
        {"/events/E1/connections/1/update?timingpoint=START", 200, ""},
        {"/events/E1/connections/1/update", 200, ""},
        {"/events/E1/devices/C/connect", 200, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = s.Get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    s.events.Answer("timingpoints/get", {.Code = 0, .Body = "[]"});
    auto none = s.Get("/events/E1/devices/C/connect?timingpoint=Finish");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, R"({"error":"timing point \"Finish\" not found: the event has no timing points"})");
    auto links = s.Get("/events/E1/devices");
    EXPECT_NE(links.body.find("\"Links\":{\"2\":{"), std::string::npos) << links.body;
    EXPECT_EQ(links.body.find("\"3\":{"), std::string::npos) << "a refused connect makes no link: " << links.body;
}

// The saved links that could not be restored: listed by the devices answer, with what says that the
// saved file was damaged beyond them, and removed by a stop of their ID.
TEST(Handlers, UnrestoredLinksAreListedAndAStopRemovesThem) {
    struct Lost {
        std::string host;
        int port;
        std::string eventID;
        std::int64_t id;
    };
    auto lost = std::make_shared<std::vector<Lost>>();
    Served s({.tweak = [lost](api::API& a) {
        a.unrestored = [lost](const std::string& host, int port, const std::string& eventID) {
            std::vector<api::UnrestoredLink> out;
            for (const auto& l : *lost) {
                if (l.host == host && l.port == port && l.eventID == eventID)
                    out.push_back({.LinkID = l.id, .DeviceID = "D-" + std::to_string(l.id)});
            }
            return out;
        };
        a.forgetUnrestored = [lost](const std::string& host, int port, const std::string& eventID, std::int64_t id) {
            return std::erase_if(*lost, [&](const Lost& l) {
                       return l.host == host && l.port == port && l.eventID == eventID && l.id == id;
                   }) > 0;
        };
        a.savedLinksDamaged = [] { return std::string("saved device links damaged"); };
    }});
    *lost = {{"127.0.0.1", s.events.Port(), "E1", 4},
             {"127.0.0.1", s.events.Port(), "E1", 5},
             {"127.0.0.1", s.events.Port(), "E2", 4}};
    auto r = s.Get("/events/E1/devices");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(
        r.body.find(
            R"("Unrestored":[{"LinkID":4,"DeviceID":"D-4"},{"LinkID":5,"DeviceID":"D-5"}],"SavedLinksDamaged":"saved device links damaged"})"),
        std::string::npos)
        << r.body;
    EXPECT_EQ(s.Get("/events/E1/connections/4/stop").status, 200);
    r = s.Get("/events/E1/devices");
    EXPECT_NE(r.body.find(R"("Unrestored":[{"LinkID":5,"DeviceID":"D-5"}])"), std::string::npos) << r.body;
    auto again = s.Get("/events/E1/connections/4/stop");
    EXPECT_EQ(again.status, 400) << "gone";
    EXPECT_NE(again.body.find("id not found"), std::string::npos) << again.body;
    EXPECT_EQ(lost->size(), 2u) << "the other event's link 4 stays";
}

TEST(Handlers, CommandsFilesAndLoopBoxes) {
    Served s;
    auto d = s.AddDevice("D1");
    auto cmd = s.Get("/events/E1/devices/D1/command?command=SETTIME&value=1");
    EXPECT_EQ(cmd.body, "{\"data\":\"SETTIME=1\",\"success\":true,\"error\":\"\"}\n");
    EXPECT_EQ(s.Get("/events/E1/devices/D1/remove?boxid=12").status, 200);
    EXPECT_EQ(d->RemovedBoxes(), std::vector<std::int64_t>{12});
}

// The authentication service: tokens for every login but "wrong", and accounts to sign in as.
struct AuthService {
    servicestub::Stub stub{[](const servicestub::Recorded& r) -> servicestub::Answer {
        if (r.target == "/token/get") {
            if (r.body.find("pw=wrong") != std::string::npos) return {401, R"({"error":"wrong password"})"};
            return {200, R"({"access_token":"at1","token_type":"Bearer","refresh_token":"rt1"})"};
        }
        if (r.target.starts_with("/signinas/options")) return {200, R"([{"ID":5,"Name":"Club"}])"};
        return {404, "{}"};
    }};
    servicestub::SettingsScope settings{
        [this](::lib::zvbase::Settings& s) { s.Auth = stub.AsService("authentication service"); }};
    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& r : stub.Requests()) n += r.target.starts_with(prefix);
        return n;
    }
};

TEST(Handlers, ExporterStartAsksWhichAccountFirst) {
    AuthService auth;
    Served s;
    auto choose = s.Do(verb::post, "/events/E1/exporters/4/start",
                       {{field::content_type, "application/x-www-form-urlencoded"}}, "user=anna&pw=pw1&totp=123456");
    EXPECT_EQ(choose.status, 300);
    EXPECT_EQ(choose.body, R"([{"ID":5,"Name":"Club"}])");
    EXPECT_EQ(choose.Header(field::content_type), "");
    EXPECT_EQ(auth.stub.Requests().at(1).Header("Authorization"), "Bearer at1");
    EXPECT_TRUE(s.events.Paths().empty()) << "nothing started";

    // With the account chosen nobody is asked again; the event server then reads the definition.
    auto chosen = s.Get("/events/E1/exporters/4/start?user=anna&pw=pw1&signinas=5");
    EXPECT_EQ(auth.count("/signinas/options"), 1u);
    EXPECT_NE(chosen.status, 300);
    const auto paths = s.events.Paths();
    EXPECT_NE(
        std::find_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("exporters/get"); }),
        paths.end());
}

TEST(Handlers, AFailedLoginKeepsThePasswordOutOfTheLog) {
    AuthService auth;
    Served s;
    ::lib::testsupport::CapturedLog log;
    auto r = s.Get("/events/E1/exporters/4/start?user=anna&pw=wrong&totp=424242");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"wrong password"})");
    EXPECT_TRUE(log.sink->Has("pw=REDACTED&totp=REDACTED")) << log.sink->Text();
    EXPECT_FALSE(log.sink->Has("wrong&"));
    EXPECT_FALSE(log.sink->Has("424242"));
}

TEST(Handlers, SaveFileBelowTheSaveFolder) {
    Served s({.tweak = [](api::API& a) { a.maxDocumentBytes = 1000; }});
    const auto save = [&](const std::string& query, std::string body = "a;b\n") {
        return s.Do(verb::post, "/savefile?" + query, {}, std::move(body));
    };
    struct Case {
        std::string query;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"filename=report.PDF", 500, "File ending is not permitted"},
        {"filename=report", 500, "File ending is not permitted"},
        {"filename=dir.csv/report", 500, "File ending is not permitted"},
        {"filename=../report.csv", 400, "file name leaves the data folder"},
        {"filename=a/../../report.csv", 400, "file name leaves the data folder"},
        {"filename=/etc/report.csv", 400, "file name leaves the data folder"},
        {"filename=new/sub/list.csv", 200, ""},
        {"filename=new/sub/list.csv", 400, "file existing"},
        {"filename=new/sub/list.csv&recreate=TRUE", 200, ""},
        {"filename=./new//sub/list.csv&recreate=1", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = save(c.query, "v;" + c.query + "\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.error.empty() ? "" : "{\"error\":\"" + c.error + "\"}");
    }
    EXPECT_EQ(resources::Read("saved/new/sub/list.csv").value_or(""), "v;filename=./new//sub/list.csv&recreate=1\n");
    EXPECT_FALSE(resources::Stat("report.csv"));
    EXPECT_FALSE(resources::Stat("new/sub/list.csv")) << "nothing outside the save folder";
    struct stat st {};
    ASSERT_EQ(::stat((resources::DynamicDir() + "/saved/new/sub/list.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The settings file beside the save folder stays out of reach, and bodies are capped.
    ASSERT_TRUE(resources::Write("settings.json", "{}"));
    EXPECT_EQ(save("filename=../settings.json&recreate=1").status, 400);
    EXPECT_EQ(resources::Read("settings.json").value_or(""), "{}");
    auto big = save("filename=big.txt", std::string(1001, 'x'));
    EXPECT_EQ(big.status, 413);
    EXPECT_FALSE(resources::Stat("saved/big.txt"));
}

// Fake print tools first on PATH; lp records its arguments and fails while "lp.fail" exists.
class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tools.Write(
            "lp", "#!/bin/sh\nd=" + tools.Path().string() +
                      "\nprintf '%s\\n' \"$@\" > \"$d/lp.args\"\nfor a; do f=$a; done\ncp \"$f\" \"$d/printed.pdf\"\n"
                      "[ -f \"$d/lp.fail\" ] && { echo 'lp: printer stopped' >&2; exit 1; }\nexit 0\n"));
        ASSERT_TRUE(tools.Write("lpstat", "#!/bin/sh\nexit 0\n"));
        ::chmod(tools.File("lp").c_str(), 0755);
        ::chmod(tools.File("lpstat").c_str(), 0755);
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (tools.Path().string() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(resources::DynamicDir())) {
            if (e.path().filename().string().starts_with("print_pdf_")) out.push_back(e.path().filename());
        }
        return out;
    }
    ::lib::testsupport::TempDir tools{"lp"};
    std::string oldPath;
};

TEST_F(Printing, NoDocumentLeftBehind) {
    Served s;
    auto ok = s.Do(verb::post, "/printpdf?printer=Office&toPage=2", {}, "%PDF-1.4 body");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(tools.Read("printed.pdf"), "%PDF-1.4 body");
    const std::string args = tools.Read("lp.args");
    EXPECT_TRUE(args.starts_with("-d\nOffice\n-o\npage-ranges=1-2\n" + resources::DynamicDir() + "/print_pdf_"))
        << args;
    EXPECT_TRUE(leftovers().empty());

    ASSERT_TRUE(tools.Write("lp.fail", ""));
    auto failed = s.Do(verb::post, "/printpdf?printer=Office", {}, "%PDF-1.4 again");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.body.find("printer stopped"), std::string::npos) << failed.body;
    EXPECT_TRUE(leftovers().empty());

    auto noDefault = s.Do(verb::post, "/printpdf", {}, "%PDF");
    EXPECT_EQ(noDefault.body, "{\"error\":\"no default printer configured\"}");
}

// A WebSocket client of the API.
struct SocketClient {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    beast::websocket::response_type res;
    // Handshakes with the origin; returns the error.
    boost::system::error_code open(int port, const std::string& target, const std::string& origin) {
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws.set_option(beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
            if (!origin.empty()) req.set(field::origin, origin);
        }));
        boost::system::error_code ec;
        ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
        return ec;
    }
    std::string read() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

TEST(Sockets, DevicePassingsAndKeepAlive) {
    Served s({.tweak = [](api::API& a) { a.socketQuiet = 300ms; }});
    auto d = s.AddDevice("D1");
    const auto handshake = [&](std::string origin) {
        std::vector<testhttp::Field> h = {{field::connection, "Upgrade"},
                                          {field::upgrade, "websocket"},
                                          {field::sec_websocket_version, "13"},
                                          {field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ=="}};
        if (!origin.empty()) h.emplace_back(field::origin, std::move(origin));
        return testhttp::Client(s.Port()).Get("/devices/stream/D1", h).status;
    };
    EXPECT_EQ(handshake("https://evil.example"), 403);
    EXPECT_EQ(handshake(""), 403) << "a socket needs the page's origin";
    EXPECT_EQ(d->StreamCount(), 0) << "a refused socket starts no stream";
    d->SetStartError(::lib::log::errors::New("device busy", ::lib::log::errors::ErrNo{409}));
    EXPECT_EQ(s.Get("/devices/stream/D1", {{field::origin, "http://localhost"}}).status, 409)
        << "a start error is the answer, before any upgrade";
    d->SetStartError({});

    SocketClient c;
    ASSERT_FALSE(c.open(s.Port(), "/devices/stream/D1", "http://localhost:4880"));
    ASSERT_TRUE(WaitUntil([&] { return d->StreamCount() == 1; }, "the stream started"));
    eventmodel::Passing p;
    p.Transponder = "KX1234";
    auto delivered = std::async(std::launch::async, [&] { return d->Deliver(p); });
    const std::string first = c.read();
    EXPECT_TRUE(first.starts_with("{\"Transponder\":\"KX1234\"")) << first;
    EXPECT_EQ(delivered.get(), 1u);
    EXPECT_EQ(c.read(), "null") << "a quiet device still shows the socket alive";
    c.ws.close(beast::websocket::close_code::normal);
    EXPECT_TRUE(WaitUntil([&] { return d->StreamCount() == 0; }, "the stream closed with the socket"));
}

// A live view that reads gets every passing whatever bursts the device sends and however the browser
// paces its reads; one that stops reading is cut by the write deadline, with one log line.
TEST(Sockets, LiveViewThatReadsGetsEveryPassing) {
    std::uint64_t seed = 20261231;
    if (const char* env = std::getenv("LIVE_VIEW_SEED")) seed = std::strtoull(env, nullptr, 10);
    SCOPED_TRACE("LIVE_VIEW_SEED=" + std::to_string(seed));
    std::mt19937_64 rnd(seed);
    ::lib::testsupport::CapturedLog log;
    Served s({.tweak = [](api::API& a) { a.socketQuiet = 1500ms; }});
    auto d = s.AddDevice("D1");
    SocketClient c;
    ASSERT_FALSE(c.open(s.Port(), "/devices/stream/D1", "http://localhost:4880"));
    ASSERT_TRUE(WaitUntil([&] { return d->StreamCount() == 1; }, "the stream started"));

    constexpr int kPassings = 3000;
    std::vector<int> bursts;  // sizes, up to a few hundred at once, with pauses between some
    for (int left = kPassings; left > 0;) {
        const int n = std::min<int>(left, 1 + int(rnd() % 400));
        bursts.push_back(n);
        left -= n;
    }
    std::vector<int> readPauses(64);  // microseconds the browser lingers after a message, now and then
    for (auto& p : readPauses) p = rnd() % 4 == 0 ? int(rnd() % 3000) : 0;
    std::jthread device([&, burstSeed = rnd()] {
        std::mt19937_64 r(burstSeed);
        int no = 0;
        for (int n : bursts) {
            for (int i = 0; i < n; ++i) {
                eventmodel::Passing p;
                p.Transponder = "T" + std::to_string(++no);
                p.PassingNo = no;
                d->Deliver(p);
            }
            if (r() % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(r() % 40));
        }
    });
    int next = 1;
    for (std::size_t i = 0; next <= kPassings; ++i) {
        const std::string m = c.read();
        if (m == "null") continue;
        ASSERT_TRUE(m.starts_with("{\"Transponder\":\"T" + std::to_string(next) + "\"")) << m;
        ++next;
        if (const int pause = readPauses[i % readPauses.size()]; pause > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause));
        }
    }
    device.join();
    EXPECT_FALSE(log.sink->Has("took nothing")) << log.sink->Text();

    // Now the browser stops reading while the device goes on: the socket ends within its deadline.
    std::atomic<bool> ended{false};
    std::jthread flood([&](std::stop_token st) {
        std::string club(2000, 'x');
        for (int no = 1; !st.stop_requested() && d->StreamCount() > 0; ++no) {
            eventmodel::Passing p;
            p.Transponder = club + std::to_string(no);
            d->Deliver(p);
        }
        ended = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return log.sink->Has("took nothing"); }, "the unread socket was cut", 20s))
        << log.sink->Text();
    EXPECT_EQ(log.sink->Count("took nothing"), 1u);
    flood.request_stop();
}

// Ports the system lists, as the test sets them: the listed names open the pseudo-terminal.
struct ListedPorts {
    explicit ListedPorts(std::vector<std::string> listed) {
        saved = hwserial::SetPorts({
            .Open = [this](const std::string& path,
                           const serialio::Mode& mode) -> ::lib::log::errors::Result<std::shared_ptr<serialio::Port>> {
                opened.push_back(path);
                auto port = serialio::serialiotest::RecordingPort::Open(pty.PortPath(), mode);
                if (!port) return std::unexpected(port.error());
                return std::shared_ptr<serialio::Port>(std::move(*port));
            },
            .List = [listed]() -> ::lib::log::errors::Result<std::vector<std::string>> { return listed; },
        });
    }
    ~ListedPorts() { hwserial::SetPorts(saved); }
    serialio::serialiotest::PtyPair pty;
    std::vector<std::string> opened;
    hwserial::Ports saved;
};

TEST(Sockets, SerialDataLeavesOutZeroFields) {
    using eventmodel::decimal::FromInt;
    EXPECT_EQ(eventmodel::record::ToJSON(api::SerialData{}), "{}");
    EXPECT_EQ(eventmodel::record::ToJSON(api::SerialData{FromInt(3600), 0}), R"({"time":3600})");
    EXPECT_EQ(eventmodel::record::ToJSON(api::SerialData{{}, 42}), R"({"bib":42})");
}

TEST(Sockets, SerialPortsOnlyWhenListed) {
    ListedPorts ports({"/dev/ttyUSB7"});
    Served s;
    auto unlisted = s.Get("/serialsocket/watchdog");
    EXPECT_EQ(unlisted.status, 400);
    EXPECT_EQ(unlisted.body, "{\"error\":\"serial port not found: watchdog\"}");
    EXPECT_TRUE(ports.opened.empty()) << "nothing opened for a name the system does not list";

    SocketClient c;
    ASSERT_FALSE(c.open(s.Port(), "/serialsocket/ttyUSB7?baud=9600", "http://127.0.0.1:4880"));
    EXPECT_EQ(ports.opened, std::vector<std::string>{"/dev/ttyUSB7"});
    ASSERT_TRUE(ports.pty.Write("42\n"));
    EXPECT_EQ(c.read(), R"({"bib":42})");
    c.ws.close(beast::websocket::close_code::normal);
}

TEST(Handlers, SerialPortsAndTheirDevices) {
    {
        ListedPorts none({});
        Served s;
        EXPECT_EQ(s.Get("/serialports").body, "{}\n");
    }
    ListedPorts ports({"/dev/ttyUSB0", "/dev/ttyACM1"});
    Served s;
    s.AddDevice("ttyUSB0");
    EXPECT_EQ(s.Get("/serialports").body, R"({"/dev/ttyACM1":"undetected","/dev/ttyUSB0":"F-ttyUSB0"})"
                                          "\n");
}

}  // namespace
}  // namespace timing::webserver
