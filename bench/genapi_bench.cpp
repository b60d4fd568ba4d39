// Online-service client: 100 GETs through the generic client to a loopback service stub that keeps
// connections, beside the same 100 requests on one reused curl easy handle.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <string>

#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace {

namespace genapi = lib::zvbase::genapi;
namespace servicestub = lib::zvbase::servicestub;

constexpr int kRequests = 100;
const std::string kAnswer = R"({"ID":1,"Name":"Anna Example","Methods":[1,2,3]})";

servicestub::Stub& stub() {
    static servicestub::Stub s([](const servicestub::Recorded&) { return servicestub::Answer{200, kAnswer}; });
    return s;
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The bare side: one easy handle, the same address and the same (empty) "Authorization" header.
struct Bare {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(curl_slist_append(nullptr, "Authorization;"), "Expect:");
    std::string url = stub().URL() + "/info?id=1";
    std::string body;
    Bare() {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    }
    ~Bare() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    bool get() {
        body.clear();
        long status = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }
};

void BM_GenericClientGet(benchmark::State& state) {
    auto api = genapi::NewAPI({genapi::WithServer(stub().URL())});
    const genapi::Params params{{"id", std::int64_t{1}}};
    {
        Bare bare;
        auto once = api->Get("/info", params);
        if (!once || !bare.get() || *once != bare.body) {
            state.SkipWithError("the generic client and bare curl give different answers");
            return;
        }
    }
    stub().Clear();
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            auto body = api->Get("/info", params);
            if (!body) {
                state.SkipWithError(body.error().Text().c_str());
                return;
            }
            benchmark::DoNotOptimize(body->data());
        }
    }
    const int used = stub().Connections();
    state.counters["connections"] = used;
    if (used > 2) state.SkipWithError("the generic client did not reuse its connections");
}
BENCHMARK(BM_GenericClientGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCurlGet(benchmark::State& state) {
    Bare bare;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            if (!bare.get()) {
                state.SkipWithError("bare curl failed");
                return;
            }
            benchmark::DoNotOptimize(bare.body.data());
        }
    }
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
