// One check-in kiosk exchange: a kiosk of 3 steps with 10 edit fields each, the screen posting all 30
// values and asking for the last step; the engine decodes the Request, builds the screen, checks the
// two steps passed, fills the last one from the fake event server on 127.0.0.1 and writes the
// Response. Beside it, parsing and writing the same two texts with nlohmann/json alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bench/support/allocs.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"

namespace {

namespace kh = tavro::event::kiosks::kioskhandler;
namespace kiosk = eventmodel::kiosk;
namespace variant = eventmodel::variant;

constexpr int kSteps = 3;
constexpr int kFields = 10;

struct Fixture {
    tavro::event::eventtest::Event ev;
    std::shared_ptr<kh::Handler> handler;
    std::string request, response;

    Fixture() {
        ev.SetSetting("EventName", variant::RString("City Run"));
        ev.Server().AnswerJob(1, 15, {.Code = 0, .Body = ""});
        std::string fields = "[", row = "[[";
        kiosk::Kiosk k{.Name = "Desk", .Enabled = true, .Steps = std::vector<kiosk::Step>{}};
        kh::Request req{.PartID = 5, .Step = kSteps - 1};
        for (int s = 0; s < kSteps; ++s) {
            kiosk::Step step{
                .Type = "edit", .Title = "Step " + std::to_string(s), .EditFields = std::vector<kiosk::EditField>{}};
            for (int f = 0; f < kFields; ++f) {
                const std::string name = "F" + std::to_string(s * kFields + f);
                step.EditFields->push_back({.Label = "Field " + name, .Field = name, .Mandatory = true});
                if (fields.size() > 1) fields += ',';
                fields += R"({"Name":")" + name + R"(","Type":0,"MaxLen":40})";
                req.Data[name] = variant::RString("value of " + name);
                if (s == kSteps - 1) row += std::string(f ? "," : "") + "\"stored " + name + "\"";
            }
            k.Steps->push_back(std::move(step));
        }
        ev.AnswerData("fields/get", "", {.Code = 1, .Body = fields + "]"});
        ev.AnswerData("data/list", "", {.Code = 1, .Body = row + "]]"});
        auto h = kh::NewHandler(std::make_shared<const kiosk::Kiosk>(std::move(k)), ev.Client(), nullptr, nullptr,
                                nullptr, nullptr);
        if (!h) fail(h.error().Text());
        handler = *h;
        request = kh::EncodeRequest(req);
        auto resp = handler->Request(req);
        if (!resp) fail(resp.error().Text());
        if (resp->CurrStep != kSteps - 1) fail("the exchange does not reach the last step");
        response = kh::EncodeResponse(*resp);
    }
    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "kiosk benchmark: %s\n", why.c_str());
        std::exit(1);
    }
};

Fixture& fixture() { return bench::support::BuiltOnce<Fixture>(); }

std::string engineExchange(const Fixture& f) {
    auto req = kh::DecodeRequest(f.request);
    auto resp = f.handler->Request(*req);
    return resp ? kh::EncodeResponse(*resp) : std::string();
}

std::pair<std::string, std::string> bareRoundTrip(const Fixture& f) {
    return {nlohmann::json::parse(f.request).dump(), nlohmann::json::parse(f.response).dump()};
}

// Both sides must agree on the texts before anything is timed.
void checkOnce(const Fixture& f) {
    static const bool checked = [&] {
        const auto [req, resp] = bareRoundTrip(f);
        if (nlohmann::json::parse(engineExchange(f)) != nlohmann::json::parse(resp) ||
            nlohmann::json::parse(req) != nlohmann::json::parse(kh::EncodeRequest(*kh::DecodeRequest(f.request)))) {
            Fixture::fail("the engine and the bare round trip disagree");
        }
        return true;
    }();
    (void)checked;
}

void BM_KioskRequest(benchmark::State& state) {
    Fixture& f = fixture();
    checkOnce(f);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        std::string out = engineExchange(f);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocs/op"] =
        static_cast<double>(bench::support::Allocations() - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.request.size() + f.response.size()));
}
BENCHMARK(BM_KioskRequest)->UseRealTime();

void BM_BareNlohmannRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    checkOnce(f);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        auto texts = bareRoundTrip(f);
        benchmark::DoNotOptimize(texts.first.data());
        benchmark::DoNotOptimize(texts.second.data());
    }
    state.counters["allocs/op"] =
        static_cast<double>(bench::support::Allocations() - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.request.size() + f.response.size()));
}
BENCHMARK(BM_BareNlohmannRoundTrip)->UseRealTime();

}  // namespace
