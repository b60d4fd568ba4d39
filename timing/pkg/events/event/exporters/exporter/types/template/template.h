// template_: the message-template sender of exporter messages ("template"): asks the web server's own
// event API to send the template the destination names (an e-mail or a text message) to the
// participant of the passing's bib. Text messages are paid with the user's login token as charge
// token; the event's administrator access, when there is one, authorises the request.
//
//   auto sender = template_::New("http://127.0.0.1:8080", "ab12", admin, template_::NewClient(), token);
//   auto shown = sender->Send(message);   // "sent for bib 17"
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/zvbase/genapi/genapi.h"
#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"
#include "timing/pkg/lib/zv12token/zv12token.h"

// Named with a trailing underscore: "template" is a keyword.
namespace timing::events::event::exporters::exporter::types::template_ {

// Returns a client with the exporters' limits for the web server's own event API, which it reaches on
// this computer (no outbound check: the address is the program's own).
std::shared_ptr<http::httpclient::Client> NewClient();

// Returns the result text of an answer: the non-empty "Error" member (any letter case) of a JSON object
// body, else the whole body.
std::string AnswerText(std::string_view body);

class API final : public Sender {
public:
    API(std::string webaddr, std::string eventID, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
        std::shared_ptr<http::httpclient::Client> client, std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS)
        : webaddr_(std::move(webaddr)),
          eventID_(std::move(eventID)),
          zvAdminToken_(std::move(zvAdminToken)),
          http_(std::move(client)),
          tokenForSMS_(std::move(tokenForSMS)) {}

    // Always succeeds: there is no standing connection.
    Error CheckConn() override { return {}; }
    int MaxParallel() const override { return 20; }
    // Bib 0: "no bib, not sent". 200: "sent for bib <n>". 500 and above: an error "status code %d: %s"
    // (sent again); any other status: a final failure with that text.
    Result<std::string> Send(const ExporterMessage& message) override;

    // Returns the charge token's JSON text for the saved state ("" without one). A renewal that fails
    // is logged; one refused as "invalid refresh token" drops the token, so later sends go without.
    std::string StoreTokenForSMS();
    const std::string& GetWebAddr() const { return webaddr_; }

private:
    std::shared_ptr<timing::lib::zv12token::Token> token() const;

    const std::string webaddr_;
    const std::string eventID_;
    std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken_;
    std::shared_ptr<http::httpclient::Client> http_;
    mutable std::mutex tokenMu_;
    std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS_;
};

// Makes the sender.
std::shared_ptr<API> New(std::string webaddr, std::string eventID,
                         std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                         std::shared_ptr<http::httpclient::Client> client,
                         std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS);

}  // namespace timing::events::event::exporters::exporter::types::template_
