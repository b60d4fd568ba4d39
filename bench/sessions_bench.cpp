// The per-request session work of the web server: GetSessionFromWR finds a registered session by its
// "Authorization" header and WithEventConn pins the user's open event connection, on 8 threads
// (BM_SessionRequest), beside a shared_mutex map lookup with an atomic increment (BM_BareSessionLookup),
// in the same run. The argument is the number of sessions (each of its own user): 1 is one session
// shared by every thread. Both sides check once that they find what they look for.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/sessions/sessions.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace request = lib::zvweb::request;
namespace sessions = tavro::sessions;
using lib::log::errors::Error;
using lib::log::errors::Result;

// Session rows in memory: the benchmark never waits for a database (last-use writes come once a minute).
class Rows final : public tavro::tavrodb::SessionRows {
public:
    Result<void> SessionAdd(const sessions::Row&) override { return {}; }
    Result<void> SessionUpdate(const sessions::Row&) override { return {}; }
    Result<bool> SessionSetLastUse(std::string_view, eventmodel::record::Timestamp) override { return false; }
    Result<sessions::Row> SessionGet(std::string_view) override {
        return std::unexpected(lib::log::errors::New("none"));
    }
    Result<void> SessionDestroy(std::string_view) override { return {}; }
    Result<void> SessionRemoveExpired(std::chrono::seconds) override { return {}; }
};

// N logged-in users, each with one open connection to event "17".
struct World {
    explicit World(int n) {
        auto key = lib::zvweb::tokentest::NewKey();
        request::InitPublicKey(key.line);
        // Every user's connection shares one client of a fake event server that opens any event.
        server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
        reg = sessions::NewSessions(
            "", 0, "", std::make_shared<Rows>(), false,
            sessions::Options{
                .dialer = [c = client](const std::string&, int, const std::string&, const std::string&,
                                       std::function<void()>) -> Result<sessions::QELClientPtr> { return c; },
                .sweepEvery = std::chrono::milliseconds(0)});
        const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                             (std::chrono::system_clock::now() + std::chrono::hours(2)).time_since_epoch())
                             .count();
        for (int i = 0; i < n; ++i) {
            sessions::Token t;
            t.TokenType = "Bearer";
            t.AccessToken = lib::zvweb::tokentest::Sign(
                key, R"({"sub":")" + std::to_string(1000 + i) + R"(","aud":"zv12","exp":)" + std::to_string(exp) + "}");
            auto s = reg->Login(t, "127.0.0.1", false);
            if (!s) std::abort();
            ids.push_back((*s)->SessID());
            if ((*s)->WithEventConn("17", "TAVRO", [](tavro::event::EventConn&) { return Error{}; })) std::abort();
        }
    }
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    sessions::QELClientPtr client;
    std::unique_ptr<sessions::Sessions> reg;
    std::vector<std::string> ids;
};

World& world(int n) {
    static std::mutex mu;
    static std::map<int, std::unique_ptr<World>> worlds;
    std::lock_guard l(mu);
    auto& w = worlds[n];
    if (!w) w = std::make_unique<World>(n);
    return *w;
}

// One caller's requests, one per session, made before timing.
struct Asks {
    explicit Asks(const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            auto a = std::make_unique<Ask>();
            a->r->remoteAddr = "127.0.0.1:40000";
            a->r->header.Set("Authorization", "Bearer " + id);
            all.push_back(std::move(a));
        }
    }
    struct Ask {
        httpserver::Recorder w;
        httpserver::TestRequest r;
        request::Request req{w, r.Get()};
    };
    std::vector<std::unique_ptr<Ask>> all;
};

void BM_SessionRequest(benchmark::State& state) {
    World& w = world(int(state.range(0)));
    Asks asks(w.ids);
    std::int64_t ran = 0;
    const std::function<Error(tavro::event::EventConn&)> fn = [&ran](tavro::event::EventConn&) {
        ++ran;
        return Error{};
    };
    {
        auto s = w.reg->GetSessionFromWR(asks.all[0]->req, {});
        if (!s || (*s)->SessID() != w.ids[0]) std::abort();
    }
    std::size_t i = std::size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        auto& a = *asks.all[i++ % asks.all.size()];
        auto s = w.reg->GetSessionFromWR(a.req, {});
        if (!s) std::abort();
        if (Error err = (*s)->WithEventConn("17", "TAVRO", fn)) std::abort();
    }
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_SessionRequest)->Arg(1)->Arg(1000)->Threads(8)->UseRealTime();

// The bare work: a shared_mutex map lookup by the session's ID and an atomic increment.
struct Bare {
    explicit Bare(const std::vector<std::string>& ids) {
        for (const auto& id : ids) map.emplace(id, std::make_unique<std::atomic<int>>(0));
    }
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::shared_mutex mu;
    std::unordered_map<std::string, std::unique_ptr<std::atomic<int>>, Hash, std::equal_to<>> map;
};

void BM_BareSessionLookup(benchmark::State& state) {
    World& w = world(int(state.range(0)));
    static std::mutex mu;
    static std::map<int, std::unique_ptr<Bare>> bares;
    Bare* bare;
    {
        std::lock_guard l(mu);
        auto& b = bares[int(state.range(0))];
        if (!b) b = std::make_unique<Bare>(w.ids);
        bare = b.get();
    }
    std::vector<std::string> headers;
    for (const auto& id : w.ids) headers.push_back("Bearer " + id);
    {
        std::shared_lock l(bare->mu);
        if (bare->map.find(std::string_view(headers[0]).substr(7)) == bare->map.end()) std::abort();
    }
    std::size_t i = std::size_t(state.thread_index()) * 7919;
    for (auto _ : state) {
        const std::string_view id = std::string_view(headers[i++ % headers.size()]).substr(7);
        std::atomic<int>* counter;
        {
            std::shared_lock l(bare->mu);
            counter = bare->map.find(id)->second.get();
        }
        counter->fetch_add(1, std::memory_order_acq_rel);
    }
}
BENCHMARK(BM_BareSessionLookup)->Arg(1)->Arg(1000)->Threads(8)->UseRealTime();

}  // namespace
