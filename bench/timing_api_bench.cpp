// The device list of the timing API ("/devices", 100 fake devices) through its whole chain on a real
// loopback server (BM_TimingDevices), beside a bare handler on the same HTTP server that answers the
// same bytes, written by hand (BM_BareBeastJSON), over one kept connection each, in the same run.
// Both check once that they answer the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/webserver/webserver.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
constexpr int kDevices = 100;

std::string name(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dev%03d", i);
    return buf;
}

// The answer as the device list writes it, by hand: names in byte order, no status, never seen.
const std::string& expected() {
    static const std::string s = [] {
        std::string out = "{";
        for (int i = 0; i < kDevices; ++i) {
            if (i != 0) out += ',';
            out += "\"" + name(i) + "\":{\"Name\":\"" + name(i) +
                   "\",\"Type\":\"Decoder\",\"Customer\":0,\"LastSeen\":\"0001-01-01T00:00:00Z\","
                   "\"SinceLastSeen\":9223372036.855,\"Status\":null,\"ManuallyAdded\":false}";
        }
        return out + "}";
    }();
    return s;
}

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
    static auto* s = new Served([](httpserver::ResponseWriter& w, httpserver::Request&) {
        w.Headers().Set("Content-Type", "application/json");
        w.Headers().Set("Content-Length", std::to_string(expected().size()));
        (void)w.Write(expected());
    });
    return *s;
}

Served& timingAPI() {
    static auto* s = [] {
        timing::devices::users::Options u{.sweepInterval = {}, .deviceLists = {.sweepInterval = {}}};
        auto devices = timing::devices::NewDevices(true, "proxy.bench:8111", {.users = u});
        const timing::devices::users::Data local[] = {{}};
        devices->Users().AddUsers(local);
        for (int i = 0; i < kDevices; ++i) {
            devices->Users().GetUser(0)->DeviceList().AddItem(
                std::make_shared<timing::devices::types::fakedevice::Device>(name(i)));
        }
        static timing::webserver::WebServer ws(timing::webserver::api::API{.events = timing::events::NewEvents(),
                                                                           .devices = devices,
                                                                           .defaultEventHost = "localhost",
                                                                           .defaultEventPort = 1023});
        return new Served(ws.GetHandler(true));
    }();
    return *s;
}

void run(benchmark::State& state, Served& served) {
    bench::support::KeptHTTPConnection client(served.server.Port(), "/devices");
    {
        const auto first = client.Ask();
        if (!first.head.starts_with("HTTP/1.1 200") || first.body != expected()) {
            state.SkipWithError("unexpected answer");
            return;
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(client.Ask().body.size());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * std::int64_t(expected().size()));
}

void BM_BareBeastJSON(benchmark::State& state) { run(state, bare()); }
void BM_TimingDevices(benchmark::State& state) { run(state, timingAPI()); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareBeastJSON)->UseRealTime();
BENCHMARK(BM_TimingDevices)->UseRealTime();
