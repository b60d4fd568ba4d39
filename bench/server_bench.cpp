// One API path of an open event run through the debug interface (keep-alive HTTP GET with the key),
// beside the same job sent over the job port, in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "qelserver/pkg/server/server.h"

namespace {

using namespace qelserver::server;
namespace testhttp = lib::testsupport::testhttp;

struct Fixture {
    Fixture() {
        bench::support::LogFrom(lib::log::Level::Fatal);
        srv = NewServer({.port = 0, .debugPort = -1, .apiKey = "bench-key"}, registry);
        if (!srv->Start()) std::abort();
        jobs = std::make_unique<connections::testclient::Client>(srv->Connections().Port());
        auto created =
            jobs->Call({.Category = 1, .SubCategory = 8, .Param = {dir.File("bench.qel"), "0", "", "", "", "1"}});
        if (created.Result != 0) std::abort();
        eventID = created.Data;
    }
    lib::testsupport::TempDir dir{"serverbench"};
    qelserver::events::Registry registry;
    std::unique_ptr<Server> srv;
    std::unique_ptr<connections::testclient::Client> jobs;
    std::string eventID;
};

Fixture& fixture() {
    static auto* f = new Fixture();
    return *f;
}

void BM_DebugAPIRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    testhttp::Client c(f.srv->Debug()->Port());
    const std::string target = "/events/" + f.eventID + "/data/count";
    for (auto _ : state) {
        auto r = c.Get(target, {testhttp::Bearer("bench-key")});
        if (r.status != 200) state.SkipWithError("status");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_DebugAPIRoundTrip)->UseRealTime();

void BM_JobPortAPIRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto r = f.jobs->Call({.Category = 21, .SubCategory = 1, .Param = {"data/count"}});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_JobPortAPIRoundTrip)->UseRealTime();

}  // namespace
