// The job protocol's frames: a small request read back into a job, and an answer frame written, as the
// job server does for every job; allocations per frame beside the time.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/support/allocs.h"
#include "lib/qelbase/job/framing.h"

namespace {

using namespace lib::qelbase::job;

void BM_RequestFrameDecode(benchmark::State& state) {
    std::string wire;
    AppendRequestFrame(wire,
                       {.Category = 21, .SubCategory = 1, .Param = {"data/count?filter=[Bib]>0", "1"}, .JobID = 7});
    std::size_t pos = 0;
    FrameReader reader([&](std::span<char> out) -> lib::log::errors::Result<std::size_t> {
        if (pos == wire.size()) pos = 0;
        const std::size_t n = std::min(out.size(), wire.size() - pos);
        std::memcpy(out.data(), wire.data() + pos, n);
        pos += n;
        return n;
    });
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto r = reader.ReadRequest();
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_RequestFrameDecode);

void BM_AnswerFrameEncode(benchmark::State& state) {
    const JobResult r{.ServerID = 123456,
                      .JobID = 77,
                      .WaitingTime = 0.001,
                      .ExecutionTime = 0.012,
                      .Result = 2,
                      .Data = "1234567890"};
    std::string out;
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        out.clear();
        r.AppendHTTP(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}
BENCHMARK(BM_AnswerFrameEncode);

}  // namespace
