// The event's path dispatcher: ProcessJob of a short request ("file/modjobids") and of the same path
// with a 2 KB query (a long filter, form-encoded as clients send it), beside a hand-written dispatch of
// the same texts: one split at "?", ASCII lower-casing, one lookup in a hash map of functions, the query
// cut at "&" and "=" into a hash map of views into the request (no copy, no decoding), and the same
// text answer from counters read once. Both sides are checked once to give the same answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bench/support/allocs.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace {

namespace api = qelserver::events::api;
namespace job = lib::qelbase::job;

// The event and its dispatcher, made once for all benchmarks of the run.
struct Dispatcher {
    qelserver::events::engine::enginetest::TestEvent event;
    std::shared_ptr<api::HTTPAPI> httpAPI =
        api::NewHTTPAPI(qelserver::events::command::NewCommands(std::shared_ptr<qelserver::events::engine::Engine>(
            std::shared_ptr<qelserver::events::engine::Engine>(), &event.E())));
};

std::string longQuery() {
    std::string q = "file/ModJobIDs?filterContest=1&filter=";
    while (q.size() < 2048) q += "%5BBib%5D%3E10+AND+%5BLastname%5D%3D%22M%C3%BCller%22+OR+";
    q += "1&listformat=json";
    return q;
}

job::QELJob jobOf(std::string request) {
    return job::QELJob{.ID = 1, .Category = 21, .SubCategory = 1, .Param = {std::move(request), "1"}};
}

void runDispatch(benchmark::State& state, const std::string& request) {
    auto& d = bench::support::BuiltOnce<Dispatcher>();
    const job::QELJob j = jobOf(request);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        job::JobResult r = d.httpAPI->ProcessJob(j);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}

// The hand-written dispatch: the same texts, the same answer, none of the form decoding.
class HandDispatch {
public:
    using Fn = job::JobResult (*)(const job::QELJob&, const HandDispatch&);
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    explicit HandDispatch(const qelserver::events::engine::Engine& e)
        : general(e.ModJobIDs->GetMIDGeneral()), settings(e.ModJobIDs->GetMIDSettings()) {
        // As many paths as the dispatcher has, so that the lookups meet the same table size.
        for (int i = 0; i < 198; ++i) table.emplace("area" + std::to_string(i) + "/operation", &counters);
        table.emplace("file/modjobids", &counters);
    }

    job::JobResult Run(const job::QELJob& j) const {
        const std::string_view request = j.Param[0];
        const std::size_t mark = request.find('?');
        const std::string_view path = request.substr(0, mark);
        char lower[64];
        for (std::size_t i = 0; i < path.size(); ++i)
            lower[i] = char(path[i] | (path[i] >= 'A' && path[i] <= 'Z' ? 0x20 : 0));
        const auto entry = table.find(std::string_view(lower, path.size()));
        if (entry == table.end()) return j.RespondText("");
        std::unordered_map<std::string_view, std::string_view> params;
        if (mark != std::string_view::npos) {
            std::string_view query = request.substr(mark + 1);
            while (!query.empty()) {
                const std::size_t amp = query.find('&');
                const std::string_view pair = query.substr(0, amp);
                query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
                const std::size_t eq = pair.find('=');
                params.try_emplace(pair.substr(0, eq),
                                   eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            }
        }
        benchmark::DoNotOptimize(params);
        return entry->second(j, *this);
    }

    static job::JobResult counters(const job::QELJob& j, const HandDispatch& d) {
        std::string text = std::to_string(d.general);
        text += ';';
        text += std::to_string(d.settings);
        return j.RespondText(std::move(text));
    }

    std::int64_t general, settings;  // the event's counters; nothing writes during the run
    std::unordered_map<std::string, Fn, Hash, std::equal_to<>> table;
};

void runHand(benchmark::State& state, const std::string& request) {
    auto& d = bench::support::BuiltOnce<Dispatcher>();
    const HandDispatch hand(d.event.E());
    const job::QELJob j = jobOf(request);
    if (const auto mine = hand.Run(j), theirs = d.httpAPI->ProcessJob(j); mine.Data != theirs.Data) {
        std::fprintf(stderr, "api bench: the hand dispatch answers %s, the dispatcher %s\n", mine.Data.c_str(),
                     theirs.Data.c_str());
        std::abort();
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) {
        job::JobResult r = hand.Run(j);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs/op"] = double(bench::support::Allocations() - before) / double(state.iterations());
}

void BM_ProcessJobShortPath(benchmark::State& state) { runDispatch(state, "file/modjobids"); }
void BM_HandDispatchShortPath(benchmark::State& state) { runHand(state, "file/modjobids"); }
void BM_ProcessJob2KBQuery(benchmark::State& state) { runDispatch(state, longQuery()); }
void BM_HandDispatch2KBQuery(benchmark::State& state) { runHand(state, longQuery()); }

BENCHMARK(BM_ProcessJobShortPath);
BENCHMARK(BM_HandDispatchShortPath);
BENCHMARK(BM_ProcessJob2KBQuery);
BENCHMARK(BM_HandDispatch2KBQuery);

}  // namespace
