// print: the certificate-printing sender of exporter messages ("print"): fetches the certificate of the
// passing's bib as PDF from the web server's own event API and prints it. The destination is a JSON
// array: the certificate name, then optionally the printer (none or "": the default printer), page
// scaling and automatic rotation (whole numbers, 0 when missing). The PDF goes to a file of the
// per-user data folder readable by its owner only, removed again whatever happens.
//
//   auto sender = print::New("http://127.0.0.1:8080", "ab12", eventUser, template_::NewClient());
//   auto shown = sender->Send(message);   // "printed for bib 17"
#pragma once

#include <memory>
#include <string>

#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"

namespace timing::events::event::exporters::exporter::types::print {

struct Destination {
    std::string certificate;
    std::string printer;
    int pageScaling = 0;
    int autoRotate = 0;
};

// Reads the destination array; "invalid dest format" (code 400) for an empty array or anything else.
Result<Destination> ParseDest(std::string_view dest);

class API final : public Sender {
public:
    API(std::string webaddr, std::string eventID, std::shared_ptr<EventUser> eventUser,
        std::shared_ptr<http::httpclient::Client> client)
        : webaddr_(std::move(webaddr)),
          eventID_(std::move(eventID)),
          eventUser_(std::move(eventUser)),
          http_(std::move(client)) {}

    // Always succeeds: there is no standing connection.
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return 1; }
    // Bib 0: "no bib, not sent". Else fetches and prints: "printed for bib <n>". An answer of 500 and
    // above, or a failed print, is an error (sent again); another status than 200 a final failure.
    Result<std::string> Send(const ExporterMessage& message) override;

private:
    const std::string webaddr_;
    const std::string eventID_;
    std::shared_ptr<EventUser> eventUser_;
    std::shared_ptr<http::httpclient::Client> http_;
};

// Makes the sender.
std::shared_ptr<API> New(std::string webaddr, std::string eventID, std::shared_ptr<EventUser> eventUser,
                         std::shared_ptr<http::httpclient::Client> client);

}  // namespace timing::events::event::exporters::exporter::types::print
