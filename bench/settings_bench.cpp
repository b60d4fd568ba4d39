// Settings reads on eight tasks: GetValueExt of the settings store beside a bare std::unordered_map
// look-up of the same names under a std::shared_mutex, each with and without a task that saves a value
// all the time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/support/allocs.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace {

using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using qelserver::events::memdb::settings::Settings;

constexpr int kNames = 50;

// Names of the lengths the event server reads, some beyond the short-string buffer.
std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int i = 0; i < kNames; ++i) out.push_back((i % 2 ? "ListPrintSettingNo" : "Event") + std::to_string(i));
    return out;
}

// One event file with the names saved, and its loaded store; made once for the process.
struct Event {
    Event() {
        path = (std::filesystem::temp_directory_path() / ("settings-bench-" + std::to_string(::getpid()) + ".qel"))
                   .string();
        std::filesystem::remove(path);
        if (!qelserver::database::sqlite::SQLite(path).Create()) std::abort();
        store = std::make_unique<qelserver::database::sqlite::SQLite>(path);
        if (!store->Open()) std::abort();
        auto st = Settings::NewSettings(*store, aug, "");
        if (!st) std::abort();
        settings = std::move(*st);
        for (const auto& n : names()) {
            if (!settings->SaveValue(n, RString("value of " + n), 0, 0)) std::abort();
        }
    }
    ~Event() {
        settings.reset();
        (void)store->Close();
        std::filesystem::remove(path);
    }
    std::string path;
    qelserver::events::memdb::gen::LogAugmentor aug;
    std::unique_ptr<qelserver::database::sqlite::SQLite> store;
    std::unique_ptr<Settings> settings;
};

Event& event() {
    static Event e;
    return e;
}

// The bare baseline: the same names and values in a hash map under a reader/writer lock.
struct Bare {
    Bare() {
        for (const auto& n : names()) values.emplace(n, RString("value of " + n));
    }
    std::shared_mutex mux;
    std::unordered_map<std::string, Variant> values;
};

Bare& bare() {
    static Bare b;
    return b;
}

// A task that saves all the time while the readers run (thread 0 starts and stops it).
class Writer {
public:
    template <class F>
    void Start(F save) {
        stop_ = false;
        task_ = std::thread([this, save] {
            for (int i = 0; !stop_.load(std::memory_order_relaxed); ++i) {
                save(i);
                ++saves;
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (task_.joinable()) task_.join();
    }
    std::atomic<std::int64_t> saves{0};

private:
    std::atomic<bool> stop_{false};
    std::thread task_;
};

Writer& writer() {
    static Writer w;
    return w;
}

void startWriter(benchmark::State& state, bool store) {
    if (state.thread_index() != 0 || state.range(0) == 0) return;
    writer().saves = 0;
    if (store) {
        writer().Start([](int i) { (void)event().settings->SaveValue("Written", RString(i % 2 ? "a" : "b"), 0, 0); });
    } else {
        writer().Start([](int i) {
            std::unique_lock lock(bare().mux);
            bare().values.insert_or_assign("Written", RString(i % 2 ? "a" : "b"));
        });
    }
}

void stopWriter(benchmark::State& state) {
    if (state.thread_index() != 0 || state.range(0) == 0) return;
    writer().Stop();
    state.counters["saves"] = double(writer().saves.load());
}

void BM_SettingsGetValueExt(benchmark::State& state) {
    Settings& st = *event().settings;
    const auto keys = names();
    startWriter(state, true);
    std::size_t i = std::size_t(state.thread_index()) * 7;
    const std::int64_t allocsBefore = bench::support::Allocations();
    for (auto _ : state) {
        auto v = st.GetValueExt(keys[i++ % kNames], 0, 0);
        if (!v) std::abort();
        benchmark::DoNotOptimize(*v);
    }
    if (state.thread_index() == 0 && state.range(0) == 0) {
        state.counters["allocs/op"] = double(bench::support::Allocations() - allocsBefore) / double(state.iterations());
    }
    stopWriter(state);
}
BENCHMARK(BM_SettingsGetValueExt)->Arg(0)->Arg(1)->ArgName("saving")->Threads(8)->UseRealTime();

void BM_BareMapGetValue(benchmark::State& state) {
    Bare& b = bare();
    const auto keys = names();
    startWriter(state, false);
    std::size_t i = std::size_t(state.thread_index()) * 7;
    for (auto _ : state) {
        Variant v;
        {
            std::shared_lock lock(b.mux);
            auto it = b.values.find(keys[i++ % kNames]);
            if (it != b.values.end()) v = it->second;
        }
        benchmark::DoNotOptimize(v);
    }
    stopWriter(state);
}
BENCHMARK(BM_BareMapGetValue)->Arg(0)->Arg(1)->ArgName("saving")->Threads(8)->UseRealTime();

}  // namespace
