// Opening an event as the server opens it.
//
// BM_OpenToResults/N: an event file of N participants with one passing each at the timing point of the
// first result, "(RAWDATAZ)". Each iteration opens the file with NewQELFile, reads the first result for
// every participant (which loads the passings and calculates T0, the finish time limit and the result
// on the way) and closes the event without compaction. Goal at 100,000: under 1 s per iteration.
// BM_OpenToResultsFreshProcess/N/D: the same open in a new process each iteration (this executable
// spawned again with --open-event FILE, its heap set up as QELServer2 sets up its own), as an operator
// opens an event: wall time from spawn to exit, with the child's own open-to-ready time, its first
// list after the open and the same list again (warm) as counters in milliseconds, and the child's own
// peak resident memory. D 1 drops the event file's pages from the system's file cache before each
// spawn. The list is the first 100 by the result's time with bib, last name and time text.
// BM_OpenOnly/N beside them: NewQELFile and Close alone, the share of building the parts.
//
// BM_ParseFieldPastTheCache: one column text with five names parsed without the parse cache.
//
// BM_FilterTimeSet: "[TimeSet1] AND [Bib] <= 1000" over the same open event, the time-set conjunct
// answered by the result's calculator; BM_FilterTimeSetPerRow beside it: the same test written as
// "[TimeSet1] = 1", which is evaluated for every candidate.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "eventmodel/timing.h"
#include "lib/helpers/hugepages/hugepages.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/fields/query.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

extern char** environ;

namespace {

namespace engine = qelserver::events::engine;
using eventmodel::decimal::Decimal;
using qelserver::database::sqlite::SQLite;

constexpr int kParticipants = bench::support::Brief(100'000, 10'000);  // the event of the filter benchmarks

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "engine_bench: %s\n", what);
    std::abort();
}

// The event file of n participants, made once per process in its private folder.
std::string makeEventFile(int n) {
    std::string p = bench::support::TempFile("engine-open-" + std::to_string(n) + ".qel");
    {
        SQLite store(p);
        if (!store.Create() || !store.Open()) die("cannot make the event file");
        if (!store.Exec("BEGIN")) die("begin");
        for (int id = 1; id <= n; ++id) {
            if (!store.Exec("INSERT INTO participants (ID, Bib, Lastname) VALUES (?, ?, ?)",
                            {std::int64_t(id), std::int64_t(id), "Name" + std::to_string(id)})) {
                die("participant");
            }
        }
        if (!store.Exec("COMMIT") || !store.Close()) die("commit");
    }
    auto e = engine::NewQELFile(p, nullptr);
    if (!e) die("cannot open the event");
    auto& ev = **e;
    eventmodel::TimingPoint finish;
    finish.Name = "Finish";
    finish.Type = engine::results::calculator::kRawDataTimingPointType;
    if (!ev.TimingPoints->InsertChange("", finish)) die("timing point");
    eventmodel::Result r;
    r.ID = 1;
    r.Name = "Finish time";
    r.Formula = "(RAWDATAZ)";
    r.Location = "Finish";
    r.TimeFormat = "hh:mm:ss";
    std::vector<qelserver::events::memdb::results::ResultWithOldID> defs{{.OldID = 0, .Result = r}};
    if (!ev.Results->InsertChange(defs)) die("result");
    ev.StartDBTransaction();
    for (int id = 1; id <= n; ++id) {
        eventmodel::RawData rd;
        rd.PID = id;
        rd.TimingPoint = "Finish";
        rd.Time = Decimal::FromRaw(36'000'000 + std::int64_t(id) * 10);
        if (!ev.RawData->Add(rd)) die("passing");
    }
    ev.CommitDBTransaction();
    (void)ev.Close(false);
    return p;
}

const std::string& eventFile(int n = kParticipants) {
    static std::map<int, std::string> made;
    auto it = made.find(n);
    if (it == made.end()) it = made.emplace(n, makeEventFile(n)).first;
    return it->second;
}

// Opens the event and reads the first result of everyone; returns the open event.
std::unique_ptr<engine::Engine> openToResults(const std::string& path, std::int64_t n) {
    auto e = engine::NewQELFile(path, nullptr);
    if (!e) die("open");
    auto calc = (*e)->Results->GetFirstResultCalculator();
    if (!calc || calc->ID() != 1) die("no first result");
    const auto everyone = (*e)->PartIDs().AllPIDs();
    auto times = calc->GetValueMultiDecimal(everyone, nullptr);
    if (!times || times->Len() != std::int64_t(everyone.size()) || std::int64_t(everyone.size()) != n) die("no times");
    benchmark::DoNotOptimize(times);
    return std::move(*e);
}

// The first 100 by the result's time, with bib, last name and time text; returns the bib of the first row.
std::int64_t firstList(engine::Engine& e) {
    auto& fields = *e.Fields;
    const auto time = fields.GetField("T1", nullptr);
    if (!time) die("no T1");
    const auto q = engine::fields::GetQuery(fields, nullptr, {time}, {engine::fields::SortMode::kAscending}, nullptr, 1,
                                            100, nullptr);
    if (q.ResultSize() != 100) die("short list");
    const auto bib = fields.GetField("Bib", nullptr)->GetValueMulti(q.ResultArray(), nullptr);
    const auto name = fields.GetField("Lastname", nullptr)->GetValueMulti(q.ResultArray(), nullptr);
    const auto text = fields.GetField("TimeText1", nullptr)->GetValueMulti(q.ResultArray(), nullptr);
    if (!bib || !name || !text || text->Len() != 100 || name->Item(0).toString() != "Name1") die("list values");
    return bib->Item(0).toInt();
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Returns the process's peak resident memory in MB (VmHWM; it starts again at an exec).
double peakResidentMB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// The child of BM_OpenToResultsFreshProcess: writes "open first warm" in milliseconds and its peak
// resident memory in MB on standard output.
int openOnce(const std::string& path, std::int64_t n) {
    const auto t0 = std::chrono::steady_clock::now();
    auto e = openToResults(path, n);
    const double open = msSince(t0);
    const auto t1 = std::chrono::steady_clock::now();
    if (firstList(*e) != 1) die("the first row is not bib 1");
    const double first = msSince(t1);
    const auto t2 = std::chrono::steady_clock::now();
    (void)firstList(*e);
    const double warm = msSince(t2);
    std::printf("%.3f %.3f %.3f %.1f\n", open, first, warm, peakResidentMB());
    std::fflush(stdout);
    bench::support::QuickExit(0);  // as a closing operator does not wait for the teardown of the tables
}

void BM_OpenToResults(benchmark::State& state) {
    bench::support::KeepFreedMemory();
    const std::string& path = eventFile(int(state.range(0)));
    for (auto _ : state) {
        auto e = openToResults(path, state.range(0));
        state.PauseTiming();
        if ((*e).Results->GetFirstResultCalculator()->GetCount((*e).PartIDs().AllPIDs(), nullptr) != state.range(0)) {
            die("a participant without time");
        }
        state.ResumeTiming();
        (void)e->Close(false);
    }
    state.counters["participants"] = double(state.range(0));
}
BENCHMARK(BM_OpenToResults)
    ->ArgsProduct({bench::support::Sizes({10'000, 100'000}, 10'000)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(5, 1));

// Drops the file's pages from the system's file cache (they are clean: the file was closed after writing).
void dropFileCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        die("cannot drop the file cache");
    ::close(fd);
}

// range(0) participants; range(1) 1: the event file's pages are dropped from the file cache first.
void BM_OpenToResultsFreshProcess(benchmark::State& state) {
    const std::string& path = eventFile(int(state.range(0)));
    const std::string n = std::to_string(state.range(0));
    const char* const argv[] = {"engine-bench-child", "--open-event", path.c_str(), n.c_str(), nullptr};
    double open = 0, first = 0, warm = 0, rss = 0;
    for (auto _ : state) {
        if (state.range(1) != 0) dropFileCache(path);
        int out[2];
        if (::pipe(out) != 0) die("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, out[1]);
        const auto start = std::chrono::steady_clock::now();
        // A spawn, not a fork: the child neither copies this process's page tables nor counts its memory.
        pid_t child = 0;
        if (::posix_spawn(&child, "/proc/self/exe", &fa, nullptr, const_cast<char* const*>(argv), environ) != 0)
            die("spawn");
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char buf[128] = {};
        std::size_t got = 0;
        for (ssize_t r; got < sizeof buf - 1 && (r = ::read(out[0], buf + got, sizeof buf - 1 - got)) > 0;)
            got += std::size_t(r);
        ::close(out[0]);
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            die("the child failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        double o = 0, f = 0, w = 0, m = 0;
        if (std::sscanf(buf, "%lf %lf %lf %lf", &o, &f, &w, &m) != 4) die("no figures from the child");
        open += o;
        first += f;
        warm += w;
        rss = std::max(rss, m);
    }
    const double k = double(state.iterations());
    state.counters["open_ms"] = open / k;
    state.counters["first_list_ms"] = first / k;
    state.counters["warm_list_ms"] = warm / k;
    state.counters["peak_rss_MB"] = rss;
}
BENCHMARK(BM_OpenToResultsFreshProcess)
    ->ArgNames({"participants", "file_cache_dropped"})
    ->ArgsProduct({bench::support::Sizes({10'000, 100'000}, 10'000), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::support::Brief(5, 1));

void BM_OpenOnly(benchmark::State& state) {
    const std::string& path = eventFile(int(state.range(0)));
    for (auto _ : state) {
        auto e = engine::NewQELFile(path, nullptr);
        if (!e) die("open");
        (void)(*e)->Close(false);
    }
}
BENCHMARK(BM_OpenOnly)
    ->ArgsProduct({bench::support::Sizes({10'000, 100'000}, 10'000)})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::support::Brief(5, 1));

// A column text parsed past the parse cache, as a list with a new column asks for it: every name goes
// down the chain of field families, and most families do not know it.
void BM_ParseFieldPastTheCache(benchmark::State& state) {
    auto e = engine::NewQELFile(eventFile(10'000), nullptr);
    if (!e) die("open");
    for (auto _ : state) {
        engine::fields::GetFieldEnv env;
        env.NoSimplification = true;
        auto f =
            (*e)->Fields->GetField("if([Sex]=\"f\";[Bib]*2;[Bib]) & \" \" & left([Lastname];3) & [Contest.Name]", &env);
        if (!f) die("parse");
        benchmark::DoNotOptimize(f);
    }
    (void)(*e)->Close(false);
}
BENCHMARK(BM_ParseFieldPastTheCache)->Unit(benchmark::kMicrosecond);

void filterEveryone(benchmark::State& state, const char* text) {
    auto e = engine::NewQELFile(eventFile(), nullptr);
    if (!e) die("open");
    const auto everyone = (*e)->PartIDs().AllPIDs();
    const auto filter = (*e)->Fields->GetField(text, nullptr);
    // The first filter calculates the result.
    if (!filter || filter->Filter(everyone, nullptr).size() != 1000) die("filter");
    for (auto _ : state) benchmark::DoNotOptimize(filter->Filter(everyone, nullptr));
    (void)(*e)->Close(false);
}
void BM_FilterTimeSet(benchmark::State& state) { filterEveryone(state, "[TimeSet1] AND [Bib] <= 1000"); }
void BM_FilterTimeSetPerRow(benchmark::State& state) { filterEveryone(state, "[TimeSet1] = 1 AND [Bib] <= 1000"); }
BENCHMARK(BM_FilterTimeSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTimeSetPerRow)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmark library's main, and the fresh-process child.
int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--open-event") {
        lib::helpers::hugepages::RestartWithHugePageHeap(argv);  // as QELServer2 starts
        return openOnce(argv[2], std::atoll(argv[3]));
    }
    if (argc == 3 && std::string_view(argv[1]) == "--make-event") {
        // An event file of N participants in the private folder, copied to standard output (for profiling
        // the child: engine_bench --make-event N > event.qel; engine_bench --open-event event.qel N).
        const std::string made = makeEventFile(std::atoi(argv[2]));
        std::ifstream in(made, std::ios::binary);
        std::cout << in.rdbuf();
        return std::cout ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
