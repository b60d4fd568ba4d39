#include <chrono>

#include "eventmodel/record/fields.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/version/internal/version_internal.h"
#include "lib/version/version.h"

namespace lib::version {

namespace errors = lib::log::errors;

const eventmodel::record::Table& JSONTable(const ReleaseInfo*);

namespace request_detail {

constexpr long kTimeoutMs = 6000;

}  // namespace request_detail

namespace internal {

Result<std::vector<Product>> RequestReleaseInfoWithin(const std::string& url, long timeoutMs) {
    namespace httpclient = lib::helpers::httpclient;
    if (!httpclient::CheckURL(url)) return std::unexpected(errors::New("creating release info request failed"));
    static httpclient::Client client({.maxIdle = 1,
                                      .idleTimeout = std::chrono::seconds(15),
                                      .timeout = std::chrono::milliseconds(request_detail::kTimeoutMs),
                                      .followRedirects = true});
    httpclient::Request request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(timeoutMs);
    auto answer = client.Do(std::move(request));
    if (!answer) return std::unexpected(errors::New("release info request failed"));

    ReleaseInfo info;
    if (!eventmodel::record::ReadObject(answer->body, JSONTable(&info), &info)) {
        return std::unexpected(errors::New("could not unmarshal release info"));
    }
    return std::move(info.Products);
}

}  // namespace internal

Result<std::vector<Product>> RequestReleaseInfo(const std::string& url) {
    return internal::RequestReleaseInfoWithin(url, request_detail::kTimeoutMs);
}

}  // namespace lib::version
