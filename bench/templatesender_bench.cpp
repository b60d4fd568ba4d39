// Sending 1,000 template messages, 20 at a time, to a stand-in of the web server's event API through
// the template sender, beside the same GET requests made with libcurl directly (one kept connection per
// task). Both sides run 20 tasks that share the messages.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/log.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"

namespace {

namespace types = timing::events::event::exporters::exporter::types;
namespace servicestub = lib::zvbase::servicestub;

constexpr int kMessages = 1000;
constexpr int kParallel = 20;

std::vector<types::ExporterMessage> messages() {
    std::vector<types::ExporterMessage> out(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        out[std::size_t(i)].Bib = i + 1;
        out[std::size_t(i)].Data.Dest = "Finish mail";
    }
    return out;
}

// The address the sender asks for a message (no charge token, no administrator).
std::string addressOf(const std::string& base, const types::ExporterMessage& m) {
    return base + "/_ab12/api/emailtemplates/send?name=Finish+mail&filter=%5BBib%5D%3D" + std::to_string(m.Bib) +
           "&pw=0";
}

// Runs fn(i) for every message index on kParallel tasks; false when one failed.
template <class F>
bool inParallel(F fn) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < kParallel; ++t) {
            tasks.emplace_back([&] {
                auto state = fn.begin();
                for (int i; (i = next++) < kMessages;) {
                    if (!fn(state, i)) ok = false;
                }
            });
        }
    }
    return ok;
}

struct SenderSide {
    std::shared_ptr<types::template_::API> sender;
    const std::vector<types::ExporterMessage>* ms;
    int begin() const { return 0; }
    bool operator()(int, int i) const {
        auto shown = sender->Send((*ms)[std::size_t(i)]);
        return shown.has_value();
    }
};

struct Easy {
    CURL* h = curl_easy_init();
    ~Easy() { curl_easy_cleanup(h); }
};

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct CurlSide {
    std::string base;
    const std::vector<types::ExporterMessage>* ms;
    std::shared_ptr<Easy> begin() const { return std::make_shared<Easy>(); }
    bool operator()(const std::shared_ptr<Easy>& e, int i) const {
        const std::string url = addressOf(base, (*ms)[std::size_t(i)]);
        curl_easy_setopt(e->h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e->h, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(e->h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e->h, CURLOPT_TIMEOUT_MS, 60000L);
        long status = 0;
        return curl_easy_perform(e->h) == CURLE_OK &&
               curl_easy_getinfo(e->h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    }
};

std::vector<std::string> targets(const servicestub::Stub& stub) {
    std::vector<std::string> out;
    for (const auto& r : stub.Requests()) out.push_back(r.target);
    std::sort(out.begin(), out.end());
    return out;
}

// Both sides ask for exactly the same addresses.
bool sameResult() {
    static const bool same = [] {
        const auto ms = messages();
        servicestub::Stub viaSender, viaCurl;
        auto sender = types::template_::New(viaSender.URL(), "ab12", nullptr, types::template_::NewClient(), nullptr);
        return inParallel(SenderSide{sender, &ms}) && inParallel(CurlSide{viaCurl.URL(), &ms}) &&
               targets(viaSender) == targets(viaCurl) && targets(viaSender).size() == std::size_t(kMessages);
    }();
    return same;
}

void BM_TemplateSend(benchmark::State& state) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    if (!sameResult()) return state.SkipWithError("the two sides asked for different addresses");
    const auto ms = messages();
    servicestub::Stub stub;
    auto sender = types::template_::New(stub.URL(), "ab12", nullptr, types::template_::NewClient(), nullptr);
    for (auto _ : state) {
        if (!inParallel(SenderSide{sender, &ms})) return state.SkipWithError("a send failed");
        state.PauseTiming();
        stub.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_TemplateSend)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCurlGet(benchmark::State& state) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    if (!sameResult()) return state.SkipWithError("the two sides asked for different addresses");
    const auto ms = messages();
    servicestub::Stub stub;
    for (auto _ : state) {
        if (!inParallel(CurlSide{stub.URL(), &ms})) return state.SkipWithError("a request failed");
        state.PauseTiming();
        stub.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
