// The trigger WebSocket under load: 200 browser sockets, each with its own trigger subscription on
// the event server, fed 1,000 trigger messages a second in turn (5 a second each) for three seconds.
// BM_TriggerSocketsStalled has one socket whose browser never reads (its link filled beforehand);
// BM_TriggerSocketsBare has none. The time reported is the 99th percentile of the other sockets'
// latency, from the push on the event server to the browser's read; counters give the median and
// the largest. Goal: the others within 10 ms and within 1.5 times the bare run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/webserver/event/event.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSockets = 200;
constexpr int kPerSecond = 1000;
constexpr auto kRun = 3s;

std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// Returns the whole number after "\"RawDataID\":" in a trigger message; 0 for the keep-alive.
std::int64_t sentAt(std::string_view m) {
    const auto at = m.find("\"RawDataID\":");
    if (at == std::string_view::npos) return 0;
    std::int64_t v = 0;
    for (std::size_t i = at + 12; i < m.size() && m[i] >= '0' && m[i] <= '9'; ++i) v = v * 10 + (m[i] - '0');
    return v;
}

// One browser: reads every message and keeps each latency, or reads nothing at all.
struct Browser {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    std::vector<std::int64_t> latencies;
    std::jthread reader;

    Browser(int port, bool stalled) {
        auto& sock = ws.next_layer();
        sock.open(asio::ip::tcp::v4());
        if (stalled) sock.set_option(asio::socket_base::receive_buffer_size(4096));
        sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ws.set_option(beast::websocket::stream_base::decorator(
            [host](beast::websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
        boost::system::error_code ec;
        ws.handshake(host, "/_ev1/api/trigger/ws", ec);
        if (ec) std::abort();
        latencies.reserve(std::size_t(kPerSecond) * 10);
        if (stalled) return;
        reader = std::jthread([this] {
            beast::flat_buffer b;
            for (;;) {
                boost::system::error_code rec;
                ws.read(b, rec);
                if (rec) return;
                const auto t = nowNs();
                const std::string_view m(static_cast<const char*>(b.data().data()), b.size());
                if (const auto s = sentAt(m)) latencies.push_back(t - s);
                b.consume(b.size());
            }
        });
    }
    ~Browser() {
        boost::system::error_code ec;
        ws.next_layer().shutdown(asio::socket_base::shutdown_both, ec);
        ws.next_layer().close(ec);
    }
};

struct World {
    World() {
        server.Respond([this](const lib::qelbase::qelclient::clienttest::Recorded& r)
                           -> std::optional<lib::qelbase::qelclient::clienttest::Reply> {
            if (r.Text().starts_with("trigger/create")) return lib::qelbase::qelclient::clienttest::Reply{1, std::to_string(++lastID)};
            if (r.Text().starts_with("trigger/delete")) return lib::qelbase::qelclient::clienttest::Reply{1, ""};
            return std::nullopt;
        });
        server.SetModJobIDs(41, 7);
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false,
                                     [this](const std::string&, bool) { return sessions::OpenedFile{"ev1", client, 0}; });
        conn = *sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false);
        api.sessions = sess.get();
        router.Handle("GET", "/_:id/api/trigger/ws", api.HandleWithEventConn(api.EventHandlerOf("HandleTriggerWebSocket")));
        web = std::make_unique<httpserver::Server>(httpserver::Options{},
                                                   [this](httpserver::ResponseWriter& w, httpserver::Request& r) { router.ServeHTTP(w, r); });
        if (!web->Listen()) std::abort();
        run = std::jthread([this] { (void)web->Run(); });
    }
    ~World() { web->Close(); }

    // Opens the sockets one after the other, so that socket i holds subscription first + i.
    std::int64_t Open(std::vector<std::unique_ptr<Browser>>& out, bool stalled) {
        const std::int64_t first = lastID + 1;
        for (int i = 0; i < kSockets; ++i) {
            out.push_back(std::make_unique<Browser>(web->Port(), stalled && i == 0));
            const std::int64_t id = first + i;
            for (int k = 0; k < 2000 && !conn->Triggers()->GetTrigger(id); ++k) std::this_thread::sleep_for(1ms);
            if (!conn->Triggers()->GetTrigger(id)) std::abort();
        }
        return first;
    }

    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    std::atomic<std::int64_t> lastID{0};
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::unique_ptr<sessions::Sessions> sess;
    std::shared_ptr<tavro::event::EventConn> conn;
    tavro::webserver::event::API api;
    lib::zvweb::router::HTTPRouter router;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

void sockets(benchmark::State& state, bool stalled) {
    static auto* w = new World();
    for (auto _ : state) {
        std::vector<std::unique_ptr<Browser>> browsers;
        const std::int64_t first = w->Open(browsers, stalled);
        if (stalled) {
            // Fill the silent browser's link and its queue: from here on every message for it waits.
            const std::string big(256 * 1024, 'x');
            for (int i = 0; i < 80; ++i) (void)w->server.Push({.TriggerID = first, .Data = "\"" + big + "\""});
            std::this_thread::sleep_for(1s);
        }
        const auto start = Clock::now();
        const int total = int(kPerSecond * std::chrono::duration_cast<std::chrono::seconds>(kRun).count());
        for (int n = 0; n < total; ++n) {
            std::this_thread::sleep_until(start + n * std::chrono::microseconds(1'000'000 / kPerSecond));
            (void)w->server.Push({.TriggerID = first + n % kSockets, .RawDataID = nowNs(), .Data = "{\"Bib\":1}"});
        }
        std::this_thread::sleep_for(200ms);  // the last ones arrive
        std::vector<std::int64_t> all;
        for (auto& b : browsers) {
            boost::system::error_code ec;
            b->ws.next_layer().shutdown(asio::socket_base::shutdown_both, ec);
            if (b->reader.joinable()) b->reader.join();
        }
        for (int i = 1; i < kSockets; ++i) {  // socket 0 is the silent one, or its bare twin
            const auto& l = browsers[std::size_t(i)]->latencies;
            all.insert(all.end(), l.begin(), l.end());
        }
        browsers.clear();  // the server deletes the subscriptions
        if (all.empty()) {
            state.SkipWithError("nothing arrived");
            return;
        }
        std::sort(all.begin(), all.end());
        const auto at = [&](double q) { return double(all[std::min(all.size() - 1, std::size_t(q * double(all.size())))]); };
        state.SetIterationTime(at(0.99) / 1e9);
        state.counters["p50_us"] = at(0.5) / 1e3;
        state.counters["p99_us"] = at(0.99) / 1e3;
        state.counters["max_us"] = double(all.back()) / 1e3;
        state.counters["arrived"] = double(all.size()) / double(total / kSockets * (kSockets - 1));
    }
}

void BM_TriggerSocketsBare(benchmark::State& state) { sockets(state, false); }
void BM_TriggerSocketsStalled(benchmark::State& state) { sockets(state, true); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_TriggerSocketsBare)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TriggerSocketsStalled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
