// One whole registration exchange of a 3-line group form with 40 fields on its first page: the
// browser's request text decoded, the engine's request cycle with its one test job to a fake event
// server on 127.0.0.1, and the answer written; beside parsing and writing the same request and
// response texts with nlohmann/json alone. The timed CPU is the calling thread's, which is where the
// web server's work of an exchange runs; the fake server answers on threads of its own.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/support/jsonroundtrip.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace {

namespace reg = eventmodel::registration;
namespace rh = tavro::event::registrations::reghandler;
namespace variant = eventmodel::variant;

constexpr int kLines = 3;
constexpr int kFields = 40;

reg::Step page(std::int64_t id, std::vector<reg::Element> elements) {
    reg::Step s{.ID = id, .Title = "Page " + std::to_string(id), .Enabled = true};
    s.Elements = std::move(elements);
    return s;
}

struct Exchange {
    tavro::event::eventtest::Event ev;
    std::shared_ptr<const rh::Translation> tr = tavro::event::eventtest::NewTranslation("en", {});
    std::shared_ptr<rh::Handler> handler;
    std::string request, response;
    int jobsPerExchange = 0;

    Exchange() {
        rh::SetDataTokenSecret("bench secret");
        reg::Registration f;
        f.Name = "Teams";
        f.Type = "group";
        f.Enabled = true;
        f.GroupMin = 1;
        f.GroupDefault = kLines;
        f.GroupInc = 1;
        std::vector<reg::Element> fields;
        for (int i = 1; i <= kFields; ++i) {
            reg::Element e{.Type = "Field", .Label = "Field " + std::to_string(i), .Enabled = true};
            e.ID = i;
            e.Field = reg::Field{.Name = "Field" + std::to_string(i), .ControlType = "textfield", .Mandatory = 1};
            // A few fields the event server checks, so that the page's test job carries expressions.
            if (i % 10 == 0)
                e.ValidationRules = std::vector<reg::ValidationRule>{{.Rule = "len([Field1])>0", .Msg = "x"}};
            fields.push_back(std::move(e));
        }
        reg::Element last{.Type = "Field", .Label = "Remark", .Enabled = true};
        last.ID = kFields + 1;
        last.Field = reg::Field{.Name = "Remark", .ControlType = "textfield"};
        f.Steps = std::vector<reg::Step>{page(1, std::move(fields)), page(2, {std::move(last)})};

        std::string answer = R"({"Records":[)";
        for (int l = 0; l < kLines; ++l) {
            answer += (l ? "," : "");
            answer += R"({"Expressions":{"len([Field1])>0":true},"EntryFees":[],"HasDuplicate":false})";
        }
        answer += R"(],"PaymentTerms":null})";
        std::vector<eventmodel::CustomField> custom;
        for (int i = 1; i <= kFields; ++i) custom.push_back({.ID = i, .Name = "Field" + std::to_string(i)});
        custom.push_back({.ID = kFields + 1, .Name = "Remark"});
        ev.AnswerData("fields/get", "", {.Code = 1, .Body = eventmodel::record::ToJSON(custom)});
        ev.AnswerData("registration/request2", "save=0", {.Code = 1, .Body = answer});
        handler = rh::NewHandler(std::make_shared<const reg::Registration>(std::move(f)), ev.Client(), nullptr, nullptr,
                                 nullptr, nullptr, "17", nullptr, "");

        rh::Request req{.RegID = "abc123def456", .StepID = "1", .Lines = kLines, .Proceed = true};
        for (int l = 0; l < kLines; ++l) {
            for (int i = 1; i <= kFields; ++i) {
                req.Values[std::to_string(i) + "_" + std::to_string(l)] =
                    variant::RString("value " + std::to_string(i) + " of line " + std::to_string(l));
            }
        }
        request = rh::EncodeRequest(req);
        // The first exchange fills the client's caches (settings, fields); count the jobs of the next.
        (void)run();
        const std::size_t before = ev.Log().size();
        response = run();
        jobsPerExchange = static_cast<int>(ev.Log().size() - before);
    }

    std::string run() {
        auto req = rh::DecodeRequest(request);
        if (!req) return "decode: " + req.error().Text();
        auto resp = handler->Request(tr, "", std::move(*req));
        if (!resp) {
            std::string paths;
            for (const auto& q : ev.Log()) paths += q.Path + " ";
            return "exchange: " + resp.error().Text() + " after " + paths;
        }
        std::string out;
        rh::AppendResponse(out, **resp);
        return out;
    }
};

Exchange& exchange() {
    static Exchange x;
    return x;
}

void BM_RegExchange3Lines(benchmark::State& state) {
    Exchange& x = exchange();
    if (x.jobsPerExchange != 1 || x.response.front() != '{' ||
        nlohmann::json::parse(x.response).value("StepIndex", -1) != 1) {
        state.SkipWithError(("not the one-test-job exchange to page 2: jobs " + std::to_string(x.jobsPerExchange) +
                             ", " + x.response.substr(0, 200))
                                .c_str());
        return;
    }
    for (auto _ : state) {
        std::string out = x.run();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["jobs"] = x.jobsPerExchange;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(x.request.size() + x.response.size()));
}
BENCHMARK(BM_RegExchange3Lines)->Unit(benchmark::kMicrosecond);

void BM_BareNlohmannRoundTrip3Lines(benchmark::State& state) {
    Exchange& x = exchange();
    if (!nlohmann::json::accept(x.response)) {
        state.SkipWithError("the exchange gave no response");
        return;
    }
    bench::support::NlohmannRoundTrip(state, x.request, x.response);
}
BENCHMARK(BM_BareNlohmannRoundTrip3Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
