// Device records on the road of a passing: 100,000 detections of a proxied decoder, timing system and
// track box decoded from their JSON (beside a bare nlohmann parse of the same texts), and a decoder file
// download written as passing lines (beside one fmt::format_to of the same fields).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/process.h"
#include "devices/calbrix/calbrix.h"
#include "devices/decoder/decoder.h"
#include "devices/ferolin/ferolin.h"
#include "eventmodel/record/record.h"

namespace {

namespace record = eventmodel::record;
using namespace devices;

// Under the sanitizers a tenth: that build only checks that the benchmarks run.
constexpr int kCount = bench::support::kSanitized ? 10000 : 100000;

record::Timestamp At(int i) { return record::Timestamp{1717236000 + i / 10, (i % 10) * 100000000 + 1234, 7200}; }

std::vector<decoder::Passing> DecoderPassings() {
    std::vector<decoder::Passing> list(kCount);
    for (int i = 0; i < kCount; ++i) {
        decoder::Passing& p = list[static_cast<std::size_t>(i)];
        p.PassingNo = i + 1;
        p.TranspCode = fmt::format("KX{:06d}", 100000 + i % 5000);
        p.TimeUnparsed = fmt::format("2024-06-01;10:{:02d}:{:02d}.{:03d}", i / 6000 % 60, i / 100 % 60, i % 1000);
        p.Time = At(i);
        p.Received = At(i + 3);
        p.IsActive = i % 3 == 0;
        p.Position.Flag = PositionFlag{'S'};
        p.Position.Latitude = 47.5 + i * 1e-6;
        p.Position.Longitude = 8.25;
        p.Position.Altitude = 410;
        p.Hits = 5 + i % 20;
        p.MaxRSSI = -50 - i % 40;
        p.Battery = 29;
        p.Temperature = 21;
        p.WakeupCounter = 4711 + i;
        p.LoopID = 1 + i % 4;
        p.Channel = 2;
        p.InternalData = "ab01";
        p.DeviceID = "D-0042";
        p.DeviceName = "Finish";
        p.OrderID = i % 997;
        p.Customer = 4711;
        p.FileNumber = 3;
        p.MaxRSSIAntenna = i % 4;
    }
    return list;
}

std::vector<calbrix::Passing> CalbrixPassings() {
    std::vector<calbrix::Passing> list(kCount);
    for (int i = 0; i < kCount; ++i) {
        calbrix::Passing& p = list[static_cast<std::size_t>(i)];
        p.Id = 900000 + i;
        p.No = {.File = 4, .No = i + 1};
        p.Src = {.DeviceId = "CBX-000123", .DeviceName = "Finish", .Input = "active", .No = 1, .Customer = 4711};
        p.Transp.Id = fmt::format("KX{:06d}", 100000 + i % 5000);
        if (i % 2 == 0) {
            p.Transp.Active = calbrix::ActTranspData{.Wuc = 4711 + i, .Bat = 29, .Temp = 21};
        } else {
            p.Transp.Passive = calbrix::PasTranspData{.OrderId = i % 997};
        }
        p.Time = At(i);
        p.TimeOffset = 7200;
        p.Hits = 5 + i % 20;
        p.Rssi = -50 - i % 40;
        if (i % 2 == 0) p.ActData = calbrix::ActData{.LoopOnly = false, .LoopId = 1 + i % 4, .Channel = 2, .Flags = 0};
    }
    return list;
}

std::vector<ferolin::TrackPing> TrackPings() {
    std::vector<ferolin::TrackPing> list(kCount);
    for (int i = 0; i < kCount; ++i) {
        ferolin::TrackPing& p = list[static_cast<std::size_t>(i)];
        p.FileNumber = 12;
        p.Box.Version = 2;
        p.Box.Customer = 4711;
        p.Box.BoxID = "F-0007";
        p.Box.BoxType = "TrackBox";
        p.Box.BoxName = "Km 21";
        p.Box.BoxTime = At(i);
        p.Box.BoxPos.Flag = PositionFlag{'S'};
        p.Box.BoxPos.Latitude = 47.5;
        p.Box.BoxPos.Longitude = 8.25;
        p.Box.Cell = "1a2b";
        p.Box.LAC = "77";
        p.Box.Count = i + 1;
        p.TrackpingNo = i + 1;
        p.TranspCode = fmt::format("T{:06d}", 100000 + i % 5000);
        p.Time = At(i + 1);
        p.Received = At(i + 20);
        p.RSSI = -50 - i % 40;
        p.Hits = 5 + i % 20;
        p.PeakIndex = i % 9;
        p.Position = p.Box.BoxPos;
        p.MinTime = At(i);
        p.MinRSSI = -80;
        p.OrderID = i % 997;
    }
    return list;
}

template <class T>
std::vector<std::string> Texts(const std::vector<T>& list) {
    std::vector<std::string> texts;
    texts.reserve(list.size());
    for (const T& r : list) texts.push_back(record::ToJSON(r));
    return texts;
}

// The texts of each set, made once.
const std::vector<std::string>& DecoderTexts() {
    static const auto texts = Texts(DecoderPassings());
    return texts;
}
const std::vector<std::string>& CalbrixTexts() {
    static const auto texts = Texts(CalbrixPassings());
    return texts;
}
const std::vector<std::string>& TrackPingTexts() {
    static const auto texts = Texts(TrackPings());
    return texts;
}

// The transponder code and number of each record, as the codec reads them and as nlohmann reads them.
std::string Key(const decoder::Passing& p) { return p.TranspCode + "#" + std::to_string(p.PassingNo); }
std::string Key(const calbrix::Passing& p) { return p.Transp.Id + "#" + std::to_string(p.No.No); }
std::string Key(const ferolin::TrackPing& p) { return p.TranspCode + "#" + std::to_string(p.TrackpingNo); }
std::string DecoderKey(const nlohmann::json& j) {
    return j["Code"].get<std::string>() + "#" + std::to_string(j["PassingNo"].get<std::int64_t>());
}
std::string CalbrixKey(const nlohmann::json& j) {
    return j["transp"]["id"].get<std::string>() + "#" + std::to_string(j["no"]["no"].get<std::int64_t>());
}
std::string TrackPingKey(const nlohmann::json& j) {
    return j["TranspCode"].get<std::string>() + "#" + std::to_string(j["TrackpingNo"].get<std::int64_t>());
}

// Checks once, before timing, that the codec and nlohmann read the same records from the texts.
template <class T, std::string (*BareKey)(const nlohmann::json&)>
bool SameAsNlohmann(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        auto r = record::FromJSON<T>(text);
        if (!r || Key(*r) != BareKey(nlohmann::json::parse(text))) return false;
    }
    return true;
}

using Check = bool (*)(const std::vector<std::string>&);

template <class T>
void Decode(benchmark::State& state, const std::vector<std::string>& texts, Check same) {
    if (!same(texts)) {
        state.SkipWithError("the codec and nlohmann read different records");
        return;
    }
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            T v{};
            auto r = record::ReadJSON(text, v);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}

constexpr Check kSameDecoder = &SameAsNlohmann<decoder::Passing, DecoderKey>;
constexpr Check kSameCalbrix = &SameAsNlohmann<calbrix::Passing, CalbrixKey>;
constexpr Check kSameTrackPing = &SameAsNlohmann<ferolin::TrackPing, TrackPingKey>;

void BM_DecodeDecoderPassings(benchmark::State& state) {
    Decode<decoder::Passing>(state, DecoderTexts(), kSameDecoder);
}
void BM_DecodeCalbrixPassings(benchmark::State& state) {
    Decode<calbrix::Passing>(state, CalbrixTexts(), kSameCalbrix);
}
void BM_DecodeTrackPings(benchmark::State& state) {
    Decode<ferolin::TrackPing>(state, TrackPingTexts(), kSameTrackPing);
}

// The baseline: nlohmann's parse of the same texts into its document, nothing more.
void BM_BareNlohmannParse(benchmark::State& state, const std::vector<std::string>& (*textsOf)(), Check same) {
    const auto& texts = textsOf();
    if (!same(texts)) {
        state.SkipWithError("the codec and nlohmann read different records");
        return;
    }
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            auto j = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(j);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kCount, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeDecoderPassings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareNlohmannParse, DecoderPassings, &DecoderTexts, kSameDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCalbrixPassings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareNlohmannParse, CalbrixPassings, &CalbrixTexts, kSameCalbrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeTrackPings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareNlohmannParse, TrackPings, &TrackPingTexts, kSameTrackPing)->Unit(benchmark::kMillisecond);

// ---- the file download ----

constexpr float kProtocol = 2.6f;

// The same line written without the project's code: one format_to of the same fields.
void AppendBare(fmt::memory_buffer& out, const decoder::Passing& p) {
    fmt::format_to(std::back_inserter(out), "{};{};{};{};{};{};{};{};{};{};{};{};{:.1f};{};{};{};{};{};{}\r\n",
                   p.PassingNo, p.TranspCode, p.TimeUnparsed, p.OrderID, p.Hits, p.MaxRSSI, p.InternalData,
                   p.IsActive ? 1 : 0, p.Channel, p.LoopID, p.LoopOnly ? 1 : 0, p.WakeupCounter,
                   static_cast<double>(p.Battery) / 10, p.Temperature, p.InternalActiveData, p.DeviceName, p.FileNumber,
                   p.MaxRSSIAntenna, p.DeviceID);
}

bool SameLines(const std::vector<decoder::Passing>& list) {
    std::string ours;
    fmt::memory_buffer bare;
    for (const auto& p : list) {
        p.AppendBytes(ours, kProtocol);
        AppendBare(bare, p);
    }
    return ours == fmt::to_string(bare);
}

void BM_PassingToBytes(benchmark::State& state) {
    static const auto list = DecoderPassings();
    if (!SameLines(list)) {
        state.SkipWithError("ToBytes and format_to write different lines");
        return;
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& p : list) p.AppendBytes(out, kProtocol);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_BareFmtFormatTo(benchmark::State& state) {
    static const auto list = DecoderPassings();
    if (!SameLines(list)) {
        state.SkipWithError("ToBytes and format_to write different lines");
        return;
    }
    fmt::memory_buffer out;
    for (auto _ : state) {
        out.clear();
        for (const auto& p : list) AppendBare(out, p);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

BENCHMARK(BM_PassingToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFmtFormatTo)->Unit(benchmark::kMillisecond);

}  // namespace
