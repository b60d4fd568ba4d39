// An unknown general-API path through the web server to the online event server behind a user's login
// connection, asked over a kept HTTP connection (BM_GenAPIPassThrough), beside the same job sent
// straight to the event server with ExecHTTP (BM_BareExecHTTP), in the same run; both check once that
// they get the same answer. BM_GenAPIPassThroughCurl asks through libcurl, which shows the client
// library's share.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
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
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/webserver/fallback.h"

namespace {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
namespace tavrodb = tavro::tavrodb;
using lib::log::errors::Result;
constexpr std::string_view kAnswer = R"([{"ID":1,"Name":"Visa"},{"ID":2,"Name":"SEPA"}])";

class Rows final : public tavrodb::SessionRows {
public:
    Result<void> SessionAdd(const tavrodb::Session& s) override {
        std::lock_guard l(mu_);
        rows_[s.SessID] = s;
        return {};
    }
    Result<void> SessionUpdate(const tavrodb::Session& s) override { return SessionAdd(s); }
    Result<bool> SessionSetLastUse(std::string_view, eventmodel::record::Timestamp) override { return false; }
    Result<tavrodb::Session> SessionGet(std::string_view id) override {
        std::lock_guard l(mu_);
        auto it = rows_.find(std::string(id));
        if (it == rows_.end()) return std::unexpected(errors::New("session not found", errors::ErrNo{400}));
        return it->second;
    }
    Result<void> SessionDestroy(std::string_view) override { return {}; }
    Result<void> SessionRemoveExpired(std::chrono::seconds) override { return {}; }

private:
    std::mutex mu_;
    std::map<std::string, tavrodb::Session> rows_;
};

// A fake online event server, a logged-in user's session and the not-found fallback on loopback, for
// the whole run.
struct World {
    World() {
        server.AnswerJob(1, 14, {.Code = 0, .Body = ""});
        server.Answer("pay/methods", {.Code = 1, .Body = std::string(kAnswer)});
        const auto key = lib::zvweb::tokentest::NewKey();
        lib::zvweb::request::InitPublicKey(key.line);
        const auto exp = std::chrono::system_clock::now() + std::chrono::hours(24);
        const std::string jwt = lib::zvweb::tokentest::Sign(
            key, R"({"sub":"7","aud":"zv12","exp":)" +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(exp.time_since_epoch()).count()) +
                     "}");
        sess = sessions::NewSessions("127.0.0.1", server.Port(), "", std::make_shared<Rows>(), false,
                                     sessions::Options{.sweepEvery = std::chrono::milliseconds(0)});
        auto s = sess->Login({.AccessToken = jwt,
                              .TokenType = "Bearer",
                              .RefreshToken = "",
                              .Expiry = eventmodel::record::Timestamp::FromSysTime(exp)},
                             "127.0.0.1", false);
        if (!s) std::abort();
        sessionID = (*s)->ID();
        client = lib::qelbase::qelclient::NewQELClient();
        if (client->Connect("127.0.0.1", server.Port(), 0)) std::abort();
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
    std::unique_ptr<sessions::Sessions> sess;
    std::string sessionID;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::unique_ptr<httpserver::Server> web;
    std::jthread run;
};

World& world() {
    static auto* w = new World();
    return *w;
}

std::string bare(World& w) {
    auto r = w.client->ExecHTTP("pay/methods?event=17", {});
    if (!r || !r->Data) std::abort();
    auto body = lib::qelbase::job::ReadAll(*r->Data);
    if (!body) std::abort();
    return *body;
}

void BM_BareExecHTTP(benchmark::State& state) {
    World& w = world();
    if (bare(w) != kAnswer) state.SkipWithError("bare job answers otherwise");
    for (auto _ : state) benchmark::DoNotOptimize(bare(w));
    state.SetItemsProcessed(state.iterations());
}

std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A browser-like client set up once: one curl handle with its options and a kept connection, so
// that the loop times the web server rather than the client's setup of each request.
struct KeptClient {
    explicit KeptClient(const World& w)
        : url("http://127.0.0.1:" + std::to_string(w.web->Port()) + "/api/pay/methods?event=17"),
          auth("Authorization: Bearer " + w.sessionID) {
        headers = curl_slist_append(curl_slist_append(nullptr, auth.c_str()), "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    }
    ~KeptClient() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // The status of one GET; the answer in body.
    long get() {
        body.clear();
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK) return 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    std::string url, auth, body;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
};

// Checks once that the toolkit's test client gets the bare job's answer through the web server.
bool sameAnswer(World& w) {
    lib::zvweb::testcurl::Client http;
    auto first = http.Do({.url = "http://127.0.0.1:" + std::to_string(w.web->Port()) + "/api/pay/methods?event=17",
                          .headers = {"Authorization: Bearer " + w.sessionID}});
    return first.status == 200 && first.body == kAnswer && bare(w) == first.body;
}

void BM_GenAPIPassThrough(benchmark::State& state) {
    World& w = world();
    if (!sameAnswer(w)) {
        state.SkipWithError("pass-through answers otherwise");
        return;
    }
    bench::support::KeptHTTPConnection http(w.web->Port(), "/api/pay/methods?event=17",
                                            "Authorization: Bearer " + w.sessionID + "\r\n");
    if (const auto a = http.Ask(); !a.head.starts_with("HTTP/1.1 200 ") || a.body != kAnswer) {
        state.SkipWithError("pass-through answers otherwise");
        return;
    }
    for (auto _ : state) {
        const auto a = http.Ask();
        if (!a.head.starts_with("HTTP/1.1 200 ")) {
            state.SkipWithError("pass-through failed");
            return;
        }
        benchmark::DoNotOptimize(a.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GenAPIPassThroughCurl(benchmark::State& state) {
    World& w = world();
    if (!sameAnswer(w)) {
        state.SkipWithError("pass-through answers otherwise");
        return;
    }
    KeptClient http(w);
    if (http.get() != 200 || http.body != kAnswer) {
        state.SkipWithError("pass-through answers otherwise");
        return;
    }
    for (auto _ : state) {
        if (http.get() != 200) {
            state.SkipWithError("pass-through failed");
            return;
        }
        benchmark::DoNotOptimize(http.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

struct Quiet {
    Quiet() { bench::support::LogFrom(lib::log::Level::Fatal); }
} quiet;

}  // namespace

BENCHMARK(BM_BareExecHTTP)->UseRealTime();
BENCHMARK(BM_GenAPIPassThrough)->UseRealTime();
BENCHMARK(BM_GenAPIPassThroughCurl)->UseRealTime();
