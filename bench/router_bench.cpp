// The web server's route table: finding the route of a concrete path of every registered route
// (BM_RouterHit, the router's segment trees) beside looking the same paths up in unordered_maps, one
// per method (BM_MapLookup), in the same run. allocs/op counts heap allocations per lookup.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "tavro/pkg/webserver/webserver.h"

namespace {

// A concrete path of the pattern: parameters and the catch-all filled in.
std::string concrete(std::string_view pattern) {
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == ':' || c == '*') {
            while (i < pattern.size() && pattern[i] != '/') ++i;
            out += c == '*' ? "heap" : "17";
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using PathMap = std::unordered_map<std::string, int, StringHash, std::equal_to<>>;

struct Table {
    Table() {
        bench::support::LogFrom(lib::log::Level::Fatal);
        ws = tavro::webserver::NewWebServer("localhost", 1023, "/nonexistent", "1.0", nullptr, "", "", "", "bench");
        ws->raceMapToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
        (void)ws->GetHandler();
        const auto& routes = ws->Routes()->Routes();
        for (const auto& r : routes) {
            const std::string path = concrete(r.pattern);
            const auto m = ws->Routes()->Engine().Find(r.method, path);
            if (m.kind != lib::zvweb::router::Match::kFound) std::abort();
            calls.push_back({r.method, path});
            (r.method == "GET" ? get : post).emplace(path, m.route);
        }
        // Both sides give the same route for every path.
        for (const auto& [method, path] : calls) {
            const PathMap& map = method == "GET" ? get : post;
            if (map.find(std::string_view(path))->second != ws->Routes()->Engine().Find(method, path).route)
                std::abort();
        }
    }
    std::unique_ptr<tavro::webserver::WebServer> ws;
    std::vector<std::pair<std::string, std::string>> calls;
    PathMap get, post;
};

Table& table() {
    static Table* t = new Table();
    return *t;
}

void BM_RouterHit(benchmark::State& state) {
    Table& t = table();
    const auto& engine = t.ws->Routes()->Engine();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& [method, path] : t.calls) benchmark::DoNotOptimize(engine.Find(method, path).route);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(t.calls.size()));
    state.counters["allocs/op"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * t.calls.size());
}
BENCHMARK(BM_RouterHit);

void BM_MapLookup(benchmark::State& state) {
    Table& t = table();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        for (const auto& [method, path] : t.calls) {
            const PathMap& map = method == "GET" ? t.get : t.post;
            benchmark::DoNotOptimize(map.find(std::string_view(path))->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(t.calls.size()));
    state.counters["allocs/op"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * t.calls.size());
}
BENCHMARK(BM_MapLookup);

}  // namespace
