#include "lib/zvweb/websocket/websocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <mutex>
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

// The text "<task>:<number>".
std::string fmt(int task, int n) { return std::to_string(task) + ":" + std::to_string(n); }

TEST(WebSocket, OriginTable) {
    PushServer s;
    struct Case {
        std::string origin;
        unsigned status;
    } cases[] = {
        {"", 403},
        {"null", 403},
        {"http://evil.example", 403},
        {"https://" + s.host(), 403},                   // another scheme
        {"http://127.0.0.1:1", 403},                    // another port
        {"http://" + s.host() + ".evil.example", 403},  // another host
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
    Clock::time_point fake{};                                 // the test clock
    std::vector<Clock::duration> asked;                       // each deadline, as time after the clock's reading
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

TEST(WebSocket, StalledClientIsCutWhenTooMuchWaitsAndTheSourceNeverWaits) {
    PushServer s({.keepAlive = 60s, .writeDeadline = 60s, .maxPendingBytes = 3 << 20});
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    // The client reads nothing and the deadline is far: the waiting messages end the socket, and the
    // queue feeding it is drained all along.
    const std::string big(1 << 20, 'x');
    int sent = 0;
    while (!s.done && sent < 64) {
        // Only a pump that has ended leaves the queue full.
        if (!s.queue.SendUntil(big, Clock::now() + 5s)) {
            ASSERT_TRUE(s.done) << "the pump stopped draining its source";
            break;
        }
        ++sent;
    }
    ASSERT_TRUE(s.waitDone());
    EXPECT_EQ(s.ended, int(Ended::kSendFailed));
    EXPECT_LT(sent, 64);
}

// A loopback server whose every request becomes a served socket fed by the test through QueueFrames;
// its handler returns at once.
struct FedServer {
    explicit FedServer(PumpOptions o = {}, int maxConnections = 0) : options(std::move(o)) {
        srv.emplace(httpserver::Options{.address = "127.0.0.1", .port = 0, .maxConnections = maxConnections},
                    [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
                        auto ws = Upgrade(w, r, {});
                        if (!ws) return;
                        std::shared_ptr<Socket> sock = std::move(*ws);
                        {
                            std::lock_guard l(mu);
                            sockets.push_back(sock);
                        }
                        sock->Serve(options, [this, raw = sock.get()](Ended how) {
                            std::lock_guard l(mu);
                            std::erase_if(sockets, [raw](const auto& s) { return s.get() == raw; });
                            ended.push_back(int(how));
                        });
                        returned++;
                    });
        EXPECT_TRUE(srv->Listen());
        run = std::jthread([this] { (void)srv->Run(); });
    }
    ~FedServer() { srv->Close(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(srv->Port()); }
    // Waits until n sockets are open; returns them.
    std::vector<Socket*> open(std::size_t n) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard l(mu);
                if (sockets.size() == n) {
                    std::vector<Socket*> out;
                    for (const auto& s : sockets) out.push_back(s.get());
                    return out;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return {};
    }
    std::vector<int> waitEnded(std::size_t n) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard l(mu);
                if (ended.size() == n) return ended;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard l(mu);
        return ended;
    }

    PumpOptions options;
    std::mutex mu;
    std::vector<std::shared_ptr<Socket>> sockets;  // the open ones
    std::vector<int> ended;
    std::atomic<int> returned{0};  // handlers that have returned
    std::optional<httpserver::Server> srv;
    std::jthread run;
};

TEST(WebSocket, OneFrameOfEveryLengthReachesEverySocketIntact) {
    FedServer s({.keepAlive = 60s, .writeDeadline = 5000ms});
    Client a, b;
    ASSERT_FALSE(a.open(s.srv->Port(), s.host(), "http://" + s.host()));
    ASSERT_FALSE(b.open(s.srv->Port(), s.host(), "http://" + s.host()));
    const auto socks = s.open(2);
    ASSERT_EQ(socks.size(), 2u);
    // The lengths at the edges of the frame's three length forms.
    std::vector<std::string> texts;
    for (std::size_t n : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 200000u}) {
        std::string t(n, 'x');
        for (std::size_t i = 0; i < n; ++i) t[i] = char('a' + i % 26);
        texts.push_back(t);
    }
    std::vector<Frame> frames;
    for (const auto& t : texts) {
        frames.push_back(TextFrame(t));
        EXPECT_EQ(TextOf(frames.back()), t) << "the text reads back at length " << t.size();
    }
    // One burst to both, then one frame at a time: the same frame objects for both sockets.
    for (Socket* sock : socks) ASSERT_TRUE(sock->QueueFrames(frames, {.deadline = 5000ms}));
    for (Socket* sock : socks) ASSERT_TRUE(sock->QueueFrames({&frames[2], 1}, {.deadline = 5000ms}));
    for (Client* c : {&a, &b}) {
        for (const auto& t : texts) {
            const std::string got = c->read();
            EXPECT_EQ(got.size(), t.size());
            EXPECT_EQ(got, t);
            EXPECT_TRUE(c->ws.got_text());
        }
        EXPECT_EQ(c->read(), texts[2]);
    }
}

// Bursts queued by several tasks at once, each burst shared by every socket and far more of them
// than a socket holds before its loop takes them: every browser gets every frame once, and each
// task's frames in the order it queued them.
TEST(WebSocket, SharedBurstsFromManyTasksReachEverySocketWholeAndInOrder) {
    FedServer s({.keepAlive = 60s, .writeDeadline = 5000ms});
    constexpr int kSockets = 4, kTasks = 3, kBursts = 400, kPerBurst = 3;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kSockets; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_FALSE(clients.back()->open(s.srv->Port(), s.host(), "http://" + s.host()));
    }
    const auto socks = s.open(kSockets);
    ASSERT_EQ(socks.size(), std::size_t(kSockets));
    std::atomic<int> refused{0};
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < kTasks; ++t) {
            tasks.emplace_back([&, t] {
                for (int b = 0; b < kBursts; ++b) {
                    std::vector<Frame> frames;
                    for (int k = 0; k < kPerBurst; ++k) frames.push_back(TextFrame(fmt(t, b * kPerBurst + k)));
                    const Burst burst = std::make_shared<const std::vector<Frame>>(std::move(frames));
                    for (Socket* sock : socks) refused += sock->QueueBurst(burst, {.deadline = 5s}) ? 0 : 1;
                }
            });
        }
    }
    EXPECT_EQ(refused.load(), 0);
    for (auto& c : clients) {
        std::vector<int> next(kTasks, 0);
        int got = 0, wrong = 0;
        beast::flat_buffer buf;
        std::function<void()> readOne = [&] {
            c->ws.async_read(buf, [&](boost::system::error_code ec, std::size_t) {
                if (ec) return;
                const std::string m = beast::buffers_to_string(buf.data());
                buf.consume(buf.size());
                const int t = m[0] - '0', k = std::stoi(m.substr(2));
                if (t < 0 || t >= kTasks || k != next[std::size_t(t)]++) ++wrong;
                if (++got < kTasks * kBursts * kPerBurst) readOne();
            });
        };
        readOne();
        c->io.run_for(20s);  // bounded: a lost frame fails the count below instead of hanging
        EXPECT_EQ(got, kTasks * kBursts * kPerBurst);
        EXPECT_EQ(wrong, 0) << "frames out of order or foreign";
    }
}

TEST(WebSocket, ServeEndsWithItsSourceTheBrowserOrACutOff) {
    FedServer s({.keepAlive = 60s, .writeDeadline = 60s});
    Client stays, leaves, stalls;
    ASSERT_FALSE(leaves.open(s.srv->Port(), s.host(), "http://" + s.host()));
    auto socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    leaves.ws.write(asio::buffer(std::string("bye")));
    EXPECT_EQ(s.waitEnded(1), (std::vector<int>{int(Ended::kStopped)}));

    // A browser that reads nothing: once too many bytes wait, the queuing fails and the socket ends.
    stalls.ws.next_layer().open(asio::ip::tcp::v4());
    stalls.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    ASSERT_FALSE(stalls.open(s.srv->Port(), s.host(), "http://" + s.host()));
    socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    const Frame big = TextFrame(std::string(1 << 20, 'x'));
    int queued = 0;
    while (queued < 64 && socks[0]->QueueFrames({&big, 1}, {.deadline = 60s, .maxPendingBytes = 3 << 20})) ++queued;
    EXPECT_LT(queued, 64);
    EXPECT_EQ(s.waitEnded(2), (std::vector<int>{int(Ended::kStopped), int(Ended::kSendFailed)}));

    ASSERT_FALSE(stays.open(s.srv->Port(), s.host(), "http://" + s.host()));
    socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    ASSERT_TRUE(socks[0]->QueueFrames(std::vector<Frame>{TextFrame("last")}, {.deadline = 5s}));
    socks[0]->Close();  // the source's end: what was queued goes out first
    EXPECT_EQ(stays.read(), "last");
    beast::flat_buffer buf;
    boost::system::error_code ec;
    stays.ws.read(buf, ec);
    EXPECT_EQ(ec, beast::websocket::error::closed) << "a close frame, not a cut link";
    EXPECT_EQ(s.waitEnded(3).back(), int(Ended::kSourceClosed));
}

// A browser that reads is never cut: neither by a burst of many small messages (once a count of
// waiting messages ended the socket) nor by a large one it reads slowly but steadily (once the
// deadline ran from the start of the write, not from the last byte the link took).
TEST(WebSocket, ABrowserThatReadsIsNotCut) {
    FedServer s({.keepAlive = 60s, .writeDeadline = 60s});
    Client fast, slow;
    ASSERT_FALSE(fast.open(s.srv->Port(), s.host(), "http://" + s.host()));
    auto socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    constexpr int kBurst = 2000;
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_TRUE(socks[0]->QueueFrames(std::vector<Frame>{TextFrame(std::to_string(i))}, {.deadline = 5s})) << i;
    }
    for (int i = 0; i < kBurst; ++i) ASSERT_EQ(fast.read(), std::to_string(i));

    slow.ws.next_layer().open(asio::ip::tcp::v4());
    slow.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
    ASSERT_FALSE(slow.open(s.srv->Port(), s.host(), "http://" + s.host()));
    socks = s.open(2);
    ASSERT_EQ(socks.size(), 2u);
    Socket* sock = socks[1];
    // Far more than the link's buffers hold, read in slices well inside the deadline each, though
    // the whole takes several deadlines.
    const std::string text(12 << 20, 'x');
    ASSERT_TRUE(sock->QueueFrames(std::vector<Frame>{TextFrame(text)}, {.deadline = 1s, .maxPendingBytes = 16 << 20}));
    std::vector<char> slice(512 * 1024);
    std::size_t got = 0;
    const auto start = Clock::now();
    while (got < text.size() + 10) {
        boost::system::error_code ec;
        const std::size_t n = slow.ws.next_layer().read_some(asio::buffer(slice), ec);
        ASSERT_FALSE(ec) << "cut after " << got << " bytes";
        got += n;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(Clock::now() - start, 2s) << "the reading took more than the deadline";
    std::lock_guard l(s.mu);
    EXPECT_TRUE(s.ended.empty()) << "a socket ended: " << s.ended.front();
}

TEST(WebSocket, ServeSendsTheKeepAliveOnlyWhenQuiet) {
    FedServer s({.keepAlive = 1500ms, .writeDeadline = 5000ms});
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    auto socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    // Frames from another task keep the socket busy: no keep-alive comes between them.
    std::jthread feed([&](std::stop_token st) {
        for (int i = 0; i < 20 && !st.stop_requested(); ++i) {
            (void)socks[0]->QueueFrames(std::vector<Frame>{TextFrame(std::to_string(i))}, {.deadline = 5s});
            std::this_thread::sleep_for(10ms);
        }
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(c.read(), std::to_string(i));
    feed.join();
    EXPECT_EQ(c.read(), "null");
}

TEST(WebSocket, AServedSocketHoldsNoThreadYetCountsAsAConnection) {
    FedServer s({.keepAlive = 60s, .writeDeadline = 5000ms}, 1);
    Client c;
    ASSERT_FALSE(c.open(s.srv->Port(), s.host(), "http://" + s.host()));
    auto socks = s.open(1);
    ASSERT_EQ(socks.size(), 1u);
    for (int i = 0; i < 500 && s.returned == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(s.returned, 1) << "the handler returned while the socket lives";
    ASSERT_TRUE(socks[0]->QueueFrames(std::vector<Frame>{TextFrame("after")}, {.deadline = 5s}));
    EXPECT_EQ(c.read(), "after");
    EXPECT_EQ(s.srv->OpenConnections(), 1);
    // The cap still counts the socket: one more link is refused.
    Client over;
    EXPECT_TRUE(over.open(s.srv->Port(), s.host(), "http://" + s.host()));
    c.ws.close(beast::websocket::close_code::normal);
    EXPECT_EQ(s.waitEnded(1), (std::vector<int>{int(Ended::kStopped)}));
    for (int i = 0; i < 500 && s.srv->OpenConnections() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.srv->OpenConnections(), 0);
}

}  // namespace
}  // namespace lib::zvweb::websocket
