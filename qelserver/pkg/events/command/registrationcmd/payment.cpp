#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "lib/helpers/text.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"

namespace qelserver::events::command::registrationcmd {

namespace {

namespace errors = lib::log::errors;

// The payment service's limit for the whole exchange.
constexpr long kPaymentTimeoutMs = 30'000;

std::mutex paymentServerMu;
std::string paymentServerAddress;

std::size_t appendPaymentBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The message of a refusal: the answer's non-empty "error" member (any case), else the body itself.
std::string paymentRefusalText(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if (eventmodel::record::EqualFoldASCII(key, "error") && value.is_string() && !value.get<std::string>().empty())
        return value.get<std::string>();
    }
  }
  return body;
}

class HTTPPaymentClient final : public PaymentClient {
 public:
  explicit HTTPPaymentClient(std::string server) : server_(std::move(server)) {}

  Result<CaptureResponse> Capture2(std::string_view dataToken, std::string_view paymentToken,
                                   const std::vector<std::int64_t>& ids) override {
    if (server_.empty()) return std::unexpected(errors::New("no payment service configured", errors::ErrNo{-500}));
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)curlReady;
    std::string pids;
    for (std::size_t i = 0; i < ids.size(); ++i) pids.append(i ? "," : "").append(std::to_string(ids[i]));
    // Keys in ascending byte order, every one sent, an empty value too.
    std::string url = server_;
    url.append("/capture2?changePIDs=").append(lib::helpers::QueryEscape(pids));
    url.append("&dataToken=").append(lib::helpers::QueryEscape(dataToken));
    url.append("&paymentToken=").append(lib::helpers::QueryEscape(paymentToken));

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(errors::New("could not create the payment request"));
    // The event server's captures carry no credentials: the header goes with an empty value.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Authorization;"),
                                                                         curl_slist_free_all);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kPaymentTimeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendPaymentBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (CURLcode rc = curl_easy_perform(curl.get()); rc != CURLE_OK)
      return std::unexpected(errors::New(std::string("payment service not reached: ") + curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return std::unexpected(errors::New(paymentRefusalText(body), errors::ErrNo{status}));
    return eventmodel::record::FromJSON<CaptureResponse>(body);
  }

 private:
  const std::string server_;
};

}  // namespace

std::shared_ptr<PaymentClient> NewPaymentClient(std::string server) {
  while (!server.empty() && server.back() == '/') server.pop_back();
  return std::make_shared<HTTPPaymentClient>(std::move(server));
}

std::string SetPaymentServer(std::string server) {
  std::lock_guard lock(paymentServerMu);
  std::swap(server, paymentServerAddress);
  return server;
}

std::string PaymentServer() {
  std::lock_guard lock(paymentServerMu);
  return paymentServerAddress;
}

Result<CaptureResponse> Registration::capture(std::string_view dataToken, std::string_view paymentToken,
                                              const std::vector<std::int64_t>& ids) {
  std::shared_ptr<PaymentClient> client = payment_ ? payment_ : NewPaymentClient(PaymentServer());
  return client->Capture2(dataToken, paymentToken, ids);
}

}  // namespace qelserver::events::command::registrationcmd
