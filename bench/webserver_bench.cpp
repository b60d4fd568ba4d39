// A small JSON answer through the web server's whole chain (crash recovery, security layer, Host and
// origin checks, cross-origin headers, request queue, router) on a real loopback server
// (BM_ChainRequest), beside a bare handler on the same HTTP server (BM_BareHandlerRequest), each
// asked by 8 client threads over kept connections, in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "tavro/pkg/webserver/webserver.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
constexpr std::string_view kAnswer = R"({"ok":true,"participants":1234})";

void answer(httpserver::ResponseWriter& w) {
    w.Headers().Set("Content-Type", "application/json");
    (void)w.Write(kAnswer);
}

// A served handler on a free loopback port, for the whole run.
struct Served {
    explicit Served(httpserver::Handler h) : server({.address = "127.0.0.1", .port = 0}, std::move(h)) {
        if (!server.Listen()) std::abort();
        run = std::jthread([this] { (void)server.Run(); });
    }
    ~Served() { server.Close(); }
    httpserver::Server server;
    std::jthread run;
};

Served& bare() {
    static auto* s = new Served([](httpserver::ResponseWriter& w, httpserver::Request&) { answer(w); });
    return *s;
}

Served& chain() {
    static auto* s = [] {
        static auto ws = tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench");
        ws->SetRouter([](httpserver::ResponseWriter& w, httpserver::Request&) { answer(w); });
        return new Served(ws->GetHandler());
    }();
    return *s;
}

// One kept connection asking GET /api and reading each whole answer.
class Client {
public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        request_ = "GET /api HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        buf_.resize(16384);
    }
    ~Client() { ::close(fd_); }
    // Returns the answer's status line and body once it is whole.
    std::string_view Ask() {
        if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != ssize_t(request_.size())) std::abort();
        std::size_t have = 0;
        for (;;) {
            const ssize_t n = ::recv(fd_, buf_.data() + have, buf_.size() - have, 0);
            if (n <= 0) std::abort();
            have += std::size_t(n);
            const std::string_view got(buf_.data(), have);
            const auto end = got.find("\r\n\r\n");
            if (end == std::string_view::npos) continue;
            const auto cl = got.find("Content-Length: ");
            if (cl == std::string_view::npos || cl > end) std::abort();  // small answers carry their length
            const std::size_t len = std::strtoul(got.data() + cl + 16, nullptr, 10);
            if (have >= end + 4 + len) return got.substr(0, end + 4 + len);
        }
    }

private:
    int fd_;
    std::string request_, buf_;
};

void run(benchmark::State& state, Served& served) {
    Client client(served.server.Port());
    {
        const auto first = client.Ask();
        if (!first.starts_with("HTTP/1.1 200") || !first.ends_with(kAnswer)) {
            state.SkipWithError("unexpected answer");
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(client.Ask().size());
    state.SetItemsProcessed(state.iterations());
}

void BM_BareHandlerRequest(benchmark::State& state) { run(state, bare()); }
void BM_ChainRequest(benchmark::State& state) { run(state, chain()); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareHandlerRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_ChainRequest)->Threads(8)->UseRealTime();
