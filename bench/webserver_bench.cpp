// A small JSON answer through the web server's whole chain (crash recovery, security layer, Host and
// origin checks, cross-origin headers, request queue, router) on a real loopback server
// (BM_ChainRequest), beside a bare handler on the same HTTP server (BM_BareHandlerRequest), each
// asked by 8 client threads over kept connections, in the same run. BM_SiteNetworkChainRequest is the
// chain of a server serving the site's network (eight own addresses, names and the organiser key),
// asked under the last own address, the longest way through the Host check. BM_ChainStaticPage is a
// page of the web folder through the same chain and the static file server (kept in memory after the
// first answer), beside BM_BareStaticPage, a bare handler answering the same bytes with the same header
// fields; the page's size is the argument.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/webserver/static/static.h"
#include "tavro/pkg/webserver/webserver.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
using KeptAnswer = std::pair<std::vector<std::pair<std::string, std::string>>, std::string>;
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
        static auto ws =
            tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench");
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
            .addresses =
                [] {
                    std::vector<std::string> a;
                    for (int i = 1; i <= 8; ++i) a.push_back("10.211.0." + std::to_string(i));
                    return a;
                },
            .watch = false,
        });
        static auto ws = tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "",
                                                        "bench", {.ownHosts = own, .organiserKey = *key});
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

// A web folder with one page per size, the chain serving it, and the bare handler answering a page
// with the header fields the chain sent for it.
struct Pages {
    Pages() {
        ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        if (!lib::helpers::resources::Init(dir.Path().string(), "bench")) std::abort();
        std::filesystem::create_directories(dir.Path() / "www");
        for (int size : {4096, 65536}) {
            std::string page = "<!DOCTYPE html><html><body>";
            while (page.size() < std::size_t(size) - 15) page += "<p>start page</p>";
            page.resize(std::size_t(size) - 14);
            page += "</body></html>";
            if (!dir.Write("www/page" + std::to_string(size) + ".htm", page)) std::abort();
        }
        ws = tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench");
        ws->SetRouter([files = tavro::webserver::staticfiles::NewStaticFiles(nullptr, false, false)](
                          httpserver::ResponseWriter& w, httpserver::Request& r) {
            auto req = lib::zvweb::request::NewRequest(w, r);
            if (auto err = files.ServeHTTP(req)) (void)req.ReturnErr(err);
        });
        chain = std::make_unique<Served>(ws->GetHandler());
        bare = std::make_unique<Served>([this](httpserver::ResponseWriter& w, httpserver::Request& r) {
            const auto it = answers.find(r.path);
            if (it == answers.end()) return w.WriteHeader(404);
            for (const auto& [k, v] : it->second.first) w.Headers().Set(k, v);
            (void)w.Write(it->second.second);
        });
    }
    // Returns the chain's answer for the target, kept for the bare handler (once, before any timing).
    KeptAnswer Learn(const std::string& target) {
        bench::support::KeptHTTPConnection client(chain->server.Port(), target);
        const auto a = client.Ask();
        if (!a.head.starts_with("HTTP/1.1 200")) std::abort();
        std::vector<std::pair<std::string, std::string>> fields;
        std::string_view head = a.head.substr(a.head.find("\r\n") + 2);
        while (!head.empty()) {
            const std::size_t eol = head.find("\r\n");
            const std::string_view line = head.substr(0, eol);
            head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
            const std::size_t colon = line.find(": ");
            if (colon == std::string_view::npos) continue;
            fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        std::lock_guard lock(mu);
        return answers[target] = {std::move(fields), std::string(a.body)};
    }
    // The folder outlives the servers, which are never destroyed, and is removed at exit.
    static lib::testsupport::TempDir& folder() {
        static lib::testsupport::TempDir dir{"bench-pages"};
        return dir;
    }
    lib::testsupport::TempDir& dir = folder();
    std::unique_ptr<tavro::webserver::WebServer> ws;
    std::unique_ptr<Served> chain, bare;
    std::mutex mu;
    std::map<std::string, KeptAnswer, std::less<>> answers;
};

Pages& pages() {
    static auto* p = new Pages();
    return *p;
}

void page(benchmark::State& state, bool viaChain) {
    Pages& p = pages();
    const std::string target = "/page" + std::to_string(state.range(0)) + ".htm";
    std::string want;
    {
        static std::mutex learning;
        std::lock_guard lock(learning);
        want = p.answers.contains(target) ? p.answers[target].second : p.Learn(target).second;
    }
    bench::support::KeptHTTPConnection client((viaChain ? p.chain : p.bare)->server.Port(), target);
    if (const auto first = client.Ask(); first.body != want || want.size() != std::size_t(state.range(0))) {
        state.SkipWithError("unexpected answer");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(client.Ask().body.size());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareStaticPage(benchmark::State& state) { page(state, false); }
void BM_ChainStaticPage(benchmark::State& state) { page(state, true); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareHandlerRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_ChainRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_SiteNetworkChainRequest)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareStaticPage)->Arg(4096)->Arg(65536)->Threads(8)->UseRealTime();
BENCHMARK(BM_ChainStaticPage)->Arg(4096)->Arg(65536)->Threads(8)->UseRealTime();
