// registration: the public endpoints of online registration forms, which run without a login.
// HandleWithRegConn reads "eventid", "rname" and "key", gets a connection to the event (the local
// session's, else the admin user's), refuses a checked-out event of a public event server, checks the
// form's key and builds the form's engine before the handler runs.
//
//   registration::API api{.sessions = ws.sessions.get(), .adminUserToken = ws.adminUserToken.get()};
//   router.Add("GET", "/api/registrations/request", api.HandleWithRegConn(
//       [](request::Request& req, tavro::event::EventConn&, reghandler::Handler& engine) -> Error { ... }));
#pragma once

#include <functional>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::registration {

namespace request = lib::zvweb::request;
namespace reghandler = tavro::event::registrations::reghandler;
using lib::log::errors::Error;

using RegHandler = std::function<Error(request::Request&, tavro::event::EventConn&, reghandler::Handler&)>;
using ConnFunc = std::function<Error(tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&)>;

// The registration API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    std::string crmSystemAPIKey{};
    translator::Translator* translator = nullptr;

    // Returns the route handle of a registration handler. Checks, the first failing one answering:
    // "eventid", "rname", "key" (400), the connection, on a public server the checked-out event (404
    // "event is checked out, registration not available"), the form, its key (403 "key invalid").
    request::Handle HandleWithRegConn(RegHandler handler) const;
    // Runs fn with the connection "OnlineReg" to the event: the local session's, else the admin user's.
    Error getRegConn(const std::string& eventID, const ConnFunc& fn) const;
};

}  // namespace tavro::webserver::registration
