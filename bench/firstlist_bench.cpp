// The first list after an open: a stored event of N participants (enginetest/resultlistevent.h)
// opened through the registry as a connection opens it (job 1/1), then its 9-column result list of
// every participant, grouped by contest and sorted by rank, asked as the web server asks for it
// (job 21 "data/list", JSONOBJECT).
//
// BM_FirstListAfterOpen/N: the time from the open's answer to the first list's answer, the list asked
// at once, the open's own time as a counter; each iteration opens the file in a new registry and
// closes it afterwards. Asked at once, the list waits for the fill the open started in the background
// (participant records, passings, times, rankings: at 100,000 participants the larger part of this
// time) instead of doing it itself; asked once the fill is done, it is as fast as a warm one.
// BM_WarmList/N beside it: the same list again on an event that has answered it once. Goal: the first
// list at most 2x the warm one. Both give the same bytes (checked once before timing).
//
// Run as "bench_qelserver_events --make-event FILE N", the executable writes the event file and ends
// (bench/firstlist_vs_warm.sh measures the same list through the built programs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "qelserver/pkg/events/engine/enginetest/resultlistevent.h"
#include "qelserver/pkg/events/events.h"

namespace {

namespace events = qelserver::events;
namespace enginetest = qelserver::events::engine::enginetest;
using lib::qelbase::job::QELJob;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "firstlist_bench: %s\n", what.c_str());
    std::abort();
}

const std::string& eventFile(int n) {
    static std::map<int, std::string> made;
    auto it = made.find(n);
    if (it == made.end()) {
        const std::string path = bench::support::TempFile("firstlist-" + std::to_string(n) + ".qel");
        enginetest::WriteResultListEvent(path, n);
        it = made.emplace(n, path).first;
    }
    return it->second;
}

// One open event in a registry of its own; closed when it goes.
class Opened {
public:
    explicit Opened(const std::string& path) : event_(registry_.GetOrCreateEvent(path, "", {})) {
        const auto t = std::chrono::steady_clock::now();
        const auto answer = event_->ProcessJob(QELJob{.Category = 1, .SubCategory = 1, .Param = {path}});
        openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        if (answer.Result < 0) die("open: " + answer.Data);
    }
    ~Opened() { registry_.Release(event_, 0, true); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    // Returns the list's body.
    std::string List() {
        const auto answer = event_->ProcessJob(
            QELJob{.Category = 21, .SubCategory = 1, .Param = {enginetest::ResultListRequest(), "1"}});
        if (answer.Result < 0 || answer.Data.size() < 2) die("list: " + answer.Data.substr(0, 200));
        return answer.Data;
    }

    double openSeconds = 0;

private:
    events::Registry registry_;
    std::shared_ptr<events::Event> event_;
};

// The first list and a warm one give the same rows, and the list holds every participant.
void checkOnce(int n) {
    static std::map<int, bool> checked;
    if (checked[n]) return;
    checked[n] = true;
    Opened ev(eventFile(n));
    const std::string first = ev.List();
    const std::string warm = ev.List();
    if (first != warm) die("the first list differs from the warm one");
    std::size_t rows = 0;
    for (std::size_t at = first.find("[\""); at != std::string::npos; at = first.find("[\"", at + 2)) ++rows;
    if (rows != std::size_t(n)) die("the list holds " + std::to_string(rows) + " rows, not " + std::to_string(n));
}

void BM_FirstListAfterOpen(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::string& path = eventFile(n);
    checkOnce(n);
    double open = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        Opened ev(path);
        open += ev.openSeconds;
        const auto t = std::chrono::steady_clock::now();
        bytes = ev.List().size();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    state.counters["open_ms"] = open * 1000 / double(state.iterations());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_FirstListAfterOpen)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_WarmList(benchmark::State& state) {
    const int n = int(state.range(0));
    checkOnce(n);
    Opened ev(eventFile(n));
    (void)ev.List();
    std::size_t bytes = 0;
    for (auto _ : state) bytes = ev.List().size();
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_WarmList)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::support::LogFrom(lib::log::Level::Warn);
    if (argc == 4 && std::strcmp(argv[1], "--make-event") == 0) {
        enginetest::WriteResultListEvent(argv[2], std::atoi(argv[3]));
        bench::support::QuickExit(0);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
