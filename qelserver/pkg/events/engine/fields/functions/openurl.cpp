#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "lib/helpers/urlcheck/urlcheck.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRequestLimit{20'000};
constexpr std::chrono::milliseconds kRequestGrace{1'000};
constexpr long kMaxRedirects = 10;
constexpr std::string_view kTimeoutText = "<Timeout exceeded>";

void guardDefault(void* curl) { lib::helpers::urlcheck::GuardCurl(static_cast<CURL*>(curl)); }

// The body of one answer as it arrives, refused once it passes the cap.
struct BodySink {
    std::string text;
    std::size_t cap = 0;
    bool tooLarge = false;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    if (sink->text.size() + n > sink->cap) {
        sink->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->text.append(data, n);
    return n;
}

// One GET of the address within the time, following at most kMaxRedirects redirects that each pass
// the check; the body (any status) or nothing.
std::optional<std::string> fetchOnce(CURL* curl, const OpenURLOptions& o, std::string url, Clock::time_point deadline,
                                     std::size_t cap) {
    for (long hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - o.now());
        if (left.count() <= 0) return std::nullopt;
        BodySink sink{.text = {}, .cap = cap, .tooLarge = false};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked here
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &appendBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        o.guard(curl);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (sink.tooLarge) return std::nullopt;
        // An answer cut while its body was read keeps what was read.
        const bool cut = rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR;
        if (rc != CURLE_OK && !(cut && status > 0)) return std::nullopt;
        char* next = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
            next) {
            if (hop >= kMaxRedirects) return std::nullopt;
            url = next;
            if (!o.check(url)) return std::nullopt;
            continue;
        }
        return std::move(sink.text);
    }
}

}  // namespace

RListPtr FuncOpenURL::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    auto out = internal::lists::NewVariantList(internal::RowCount(pids));
    // A text built from data must not send data out.
    if (params.GetParams().empty() || pids.empty() || (env && env->TextFromData)) return out;
    OpenURLOptions o = options_;
    if (!o.check) o.check = &lib::helpers::urlcheck::checkURL;
    if (!o.guard) o.guard = &guardDefault;
    if (!o.now) o.now = &Clock::now;
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto urls = args[0]->ToString();
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!curlReady) return out;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(nullptr, curl_easy_cleanup);

    const Clock::time_point start = o.now();
    std::unordered_map<std::string, std::string> fetched;  // successes only
    std::size_t read = 0;
    bool timedOut = false;
    auto& res = out->Values();
    for (std::size_t i = 0; i < res.size() && i < urls->Values().size(); ++i) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(o.now() - start);
        if (timedOut || elapsed > kOpenURLBudget) {
            timedOut = true;
            res[i] = eventmodel::variant::RString(kTimeoutText);
            continue;
        }
        const std::string& url = urls->Values()[i];
        if (!o.check(url)) continue;
        if (auto it = fetched.find(url); it != fetched.end()) {
            res[i] = eventmodel::variant::RString(it->second);
            continue;
        }
        if (read >= kOpenURLMaxBodiesPerCall) continue;
        if (!curl) curl.reset(curl_easy_init());
        if (!curl) return out;
        // No request outlasts the budget by more than the grace.
        const auto limit =
            std::min(kRequestLimit,
                     std::chrono::duration_cast<std::chrono::milliseconds>(kOpenURLBudget - elapsed) + kRequestGrace);
        auto body =
            fetchOnce(curl.get(), o, url, o.now() + limit, std::min(kOpenURLMaxBody, kOpenURLMaxBodiesPerCall - read));
        if (!body) continue;
        read += body->size();
        res[i] = eventmodel::variant::RString(*body);
        fetched.emplace(url, std::move(*body));
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
