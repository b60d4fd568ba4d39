// A read of the typed client at a settings counter that has not moved ("contests/get" fetched once,
// then every call served from the client's cache without a request), beside a bare hit of the same
// list in a lock-guarded map checked against its counter. Also the chip-file lookup of the kept copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "bench/support/allocs.h"
#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace {

namespace qelclient = lib::qelbase::qelclient;

constexpr int kContests = 20;

// A client connected to the fake event server on 127.0.0.1, with the contests fetched once.
struct Connected {
    qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<qelclient::QELClient> client = qelclient::NewQELClient();
    Connected() {
        std::vector<eventmodel::Contest> contests;
        for (int id = 1; id <= kContests; ++id) {
            contests.push_back(
                {.ID = id, .Name = "Contest " + std::to_string(id), .NameShort = std::to_string(id) + " km"});
        }
        server.Answer("contests/get", {.Code = 0, .Body = eventmodel::record::ToJSON(contests)});
        std::string chips;
        for (int i = 0; i < 1000; ++i) chips += "t" + std::to_string(i) + ";" + std::to_string(i) + "\r\n";
        server.Answer("chipfile/get", {.Code = 0, .Body = chips});
        server.Answer("settings/getsettings", {.Code = 0, .Body = "{}"});
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        (void)client->ModJobIDSettings();  // subscribes the counters
        if (!client->Contests().Get(0) || !client->ChipFile().Count()) std::abort();
    }
};

Connected& connected() { return bench::support::BuiltOnce<Connected>(); }

void countPerOp(benchmark::State& state, std::int64_t allocsBefore, std::size_t requestsBefore) {
    state.counters["allocs/op"] =
        benchmark::Counter(double(bench::support::Allocations() - allocsBefore) / double(state.iterations()));
    state.counters["requests"] = double(connected().server.Requests().size() - requestsBefore);
}

void BM_ClientContestsAtCurrentCounter(benchmark::State& state) {
    auto& c = connected();
    const std::size_t requests = c.server.Requests().size();
    const auto allocs = bench::support::Allocations();
    for (auto _ : state) {
        auto v = c.client->Contests().Get(0);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    if (state.thread_index() == 0) countPerOp(state, allocs, requests);
}
BENCHMARK(BM_ClientContestsAtCurrentCounter)->Threads(1)->Threads(8)->UseRealTime();

// The baseline without the client: the same list under a key in a map guarded by a reader-writer
// lock, handed out when the stored counter is the one asked for.
struct BareCache {
    struct Entry {
        std::shared_ptr<const qelclient::Contests::List> value;
        std::int64_t counter = 0;
    };
    std::shared_mutex mu;
    std::unordered_map<std::string, Entry> entries;
    std::shared_ptr<const qelclient::Contests::List> Get(const std::string& key, std::int64_t counter) {
        std::shared_lock l(mu);
        auto it = entries.find(key);
        if (it == entries.end() || it->second.counter != counter) return nullptr;
        return it->second.value;
    }
};

BareCache& bareCache() {
    static BareCache* b = [] {
        auto* made = new BareCache();
        auto v = connected().client->Contests().Get(0);
        if (!v) std::abort();
        for (int i = 0; i < 64; ++i) {
            made->entries["contest_" + std::to_string(i)] = {std::make_shared<const qelclient::Contests::List>(**v), 7};
        }
        // Both sides hand out the same contests.
        const auto mine = made->Get("contest_0", 7);
        if (!mine || eventmodel::record::ToJSON(*mine) != eventmodel::record::ToJSON(**v)) std::abort();
        return made;
    }();
    return *b;
}

void BM_BareMapHitContests(benchmark::State& state) {
    auto& c = connected();
    BareCache& bare = bareCache();
    const std::string key = "contest_0";
    const auto allocs = bench::support::Allocations();
    for (auto _ : state) {
        auto v = bare.Get(key, 7);
        if (!v) std::abort();
        benchmark::DoNotOptimize(v);
    }
    if (state.thread_index() == 0) countPerOp(state, allocs, c.server.Requests().size());
}
BENCHMARK(BM_BareMapHitContests)->Threads(1)->Threads(8)->UseRealTime();

void BM_ClientChipFileLookupAtCurrentCounter(benchmark::State& state) {
    auto& c = connected();
    const std::size_t requests = c.server.Requests().size();
    const auto allocs = bench::support::Allocations();
    for (auto _ : state) {
        auto id = c.client->ChipFile().GetIdentification("T512");
        if (!id || !*id) std::abort();
        benchmark::DoNotOptimize(id);
    }
    if (state.thread_index() == 0) countPerOp(state, allocs, requests);
}
BENCHMARK(BM_ClientChipFileLookupAtCurrentCounter);

}  // namespace
