// tracking: the tracking sender of exporter messages ("tracking"): forwards the tracking line that the
// event server composes for each passing to the device server's passing endpoint. The line's first
// piece (up to the two characters backslash and "r") is the query, the other pieces joined by carriage
// returns the body; the destination names the tracking partner, sent escaped as "target". Only an
// answer 200 counts; anything else is an error on which the exporter sends the message again.
//
//   auto sender = tracking::New("partner-7", http::NewClient(urlcheck::Reach::kPublic),
//                               http::CheckFor(urlcheck::Reach::kPublic));
//   auto shown = (*sender)->Send(message);   // POST <device server>/v1/passing?<query>&target=partner-7
#pragma once

#include <memory>
#include <string>

#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"

namespace timing::events::event::exporters::exporter::types::tracking {

// Returns the address of the device server's passing endpoint (the setting's address and
// "/v1/passing"), "" when no device server is configured.
std::string ForwardDeviceServerURL();

class API final : public Sender {
public:
    API(std::string partner, std::shared_ptr<http::httpclient::Client> client, std::string forwardURL)
        : partner_(std::move(partner)), http_(std::move(client)), forwardURL_(std::move(forwardURL)) {}

    // Always succeeds: there is no standing connection.
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return 20; }
    // Forwards the line; returns it when the answer is 200.
    Result<std::string> Send(const ExporterMessage& message) override;

private:
    const std::string partner_;
    std::shared_ptr<http::httpclient::Client> http_;
    const std::string forwardURL_;
};

// Makes the sender of the partner for the endpoint (by default ForwardDeviceServerURL()); fails when
// no device server is configured or the check refuses its address (code 400).
Result<std::shared_ptr<API>> New(std::string partner, std::shared_ptr<http::httpclient::Client> client,
                                 const http::URLCheck& check, std::string forwardURL = ForwardDeviceServerURL());

}  // namespace timing::events::event::exporters::exporter::types::tracking
