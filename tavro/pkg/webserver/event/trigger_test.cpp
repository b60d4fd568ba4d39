#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace httpserver = lib::zvweb::httpserver;
using namespace std::chrono_literals;

struct TriggerSocket : ::testing::Test {
    TriggerSocket() {
        ev.server.Answer("trigger/create", {.Code = 1, .Body = "5"});
        ev.server.Answer("trigger/delete", {.Code = 1, .Body = ""});
        api.pumpOptions.keepAlive = 200ms;
        auto h = api.HandleWithEventConn(api.EventHandlerOf("HandleTriggerWebSocket"));
        srv.emplace(httpserver::Options{}, [h](httpserver::ResponseWriter& w, httpserver::Request& r) { h(w, r, {}); });
        EXPECT_TRUE(srv->Listen());
        run = std::jthread([this] { (void)srv->Run(); });
    }
    ~TriggerSocket() override { srv->Close(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(srv->Port()); }
    bool sent(std::string_view prefix) {
        for (const auto& p : ev.server.Paths()) {
            if (p.starts_with(prefix)) return true;
        }
        return false;
    }
    bool waitSent(std::string_view prefix) {
        for (int i = 0; i < 300 && !sent(prefix); ++i) std::this_thread::sleep_for(10ms);
        return sent(prefix);
    }
    std::string createBody() {
        for (const auto& r : ev.server.Requests()) {
            if (r.Text().starts_with("trigger/create?replayFrom")) return r.Body;
        }
        return {};
    }

    eventtest::Events ev;
    API api{.sessions = ev.sessions.get()};
    std::optional<httpserver::Server> srv;
    std::jthread run;
};

struct Client {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    boost::system::error_code open(int port, const std::string& host, const std::string& target) {
        ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        ws.set_option(beast::websocket::stream_base::decorator(
            [host](beast::websocket::request_type& req) { req.set(http::field::origin, "http://" + host); }));
        boost::system::error_code ec;
        ws.handshake(host, target, ec);
        return ec;
    }
    std::string read(boost::system::error_code& ec) {
        beast::flat_buffer b;
        ws.read(b, ec);
        return beast::buffers_to_string(b.data());
    }
};

TEST_F(TriggerSocket, QueryBecomesSettingsAndResultsArriveUntilTheBrowserSpeaks) {
    Client c;
    ASSERT_FALSE(c.open(srv->Port(), host(),
                        "/_ev1/api/trigger/"
                        "ws?type=7&result=1,%202,x&splitname=Finish&fields=%5B%22Bib%22,%22Name%22%5D&replayFrom=12"));
    ASSERT_TRUE(waitSent("trigger/create?replayFrom"));
    EXPECT_TRUE(sent("trigger/create?replayFrom=12"));
    const std::string body = createBody();
    EXPECT_NE(body.find("\"TriggerType\":7"), std::string::npos) << body;
    EXPECT_NE(body.find("\"ResultID\":[1,2,0]"), std::string::npos) << body;
    EXPECT_NE(body.find("\"SplitName\":[\"Finish\"]"), std::string::npos) << body;
    EXPECT_NE(body.find("\"ReturnFields\":[\"Bib\",\"Name\"]"), std::string::npos) << body;
    // Wait until the subscription is registered, then push.
    for (int i = 0; i < 300 && !ev.Conn("ev1")->Triggers()->GetTrigger(5); ++i) std::this_thread::sleep_for(10ms);
    boost::system::error_code ec;
    struct Case {
        std::string data, fields;
    } cases[] = {{"{\"Bib\":3}", "{\"Bib\":3}"}, {"[1,2]", "[1,2]"}, {"plain", "\"plain\""}, {"", "\"\""}};
    for (const auto& k : cases) {
        ASSERT_TRUE(ev.server.Push({.TriggerID = 5, .Result = 2, .Bib = 3, .ID = 9, .Data = k.data, .ModJobID = 44}));
        EXPECT_EQ(c.read(ec),
                  "{\"TriggerID\":5,\"Result\":2,\"RawDataID\":0,\"SplitName\":\"\",\"Bib\":3,\"ID\":9,\"Fields\":" +
                      k.fields + ",\"ContentLength\":0,\"ModJobID\":44}");
    }
    EXPECT_EQ(c.read(ec), "null");  // the quiet interval
    EXPECT_FALSE(sent("trigger/delete"));
    c.ws.write(asio::buffer(std::string("x")));
    EXPECT_TRUE(waitSent("trigger/delete?id=5"));
}

TEST_F(TriggerSocket, AlikeSocketsShareOneTriggerUntilTheLastLeaves) {
    Client a, b, replay;
    ASSERT_FALSE(a.open(srv->Port(), host(), "/_ev1/api/trigger/ws?type=1"));
    ASSERT_FALSE(b.open(srv->Port(), host(), "/_ev1/api/trigger/ws?type=1"));
    for (int i = 0; i < 300; ++i) {
        auto t = ev.Conn("ev1")->Triggers()->GetTrigger(5);
        if (t && t->Sinks() == 2) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(ev.Conn("ev1")->Triggers()->GetTrigger(5)->Sinks(), 2u);
    const auto paths = ev.server.Paths();
    EXPECT_EQ(
        std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("trigger/create"); }),
        1);
    boost::system::error_code ec;
    ASSERT_TRUE(ev.server.Push({.TriggerID = 5, .Bib = 7, .Data = "{\"Bib\":7}"}));
    const std::string want =
        "{\"TriggerID\":5,\"Result\":0,\"RawDataID\":0,\"SplitName\":\"\",\"Bib\":7,\"ID\":0,\"Fields\":{\"Bib\":7},"
        "\"ContentLength\":0,\"ModJobID\":0}";
    EXPECT_EQ(a.read(ec), want);
    EXPECT_EQ(b.read(ec), want);
    // One leaves: the other still gets every message, and the trigger stays.
    a.ws.write(asio::buffer(std::string("x")));
    (void)a.read(ec);
    for (int i = 0; i < 300 && ev.Conn("ev1")->Triggers()->GetTrigger(5)->Sinks() != 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ev.server.Push({.TriggerID = 5, .Bib = 7, .Data = "{\"Bib\":7}"}));
    EXPECT_EQ(b.read(ec), want);
    EXPECT_FALSE(sent("trigger/delete"));
    b.ws.write(asio::buffer(std::string("x")));
    EXPECT_TRUE(waitSent("trigger/delete?id=5"));
}

TEST_F(TriggerSocket, BadRawDataFilterIsRefusedBeforeTheUpgrade) {
    Client c;
    const auto ec = c.open(srv->Port(), host(), "/_ev1/api/trigger/ws?rdFilter=notjson");
    EXPECT_EQ(ec, beast::websocket::error::upgrade_declined);
    EXPECT_FALSE(sent("trigger/create?replayFrom"));
}

TEST_F(TriggerSocket, NoParametersGiveAnEmptySubscription) {
    Client c;
    ASSERT_FALSE(c.open(srv->Port(), host(), "/_ev1/api/trigger/ws"));
    ASSERT_TRUE(waitSent("trigger/create?replayFrom"));
    const std::string body = createBody();
    EXPECT_NE(body.find("\"TriggerType\":0"), std::string::npos) << body;
    EXPECT_NE(body.find("\"SplitName\":[]"), std::string::npos) << body;
}

TEST_F(TriggerSocket, LostEventServerClosesWithoutDeletion) {
    Client c;
    ASSERT_FALSE(c.open(srv->Port(), host(), "/_ev1/api/trigger/ws"));
    ASSERT_TRUE(waitSent("trigger/create?replayFrom"));
    for (int i = 0; i < 300 && !ev.Conn("ev1")->Triggers()->GetTrigger(5); ++i) std::this_thread::sleep_for(10ms);
    ev.server.BreakAll();
    boost::system::error_code ec;
    (void)c.read(ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
    EXPECT_FALSE(sent("trigger/delete"));
}

}  // namespace
}  // namespace tavro::webserver::event
