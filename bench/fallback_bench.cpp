// An unknown event-API path through the web server's not-found fallback to the event server, asked over
// a kept HTTP connection (BM_WebPassThrough), beside the same job sent straight to the event server with
// ExecHTTP (BM_DirectJob), in the same run; both check once that they get the same answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/process.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "tavro/pkg/webserver/fallback.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
constexpr std::string_view kAnswer = R"([{"ID":1,"Bib":17,"Lastname":"Muster"}])";

// A fake event server with the event "ev1" open in the local session, and the fallback served on
// loopback, for the whole run.
struct World {
    World() {
        server.Answer("data/list", {.Code = 1, .Body = std::string(kAnswer)});
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", client, 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        web = std::make_unique<httpserver::Server>(
            httpserver::Options{},
            tavro::webserver::NewNotFoundHandler([](const httpserver::Request&) { return false; },
                                                 tavro::webserver::genapi::API{.sessions = sess.get()},
                                                 tavro::webserver::event::API{.sessions = sess.get()},
                                                 tavro::webserver::staticfiles::NewStaticFiles(nullptr, false, false)));
        if (!web->Listen()) std::abort();
        run = std::jthread([this] { (void)web->Run(); });
    }
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::unique_ptr<sessions::Sessions> sess;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

World& world() {
    static auto* w = new World();
    return *w;
}

std::string direct(World& w) {
    auto r = w.client->ExecHTTP("data/list?limit=10", {});
    if (!r || !r->Data) std::abort();
    auto body = lib::qelbase::job::ReadAll(*r->Data);
    if (!body) std::abort();
    return *body;
}

void BM_DirectJob(benchmark::State& state) {
    World& w = world();
    if (direct(w) != kAnswer) state.SkipWithError("direct job answers otherwise");
    for (auto _ : state) benchmark::DoNotOptimize(direct(w));
    state.SetItemsProcessed(state.iterations());
}

void BM_WebPassThrough(benchmark::State& state) {
    World& w = world();
    lib::zvweb::testcurl::Client http;
    const std::string url = "http://127.0.0.1:" + std::to_string(w.web->Port()) + "/_ev1/api/data/list?limit=10";
    auto first = http.Do({.url = url});
    if (first.status != 200 || first.body != kAnswer || direct(w) != first.body) {
        state.SkipWithError("pass-through answers otherwise");
    }
    for (auto _ : state) benchmark::DoNotOptimize(http.Do({.url = url}));
    state.SetItemsProcessed(state.iterations());
}

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_DirectJob)->UseRealTime();
BENCHMARK(BM_WebPassThrough)->UseRealTime();
