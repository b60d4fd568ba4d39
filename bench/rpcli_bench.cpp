// The device-proxy client on the road of every proxied passing: 100,000 detections of one file read
// through a DetectionStream (From, then Recv to the clean end) beside the generated Timing stub alone
// doing the same on the same loopback test proxy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <grpcpp/grpcpp.h>

#include "bench/support/allocs.h"
#include "bench/support/process.h"
#include "devices/zvsp/rpcli/proxytest/proxytest.h"
#include "devices/zvsp/rpcli/rpcli.h"
#include "devices/zvsp/zvsp.h"
#include "timing.grpc.pb.h"

namespace {

namespace rpcli = ::devices::zvsp::rpcli;
namespace pb = ::devices::zvsp::pb;

constexpr int kMaxDetections = bench::support::Brief(100'000, 20'000);
constexpr std::int32_t kFile = 3;

// A decoder passing as the proxy carries it.
std::string passingJSON(int i) {
    return R"({"PassingNo":)" + std::to_string(i + 1) + R"(,"Code":"AB)" + std::to_string(10000 + i % 5000) +
           R"(","Time":"2026-05-01T10:00:)" + std::to_string(10 + i % 50) +
           R"(.125Z","Hits":12,"RSSI":-61,"LoopID":1,"Channel":5,"DeviceID":"D-1234","FileNo":3})";
}

struct Proxy {
    rpcli::proxytest::TestProxy proxy;
    Proxy() {
        proxy.AddDevice({.customer = 5, .id = "D-1234"});
        for (int i = 0; i < kMaxDetections; ++i) proxy.AddDetection("D-1234", kFile, passingJSON(i));
    }
};

struct Read {
    std::int64_t count = 0;
    std::int64_t numbers = 0;  // sum of the detection numbers
    std::string last;
    bool clean = false;
};

Read viaClient(rpcli::RPCClient& client, int n) {
    Read r;
    auto stream = client.GetDetectionStream(rpcli::WithTimeout(std::chrono::seconds(60)));
    if (!stream || (*stream)->From(5, "D-1234", "Decoder", kFile, 1, n)) return r;
    pb::Detection d;
    for (;;) {
        auto got = (*stream)->Recv(d);
        if (!got) return r;
        if (!*got) break;
        ++r.count;
        r.numbers += d.detection_no();
    }
    r.last = d.detection();
    r.clean = true;
    return r;
}

Read viaStub(pb::Timing::Stub& stub, int n) {
    Read r;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
    ctx.AddMetadata("authorization", "Bearer token-1");
    auto rw = stub.GetDetectionStream(&ctx);
    pb::GetDetectionStreamCmd cmd;
    cmd.set_customer(5);
    cmd.set_device_id("D-1234");
    cmd.set_file_no(kFile);
    cmd.set_from_detection(1);
    cmd.set_amount(n);
    if (!rw->Write(cmd)) return r;
    pb::Detection d;
    while (rw->Read(&d)) {
        ++r.count;
        r.numbers += d.detection_no();
    }
    r.last = d.detection();
    r.clean = rw->Finish().ok();
    return r;
}

bool complete(const Read& r, int n) { return r.clean && r.count == n && r.numbers == std::int64_t(n) * (n + 1) / 2; }

// Times reads of n detections; allocations count the proxy's side too, which both sides share.
template <class Fn>
void timed(benchmark::State& state, int n, Fn&& read) {
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        const Read r = read();
        if (r.count != n) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(r.numbers);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["allocs/detection"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * n);
}

void BM_DetectionStreamRecv(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto& p = bench::support::BuiltOnce<Proxy>();
    auto client = rpcli::NewClient(p.proxy.Address(), {.plaintext = true});
    if (!client->Dial(rpcli::WithTimeout(std::chrono::seconds(10))) ||
        client->Login(rpcli::WithTimeout(std::chrono::seconds(10)), {rpcli::WithCustMD5("5_ab")})) {
        state.SkipWithError("no login at the test proxy");
        return;
    }
    // Check once that the client reads what the bare stub reads.
    auto channel = grpc::CreateChannel(p.proxy.Address(), grpc::InsecureChannelCredentials());
    auto stub = pb::Timing::NewStub(channel);
    const Read mine = viaClient(*client, n), bare = viaStub(*stub, n);
    if (!complete(mine, n) || !complete(bare, n) || mine.last != bare.last || mine.last != passingJSON(n - 1)) {
        state.SkipWithError("the client does not read the file the stub reads");
        return;
    }
    timed(state, n, [&] { return viaClient(*client, n); });
}

void BM_BareGeneratedStubRecv(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto& p = bench::support::BuiltOnce<Proxy>();
    // The bare side logs in as the client does, so the proxy accepts its token.
    auto client = rpcli::NewClient(p.proxy.Address(), {.plaintext = true});
    (void)client->Dial(rpcli::WithTimeout(std::chrono::seconds(10)));
    (void)client->Login(rpcli::WithTimeout(std::chrono::seconds(10)), {rpcli::WithCustMD5("5_ab")});
    auto channel = grpc::CreateChannel(p.proxy.Address(), grpc::InsecureChannelCredentials());
    auto stub = pb::Timing::NewStub(channel);
    if (!complete(viaStub(*stub, n), n)) {
        state.SkipWithError("the stub does not read the file");
        return;
    }
    timed(state, n, [&] { return viaStub(*stub, n); });
}

BENCHMARK(BM_DetectionStreamRecv)->Arg(10'000)->Arg(kMaxDetections)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareGeneratedStubRecv)->Arg(10'000)->Arg(kMaxDetections)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
