// The network decoder driver on its hot paths: one GETSTATUS command through the driver's command path
// (write, the reader task, the hand-over to the waiting command) beside the same bytes written and read
// back on a bare loopback socket, both against the same decoder simulator; and pushed passing lines
// read into passings by a started stream, the road of every passing; and a pushed file read through a stream (the
// reader task, the stream's hold, Recv) beside the same lines read and cut on a bare socket.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"

namespace {

namespace decoder = timing::devices::types::decoder;
using decoder::decodersim::Simulator;

decoder::Options benchOptions(const Simulator& sim) {
    decoder::Options o;
    o.port = sim.Port();
    o.pollInterval = std::chrono::hours(1);  // the poll would share the connection with the benchmark
    return o;
}

void BM_DecoderCommand(benchmark::State& state) {
    Simulator sim;
    auto d = decoder::New("127.0.0.1", true, benchOptions(sim));
    auto first = d->executeExt("GETSTATUS", std::chrono::seconds(7), false);
    if (!first || !first->starts_with("GETSTATUS;2024-06-01")) {
        state.SkipWithError("no GETSTATUS answer");
        return;
    }
    for (auto _ : state) {
        auto answer = d->executeExt("GETSTATUS", std::chrono::seconds(7), false);
        benchmark::DoNotOptimize(answer);
    }
    d->Close();
}
BENCHMARK(BM_DecoderCommand)->UseRealTime();

void BM_BareLineEcho(benchmark::State& state) {
    Simulator sim;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(sim.Port()));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    std::string buf;
    char chunk[4096];
    const auto roundTrip = [&]() -> std::string {
        ::send(fd, "GETSTATUS\r\n", 11, MSG_NOSIGNAL);
        for (;;) {
            if (auto nl = buf.find('\n'); nl != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return line;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buf.append(chunk, static_cast<std::size_t>(n));
        }
    };
    if (!roundTrip().starts_with("GETSTATUS;2024-06-01")) {
        state.SkipWithError("no GETSTATUS answer");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(roundTrip());
    ::close(fd);
}
BENCHMARK(BM_BareLineEcho)->UseRealTime();

// Pushed 20-field lines as the decoder sends them, 1000 at a time, read by the driver's reader task and
// taken by a started stream's Recv, in a fixed zone and in the local zone.
void BM_DecoderParsePassing(benchmark::State& state) {
    setenv("TZ", "Europe/Berlin", 0);
    Simulator sim;
    auto d = decoder::New("127.0.0.1", true, benchOptions(sim));
    auto s = d->GetPassingsStream();
    if (s->Continue(3, 0)) {
        state.SkipWithError("stream did not start");
        return;
    }
    const auto loc =
        state.range(0) == 0 ? eventmodel::zone::Location::Fixed(7200) : eventmodel::zone::Location::Local();
    constexpr std::int64_t kBurst = 1000;
    std::int64_t no = 0;
    std::string burst;
    for (auto _ : state) {
        state.PauseTiming();
        burst.clear();
        for (std::int64_t i = 0; i < kBurst; ++i) {
            burst += "#P;" + std::to_string(++no) +
                     ";KX12345;2024-06-01;10:00:01.250;0;3;80;ab;0;2;1;0;17;3.1;22;5;Start;3;4;D-99\n";
        }
        state.ResumeTiming();
        sim.SendRaw(burst);
        for (std::int64_t i = 0; i < kBurst; ++i) {
            auto p = s->Recv(loc);
            if (!p || p->PassingNo != no - kBurst + 1 + i) {
                state.SkipWithError("a pushed passing did not come in order");
                return;
            }
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    (void)s->Close();
    d->Close();
}
BENCHMARK(BM_DecoderParsePassing)->Arg(0)->Arg(1)->UseRealTime();

// The file a decoder keeps, pushed to a new stream after its ask and taken by Recv to the last passing.
void BM_DecoderStreamIngest(benchmark::State& state) {
    const auto n = static_cast<std::int64_t>(state.range(0));
    Simulator sim;
    for (std::int64_t i = 1; i <= n; ++i)
        sim.AddPassing("KX" + std::to_string(i) +
                       ";2024-06-01;10:00:01.250;0;3;80;ab;0;2;1;0;17;3.1;22;5;Start;3;4;D-99");
    auto d = decoder::New("127.0.0.1", true, benchOptions(sim));
    const auto loc = eventmodel::zone::Location::Fixed(7200);
    for (auto _ : state) {
        auto s = d->GetPassingsStream();
        if (s->Continue(3, 0)) {
            state.SkipWithError("stream did not start");
            return;
        }
        std::int64_t last = 0;
        while (last < n) {
            auto p = s->Recv(loc);
            if (!p) break;
            last = p->PassingNo;
            benchmark::DoNotOptimize(p);
        }
        (void)s->Close();
        if (last != n) {
            state.SkipWithError("stream ended early");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    d->Close();
}
BENCHMARK(BM_DecoderStreamIngest)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same ask and lines on a bare socket: read, cut into lines and at every ";".
void BM_BareLineIngest(benchmark::State& state) {
    const auto n = static_cast<std::int64_t>(state.range(0));
    Simulator sim;
    for (std::int64_t i = 1; i <= n; ++i)
        sim.AddPassing("KX" + std::to_string(i) +
                       ";2024-06-01;10:00:01.250;0;3;80;ab;0;2;1;0;17;3.1;22;5;Start;3;4;D-99");
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(sim.Port()));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    std::string buf;
    std::vector<char> chunk(1 << 16);
    std::size_t fieldCount = 0;
    for (auto _ : state) {
        ::send(fd, "SETPUSHPASSINGS;1;0\r\n", 21, MSG_NOSIGNAL);
        std::int64_t passings = 0;
        bool answered = false;
        while (passings < n || !answered) {
            std::size_t start = 0;
            for (std::size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
                const std::string_view line(buf.data() + start, nl - start);
                if (line.starts_with("#P;")) {
                    ++passings;
                    for (char c : line) fieldCount += c == ';';
                } else {
                    answered = true;
                }
            }
            buf.erase(0, start);
            if (passings >= n && answered) break;
            const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                state.SkipWithError("connection ended");
                return;
            }
            buf.append(chunk.data(), static_cast<std::size_t>(got));
        }
        ::send(fd, "SETPUSHPASSINGS;0;0\r\n", 21, MSG_NOSIGNAL);
    }
    benchmark::DoNotOptimize(fieldCount);
    state.SetItemsProcessed(state.iterations() * n);
    ::close(fd);
}
BENCHMARK(BM_BareLineIngest)->Arg(1000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
