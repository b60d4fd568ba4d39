// The timing-system protocol on its hot paths: 100,000 binary passing answers decoded into one reused
// message, as a passing stream reads a file replay; and 10,000 device commands on the device-proxy road
// (request envelope written, answer envelope read strictly and turned into the command answer) beside
// protobuf's own JSON print and parse of the same envelopes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include "bench/support/allocs.h"
#include "calbrix/command/command.h"
#include "calbrix/proto/proto.h"

namespace {

namespace proto = ::calbrix::proto;
namespace command = ::calbrix::command;
namespace pbu = google::protobuf::util;

// ---- passing answers ----

constexpr int kPassings = 100'000;

// A realistic passing of an active transponder, with place, source, two times and internal data.
proto::PassingResponse passingAnswer(int i) {
    proto::PassingResponse resp;
    auto* p = resp.mutable_passing();
    p->set_id(1'000'000 + i);
    p->mutable_no()->set_file(3);
    p->mutable_no()->set_no(i + 1);
    p->mutable_src()->set_device_id("CBX-000123");
    p->mutable_src()->set_device_name("Finish");
    p->mutable_src()->set_input("1-A");
    auto* t = p->mutable_transponder();
    t->set_id("AB" + std::to_string(10000 + i % 5000));
    t->mutable_active()->set_wakeup_counter(i % 4096);
    t->mutable_active()->set_battery(31);
    t->mutable_active()->set_temperature(-4);
    p->mutable_time()->mutable_utc()->set_seconds(1'714'550'400 + i / 10);
    p->mutable_time()->mutable_utc()->set_nanos((i % 10) * 100'000'000);
    p->mutable_time()->set_offset(7200);
    *p->mutable_received() = p->time();
    p->set_hits(1 + i % 30);
    p->set_rssi(-60 - i % 20);
    p->set_internal("x7");
    p->mutable_active()->set_loop_id(1);
    p->mutable_active()->set_channel(5);
    p->mutable_active()->set_flags(0);
    return resp;
}

struct Passings {
    std::vector<std::string> wire;
    Passings() {
        wire.reserve(kPassings);
        for (int i = 0; i < kPassings; ++i) wire.push_back(passingAnswer(i).SerializeAsString());
    }
};

void BM_PassingResponseDecode(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Passings>();
    proto::PassingResponse resp;
    // Check once that a decoded answer is the one encoded.
    if (!resp.ParseFromString(in.wire[4711]) || !pbu::MessageDifferencer::Equals(resp, passingAnswer(4711))) {
        state.SkipWithError("decoding does not give the passing back");
        return;
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::string& w : in.wire) {
            if (!resp.ParseFromString(w)) {
                state.SkipWithError("decode failed");
                return;
            }
            sum += resp.passing().no().no();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPassings);
    state.counters["allocs/passing"] =
        double(bench::support::Allocations() - before) / double(state.iterations() * kPassings);
}
BENCHMARK(BM_PassingResponseDecode)->Unit(benchmark::kMillisecond);

// ---- command envelopes ----

constexpr int kEnvelopes = 10'000;

struct Envelope {
    std::string name;
    std::string value;
    std::uint32_t id;
    proto::CommandRequest request;  // what the name and value give, for the bare side
    std::string reply;              // the device's answer in the JSON mapping
};

struct Envelopes {
    std::vector<Envelope> all;
    Envelopes() {
        all.reserve(kEnvelopes);
        for (int i = 0; i < kEnvelopes; ++i) {
            Envelope e;
            e.id = 7919u * static_cast<std::uint32_t>(i) + 1u;
            proto::CommandResponse resp;
            resp.set_request_id(e.id);
            switch (i % 5) {
                case 0:
                    e.name = "newfile";
                    resp.mutable_new_file_response()->set_file_no(4);
                    break;
                case 1:
                    e.name = "presskey";
                    e.value = std::to_string(i % 2 ? 28 : 103);
                    resp.mutable_press_key_response();
                    break;
                case 2:
                    e.name = "getscreen";
                    resp.mutable_get_screen_response()->set_image(std::string(96, char(i)));
                    break;
                case 3: {
                    e.name = "getsettings";
                    e.value = R"(["Name","Gain","Beep"])";
                    auto* r = resp.mutable_get_settings_response();
                    auto* s = r->add_settings();
                    s->set_key("Name");
                    s->set_string_val("Finish " + std::to_string(i));
                    s = r->add_settings();
                    s->set_key("Gain");
                    s->set_int_val(i % 40);
                    s = r->add_settings();
                    s->set_key("Beep");
                    s->set_bool_val(true);
                    break;
                }
                default:
                    e.name = "setsettings";
                    e.value = R"({"Gain":)" + std::to_string(i % 40) + R"(,"Name":"Start","Beep":false})";
                    resp.mutable_set_settings_response();
            }
            (void)command::Request(e.name, e.value, e.request);
            e.request.set_id(e.id);
            (void)pbu::MessageToJsonString(resp, &e.reply, pbu::JsonPrintOptions{});
            all.push_back(std::move(e));
        }
    }
};

// Our road: the command from name and value, its envelope written, the answer read strictly and made
// the device layer's answer. Returns the bytes written and read, as a check sum.
std::size_t ourRoad(const Envelope& e) {
    auto req = command::ProxyRequest(e.name, e.value, [&] { return e.id; });
    auto answer = command::ProxyAnswer(e.reply);
    if (!req || !answer || !answer->Success) return 0;
    return req->size() + answer->Data.size();
}

// protobuf's own: the same request printed, the same answer parsed.
std::size_t bareRoad(const Envelope& e, proto::CommandResponse& resp) {
    std::string out;
    (void)pbu::MessageToJsonString(e.request, &out, pbu::JsonPrintOptions{});
    resp.Clear();
    if (!pbu::JsonStringToMessage(e.reply, &resp, pbu::JsonParseOptions{}).ok()) return 0;
    return out.size();
}

bool sameRequests(const Envelopes& in) {
    for (const auto& e : in.all) {
        std::string bare;
        (void)pbu::MessageToJsonString(e.request, &bare, pbu::JsonPrintOptions{});
        auto ours = command::ProxyRequest(e.name, e.value, [&] { return e.id; });
        if (!ours || *ours != bare) return false;
        if (auto a = command::ProxyAnswer(e.reply); !a || !a->Success) return false;
    }
    return true;
}

void BM_EnvelopeRoundTrip(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Envelopes>();
    if (!sameRequests(in)) {
        state.SkipWithError("our envelopes differ from protobuf's");
        return;
    }
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const auto& e : in.all) sum += ourRoad(e);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEnvelopes);
}
BENCHMARK(BM_EnvelopeRoundTrip)->Unit(benchmark::kMillisecond);

void BM_BareJsonUtilRoundTrip(benchmark::State& state) {
    const auto& in = bench::support::BuiltOnce<Envelopes>();
    if (!sameRequests(in)) {
        state.SkipWithError("our envelopes differ from protobuf's");
        return;
    }
    proto::CommandResponse resp;
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const auto& e : in.all) sum += bareRoad(e, resp);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEnvelopes);
}
BENCHMARK(BM_BareJsonUtilRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
