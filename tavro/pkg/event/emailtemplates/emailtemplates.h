// emailtemplates: the message templates of an event and the messages they build. A template is a named
// settings object ("EmailTemplate_" + name, ordered by "EmailTemplatesOrder") holding its JSON. From a
// filter it builds previews: one e-mail per participant, one per receiver or group registration, one
// SMS or one web-service call per participant, each with the problems found in its Errors. Every value
// that depends on a participant comes from one data request per run.
//
//   emailtemplates::Command mail(client, eventID, pictures, certificates, invoices);
//   auto t = mail.Get("Welcome");                             // 404 "email template Welcome not found"
//   auto msgs = mail.CreatePreviews(*t, "[Contest]=1", 0, false);
//   for (const auto& p : *msgs) if (!p.Errors.empty()) ...;   // "no email given", "no subject given", ...
//
// Texts that are expressions (isExpression) are evaluated by the event server for each participant;
// a multi-language text "{de|en}" is turned into an expression that picks the participant's language.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/emailtemplate/emailtemplate.h"
#include "lib/helpers/urlcheck/fetch.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvbase/zibrel/zibrel.h"
#include "tavro/pkg/event/gen/gen.h"

namespace tavro::event::pictures {
class Command;
}
namespace tavro::event::certificates {
class Command;
}
namespace tavro::event::invoices {
class Command;
}
namespace tavro::translator {
class Translation;
}

namespace tavro::event::emailtemplates {

namespace errors = lib::log::errors;
using eventmodel::emailtemplate::EmailTemplate;
using eventmodel::emailtemplate::Preview;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

struct Options {
    // The download of address attachments: 30 s and 20 MB; every address and redirect target passes
    // the outbound check and every connection its guard, unless tests put stand-ins on an allow-list.
    lib::helpers::urlcheck::FetchOptions download{.timeout = std::chrono::seconds(30), .maxBytes = 20u << 20};
    // The call of a web service: 10 s for everything, redirects included, with the same checks.
    lib::helpers::urlcheck::FetchOptions webService{.timeout = std::chrono::seconds(10), .maxBytes = 20u << 20};
    // The delivery to the event's own SMTP server.
    std::chrono::milliseconds smtpTimeout{30000};
};

// The files of an e-mail and the invoices among them, to be marked sent once the e-mail went out.
struct LoadedAttachments {
    std::vector<lib::zvbase::zibrel::EmailAttachment> files;
    std::vector<std::int64_t> invoices;
};

// Returns whether the text is evaluated per participant: it begins with "#", or holds both "[" and "]".
bool isExpression(std::string_view t);

// Returns "{de|en}" as the expression Eval(Text("…";[Language])) with inner quotes doubled, which picks
// the participant's language; any text not in braces or without "|" unchanged.
std::string convertMultiLangExpr(std::string_view t);

// Returns the template of the JSON: 400 "error parsing email template from json".
errors::Result<EmailTemplate> Unmarshal(std::string_view text);

// The e-mail templates of one event: the operations of gen::Named (400 "no name given", 404 "email
// template NAME not found", Unmarshal's errors; New stores an empty per-participant e-mail template).
class Command : public gen::Named<EmailTemplate> {
public:
    Command(QELClientPtr qel, std::string eventID, std::shared_ptr<pictures::Command> pictures,
            std::shared_ptr<certificates::Command> certificates, std::shared_ptr<invoices::Command> invoices,
            Options options = {});
    virtual ~Command() = default;

    // Returns the messages of the template for the participants of the filter (at most limit records;
    // 0: all). Compact e-mails carry no text, senders or attachments. "template type unknown" for a
    // kind that is none; the data request's error ends the run.
    errors::Result<std::vector<Preview>> CreatePreviews(const EmailTemplate& t, std::string_view filter,
                                                        std::int64_t limit, bool compact) const;

    // Returns the contents of the preview's attachments, in order, each named by its label or the
    // default of its kind. Any failure: "error loading attachment NAME" around the cause; an address
    // that answers outside 2xx fails too.
    errors::Result<LoadedAttachments> LoadAttachments(const Preview& p, const TranslationPtr& lang) const;
    // Marks the invoices as sent, in one request.
    errors::Error MarkSent(const std::vector<std::int64_t>& invoiceIDs) const;

    // Sends one message by the template's kind (not the preview's): SMS for kind 2 ("OK: 5,6", the
    // messaging service's numbers), a web-service call for kind 3 (its answer body), else an e-mail
    // ("OK: 12"; "OK: 0" when the event's own SMTP server took it). The token goes to the messaging
    // service as its authorisation, the error report with each message. Afterwards the template's
    // SetCustomFieldAfterSending is set for the preview's participants.
    virtual errors::Result<std::string> SendPreview(const EmailTemplate& t, const TranslationPtr& lang,
                                                    std::string_view chargeToken, std::string_view errorReport,
                                                    const Preview& message) const;
    // Builds the filter's messages and sends them in turn; the first error ends it.
    virtual errors::Error Send(const EmailTemplate& t, std::string_view filter, std::int64_t limit,
                               const TranslationPtr& lang, std::string_view chargeToken,
                               std::string_view errorReport) const;
    // Returns whether the event's e-mails can go out at all: through its own SMTP account (mode "own"
    // with a server) or through the messaging service, when that is configured. The settings read's
    // error otherwise.
    virtual errors::Result<bool> CanSendEmail() const;
    // Asks the messaging service whether it can send through the account; the password in clear text.
    virtual errors::Result<lib::zvbase::zibrel::SMTPConfigurationCheckResult> CheckSMTPConfiguration(
        std::string_view server, std::int64_t port, std::string_view user, std::string_view password) const;

    const std::string& EventID() const { return eventID_; }

private:
    errors::Result<std::string> sendEmail(const Preview& p, const TranslationPtr& lang, std::string_view token,
                                          std::string_view errorReport) const;
    errors::Result<std::string> sendSMS(const Preview& p, std::string_view token, std::string_view errorReport) const;
    errors::Result<std::string> callWebService(const EmailTemplate& t, const Preview& p) const;

    QELClientPtr qel_;
    std::string eventID_;
    std::shared_ptr<pictures::Command> pictures_;
    std::shared_ptr<certificates::Command> certificates_;
    std::shared_ptr<invoices::Command> invoices_;
    Options options_;
};

}  // namespace tavro::event::emailtemplates
