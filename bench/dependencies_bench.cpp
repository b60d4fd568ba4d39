// Dependency graph of 2,000 entities (10 sources, 1,990 calculators each reading three sources and two
// earlier calculators): one participant's change followed by Solve with no-op updates, the same when
// every calculator reads the changed source, and a full analysis.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace {

using namespace qelserver::events::engine::dependencies;
namespace gen = qelserver::events::memdb::gen;

constexpr int kEntities = 2000;
constexpr int kSources = 10;

class Calculator final : public DependencyEntity {
public:
    explicit Calculator(std::vector<std::int64_t> inputs) : inputs_(std::move(inputs)) {}
    std::optional<Dependency> GetDependency() override {
        if (inputs_.empty()) return std::nullopt;
        Dependency d;
        d.AddEntities(inputs_);
        return d;
    }
    void InfluentialsChangedConfigNotification() override {}
    void Update(const gen::PartIDList& pids) override { benchmark::DoNotOptimize(pids.data()); }

private:
    std::vector<std::int64_t> inputs_;
};

struct Event {
    gen::LogAugmentor log;
    gen::gentest::NoParticipants participants;
    gen::PartIDs pids{participants};
    qelserver::events::engine::fields::Fields fields{log, pids};
    Dependencies graph{fields, log};
    std::vector<std::unique_ptr<Calculator>> entities;

    // everyReadsFirst: every calculator reads source 0 as well.
    explicit Event(bool everyReadsFirst) {
        bench::support::LogFrom(lib::log::Level::Error);
        for (int i = 0; i < kEntities; ++i) {
            std::vector<std::int64_t> in;
            if (i >= kSources) {
                in = {i % kSources, (i * 7 + 3) % kSources, (i * 3 + 1) % kSources};
                if (everyReadsFirst) in.push_back(0);
                if (i > kSources) in.push_back(kSources + (i * 31) % (i - kSources));
                if (i > kSources + 1) in.push_back(i - 1);
            }
            entities.push_back(std::make_unique<Calculator>(std::move(in)));
            graph.RegisterEntity("E" + std::to_string(i), "", *entities.back());
        }
        graph.EntityDataChanged(0, 1);  // the first full analysis
        graph.Solve();
    }
};

void BM_SolveAfterOneChange(benchmark::State& state) {
    Event ev(state.range(0) != 0);
    gen::PartID pid = 1;
    for (auto _ : state) {
        ev.graph.EntityDataChanged(0, pid);
        ev.graph.Solve();
        pid = pid % 5000 + 1;
    }
}
BENCHMARK(BM_SolveAfterOneChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FullAnalysis(benchmark::State& state) {
    Event ev(false);
    for (auto _ : state) ev.graph.FieldMeaningsChanged();
}
BENCHMARK(BM_FullAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
