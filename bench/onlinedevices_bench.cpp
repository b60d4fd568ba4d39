// The proxy-reached decoder on its hot path: a detection's JSON, as the device proxy carries it, turned
// into the Passing the device connection files, beside the same JSON read by the record codec alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "devices/decoder/decoder.h"
#include "eventmodel/record/record.h"
#include "timing/pkg/devices/types/onlinedecoder/onlinedecoder.h"

namespace {

namespace record = eventmodel::record;
namespace types = timing::devices::types;
namespace zone = eventmodel::zone;

constexpr int kDetections = 256;

// Detections of one decoder as the proxy sends them, 1.2 s apart.
std::vector<std::string> detections() {
    std::vector<std::string> out;
    const zone::Time start = zone::Time::FromCivil({2024, 6, 1, 10, 0, 0, 0}, zone::Location::Fixed(7200));
    for (int i = 0; i < kDetections; ++i) {
        devices::decoder::Passing p;
        p.PassingNo = 1000 + i;
        p.TranspCode = "KX" + std::to_string(40000 + i);
        p.TimeUnparsed = "2024-06-01;10:00:00.000";
        p.Time = types::TimestampOf(start.Add(std::chrono::milliseconds(1200LL * i)));
        p.Received = types::TimestampOf(start.Add(std::chrono::milliseconds(1200LL * i + 317)).UTC());
        p.IsActive = i % 2 == 0;
        p.Position.Flag.value = 'S';
        p.Position.Latitude = 47.5;
        p.Position.Longitude = 8.25;
        p.Hits = 3 + i % 5;
        p.MaxRSSI = -60 - i % 20;
        p.Battery = 37;
        p.Temperature = 21;
        p.WakeupCounter = i;
        p.LoopID = 2;
        p.Channel = 5;
        p.InternalData = "0A1B";
        p.DeviceID = "D-1234";
        p.DeviceName = "Finish";
        p.Customer = 4711;
        p.FileNumber = 3;
        p.MaxRSSIAntenna = 1 + i % 4;
        out.push_back(record::ToJSON(p));
    }
    return out;
}

std::int64_t sumOfNumbers(const devices::decoder::Passing& p) { return p.PassingNo + p.Hits + p.MaxRSSI; }
std::int64_t sumOfNumbers(const eventmodel::Passing& p) { return p.PassingNo + p.Hits + p.RSSI; }

// Both sides read the same detections to the same numbers.
bool sameResults(const std::vector<std::string>& in, zone::Location loc) {
    for (const std::string& json : in) {
        auto bare = record::FromJSON<devices::decoder::Passing>(json);
        auto passing = types::onlinedecoder::ToPassing(json, loc);
        if (!bare || !passing || sumOfNumbers(*bare) != sumOfNumbers(*passing) ||
            bare->TranspCode != passing->Transponder) {
            return false;
        }
    }
    return true;
}

void BM_DetectionToPassing(benchmark::State& state) {
    const std::vector<std::string> in = detections();
    const zone::Location loc = zone::Location::Fixed(7200);
    if (!sameResults(in, loc)) {
        state.SkipWithError("the driver and the codec read the detections differently");
        return;
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const std::string& json : in) sum += sumOfNumbers(*types::onlinedecoder::ToPassing(json, loc));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDetections);
}
BENCHMARK(BM_DetectionToPassing);

void BM_BareDetectionDecode(benchmark::State& state) {
    const std::vector<std::string> in = detections();
    if (!sameResults(in, zone::Location::Fixed(7200))) {
        state.SkipWithError("the driver and the codec read the detections differently");
        return;
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const std::string& json : in) sum += sumOfNumbers(*record::FromJSON<devices::decoder::Passing>(json));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kDetections);
}
BENCHMARK(BM_BareDetectionDecode);

}  // namespace
