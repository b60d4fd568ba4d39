// reghandler: the engine that runs registrations through one form. For now it holds what it is made
// from; the registration engine replaces what is behind NewHandler.
//
//   auto engine = reghandler::NewHandler(form, conn.QELClient(), conn.EmailTemplates, conn.Certificates,
//                                        conn.Pictures, conn.Invoices, conn.EventID(), session, crmKey);
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::event::registrations::reghandler {

class Handler {
public:
    std::shared_ptr<const Registration> form;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::shared_ptr<emailtemplates::Command> emailTemplates;
    std::shared_ptr<certificates::Command> certificates;
    std::shared_ptr<pictures::Command> pictures;
    std::shared_ptr<invoices::Command> invoices;
    std::string eventID;
    std::shared_ptr<sessions::Session> session;
    std::string crmSystemAPIKey;
};

// Returns the engine of the form; it does not fail.
inline std::shared_ptr<Handler> NewHandler(std::shared_ptr<const Registration> form,
                                           std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
                                           std::shared_ptr<emailtemplates::Command> emailTemplates,
                                           std::shared_ptr<certificates::Command> certificates,
                                           std::shared_ptr<pictures::Command> pictures,
                                           std::shared_ptr<invoices::Command> invoices, std::string eventID,
                                           std::shared_ptr<sessions::Session> session, std::string crmSystemAPIKey) {
    return std::make_shared<Handler>(Handler{std::move(form), std::move(client), std::move(emailTemplates),
                                             std::move(certificates), std::move(pictures), std::move(invoices),
                                             std::move(eventID), std::move(session), std::move(crmSystemAPIKey)});
}

}  // namespace tavro::event::registrations::reghandler
