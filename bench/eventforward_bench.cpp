// An event-API path without a route of its own through the web server's pass-through to the event
// server of a locally open event, asked over a kept HTTP connection (BM_ForwardRoundTrip), beside the
// same job sent straight through the event's client (BM_JobRoundTrip), in the same run; both check once
// that they get the same answer. A large answer (size in MiB the argument) through the pass-through
// (BM_ForwardBigAnswer) beside the same answer read straight from the client (BM_JobBigAnswer).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/support/httpclient.h"
#include "bench/support/process.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/router/http.h"
#include "tavro/pkg/webserver/event/event.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
constexpr std::string_view kAnswer = R"([{"ID":5,"Bib":12,"Lastname":"Muster","Firstname":"Anna","Contest":1}])";
constexpr std::string_view kPath = "part/getfields?pid=5&fields=Bib,Lastname,Firstname,Contest";

// A fake event server, the local session with event "ev1" open on it, and the pass-through of the
// event API on loopback, for the whole run.
struct World {
    World() {
        server.SetModJobIDs(41, 7);
        server.Answer("part/getfields", {.Code = 1, .Body = std::string(kAnswer)});
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", client, 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        api.sessions = sess.get();
        auto forward = api.HandleWithEventConn([this](lib::zvweb::request::Request& req, tavro::event::EventConn& conn,
                                                      sessions::Session& s) { return api.Forward(req, conn, s); });
        router.NotFound([forward](httpserver::ResponseWriter& w, httpserver::Request& r) { forward(w, r, {}); });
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

std::string straight(World& w) {
    auto r = w.client->ExecHTTP(kPath, {});
    if (!r || r->Result != 1 || !r->Data) std::abort();
    auto body = lib::qelbase::job::ReadAll(*r->Data);
    if (!body) std::abort();
    return *body;
}

void BM_JobRoundTrip(benchmark::State& state) {
    World& w = world();
    if (straight(w) != kAnswer) state.SkipWithError("the job answers otherwise");
    for (auto _ : state) benchmark::DoNotOptimize(straight(w));
    state.SetItemsProcessed(state.iterations());
}

void BM_ForwardRoundTrip(benchmark::State& state) {
    World& w = world();
    bench::support::KeptHTTPConnection http(w.web->Port(), "/_ev1/api/" + std::string(kPath));
    const auto first = http.Ask();
    if (!first.head.starts_with("HTTP/1.1 200") || first.body != kAnswer || straight(w) != first.body) {
        state.SkipWithError("the pass-through answers otherwise");
    }
    for (auto _ : state) benchmark::DoNotOptimize(http.Ask());
    state.SetItemsProcessed(state.iterations());
}

// The answer of "big<MiB>", registered with the fake server at first use.
const std::string& bigAnswer(World& w, std::int64_t mib) {
    static std::mutex mu;
    static std::map<std::int64_t, std::string> made;
    std::lock_guard l(mu);
    auto [it, fresh] = made.try_emplace(mib);
    if (fresh) {
        it->second.resize(std::size_t(mib) << 20);
        for (std::size_t i = 0; i < it->second.size(); ++i) it->second[i] = char('a' + (i * 7 + i / 4099) % 26);
        w.server.Answer("big" + std::to_string(mib), {.Code = 2, .Body = it->second});
    }
    return it->second;
}

// Reads the answer to "big<MiB>" through the client into out, as the pass-through reads it.
void straightBig(World& w, std::int64_t mib, std::string& out) {
    auto r = w.client->ExecHTTP("big" + std::to_string(mib), {});
    if (!r || r->Result != 2 || !r->Data) std::abort();
    out.clear();
    char buf[32768];
    while (!r->Data->End()) {
        auto n = r->Data->Read(buf);
        if (!n) std::abort();
        out.append(buf, *n);
    }
}

void BM_JobBigAnswer(benchmark::State& state) {
    World& w = world();
    const std::string& want = bigAnswer(w, state.range(0));
    std::string got;
    straightBig(w, state.range(0), got);
    if (got != want) state.SkipWithError("the job answers otherwise");
    for (auto _ : state) straightBig(w, state.range(0), got);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(want.size()));
}

void BM_ForwardBigAnswer(benchmark::State& state) {
    World& w = world();
    const std::string& want = bigAnswer(w, state.range(0));
    bench::support::KeptHTTPConnection http(w.web->Port(), "/_ev1/api/big" + std::to_string(state.range(0)));
    const auto first = http.Ask();
    if (!first.head.starts_with("HTTP/1.1 200") || first.body != want)
        state.SkipWithError("the pass-through answers otherwise");
    for (auto _ : state) benchmark::DoNotOptimize(http.Ask());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(want.size()));
}

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_JobRoundTrip)->UseRealTime();
BENCHMARK(BM_ForwardRoundTrip)->UseRealTime();
BENCHMARK(BM_JobBigAnswer)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForwardBigAnswer)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
