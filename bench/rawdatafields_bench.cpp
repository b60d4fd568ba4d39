// The three records of a passing that exporters and triggers send: BM_Record/<layout> writes one
// record of an entry with every item set (0 layout 1, 1 layout 2 with a UTC time, 2 JSON).
// BM_FieldRecord/<layout> evaluates the registry's field for one handle with the entry in the
// context, the participant's bib looked up. Goal: under 2 us per record.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/rawdatafields/rawdatafields.h"

namespace {

namespace engine = qelserver::events::engine;
namespace rdf = engine::fields::rawdatafields;
using eventmodel::decimal::Decimal;

eventmodel::RawData entry(std::int64_t pid) {
    eventmodel::RawData rd;
    rd.ID = 123456;
    rd.PID = pid;
    rd.TimingPoint = "Finish";
    rd.Result = 5;
    rd.Time = Decimal::FromRaw(372'345'678);
    auto& p = rd.Passing;
    p.Transponder = "KA12345";
    p.Position = {47.376887, 8.541694, 408.5, "G"};
    p.Hits = 14;
    p.RSSI = -61;
    p.Battery = Decimal::FromRaw(29'000);
    p.Temperature = 21;
    p.WakeupCounter = 40211;
    p.LoopID = 2;
    p.Channel = 3;
    p.InternalData = "00A1";
    p.StatusFlags = 64;
    p.DeviceID = "D-5001";
    p.DeviceName = "Finish mat";
    p.OrderID = 9181;
    p.Port = 3601;
    p.FileNo = 4;
    p.PassingNo = 9177;
    p.Customer = 8;
    p.Received = eventmodel::record::Timestamp{.seconds = 1'746'440'431, .nanos = 250'000'000, .offsetSeconds = 7200};
    p.UTCTime = eventmodel::record::Timestamp{.seconds = 1'746'440'430, .nanos = 123'456'789};
    return rd;
}

constexpr std::array<std::string_view, 3> kNames{"RD_Record", "RD_RecordV2", "RD_RecordJSON"};

void BM_Record(benchmark::State& state) {
    const auto rd = entry(17);
    const auto layout = state.range(0);
    state.SetLabel(std::string(kNames[static_cast<std::size_t>(layout)]));
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::string s = layout == 0   ? rdf::FormatRecord(rd, 17)
                        : layout == 1 ? rdf::FormatRecordV2(rd, 17)
                                      : rdf::FormatRecordJSON(rd, 17);
        if (s.empty()) std::abort();
        benchmark::DoNotOptimize(s);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_Record)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

struct Event {
    Event() {
        ev.AddContest(1, "10 km");
        pid = ev.AddParticipant(17, 1);
        env->CurrentRawDataEntry =
            std::make_shared<const eventmodel::RawData>(entry(*ev.E().Participants->IDByPID(pid)));
    }
    engine::enginetest::TestEvent ev;
    engine::enginetest::PartID pid = 0;
    std::unique_ptr<qelserver::events::memdb::gen::GetValueEnv> env = qelserver::events::memdb::gen::NewGetValueEnv();
};

void BM_FieldRecord(benchmark::State& state) {
    auto& e = bench::support::BuiltOnce<Event>();
    const auto name = kNames[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(name));
    auto f = e.ev.Field(name);
    const engine::enginetest::PartIDList one{e.pid};
    for (auto _ : state) {
        auto values = f->GetValueMulti(one, e.env.get());
        if (values->Item(0).toString().empty()) std::abort();
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_FieldRecord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
