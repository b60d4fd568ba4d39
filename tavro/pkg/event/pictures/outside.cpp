#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/pictures/internal/common.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
using internal::coded;

namespace outside_detail {

constexpr long kMaxRedirects = 10;

// What the last fetch of an address gave: its bytes or its error, cached alike.
struct Fetched {
    std::string bytes;
    Error err;
};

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

Error loadError(std::string cause) {
    return errors::Wrap(errors::Foreign(std::move(cause)), errors::Msg{"error loading external picture"}, errors::ErrNo{422});
}

// One GET of the address, redirects followed by hand so that each target passes the check, within
// the time limit for all of them together.
Fetched fetch(const Options& o, std::string url) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return {{}, loadError("curl initialisation failed")};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return {{}, loadError("curl initialisation failed")};
    const auto deadline = std::chrono::steady_clock::now() + o.fetchTimeout;
    char message[CURL_ERROR_SIZE];
    for (long hop = 0;; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {{}, loadError("timeout")};
        Sink sink{.body = {}, .cap = o.maxFetchBytes, .tooLarge = false};
        message[0] = 0;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.maxFetchBytes));
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
        o.guardCurl(c);
        const CURLcode rc = curl_easy_perform(c);
        if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
            return {{}, loadError("picture larger than " + std::to_string(o.maxFetchBytes) + " bytes")};
        }
        if (rc != CURLE_OK) return {{}, loadError(message[0] != 0 ? std::string(message) : curl_easy_strerror(rc))};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) {
            if (hop >= kMaxRedirects) return {{}, loadError("stopped after " + std::to_string(kMaxRedirects) + " redirects")};
            url = next;
            if (auto ok = o.checkURL(url); !ok) return {{}, loadError("redirect to " + url + " refused: " + ok.error().Text())};
            continue;
        }
        if (status != 200) return {{}, coded("Image URL returned http status " + std::to_string(status), 422)};
        return {std::move(sink.body), {}};
    }
}

}  // namespace outside_detail

Result<Bytes> Command::outside(std::string_view url) {
    using outside_detail::Fetched;
    if (!o_.checkURL(url)) return std::unexpected(coded("invalid URL", 422));
    if (!client_) return std::unexpected(errors::New("no event connection"));
    const auto& cache = client_->Cache();
    auto got = cache->Get<Fetched>(internal::kPictures, url, 0);
    if (!got) {
        got = std::make_shared<const Fetched>(outside_detail::fetch(o_, std::string(url)));
        cache->Add(internal::kPictures, url, got, 0);
    }
    if (got->err) return std::unexpected(got->err);
    return Bytes(got, &got->bytes);
}

}  // namespace tavro::event::pictures
