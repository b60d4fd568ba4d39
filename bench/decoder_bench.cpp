// The network decoder driver on its hot paths: one GETSTATUS command through the driver's command path
// (write, the reader task, the hand-over to the waiting command) beside the same bytes written and read
// back on a bare loopback socket, both against the same decoder simulator; and pushed passing lines
// parsed into passings, the road of every passing.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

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

// Pushed 20-field lines parsed by a started stream, in a fixed zone and in the local zone.
void BM_DecoderParsePassing(benchmark::State& state) {
    setenv("TZ", "Europe/Berlin", 0);
    Simulator sim;
    auto d = decoder::New("127.0.0.1", true, benchOptions(sim));
    auto base = d->GetPassingsStream();
    auto* s = dynamic_cast<decoder::Stream*>(base.get());
    if (s->Continue(3, 0)) {
        state.SkipWithError("stream did not start");
        return;
    }
    const auto loc = state.range(0) == 0 ? eventmodel::zone::Location::Fixed(7200) : eventmodel::zone::Location::Local();
    std::int64_t no = 0;
    std::string line;
    for (auto _ : state) {
        line = std::to_string(++no) + ";KX12345;2024-06-01;10:00:01.250;0;3;80;ab;0;2;1;0;17;3.1;22;5;Start;3;4;D-99";
        auto p = s->parsePassing(line, loc);
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
    s->Close();
    d->Close();
}
BENCHMARK(BM_DecoderParsePassing)->Arg(0)->Arg(1);

}  // namespace
