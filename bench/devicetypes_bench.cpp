// The device contract on its hot paths: the day-zero time of passing times in the local zone (with
// summer time) beside a fixed zone of the same offset, and the device list of 100 decoders with 20 loop
// boxes each written as JSON beside the same records written by the record codec alone, and the take
// path of a pushed stream (offer, hold, Recv) beside a bare locked vector handing over the same
// passings. Freed answers stay in the process (KeepFreedMemory), as in the running web server, so both
// sides write into reused memory.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/allocs.h"
#include "devices/decoder/decoder.h"
#include "devices/fields.h"
#include "eventmodel/record/fields.h"
#include "timing/pkg/devices/types/pushedstream.h"
#include "timing/pkg/devices/types/types.h"

namespace {

namespace record = eventmodel::record;
namespace types = timing::devices::types;
namespace zone = eventmodel::zone;

// ---- day zero ----

constexpr int kTimes = 4096;

// Passing times of two summer days, 42 s apart.
std::vector<zone::Time> passingTimes() {
    std::vector<zone::Time> out;
    const zone::Time start = zone::Time::FromCivil({2024, 7, 6, 8, 0, 0, 0});
    for (int i = 0; i < kTimes; ++i) out.push_back(start.Add(std::chrono::milliseconds(42'000LL * i + i % 1000)));
    return out;
}

zone::Location localZone() {
    // The local zone with summer time unless the caller chose one.
    setenv("TZ", "Europe/Berlin", 0);
    return zone::Location::Local();
}

std::int64_t sumOfDayZero(const std::vector<zone::Time>& times, zone::Location loc) {
    std::int64_t sum = 0;
    for (const zone::Time& t : times) sum += types::DayZeroTime(std::nullopt, t, loc).count();
    return sum;
}

void dayZero(benchmark::State& state, zone::Location loc) {
    const std::vector<zone::Time> times = passingTimes();
    const zone::Location local = localZone();
    // Both sides: the local zone is 2 h ahead in July, as the fixed one.
    if (sumOfDayZero(times, local) != sumOfDayZero(times, zone::Location::Fixed(7200))) {
        state.SkipWithError("the local and the fixed zone give different day-zero times");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(sumOfDayZero(times, loc));
    state.SetItemsProcessed(state.iterations() * kTimes);
}

void BM_DayZeroTimeFixed(benchmark::State& state) { dayZero(state, zone::Location::Fixed(7200)); }
void BM_DayZeroTimeLocal(benchmark::State& state) { dayZero(state, localZone()); }
BENCHMARK(BM_DayZeroTimeFixed);
BENCHMARK(BM_DayZeroTimeLocal);

// ---- device list ----

// An entry as the record codec writes it, SinceLastSeen already worked out.
struct BareEntry {
    std::string Name{};
    std::string Type{};
    std::int64_t Customer = 0;
    record::Timestamp LastSeen{};
    devices::Duration SinceLastSeen{};
    devices::decoder::Status Status{};
    bool ManuallyAdded = false;
};

const record::Table& JSONTable(const BareEntry*) {
    using T = BareEntry;
    static constexpr record::Field kFields[] = {
        record::F<&T::Name>("Name"),
        record::F<&T::Type>("Type"),
        record::F<&T::Customer>("Customer"),
        record::F<&T::LastSeen>("LastSeen"),
        record::F<&T::SinceLastSeen>("SinceLastSeen"),
        record::F<&T::Status>("Status"),
        record::F<&T::ManuallyAdded>("ManuallyAdded"),
    };
    static constexpr record::Table kTable{"BareEntry", kFields};
    return kTable;
}

const zone::Time kSeen = zone::Time::FromCivil({2024, 7, 6, 10, 0, 0, 250'000'000}, zone::Location::Fixed(7200));
const zone::Reading kNow{kSeen.Add(std::chrono::milliseconds(1500)),
                         std::chrono::steady_clock::time_point(std::chrono::hours(2))};

devices::decoder::Status decoderStatus(int device, int boxes) {
    devices::decoder::Status s;
    s.Customer = 4711;
    s.DecoderID = "D-" + std::to_string(1000 + device);
    s.DecoderName = "Finish " + std::to_string(device);
    s.Firmware = "4.2.1";
    s.RecordsCount = 1234 + device;
    s.Time = record::Timestamp{kSeen.Unix(), 0, 7200};
    s.UtcOffset = 7200;
    s.TimeZone = "Europe/Berlin";
    s.Protocol = 3.4f;
    s.BoardTemperature = 31.5f;
    s.Boxes.emplace();
    for (int b = 0; b < boxes; ++b) {
        devices::activebox::Beacon box;
        box.ID = 100 + b;
        box.Channel = 2;
        box.LoopID = 1;
        box.Mode = 3;
        box.BeaconRSSI = -60 - b;
        box.BeaconTimestamp = "10:00:00.000";
        box.FwVersion = 2.6f;
        box.BoxMode = 36;
        box.Connected = true;
        box.LastSeen = record::Timestamp{kSeen.Unix() - b, 0, 0};
        box.SinceLastSeen = devices::Duration(std::chrono::seconds(b));
        s.Boxes->push_back(box);
    }
    s.Received = record::Timestamp{kSeen.Unix(), 0, 0};
    s.ConnStatus = devices::ConnectionStatus::kConnected;
    return s;
}

struct Lists {
    types::DeviceMap entries;
    std::map<std::string, BareEntry> bare;
};

Lists deviceLists(int devices, int boxes) {
    Lists l;
    for (int d = 0; d < devices; ++d) {
        const std::string name = "192.168.1." + std::to_string(d);
        devices::decoder::Status status = decoderStatus(d, boxes);
        types::DeviceEntryData e;
        e.Name = name;
        e.Type = devices::DeviceType(devices::kDecoder);
        e.LastSeen = {kSeen, kNow.steady - std::chrono::milliseconds(1500)};
        e.Status = types::StatusRecord::Of(status);
        e.Connected = true;
        l.entries.emplace(name, std::move(e));
        l.bare.emplace(name, BareEntry{name, std::string(devices::kDecoder), 0,
                                       record::Timestamp{kSeen.Unix(), kSeen.Nanosecond(), 7200},
                                       devices::Duration(std::chrono::milliseconds(1500)), std::move(status), false});
    }
    return l;
}

std::string bareJSON(const std::map<std::string, BareEntry>& bare) {
    std::string out;
    record::ValueCodec<std::map<std::string, BareEntry>>::Write(out, bare);
    return out;
}

// Times write(lists) after checking once that both sides write the same bytes.
template <class Write>
void listJSON(benchmark::State& state, Write write) {
    bench::support::KeepFreedMemory();
    const Lists l = deviceLists(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (types::ToJSON(l.entries, kNow) != bareJSON(l.bare)) {
        state.SkipWithError("the device list and the bare records give different JSON");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = write(l);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_DeviceListJSON(benchmark::State& state) {
    listJSON(state, [](const Lists& l) { return types::ToJSON(l.entries, kNow); });
}
void BM_BareDeviceListJSON(benchmark::State& state) {
    listJSON(state, [](const Lists& l) { return bareJSON(l.bare); });
}

BENCHMARK(BM_DeviceListJSON)->Args({100, 20})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDeviceListJSON)->Args({100, 20})->Unit(benchmark::kMicrosecond);

// ---- the take path of a pushed stream ----

// A round of pushed passings as a decoder's reader task hands them on: short texts, numbers from base.
std::vector<eventmodel::Passing> pushedRound(std::size_t n) {
    std::vector<eventmodel::Passing> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        eventmodel::Passing& p = out[i];
        p.Transponder = "KX" + std::to_string(100000 + i);
        p.DeviceID = "D-1234";
        p.DeviceName = "Finish";
        p.Hits = 3;
        p.RSSI = 80;
        p.FileNo = 3;
        p.UTCTime = {1717236000 + std::int64_t(i), 0, 0};
    }
    return out;
}

void renumber(std::vector<eventmodel::Passing>& round, std::int64_t base) {
    for (std::size_t i = 0; i < round.size(); ++i) round[i].PassingNo = base + std::int64_t(i);
}

// The baseline: the same passings copied into a locked vector, swapped out and moved to the reader,
// with no judging of numbers.
class BareHold {
public:
    void Give(const eventmodel::Passing& p) {
        std::lock_guard lock(mu_);
        const bool wake = held_.empty();
        held_.push_back(p);
        if (wake) cv_.notify_one();
    }
    eventmodel::Passing Take() {
        if (next_ == taking_.size()) {
            taking_.clear();
            next_ = 0;
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !held_.empty(); });
            taking_.swap(held_);
        }
        return std::move(taking_[next_++]);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<eventmodel::Passing> held_;
    std::vector<eventmodel::Passing> taking_;
    std::size_t next_ = 0;
};

// Returns the numbers one round of n passings comes out with, through the core and through the bare
// hold: the two sides must agree before either is timed.
bool sameRound(std::size_t n) {
    auto round = pushedRound(n);
    renumber(round, 1);
    types::PushedStream core({.device = "bench", .kind = "decoder"});
    core.Reset({3, 0}, false);
    core.Open();
    BareHold bare;
    for (const auto& p : round) {
        core.Offer(p, {3, std::int64_t(n)}, 0, 0);
        bare.Give(p);
    }
    for (std::size_t i = 0; i < n; ++i) {
        auto a = core.Recv();
        const auto b = bare.Take();
        if (!a || a->PassingNo != b.PassingNo || a->Transponder != b.Transponder) return false;
    }
    return true;
}

// Rounds of state.range(0) passings offered in order, then taken by Recv. range(1) = 1: memory holds
// nothing, every passing goes through the spill file. The memory path allocates nothing once warm.
void BM_PushedStreamTake(benchmark::State& state) {
    bench::support::KeepFreedMemory();
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool spill = state.range(1) != 0;
    if (!sameRound(n)) {
        state.SkipWithError("the stream and the bare hold hand out different passings");
        return;
    }
    auto round = pushedRound(n);
    types::PushedStream core(
        {.device = "bench", .kind = "decoder", .memoryBytes = spill ? 0 : types::kPushBufferBytes});
    core.Reset({3, 0}, false);
    core.Open();
    std::int64_t base = 1;
    const auto one = [&] {
        renumber(round, base);
        base += std::int64_t(n);
        for (const auto& p : round) core.Offer(p, {3, base}, 0, 0);
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(core.Recv());
    };
    for (int warm = 0; warm < 3; ++warm) one();
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) one();
    const double allocs = double(bench::support::Allocations() - before) / double(state.iterations());
    state.counters["allocs/round"] = allocs;
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
    if (!spill && allocs > 0) state.SkipWithError("the take path allocated in the steady state");
}

void BM_BarePushedTake(benchmark::State& state) {
    bench::support::KeepFreedMemory();
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!sameRound(n)) {
        state.SkipWithError("the stream and the bare hold hand out different passings");
        return;
    }
    auto round = pushedRound(n);
    BareHold bare;
    std::int64_t base = 1;
    for (auto _ : state) {
        renumber(round, base);
        base += std::int64_t(n);
        for (const auto& p : round) bare.Give(p);
        for (std::size_t i = 0; i < n; ++i) benchmark::DoNotOptimize(bare.Take());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}

BENCHMARK(BM_PushedStreamTake)->Args({64, 0})->Args({4096, 0})->Args({4096, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePushedTake)->Args({64, 0})->Args({4096, 0})->Unit(benchmark::kMicrosecond);

}  // namespace
