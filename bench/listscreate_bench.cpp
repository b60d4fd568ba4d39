// The list route's change check answered 304 over kept HTTP connections from 64 clients
// (BM_ListsCreate304) beside a bare handler that writes the same 304 through the same server and
// router without the event frame (BM_BareHandlerRequest), in the same run. The list route must send
// no job to the event server for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/router/http.h"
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
        sess = sessions::NewSessions("", 0, "", nullptr, false,
                                     [this](const std::string&, bool) { return sessions::OpenedFile{"ev1", client, 0}; });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        api.sessions = sess.get();
        router.Handle("GET", "/_:id/api/lists/create", api.HandleWithEventConn(api.EventHandlerOf("HandleListsCreate")));
        router.Handle("GET", "/bare", [](httpserver::ResponseWriter& w, httpserver::Request& r, auto) {
            if (r.header.Get("If-None-Match") == "41") {
                w.Headers().Set("Etag", "41");
                w.WriteHeader(304);
            }
        });
        web = std::make_unique<httpserver::Server>(httpserver::Options{},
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
void BM_ListsCreate304(benchmark::State& state) { ask(state, "/_ev1/api/lists/create?listname=Results&format=pdf"); }

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareHandlerRequest)->Threads(1)->Threads(64)->UseRealTime();
BENCHMARK(BM_ListsCreate304)->Threads(1)->Threads(64)->UseRealTime();
