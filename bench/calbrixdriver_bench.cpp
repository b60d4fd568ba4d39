// The direct timing-system driver on a passing's road: 100,000 passings of a file replay over loopback
// TLS through the driver's Recv, beside the generated client reading the same stream alone; and
// 100,000 binary passing answers decoded and converted into the shared passing record, beside the
// decode alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "calbrix/proto/requests.h"
#include "calbrix/proto/service.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "timing/pkg/devices/types/calbrix/calbrix.h"
#include "timing/pkg/devices/types/calbrix/calbrixsim/calbrixsim.h"

namespace {

namespace calbrix = ::timing::devices::types::calbrix;
namespace proto = ::calbrix::proto;
using namespace std::chrono_literals;

constexpr std::size_t kPassings = bench::support::Brief(100'000, 10'000);
// The sum of the passing numbers 1..n that both sides must read.
constexpr std::uint64_t kWantSum = std::uint64_t(kPassings) * (kPassings + 1) / 2;

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
};

// One stand-in device that answers every passing call with the whole file.
struct Flood {
    Quiet quiet;
    calbrix::calbrixsim::Device dev;
    Flood() { dev.SetFlood(kPassings); }
};

// ---- over loopback TLS ----

// The generated client alone: a channel trusting the device's CA (its name checked against the
// certificate's common name), one passing call, and the reads into one reused answer.
std::uint64_t bareRead(proto::TimingSystemClient& client) {
    grpc::ClientContext ctx;
    auto rw = client.OpenPassingStream(&ctx);
    if (!rw->Write(proto::PassingsFromNow())) return 0;
    proto::PassingResponse resp;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kPassings && rw->Read(&resp); ++i) sum += resp.passing().no().no();
    ctx.TryCancel();
    (void)rw->Finish();
    return sum;
}

void BM_BareGeneratedRecv(benchmark::State& state) {
    auto& flood = bench::support::BuiltOnce<Flood>();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = flood.dev.CAPEM();
    grpc::ChannelArguments args;
    args.SetSslTargetNameOverride("CBX-000123");
    auto channel =
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(flood.dev.Port()), grpc::SslCredentials(tls), args);
    auto client = proto::NewTimingSystemClient(channel);
    if (bareRead(*client) != kWantSum) {
        state.SkipWithError("the generated client did not read the whole file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(bareRead(*client));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPassings));
}
BENCHMARK(BM_BareGeneratedRecv)->Unit(benchmark::kMillisecond)->UseRealTime();

std::uint64_t driverRead(calbrix::Decoder& d) {
    auto stream = d.GetPassingsStream();
    if (stream->Start()) return 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kPassings; ++i) {
        auto p = stream->Recv(eventmodel::zone::Location::UTC());
        if (!p) break;
        sum += static_cast<std::uint64_t>(p->PassingNo);
    }
    (void)stream->Close();
    return sum;
}

void BM_CalbrixRecv100k(benchmark::State& state) {
    auto& flood = bench::support::BuiltOnce<Flood>();
    calbrix::Options o;
    o.port = flood.dev.Port();
    o.roots = flood.dev.CAPEM();
    auto d = calbrix::New("127.0.0.1", true, o);
    if (!d) {
        state.SkipWithError(d.error().Text().c_str());
        return;
    }
    if (driverRead(**d) != kWantSum) {
        state.SkipWithError("the driver did not read the whole file");
        (*d)->Close();
        return;
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(driverRead(**d));
    state.counters["allocs/passing"] =
        double(bench::support::Allocations() - before) / (double(state.iterations()) * double(kPassings));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPassings));
    (*d)->Close();
}
BENCHMARK(BM_CalbrixRecv100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- decode and convert ----

struct Wire {
    Quiet quiet;
    std::vector<std::string> answers;
    Wire() {
        answers.reserve(kPassings);
        for (std::size_t i = 1; i <= kPassings; ++i)
            answers.push_back(calbrix::calbrixsim::PassingAnswer(3, static_cast<std::uint32_t>(i)).SerializeAsString());
    }
};

std::uint64_t bareDecode(const Wire& in, proto::PassingResponse& resp) {
    std::uint64_t sum = 0;
    for (const std::string& w : in.answers) {
        if (!resp.ParseFromString(w)) return 0;
        sum += resp.passing().no().no();
    }
    return sum;
}

void BM_BareCalbrixDecode(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Wire>();
    proto::PassingResponse resp;
    if (bareDecode(in, resp) != kWantSum) {
        state.SkipWithError("decoding did not give the passings back");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(bareDecode(in, resp));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPassings));
}
BENCHMARK(BM_BareCalbrixDecode)->Unit(benchmark::kMillisecond);

std::uint64_t decodeConvert(const Wire& in, proto::PassingResponse& resp, const calbrix::Stream& s) {
    std::uint64_t sum = 0;
    for (const std::string& w : in.answers) {
        if (!resp.ParseFromString(w)) return 0;
        eventmodel::Passing p = s.convert(resp);
        sum += static_cast<std::uint64_t>(p.PassingNo);
        benchmark::DoNotOptimize(p);
    }
    return sum;
}

void BM_CalbrixDecodeConvert(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Wire>();
    // A driver that reaches no device: conversion reads only its name and ID.
    calbrix::Options o;
    o.port = lib::qelbase::qelconn::jobserver::FreePort();
    o.roots = lib::qelbase::qelconn::jobserver::MakeTestCA({}).CAPEM;
    o.statusWait = 1h;
    auto d = calbrix::New("127.0.0.1", true, o);
    if (!d) {
        state.SkipWithError(d.error().Text().c_str());
        return;
    }
    auto stream = (*d)->GetPassingsStream();
    const auto& s = dynamic_cast<const calbrix::Stream&>(*stream);
    proto::PassingResponse resp;
    if (decodeConvert(in, resp, s) != kWantSum) {
        state.SkipWithError("conversion did not give the passings back");
        (*d)->Close();
        return;
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(decodeConvert(in, resp, s));
    state.counters["allocs/passing"] =
        double(bench::support::Allocations() - before) / (double(state.iterations()) * double(kPassings));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kPassings));
    (void)stream->Close();
    (*d)->Close();
}
BENCHMARK(BM_CalbrixDecodeConvert)->Unit(benchmark::kMillisecond);

}  // namespace
