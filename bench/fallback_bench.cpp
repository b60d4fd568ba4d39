// An unknown event-API path through the web server's not-found fallback to the event server, asked over
// a kept HTTP connection (BM_WebPassThrough), beside the same job sent straight to the event server with
// ExecHTTP (BM_DirectJob), in the same run. Before timing, both check that they get the same answer and
// that the event server received the same job from each. BM_WebPassThroughCurl asks through libcurl,
// which shows the client library's share.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/allocs.h"
#include "bench/support/httpclient.h"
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

constexpr std::string_view kTarget = "/_ev1/api/data/list?limit=10";

// The job the event server received last.
lib::qelbase::qelclient::clienttest::Recorded lastJob(World& w) { return w.server.Requests().back(); }

bool sameJob(const lib::qelbase::qelclient::clienttest::Recorded& a,
             const lib::qelbase::qelclient::clienttest::Recorded& b) {
    return a.Category == b.Category && a.SubCategory == b.SubCategory && a.Params == b.Params && a.Body == b.Body;
}

// Times ask, after checking that it answers as the direct job does and sends the event server the same job.
template <class Ask>
void timed(benchmark::State& state, World& w, Ask ask) {
    (void)ask();  // the web server's first answer subscribes the change counters with two jobs of its own
    const std::string first(ask());
    const auto viaWeb = lastJob(w);
    const std::string straight = direct(w);
    if (first != kAnswer || straight != kAnswer || !sameJob(viaWeb, lastJob(w))) {
        state.SkipWithError("the two roads differ");
        return;
    }
    const std::int64_t allocs = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(ask());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/op"] = double(bench::support::Allocations() - allocs) / double(state.iterations());
}

void BM_DirectJob(benchmark::State& state) {
    World& w = world();
    timed(state, w, [&] { return direct(w); });
}

void BM_WebPassThrough(benchmark::State& state) {
    World& w = world();
    bench::support::KeptHTTPConnection http(w.web->Port(), kTarget);
    timed(state, w, [&] {
        const auto a = http.Ask();
        if (!a.head.starts_with("HTTP/1.1 200 ")) std::abort();
        return a.body;
    });
}

void BM_WebPassThroughCurl(benchmark::State& state) {
    World& w = world();
    lib::zvweb::testcurl::Client http;
    const std::string url = "http://127.0.0.1:" + std::to_string(w.web->Port()) + std::string(kTarget);
    timed(state, w, [&] {
        auto r = http.Do({.url = url});
        if (r.code != CURLE_OK || r.status != 200) std::abort();
        return r.body;
    });
}

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_DirectJob)->UseRealTime();
BENCHMARK(BM_WebPassThrough)->UseRealTime();
BENCHMARK(BM_WebPassThroughCurl)->UseRealTime();
