// One registration exchange's own work for a group of 10 lines with 40 fields a line: decoding the
// posted Request, putting its values into freshly built pages, building the participant records and
// writing the Response, beside parsing and writing the same two texts with nlohmann/json alone.
#include <benchmark/benchmark.h>

#include "bench/support/jsonroundtrip.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace {

namespace reg = eventmodel::registration;
namespace rh = tavro::event::registrations::reghandler;
namespace variant = eventmodel::variant;

constexpr int kLines = 10;
constexpr int kFields = 40;

struct Texts {
    std::unique_ptr<tavro::event::eventtest::Event> ev;  // the event's 40 custom fields
    std::shared_ptr<rh::Handler> handler;
    reg::Registration form;
    std::vector<std::int64_t> lines;
    eventmodel::datetime::DateTime now{eventmodel::zone::Time::FromUnix(1'750'000'000), true};
    std::string request, response;
};

const Texts& texts() {
    static const Texts t = [] {
        Texts t;
        t.form.Name = "Teams";
        t.form.Type = "group";
        t.form.Enabled = true;
        reg::Step step{.ID = 1, .Title = "Team", .Enabled = true};
        step.Elements = std::vector<reg::Element>{};
        for (int i = 1; i <= kFields; ++i) {
            reg::Element e{.Type = "Field", .Label = "Field " + std::to_string(i), .Enabled = true};
            e.ID = i;
            e.Field = reg::Field{.Name = "Field" + std::to_string(i), .ControlType = "textfield", .Mandatory = 1};
            step.Elements->push_back(std::move(e));
        }
        t.form.Steps = std::vector<reg::Step>{std::move(step)};
        for (int l = 0; l < kLines; ++l) t.lines.push_back(l);
        t.ev = std::make_unique<tavro::event::eventtest::Event>();
        std::vector<eventmodel::CustomField> custom;
        for (int i = 1; i <= kFields; ++i) custom.push_back({.ID = i, .Name = "Field" + std::to_string(i)});
        t.ev->AnswerData("fields/get", "", {.Code = 1, .Body = eventmodel::record::ToJSON(custom)});
        t.handler = rh::NewHandler(std::make_shared<const reg::Registration>(t.form), t.ev->Client(), nullptr, nullptr,
                                   nullptr, nullptr, "17", nullptr, "");
        rh::Request req{.RegID = "abc123def456", .StepID = "1", .Lines = kLines, .Proceed = true};
        for (int l = 0; l < kLines; ++l) {
            for (int i = 1; i <= kFields; ++i) {
                req.Values[std::to_string(i) + "_" + std::to_string(l)] =
                    variant::RString("value " + std::to_string(i) + " of line " + std::to_string(l));
            }
        }
        t.request = rh::EncodeRequest(req);
        rh::Response resp;
        resp.Steps = *t.handler->createSteps(t.form, t.lines, nullptr, t.now, "", false);
        resp.setRequestValues(&req);
        t.response = rh::EncodeResponse(resp);
        return t;
    }();
    return t;
}

void BM_RegRequestCycle(benchmark::State& state) {
    const Texts& t = texts();
    std::string out;
    for (auto _ : state) {
        auto req = rh::DecodeRequest(t.request);
        rh::Response resp;
        resp.Name = t.form.Name;
        resp.RegID = req->RegID;
        resp.Lines = kLines;
        resp.now = t.now;
        resp.Steps = *t.handler->createSteps(t.form, t.lines, nullptr, t.now, "", false);
        resp.setRequestValues(&*req);
        auto records = resp.getRecords(nullptr);
        out.clear();
        rh::AppendResponse(out, resp);
        benchmark::DoNotOptimize(records.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(t.request.size() + t.response.size()));
}
BENCHMARK(BM_RegRequestCycle);

void BM_BareNlohmannRoundTrip(benchmark::State& state) {
    const Texts& t = texts();
    bench::support::NlohmannRoundTrip(state, t.request, t.response);
}
BENCHMARK(BM_BareNlohmannRoundTrip);

}  // namespace
