// The web server's window: one headless frame of the whole window as a user sees it after the start
// (English texts, DejaVu Sans, the menu bar, the empty file table with its headers, the link bar and
// the status bar) beside an empty frame on the same screen, and a save of its settings file beside a
// bare write of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "bench/support/allocs.h"
#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"
#include "tavro/pkg/translator/translator.h"

namespace {

using namespace tavro;

// The settings file goes to a data folder of its own, inside a temporary folder removed at the end.
struct DataFolder {
    std::string dir;
    bool ok = false;
    DataFolder() {
        std::error_code ec;
        dir = (std::filesystem::temp_directory_path(ec) / "zv-guibench-XXXXXX").string();
        if (ec || ::mkdtemp(dir.data()) == nullptr) return;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ok = bool(lib::helpers::resources::Init(dir, "TAVRO"));
    }
    ~DataFolder() {
        std::error_code ec;
        if (ok) std::filesystem::remove_all(dir, ec);
    }
};

bool ensureFolders() {
    static const DataFolder folder;
    return folder.ok;
}

// Returns whether the file at path holds exactly bytes.
bool holds(const std::string& path, const std::string& bytes) {
    auto read = lib::helpers::ReadFile(path);
    return read && *read == bytes;
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The window's built-in English texts.
translator::Translator& english() {
    static translator::Translator tr({.translationsDir = TAVRO_TRANSLATIONS_DIR,
                                      .dataPath = "",
                                      .build = "",
                                      .watchInterval = std::chrono::seconds(5),
                                      .now = {}});
    return tr;
}

void frames(benchmark::State& state, bool whole) {
    if (!ensureFolders()) return state.SkipWithError("no data folder");
    lib::desktop::SetTheme(std::make_shared<gui::tavroTheme>());
    gui::tavroWindow window({.headless = true});
    (void)window.InitWith("tavro 14.0", 4880, nullptr, &english(), {});
    if (window.Text("YVK_MNUFILE").empty()) return state.SkipWithError("no English texts");
    window.UI().Bind();  // this thread draws, as the run loop's does
    lib::desktop::Screen screen;
    gui::prepareScreen(screen);
    (void)window.makeUI();
    window.JoinTasks();  // the link bar's first addresses
    window.UI().Drain();
    window.enableControls();  // the updater's first pass: nothing selected
    lib::desktop::VBox empty({});
    const lib::desktop::Size size{800, 420};
    const auto draw = [&] { return whole ? window.drawFrame(screen, size) : screen.Frame(size, empty); };
    for (int i = 0; i < 3; ++i) draw();
    const double cpu0 = cpuSeconds();
    const std::int64_t allocs0 = bench::support::Allocations();
    std::size_t vertices = 0;
    for (auto _ : state) vertices = draw();
    state.counters["cpu_ms/frame"] = (cpuSeconds() - cpu0) * 1000 / double(state.iterations());
    state.counters["allocs/frame"] = double(bench::support::Allocations() - allocs0) / double(state.iterations());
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
    const std::string path = (std::filesystem::path(lib::helpers::resources::DynamicDir()) / "settings.json").string();
    if (!holds(path, gui::settingsstore::Encode(typical()))) return state.SkipWithError("the saved file differs");
    for (auto _ : state) {
        if (!store.Save()) state.SkipWithError("save failed");
    }
}

void BM_BareWriteFile(benchmark::State& state) {
    if (!ensureFolders()) return state.SkipWithError("no data folder");
    const std::string bytes = gui::settingsstore::Encode(typical());
    const std::string path = (std::filesystem::path(lib::helpers::resources::DynamicDir()) / "bare.json").string();
    if (!lib::helpers::WriteFile(path, bytes) || !holds(path, bytes))
        return state.SkipWithError("the written file differs");
    for (auto _ : state) {
        if (!lib::helpers::WriteFile(path, bytes)) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_SettingsSave);
BENCHMARK(BM_BareWriteFile);

}  // namespace
