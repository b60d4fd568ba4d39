// The event server's window: one frame of the whole window, headless, with full panes and tables.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench/support/allocs.h"
#include "qelserver/pkg/gui/gui.h"

namespace {

using namespace qelserver;

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One frame with 100 log lines, 100 job lines, 100 connection rows and 20 open events.
void BM_WindowFrame(benchmark::State& state) {
    events::Registry registry;
    server::connections::Connections connections({.port = 0}, registry);
    gui::qelWindow window;
    (void)window.Init(std::make_shared<lib::helpers::logwriter::ChannelWriter>(), connections, registry, "14.0.24");
    window.UI().Bind();  // this thread draws the frames
    gui::widgets::Screen screen;
    gui::widgets::SetTheme(gui::NewQelTheme());
    window.Frame(screen, {1000, 500});  // makes the content
    std::vector<server::connections::ConnectionData> rows;
    for (int i = 0; i < 100; ++i) {
        rows.push_back({.ID = i,
                        .Host = "127.0.0.1:" + std::to_string(40000 + i),
                        .Name = "Timing desk",
                        .Jobs = 120,
                        .JobsDone = 119,
                        .OpenSince = std::chrono::system_clock::now(),
                        .EventID = "ABCDE"});
    }
    window.RefreshConnections(std::move(rows));
    std::vector<events::FileItem> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back({.Index = i,
                         .EventID = "ABCDE",
                         .OpenSince = "2024-05-01 12:03",
                         .FileName = "run.qel",
                         .FilePath = "/data/events/",
                         .EventName = "City run"});
    }
    window.RefreshFiles(std::move(files));
    std::string log, jobs;
    for (int i = 0; i < 100; ++i) {
        log += "14:22:01.12345\tABCDE\tParticipant " + std::to_string(i) + " saved\r\n";
        jobs += std::to_string(i) + ":\t21/1 \tdata/list?fields=Bib,Name&filter=, 1\r\n";
    }
    window.LogList()->AddLine(log);  // on the UI thread, which is this one
    window.JobList()->AddLine(jobs);
    for (int i = 0; i < 3; ++i) window.Frame(screen, {1000, 500});
    const std::int64_t allocs = bench::support::Allocations();
    const double cpu0 = cpuSeconds();
    std::size_t vertices = 0;
    for (auto _ : state) vertices = window.Frame(screen, {1000, 500});
    state.counters["cpu_ms/frame"] = (cpuSeconds() - cpu0) * 1000 / double(state.iterations());
    state.counters["allocs/frame"] = double(bench::support::Allocations() - allocs) / double(state.iterations());
    state.counters["vertices"] = double(vertices);
}
BENCHMARK(BM_WindowFrame);

}  // namespace
