#include "lib/zvweb/websocket/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

namespace lib::zvweb::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using Queue = lib::helpers::channel::Channel<std::string>;

// A loopback server whose every request becomes a push socket fed from the queue.
struct PushServer {
    explicit PushServer(PumpOptions o = {}) : options(std::move(o)) {
        srv.emplace(httpserver::Options{.address = "127.0.0.1", .port = 0},
                    [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
                        auto ws = Upgrade(w, r, {.allowedOrigins = {"https://allowed.example"}});
                        if (!ws) return;
                        opened++;
                        ended = int(PumpChannel(**ws, queue, r.stop, options, [](const std::string& s) { return s; }));
                        done = true;
                    });
        EXPECT_TRUE(srv->Listen());
        run = std::jthread([this] { (void)srv->Run(); });
    }
    ~PushServer() {
        queue.Close();
        srv->Close();
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(srv->Port()); }
    bool waitDone() {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
        return done;
    }

    PumpOptions options;
    Queue queue{10};
    std::atomic<int> opened{0}, ended{-1};
    std::atomic<bool> done{false};
    std::optional<httpserver::Server> srv;
    std::jthread run;
};

struct Client {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    // Handshakes with the origin (none when empty); returns the error, and the refusal's status.
    boost::system::error_code open(int port, const std::string& host, const std::string& origin) {
        asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
        ws.next_layer().connect(ep);
        beast::websocket::response_type res;
        ws.set_option(beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        boost::system::error_code ec;
        ws.handshake(res, host, "/_EV1/api/trigger/ws", ec);
        return ec;
    }
    std::string read() {
        beast::flat_buffer b;
        ws.read(b);
        return beast::buffers_to_string(b.data());
    }
};

// Sends a handshake by hand (a plain GET when upgrade is false); returns the answer's status.
unsigned rawStatus(PushServer& s, const std::string& origin, bool upgrade) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.srv->Port())});
    http::request<http::empty_body> req(http::verb::get, "/_EV1/api/trigger/ws", 11);
    req.set(http::field::host, s.host());
    if (!origin.empty()) req.set(http::field::origin, origin);
    if (upgrade) {
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    http::write(sock, req);
    beast::flat_buffer b;
    http::response_parser<http::empty_body> res;
    res.skip(true);
    http::read_header(sock, b, res);
    return res.get().result_int();
}

TEST(WebSocket, OriginTable) {
    PushServer s;
    struct Case {
        std::string origin;
        unsigned status;
    } cases[] = {
        {"", 403},
        {"null", 403},
        {"http://evil.example", 403},
        {"https://" + s.host(), 403},                    // another scheme
        {"http://127.0.0.1:1", 403},                     // another port
        {"http://" + s.host() + ".evil.example", 403},   // another host
        {"http://user@" + s.host(), 403},
        {"http://" + s.host(), 101},
        {"HTTP://" + s.host(), 101},
        {"https://allowed.example", 101},
        {"https://ALLOWED.example/", 101},
    };
    int opened = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(rawStatus(s, c.origin, true), c.status) << c.origin;
        if (c.status == 101) ++opened;
    }
    for (int i = 0; i < 500 && s.opened != opened; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.opened, opened);
}

TEST(WebSocket, PlainRequestIs400) {
    PushServer s;
    EXPECT_EQ(rawStatus(s, "http://" + s.host(), false), 400u);
    EXPECT_EQ(s.opened, 0);
}

TEST(WebSocket, MessagesInOrderThenKeepAliveAfterQuiet) {
    PushServer s({.keepAlive = 150ms, .writeDeadline = 1000ms});
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    ASSERT_TRUE(s.queue.Send("{\"a\":1}"));
    ASSERT_TRUE(s.queue.Send("two"));
    const auto t0 = Clock::now();
    EXPECT_EQ(c.read(), "{\"a\":1}");
    EXPECT_EQ(c.read(), "two");
    EXPECT_EQ(c.read(), "null");
    EXPECT_GE(Clock::now() - t0, 140ms);
    EXPECT_EQ(c.read(), "null");  // again after each quiet interval
    EXPECT_TRUE(c.ws.got_text());
}

// The quiet interval on a test clock: each wait is asked with a deadline one interval after the
// clock's reading at that turn, and the keep-alive goes out when a wait ends empty.
TEST(WebSocket, KeepAliveOnATestClock) {
    std::mutex mu;
    Clock::time_point fake{};  // the test clock
    std::vector<Clock::duration> asked;  // each deadline, as time after the clock's reading
    std::deque<std::string> script = {"a", "", "b", "", ""};  // "" lets the wait run out
    std::atomic<bool> done{false};
    httpserver::Server srv(httpserver::Options{.address = "127.0.0.1", .port = 0},
                           [&](httpserver::ResponseWriter& w, httpserver::Request& r) {
                               auto ws = Upgrade(w, r, {});
                               if (!ws) return;
                               PumpOptions o{.keepAlive = 60s, .writeDeadline = 1000ms};
                               o.now = [&] {
                                   std::lock_guard l(mu);
                                   return fake;
                               };
                               Pump(**ws, r.stop, o, [&](Clock::time_point deadline, std::stop_token) -> Pulled {
                                   std::lock_guard l(mu);
                                   asked.push_back(deadline - fake);
                                   if (script.empty()) return {Pulled::kClosed};
                                   std::string next = script.front();
                                   script.pop_front();
                                   if (!next.empty()) {
                                       fake += 5s;  // a message after five quiet seconds
                                       return {Pulled::kMessage, next};
                                   }
                                   fake = deadline;  // nothing came until the deadline
                                   return {Pulled::kTimeout};
                               });
                               done = true;
                           });
    ASSERT_TRUE(srv.Listen());
    std::jthread run([&] { (void)srv.Run(); });
    Client c;
    const std::string host = "127.0.0.1:" + std::to_string(srv.Port());
    ASSERT_FALSE(c.open(srv.Port(), host, "http://" + host));
    for (const char* want : {"a", "null", "b", "null", "null"}) EXPECT_EQ(c.read(), want);
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done);
    std::lock_guard l(mu);
    ASSERT_EQ(asked.size(), 6u);
    // A fresh interval every turn, from the clock's reading after the message or the keep-alive.
    for (const auto d : asked) EXPECT_EQ(d, Clock::duration(60s));
    EXPECT_EQ(fake - Clock::time_point{}, Clock::duration(5s + 60s + 5s + 60s + 60s));
    srv.Close();
}

TEST(WebSocket, ClientMessageEndsAsStopped) {
    PushServer s;
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    c.ws.write(asio::buffer(std::string("bye")));
    ASSERT_TRUE(s.waitDone());
    EXPECT_EQ(s.ended, int(Ended::kStopped));
    beast::flat_buffer b;
    boost::system::error_code ec;
    c.ws.read(b, ec);
    EXPECT_TRUE(ec);  // the server closed
}

TEST(WebSocket, ClosedQueueEndsAsSourceClosed) {
    PushServer s;
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    ASSERT_TRUE(s.queue.Send("last"));
    EXPECT_EQ(c.read(), "last");
    s.queue.Close();
    ASSERT_TRUE(s.waitDone());
    EXPECT_EQ(s.ended, int(Ended::kSourceClosed));
    beast::flat_buffer b;
    boost::system::error_code ec;
    c.ws.read(b, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed);
}

TEST(WebSocket, StalledClientMissesTheWriteDeadline) {
    PushServer s({.keepAlive = 60s, .writeDeadline = 200ms});
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    // The client reads nothing: the send buffers fill and a send misses its deadline.
    std::jthread feed([&](std::stop_token st) {
        const std::string big(1 << 20, 'x');
        while (!st.stop_requested() && s.queue.Send(big)) {
        }
    });
    ASSERT_TRUE(s.waitDone());
    EXPECT_EQ(s.ended, int(Ended::kSendFailed));
    s.queue.Close();
}

TEST(WebSocket, StalledClientIsCutWhenTooManyWaitAndTheSourceNeverWaits) {
    PushServer s({.keepAlive = 60s, .writeDeadline = 60s, .maxPending = 3});
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    // The client reads nothing and the deadline is far: the waiting messages end the socket, and the
    // queue feeding it is drained all along.
    const std::string big(1 << 20, 'x');
    int sent = 0;
    while (!s.done && sent < 64) {
        ASSERT_TRUE(s.queue.SendUntil(big, Clock::now() + 5s)) << "the pump stopped draining its source";
        ++sent;
    }
    ASSERT_TRUE(s.waitDone());
    EXPECT_EQ(s.ended, int(Ended::kSendFailed));
    EXPECT_LT(sent, 64);
}

}  // namespace
}  // namespace lib::zvweb::websocket
