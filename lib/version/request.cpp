#include <memory>

#include <curl/curl.h>

#include "eventmodel/record/fields.h"
#include "lib/version/internal/version_internal.h"
#include "lib/version/version.h"

namespace lib::version {

namespace errors = lib::log::errors;

const eventmodel::record::Table& JSONTable(const ReleaseInfo*);

namespace request_detail {

constexpr long kTimeoutMs = 6000;

size_t appendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

void initCurl() {
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)done;
}

}  // namespace request_detail

namespace internal {

Result<std::vector<Product>> RequestReleaseInfoWithin(const std::string& url, long timeoutMs) {
    request_detail::initCurl();
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::unexpected(errors::New("creating release info request failed"));
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(errors::New("creating release info request failed"));
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, request_detail::appendBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl.get()) != CURLE_OK) return std::unexpected(errors::New("release info request failed"));

    ReleaseInfo info;
    if (!eventmodel::record::ReadObject(body, JSONTable(&info), &info)) {
        return std::unexpected(errors::New("could not unmarshal release info"));
    }
    return std::move(info.Products);
}

}  // namespace internal

Result<std::vector<Product>> RequestReleaseInfo(const std::string& url) {
    return internal::RequestReleaseInfoWithin(url, request_detail::kTimeoutMs);
}

}  // namespace lib::version
