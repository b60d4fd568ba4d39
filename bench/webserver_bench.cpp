// A small JSON answer through the web server's whole chain (crash recovery, security layer, Host and
// origin checks, cross-origin headers, request queue, router) on a real loopback server
// (BM_ChainRequest), beside a bare handler on the same HTTP server (BM_BareHandlerRequest), each
// asked by 8 client threads over kept connections, in the same run. BM_SiteNetworkChainRequest is the
// chain of a server serving the site's network (eight own addresses, names and the organiser key),
// asked under the last own address, the longest way through the Host check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/accesskey/accesskey.h"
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

Served& siteNetwork() {
    static auto* s = [] {
        static lib::testsupport::TempDir dir("bench-organiser");
        auto key = lib::zvweb::accesskey::Open(dir.File("organiser.key"));
        if (!key) std::abort();
        auto own = tavro::webserver::security::OwnHosts::New({
            .names = {"timing-desk", "timing.example"},
            .addresses = [] {
                std::vector<std::string> a;
                for (int i = 1; i <= 8; ++i) a.push_back("10.211.0." + std::to_string(i));
                return a;
            },
            .watch = false,
        });
        static auto ws = tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench",
                                                        {.ownHosts = own, .organiserKey = *key});
        ws->SetRouter([](httpserver::ResponseWriter& w, httpserver::Request&) { answer(w); });
        return new Served(ws->GetHandler());
    }();
    return *s;
}

void run(benchmark::State& state, Served& served, std::string_view host = {}) {
    bench::support::KeptHTTPConnection client(served.server.Port(), "/api", {}, host);
    {
        const auto first = client.Ask();
        if (!first.head.starts_with("HTTP/1.1 200") || first.body != kAnswer) {
            state.SkipWithError("unexpected answer");
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(client.Ask().body.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_BareHandlerRequest(benchmark::State& state) { run(state, bare()); }
void BM_ChainRequest(benchmark::State& state) { run(state, chain()); }
void BM_SiteNetworkChainRequest(benchmark::State& state) { run(state, siteNetwork(), "10.211.0.8:4880"); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareHandlerRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_ChainRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_SiteNetworkChainRequest)->Threads(8)->UseRealTime();
