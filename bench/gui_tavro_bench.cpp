// The web server's window: one headless frame of the whole window beside an empty frame on the same
// screen, and a save of its settings file beside a bare write of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"

namespace {

using namespace tavro;

// The settings file goes to a data folder of its own, inside the run's private temporary folder.
bool ensureFolders() {
    static const bool ok = [] {
        std::error_code ec;
        std::string dir = (std::filesystem::temp_directory_path(ec) / "zv-guibench-XXXXXX").string();
        if (ec || ::mkdtemp(dir.data()) == nullptr) return false;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        return bool(lib::helpers::resources::Init(dir, "TAVRO"));
    }();
    return ok;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void frames(benchmark::State& state, bool whole) {
    if (!ensureFolders()) return state.SkipWithError("no data folder");
    gui::tavroWindow window({.headless = true});
    (void)window.InitWith("tavro 14.0", 4880, nullptr, nullptr, {});
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(std::make_shared<gui::tavroTheme>());
    auto root = window.makeUI();
    lib::desktop::VBox empty({});
    const auto draw = [&] {
        return whole ? screen.Frame({800, 420}, *root, [&] { window.drawOverlay(); }) : screen.Frame({800, 420}, empty);
    };
    for (int i = 0; i < 3; ++i) draw();
    const double cpu0 = cpuSeconds();
    std::size_t vertices = 0;
    for (auto _ : state) vertices = draw();
    state.counters["cpu_ms/frame"] = (cpuSeconds() - cpu0) * 1000 / double(state.iterations());
    state.counters["vertices"] = double(vertices);
    lib::desktop::SetTheme(nullptr);
}

void BM_HeadlessFrame(benchmark::State& state) { frames(state, true); }
void BM_BareImGuiFrame(benchmark::State& state) { frames(state, false); }
BENCHMARK(BM_HeadlessFrame);
BENCHMARK(BM_BareImGuiFrame);

gui::settingsstore::Settings typical() {
    gui::settingsstore::Settings s;
    s.LastFiles = std::vector<std::string>{"/home/anna/Events/City Run 2026.qel", "/home/anna/Events/Relay <B>.qel",
                                           "/home/anna/Events/Marathon & Half.qel", "/home/anna/Events/Kids.qel"};
    s.User = "anna@example.org";
    s.PW = std::string(80, 'a');
    s.Language = "de";
    s.FirstStartDone = true;
    return s;
}

void BM_SettingsSave(benchmark::State& state) {
    if (!ensureFolders()) return state.SkipWithError("no data folder");
    gui::settingsstore::Store store;
    (void)store.Change([](gui::settingsstore::Settings& s) { s = typical(); });
    for (auto _ : state) {
        if (!store.Save()) state.SkipWithError("save failed");
    }
}

void BM_BareWriteFile(benchmark::State& state) {
    if (!ensureFolders()) return state.SkipWithError("no data folder");
    const std::string bytes = gui::settingsstore::Encode(typical());
    const std::string path = (std::filesystem::path(lib::helpers::resources::DynamicDir()) / "bare.json").string();
    for (auto _ : state) {
        if (!lib::helpers::WriteFile(path, bytes)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_SettingsSave);
BENCHMARK(BM_BareWriteFile);

}  // namespace
