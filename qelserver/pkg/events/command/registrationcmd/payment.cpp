#include <memory>
#include <mutex>

#include "lib/zvbase/payapi/payapi.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"

namespace qelserver::events::command::registrationcmd {

namespace {

namespace errors = lib::log::errors;
namespace genapi = lib::zvbase::genapi;
namespace payapi = lib::zvbase::payapi;

std::mutex paymentServerMu;
std::string paymentServerAddress;

class HTTPPaymentClient final : public PaymentClient {
public:
    explicit HTTPPaymentClient(std::string server)
        : server_(std::move(server)), api_(payapi::NewPublicAPI({genapi::WithServer({"payment service", server_})})) {}

    // The event server's captures carry no credentials: "Authorization" goes with an empty value.
    Result<CaptureResponse> Capture2(std::string_view dataToken, std::string_view paymentToken,
                                     const std::vector<std::int64_t>& ids) override {
        if (server_.empty()) return std::unexpected(errors::New("no payment service configured", errors::ErrNo{-500}));
        return api_.Capture2(dataToken, paymentToken, ids);
    }

private:
    const std::string server_;
    payapi::PublicAPI api_;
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
