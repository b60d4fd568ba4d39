// The list route's change check answered 304 over kept HTTP connections from 64 clients
// (BM_ListsCreate304) beside a bare handler that writes the same 304 through the same server and
// router without the event frame (BM_BareHandlerRequest), in the same run. The list route must send
// no job to the event server for it. BM_Statistics304: the same for the statistic route.
//
// BM_ListsCreatePDF10k and BM_ListsCreateXlsx10k: a stored three-column list grouped by contest over
// 10,000 records, asked through the route as a browser asks it, the whole document read; each must
// stay under a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/webserver/event/event.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
constexpr std::string_view kTag = "If-None-Match: 41\r\n";

struct World {
    World() {
        server.SetModJobIDs(41, 7);
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", client, 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        api.sessions = sess.get();
        router.Handle("GET", "/_:id/api/lists/create",
                      api.HandleWithEventConn(api.EventHandlerOf("HandleListsCreate")));
        router.Handle("GET", "/_:id/api/statistics/create",
                      api.HandleWithEventConn(api.EventHandlerOf("HandleStatisticsCreate")));
        router.Handle("GET", "/bare", [](httpserver::ResponseWriter& w, httpserver::Request& r, auto) {
            if (r.header.Get("If-None-Match") == "41") {
                w.Headers().Set("Etag", "41");
                w.WriteHeader(304);
            }
        });
        web = std::make_unique<httpserver::Server>(
            httpserver::Options{},
            [this](httpserver::ResponseWriter& w, httpserver::Request& r) { router.ServeHTTP(w, r); });
        if (!web->Listen()) std::abort();
        run = std::jthread([this] { (void)web->Run(); });
    }
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::unique_ptr<sessions::Sessions> sess;
    tavro::webserver::event::API api;
    lib::zvweb::router::HTTPRouter router;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

World& world() {
    static auto* w = new World();
    return *w;
}

void ask(benchmark::State& state, std::string_view target) {
    World& w = world();
    bench::support::KeptHTTPConnection http(w.web->Port(), target, kTag);
    if (!http.Ask().head.starts_with("HTTP/1.1 304")) state.SkipWithError("no 304");
    const std::size_t jobs = w.server.Requests().size();
    for (auto _ : state) benchmark::DoNotOptimize(http.Ask());
    if (w.server.Requests().size() != jobs) state.SkipWithError("a job went to the event server");
    state.SetItemsProcessed(state.iterations());
}

void BM_BareHandlerRequest(benchmark::State& state) { ask(state, "/bare"); }

// An event with a stored list "Results" over 10,000 records, served by the list route.
struct ListWorld {
    ListWorld() {
        std::string rows = "[";
        for (int i = 1; i <= 10'000; ++i) {
            if (i > 1) rows += ',';
            rows += "[\"" + std::string(i % 3 == 0 ? "5 km" : "10 km") + "\",\"" + std::to_string(i) +
                    "\",\"Runner Number " + std::to_string(i) + "\",\"0:" + std::to_string(30 + i % 29) + ":" +
                    std::to_string(10 + i % 49) + "\"," + std::to_string(i) + "]";
        }
        rows += "]";
        ev.AnswerData("data/list", "", {.Code = 1, .Body = std::move(rows)});
        namespace list = eventmodel::list;
        auto l = tavro::event::lists::NewList("Results");
        l.FontName = l.ColumnHeadsFontName = "DejaVu Sans";
        l.Fields = std::vector<list::Field>{{.Expression = "Bib", .Label = "Bib", .Line = 1},
                                            {.Expression = "Name", .Label = "Name", .Line = 1},
                                            {.Expression = "Time", .Label = "Time", .Alignment = 3, .Line = 1}};
        l.Orders = std::vector<list::Order>{
            {.Expression = "Contest", .Grouping2 = 1, .FontName = "DejaVu Sans", .FontSize = 12}};
        if (tavro::event::lists::Command(ev.Client(), "ev1").Save(l, nullptr)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        api.sessions = sess.get();
        router.Handle("GET", "/_:id/api/lists/create",
                      api.HandleWithEventConn(api.EventHandlerOf("HandleListsCreate")));
        web = std::make_unique<httpserver::Server>(
            httpserver::Options{},
            [this](httpserver::ResponseWriter& w, httpserver::Request& r) { router.ServeHTTP(w, r); });
        if (!web->Listen()) std::abort();
        run = std::jthread([this] { (void)web->Run(); });
    }
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    tavro::webserver::event::API api;
    lib::zvweb::router::HTTPRouter router;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

void document(benchmark::State& state, std::string_view format, std::string_view magic) {
    static auto* w = new ListWorld();
    bench::support::KeptHTTPConnection http(w->web->Port(),
                                            "/_ev1/api/lists/create?listname=Results&format=" + std::string(format));
    const auto first = http.Ask();
    if (!first.head.starts_with("HTTP/1.1 200") || !first.body.starts_with(magic)) {
        state.SkipWithError("no document");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) bytes += http.Ask().body.size();
    state.SetBytesProcessed(std::int64_t(bytes));
    state.counters["records"] = 10'000;
}

void BM_ListsCreatePDF10k(benchmark::State& state) { document(state, "pdf", "%PDF"); }
void BM_ListsCreateXlsx10k(benchmark::State& state) { document(state, "xlsx", "PK"); }
void BM_ListsCreate304(benchmark::State& state) { ask(state, "/_ev1/api/lists/create?listname=Results&format=pdf"); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareHandlerRequest)->Threads(1)->Threads(64)->UseRealTime();
BENCHMARK(BM_ListsCreate304)->Threads(1)->Threads(64)->UseRealTime();
void BM_Statistics304(benchmark::State& state) { ask(state, "/_ev1/api/statistics/create?name=Ages&format=pdf"); }
BENCHMARK(BM_Statistics304)->Threads(1)->Threads(64)->UseRealTime();
BENCHMARK(BM_ListsCreatePDF10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListsCreateXlsx10k)->Unit(benchmark::kMillisecond)->UseRealTime();
