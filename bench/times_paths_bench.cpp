// The times paths beside the work they wrap, in one run on one event of 100,000 participants with one
// time each in result 1 ("Finish", type 2: every passing takes the first result, so repeated runs keep
// the event's size).
//
// BM_TimesAddPath/500 sends 500 passings as the JSON body of "times/add" through ProcessJob (decode,
// Add in one write job with the command layer's after-write hook, JSON answer); BM_TimesAddDecoded/500
// hands the same batch, decoded, to Add. Goal: the path within 1.3 times the decoded call.
//
// BM_TimesGetCSVPath sends "times/get?result=1&format=csv" (100,000 lines); BM_HandLoopTimesCSV writes
// the same lines from the same values already in a vector. Goal: the path within 2 times the loop.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "eventmodel/record/record.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace command = qelserver::events::command;
namespace engine = qelserver::events::engine;
using eventmodel::PassingToProcess;
using eventmodel::decimal::Decimal;

constexpr int kParticipants = bench::support::Brief(100'000, 10'000);

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "times_paths_bench: %s\n", what);
    std::abort();
}

struct Event {
    Event() {
        bench::support::LogFrom(lib::log::Level::Error);
        auto& e = ev.E();
        ev.AddContest(1, "10 km");
        ev.AddTimingPoint("Finish", eventmodel::timing_point::kFirstResult);
        ev.AddResult(1, "Finish", "", "Finish");
        e.StartDBTransaction();
        const auto pids = ev.AddParticipants(kParticipants, 1, 1);
        for (std::size_t i = 0; i < pids.size(); ++i)
            ev.SetTime(pids[i], 1, Decimal::FromRaw(360'000'000 + static_cast<std::int64_t>(i) * 1234),
                       i % 10 == 0 ? "said \"late\"" : "");
        e.CommitDBTransaction();
        ev.Solve();
    }

    lib::qelbase::job::JobResult run(std::string request, std::string body = {}) {
        lib::qelbase::job::QELJob job{
            .Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"}, .DataBytes = std::move(body)};
        return api->ProcessJob(job);
    }

    engine::enginetest::TestEvent ev;
    std::shared_ptr<command::Commands> commands =
        command::NewCommands(std::shared_ptr<engine::Engine>(std::shared_ptr<engine::Engine>(), &ev.E()));
    std::shared_ptr<qelserver::events::api::HTTPAPI> api = qelserver::events::api::NewHTTPAPI(commands);
    std::int64_t next = 0;
};

Event& event() {
    static Event e;
    return e;
}

std::vector<PassingToProcess> batchOf(Event& e, std::size_t n) {
    std::vector<PassingToProcess> out(n);
    for (auto& p : out) {
        const std::int64_t i = e.next++;
        p.Bib = i % kParticipants + 1;
        p.TimingPoint = "Finish";
        p.Time = Decimal::FromRaw(400'000'000 + i);
        p.Passing.Transponder = "T" + std::to_string(p.Bib);
        p.Passing.DeviceID = "D-1";
    }
    return out;
}

void BM_TimesAddPath(benchmark::State& state) {
    Event& e = event();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::string body = eventmodel::record::ToJSON(batchOf(e, n));
        state.ResumeTiming();
        auto r = e.run("times/add", std::move(body));
        if (r.Result != 1) die(r.Data.c_str());
        benchmark::DoNotOptimize(r.Data.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_TimesAddPath)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_TimesAddDecoded(benchmark::State& state) {
    Event& e = event();
    const auto n = static_cast<std::size_t>(state.range(0));
    const lib::qelbase::job::QELJob job;
    for (auto _ : state) {
        state.PauseTiming();
        auto passings = batchOf(e, n);
        state.ResumeTiming();
        auto added = e.commands->Times.Add({}, 0, false, std::move(passings), job);
        if (added.error || added.items.size() != n) die("Add failed");
        benchmark::DoNotOptimize(added.items.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_TimesAddDecoded)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_TimesGetCSVPath(benchmark::State& state) {
    Event& e = event();
    for (auto _ : state) {
        auto r = e.run("times/get?result=1&format=csv");
        if (r.Result != 2 || r.Data.empty()) die("get failed");
        benchmark::DoNotOptimize(r.Data.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_TimesGetCSVPath)->Unit(benchmark::kMillisecond);

struct Row {
    std::int64_t id;
    std::int64_t result;
    Decimal time;
    std::string timeText;
    std::string info;
};

void BM_HandLoopTimesCSV(benchmark::State& state) {
    Event& e = event();
    auto& eng = e.ev.E();
    const auto pids = eng.PartIDs().AllPIDs();
    const auto recs = eng.Results->GetTimes(pids, std::vector<std::int64_t>(pids.size(), 1), true, nullptr);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < pids.size(); ++i)
        if (recs[i])
            rows.push_back(
                {*eng.Participants->IDByPID(pids[i]), 1, recs[i]->DecimalTime, recs[i]->TimeText, recs[i]->InfoText});
    const auto quoted = [](std::string& out, std::string_view s) {
        out += '"';
        for (const char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    };
    for (auto _ : state) {
        std::string out;
        for (const Row& r : rows) {
            if (!out.empty()) out += "\r\n";
            fmt::format_to(std::back_inserter(out), "\"{}\",\"{}\",\"", r.id, r.result);
            r.time.AppendTo(out);
            out += "\",";
            quoted(out, r.timeText);
            out += ',';
            quoted(out, r.info);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kParticipants);
}
BENCHMARK(BM_HandLoopTimesCSV)->Unit(benchmark::kMillisecond);

}  // namespace
