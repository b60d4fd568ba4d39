#include "lib/helpers/urlcheck/fetch.h"

#include <curl/curl.h>

#include <memory>

namespace lib::helpers::urlcheck {

namespace errors = lib::log::errors;

namespace {

struct Sink {
    std::string body;
    std::size_t cap = 0;
    bool tooLarge = false;
};

std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (n > sink->cap - sink->body.size()) {
        sink->tooLarge = true;
        return 0;  // curl ends the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

Result<Fetched> Fetch(std::string url, const FetchOptions& o, FetchFailure* failure) {
    auto fail = [&](FetchFailure kind, std::string text) -> Result<Fetched> {
        if (failure != nullptr) *failure = kind;
        return std::unexpected(errors::New(std::move(text)));
    };
    if (failure != nullptr) *failure = FetchFailure::kNone;
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return fail(FetchFailure::kTransfer, "curl initialisation failed");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail(FetchFailure::kTransfer, "curl initialisation failed");
    const auto deadline = std::chrono::steady_clock::now() + o.timeout;
    char message[CURL_ERROR_SIZE];
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    for (const std::string& line : o.headers) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) return fail(FetchFailure::kTransfer, "out of memory");
        (void)headers.release();
        headers.reset(next);
    }
    bool asGiven = true;  // the first hop, or a redirect that repeats the request
    for (int hop = 0;; ++hop) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(FetchFailure::kTimeout, "timeout");
        Sink sink{.body = {}, .cap = o.maxBytes, .tooLarge = false};
        message[0] = 0;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        if (asGiven && o.method == "HEAD") {
            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);  // no answer body to wait for
        } else if (asGiven && !o.method.empty() && o.method != "GET") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, o.method.c_str());
        }
        if (asGiven && !o.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(o.body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.data());
            if (o.method.empty() || o.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
        }
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.maxBytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
        if (o.guard) {
            o.guard(c);
        } else {
            GuardCurl(c);
        }
        const CURLcode rc = curl_easy_perform(c);
        if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            return fail(FetchFailure::kTooLarge, "larger than " + std::to_string(o.maxBytes) + " bytes");
        }
        if (rc != CURLE_OK) {
            return fail(rc == CURLE_OPERATION_TIMEDOUT ? FetchFailure::kTimeout : FetchFailure::kTransfer,
                        message[0] != 0 ? std::string(message) : curl_easy_strerror(rc));
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
            next != nullptr) {
            if (hop >= o.maxRedirects) {
                return fail(FetchFailure::kRefused, "stopped after " + std::to_string(o.maxRedirects) + " redirects");
            }
            url = next;
            if (status != 307 && status != 308) asGiven = false;
            auto ok = o.check ? o.check(url) : checkURL(url);
            if (!ok) return fail(FetchFailure::kRefused, "redirect to " + url + " refused: " + ok.error().Text());
            continue;
        }
        return Fetched{status, std::move(sink.body)};
    }
}

}  // namespace lib::helpers::urlcheck
