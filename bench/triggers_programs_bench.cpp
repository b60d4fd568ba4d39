// The built QELServer2 on a free port of 127.0.0.1 with connections that never read their triggers:
// each of them (the argument) asks a thousand triggers of one event in turns (the event takes 4,000 of
// them), then reads nothing while another client adds passings for a few seconds, and then closes.
// Reports the server's resident memory at the start (start_MB), the most it grew while the messages
// waited (peak_MB, sampled every 10 ms) and what it kept once they closed and it trimmed its heap
// (kept_MB, the least over a few of its trims).
//
// Goals (the release build): a peak within +200 MB, and most of it given back once they closed (kept
// at most half of the peak's growth, or under 16 MB); either missed is an error. Under the sanitizers
// the figures are only reported: the sanitizer's allocator keeps what it freed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "qelserver/pkg/stresstest/serverchild.h"

namespace {

namespace stresstest = qelserver::stresstest;
namespace testclient = qelserver::server::connections::testclient;
using Clock = std::chrono::steady_clock;

constexpr int kTriggersEach = 1000;
constexpr long kPeakKB = 200 * 1024;
constexpr long kNoiseKB = 16 * 1024;

// Returns the least resident kB of the process over the time: what it holds once freed memory went
// back (the server trims its heap every 3 s).
long leastKB(pid_t pid, std::chrono::milliseconds over) {
    long least = lib::testsupport::ProcStatus(pid, "VmRSS");
    for (const auto until = Clock::now() + over; Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        least = std::min(least, lib::testsupport::ProcStatus(pid, "VmRSS"));
    }
    return least;
}

void BM_NeverReadingTriggerConnections(benchmark::State& state) {
    const int deafCount = int(state.range(0));
    const auto seconds = std::chrono::seconds(bench::support::Brief(6, 2));
    std::mt19937 rng(4242);
    long startKB = 0, peakKB = 0, keptKB = 0;
    int made = 0;
    std::int64_t passings = 0;
    for (auto _ : state) {
        lib::testsupport::TempDir dir("triggers-bench");
        stresstest::ServerChild server(dir.Path());
        try {
            if (!server.WaitListening()) throw std::runtime_error("the event server did not listen");
            const std::string file = dir.File("triggers.qel");
            auto admin = stresstest::Connect(server.Port(), "admin");
            if (!admin) throw std::runtime_error("no connection");
            if (auto created = admin->FileNew(file, false); !created)
                throw std::runtime_error("new event: " + created.error().Text());
            auto passer = stresstest::Connect(server.Port(), "passer");
            if (!passer || !passer->FileOpenByFileName(file)) throw std::runtime_error("the passer cannot open");
            startKB = leastKB(server.PID(), std::chrono::seconds(1));

            std::vector<std::unique_ptr<testclient::Client>> deaf;
            for (int i = 0; i < deafCount; ++i) {
                // A small receive buffer: what they do not read waits in the server.
                deaf.push_back(std::make_unique<testclient::Client>(server.Port(), "127.0.0.1", 4096));
                deaf.back()->ReadLimit(std::chrono::seconds(60));
                if (deaf.back()->Call({.Category = 1, .SubCategory = 1, .Param = {file}}).Result != 0)
                    throw std::runtime_error("open failed");
            }
            made = 0;
            for (int round = 0; round < kTriggersEach; ++round) {
                for (auto& c : deaf) {
                    const std::string body = R"({"TriggerType":)" + std::to_string(rng() % 2 ? 4 : 6) + "}";
                    made += c->Call({.Category = 21, .SubCategory = 1, .Param = {"trigger/create", "1"}, .Body = body})
                                .Result >= 0;
                }
            }
            {
                lib::testsupport::Peaks peaks(server.PID());
                auto added = stresstest::AddPassingsFor(*passer, seconds, rng, [&] { return 1 + int(rng() % 10); });
                if (!added) throw std::runtime_error("times/add: " + added.error().Text());
                passings = *added;
                peakKB = peaks.MostKB();
            }
            deaf.clear();
            // Two of the server's trims and more, once what the connections held is freed.
            keptKB = leastKB(server.PID(), std::chrono::seconds(8));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const long grown = peakKB - startKB, kept = keptKB - startKB;
    state.counters["triggers"] = made;
    state.counters["passings"] = double(passings);
    state.counters["start_MB"] = double(startKB) / 1024;
    state.counters["peak_MB"] = double(grown) / 1024;
    state.counters["kept_MB"] = double(kept) / 1024;
    if (bench::support::kSanitized) return;
    if (grown > kPeakKB) {
        state.SkipWithError("the never-read triggers took more than 200 MB");
    } else if (kept > kNoiseKB && kept > grown / 2) {
        state.SkipWithError("most of what the closed connections held stayed with the server");
    }
}
BENCHMARK(BM_NeverReadingTriggerConnections)
    ->Arg(20)
    ->ArgName("connections")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
