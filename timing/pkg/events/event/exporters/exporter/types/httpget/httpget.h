// httpget: the HTTP GET sender of exporter messages ("httpget"): each message's data is the address
// to request, unchanged. Every address passes the outbound check before it is requested (one it
// refuses is a final failure, as it would be refused again); the answer rule is the HTTP sender's.
//
//   auto sender = httpget::New(http::NewClient(urlcheck::Reach::kLAN), http::CheckFor(urlcheck::Reach::kLAN));
//   auto shown = sender->Send(message);             // GET message.Data.Data
#pragma once

#include <memory>

#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"

namespace timing::events::event::exporters::exporter::types::httpget {

class API final : public Sender {
public:
    API(std::shared_ptr<http::httpclient::Client> client, http::URLCheck check)
        : http_(std::move(client)), check_(std::move(check)) {}

    // Always succeeds: there is no standing connection.
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return 20; }
    // Requests the address the data holds; returns the data on success.
    Result<std::string> Send(const ExporterMessage& message) override;

private:
    std::shared_ptr<http::httpclient::Client> http_;
    http::URLCheck check_;
};

// Makes the sender.
std::shared_ptr<API> New(std::shared_ptr<http::httpclient::Client> client, http::URLCheck check);

}  // namespace timing::events::event::exporters::exporter::types::httpget
