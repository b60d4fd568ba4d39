// The road of a decoder passing into the local timing service: 20-field pushed lines read by the
// decoder's reader task, taken by its stream and converted by a device connection (bib, day-zero time, window), in a
// fixed and in the local zone, beside the same lines only split at ";"; the conversion alone through a year in a fixed
// and in a named zone; and the reader task's fan-out of pushed lines to one and to four streams of a decoder on the
// loopback simulator, each read by its own task.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/connections/connection/connection.h"
#include "timing/pkg/events/event/connections/connection/connectiontest/connectiontest.h"

namespace {

namespace decoder = timing::devices::types::decoder;
namespace conn = timing::events::event::connections::connection;
namespace zone = eventmodel::zone;

constexpr int kLines = 1000;

std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (int i = 1; i <= kLines; ++i) {
        out.push_back(std::to_string(i) + ";" + std::to_string(100 + i % 400) + ";2024-06-01;10:" +
                      std::to_string(10 + i % 50) + ":01.250;238180;3;80;ab;0;2;1;0;17;3.1;22;5;Start;3;4;D-99");
    }
    return out;
}

zone::Location zoneOf(std::int64_t arg) {
    setenv("TZ", "Europe/Berlin", 0);
    return arg == 0 ? zone::Location::FixedSec(7200) : zone::Location::Local();
}

void BM_ParseConvertPassing(benchmark::State& state) {
    decoder::decodersim::Simulator sim;
    decoder::Options o;
    o.port = sim.Port();
    o.pollInterval = std::chrono::hours(1);
    auto d = decoder::New("127.0.0.1", true, o);
    auto user = std::make_shared<conn::connectiontest::FakeEventUser>();
    conn::Connection c(d, conn::Info{1, "ev", "localhost", 1023}, conn::Attributes{"Finish", {}, {}, {}}, user);
    auto s = d->GetPassingsStream();
    if (s->Continue(3, 0)) {
        state.SkipWithError("stream did not start");
        return;
    }
    const auto input = lines();
    const zone::Location loc = zoneOf(state.range(0));
    std::int64_t bibs = 0, base = 0;
    std::string burst;
    for (auto _ : state) {
        // Each round the decoder pushes the lines numbered on from the last round.
        state.PauseTiming();
        burst.clear();
        for (const std::string& line : input) {
            const std::size_t at = line.find(';');
            burst += "#P;" + std::to_string(base + std::stoll(line.substr(0, at))) + line.substr(at) + "\n";
        }
        base += kLines;
        state.ResumeTiming();
        sim.SendRaw(burst);
        for (int i = 0; i < kLines; ++i) {
            auto p = s->Recv(loc);
            if (!p) {
                state.SkipWithError("the stream ended");
                return;
            }
            auto out = c.convertPassing(std::move(*p), std::nullopt, loc);
            bibs += out->Bib;
        }
    }
    benchmark::DoNotOptimize(bibs);
    state.SetItemsProcessed(state.iterations() * kLines);
    (void)s->Close();
    d->Close();
}
BENCHMARK(BM_ParseConvertPassing)->Arg(0)->Arg(1)->UseRealTime();

// The conversion alone, of 1000 passings spread over a whole year (two changes of the clocks), in
// a fixed zone (0) and in the named zone Europe/Athens (1), whose offset is taken at each passing.
void BM_ConvertPassing(benchmark::State& state) {
    auto d =
        std::make_shared<timing::devices::types::fakedevice::Device>("D-1", ::devices::DeviceType(::devices::kDecoder));
    auto user = std::make_shared<conn::connectiontest::FakeEventUser>();
    conn::Connection c(d, conn::Info{1, "ev", "localhost", 1023}, conn::Attributes{"Finish", {}, {}, {}}, user);
    const zone::Location loc =
        state.range(0) == 0 ? zone::Location::FixedSec(7200) : *zone::Location::Load("Europe/Athens");
    std::vector<eventmodel::Passing> input(kLines);
    for (int i = 0; i < kLines; ++i) {
        input[i].Transponder = std::to_string(100 + i % 400);
        input[i].UTCTime.seconds = 1767225600 + std::int64_t(i) * 31536 + 32400;  // from 2026-01-01 09:00 UTC
    }
    // Both zones read a winter passing at 09:00 UTC as 11:00.
    if (c.convertPassing(eventmodel::Passing(input[0]), std::nullopt, loc)->Time !=
        eventmodel::decimal::FromInt(39600)) {
        state.SkipWithError("conversion differs");
        return;
    }
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (const eventmodel::Passing& p : input)
            sum += c.convertPassing(eventmodel::Passing(p), std::nullopt, loc)->Time.Raw();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ConvertPassing)->Arg(0)->Arg(1);

void BM_BarePassingSplit(benchmark::State& state) {
    const auto input = lines();
    std::size_t fields = 0;
    for (auto _ : state) {
        for (const std::string& line : input) {
            std::string_view f[20];
            std::size_t n = 0;
            for (std::size_t start = 0;;) {
                const std::size_t at = line.find(';', start);
                if (n < 20) f[n++] = std::string_view(line).substr(start, at == std::string::npos ? at : at - start);
                if (at == std::string::npos) break;
                start = at + 1;
            }
            fields += n + f[1].size();
        }
    }
    benchmark::DoNotOptimize(fields);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BarePassingSplit);

// Pushed lines from the simulator through the decoder's reader task to n streams, each read by its
// own long-lived task as a device connection reads it, per round of lines.
void BM_PushFanout(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    decoder::decodersim::Simulator sim;
    decoder::Options o;
    o.port = sim.Port();
    o.pollInterval = std::chrono::hours(1);
    auto d = decoder::New("127.0.0.1", true, o);
    std::vector<std::shared_ptr<timing::devices::types::PassingStream>> ss;
    for (int i = 0; i < streams; ++i) {
        ss.push_back(d->GetPassingsStream());
        if (ss.back()->Continue(3, 0)) {
            state.SkipWithError("stream did not start");
            return;
        }
    }
    const auto input = lines();
    // Streams still to take the whole round; each reader task counts down once per round. A stream
    // that ends early releases the round as failed.
    std::atomic<int> remaining{0};
    std::atomic<bool> failed{false};
    std::vector<std::jthread> readers;
    for (auto& s : ss) {
        readers.emplace_back([&s, &remaining, &failed] {
            for (;;) {
                for (int i = 0; i < kLines; ++i) {
                    auto p = s->Recv(zone::Location::UTC());
                    if (!p) {
                        failed = true;
                        remaining.store(0);
                        remaining.notify_one();
                        return;
                    }
                    benchmark::DoNotOptimize(p);
                }
                if (remaining.fetch_sub(1) == 1) remaining.notify_one();
            }
        });
    }
    std::int64_t next = 0;
    for (auto _ : state) {
        // Each round pushes the same lines with higher numbers, so the streams' filters let them through.
        state.PauseTiming();
        std::string round;
        for (int i = 1; i <= kLines; ++i) {
            round.append("#P;")
                .append(std::to_string(next + i))
                .append(input[i - 1].substr(input[i - 1].find(';')))
                .append("\n");
        }
        remaining.store(streams);
        state.ResumeTiming();
        sim.SendRaw(round);
        for (int left = remaining.load(); left != 0; left = remaining.load()) remaining.wait(left);
        if (failed) {
            state.SkipWithError("a stream ended");
            break;
        }
        next += kLines;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    for (auto& s : ss) s->Close();
    readers.clear();
    d->Close();
}
BENCHMARK(BM_PushFanout)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
