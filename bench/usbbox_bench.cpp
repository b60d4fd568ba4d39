// The USB box driver on the road of every passing: stored passing lines as the box answers them to
// PASSINGGET, parsed into passings (fields, ticks to times, device ID, marker rule), beside the bare
// work inside it: the same lines split at ";" and their hexadecimal fields read with from_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/process.h"
#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"
#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

namespace {

namespace usbbox = timing::devices::types::usbbox;

std::vector<std::string> storedLines(std::size_t n) {
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        char buf[96];
        const int len =
            std::snprintf(buf, sizeof buf, "KX%05zu;%zx;%zx;3;46;25;15;0;%zx;1;0;0", i, i % 200, 1000 + 37 * i, i % 3);
        lines.emplace_back(buf, static_cast<std::size_t>(len));
    }
    return lines;
}

// Sums the numeric fields as the baseline reads them: wake-ups, tick, hits, RSSI, battery,
// temperature, loop only, loop, channel, status.
std::int64_t bareHexSplit(const std::vector<std::string>& lines) {
    std::int64_t sum = 0;
    std::string_view fields[16];
    for (const std::string& line : lines) {
        std::size_t n = 0;
        std::string_view rest = line;
        for (;;) {
            const std::size_t at = rest.find(';');
            if (n < 16) fields[n++] = rest.substr(0, at);
            if (at == std::string_view::npos) break;
            rest.remove_prefix(at + 1);
        }
        for (std::size_t f = 1; f <= 10 && f < n; ++f) {
            std::int64_t v = 0;
            std::from_chars(fields[f].data(), fields[f].data() + fields[f].size(), v, 16);
            sum += v;
        }
    }
    return sum;
}

std::int64_t sumOf(const std::vector<usbbox::Passing>& passings, const std::vector<std::string>& lines) {
    // The tick and battery are not kept as read: take them from the lines the same way.
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < passings.size(); ++i) {
        const auto& p = passings[i].passing;
        std::string_view line = lines[i];
        for (int k = 0; k < 2; ++k) line.remove_prefix(line.find(';') + 1);
        std::int64_t tick = 0;
        std::from_chars(line.data(), line.data() + line.find(';'), tick, 16);
        sum += p.WakeupCounter + tick + p.Hits + p.RSSI + p.Battery.Raw() / 1000 + p.Temperature +
               (passings[i].LoopOnly ? 1 : 0) + (p.LoopID - 1) + (p.Channel - 1) + p.StatusFlags;
    }
    return sum;
}

void BM_UsbPassingsParse(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    ::setenv("XDG_DATA_HOME", bench::support::TempFile("data").c_str(), 1);
    usbbox::passingsfile::SetUpPassingFileDirectory();
    usbbox::usbboxsim::RecordingPorts ports;
    usbbox::usbboxsim::Emulator emu;
    usbbox::Options o;
    o.pollInterval = std::chrono::hours(1);
    auto box = usbbox::New(emu.Port(), ::devices::DeviceType(usbbox::kKordala), o);
    usbbox::Stream stream(box);
    const auto lines = storedLines(static_cast<std::size_t>(state.range(0)));
    auto check = stream.parsePassings(0, lines);
    if (!check || sumOf(*check, lines) != bareHexSplit(lines)) {
        state.SkipWithError("the parsed passings differ from the bare reading");
        box->Close();
        return;
    }
    for (auto _ : state) {
        auto passings = stream.parsePassings(0, lines);
        benchmark::DoNotOptimize(passings);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    box->Close();
}
BENCHMARK(BM_UsbPassingsParse)->Arg(1000);

void BM_BareHexSplit(benchmark::State& state) {
    const auto lines = storedLines(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bareHexSplit(lines));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareHexSplit)->Arg(1000);

}  // namespace
