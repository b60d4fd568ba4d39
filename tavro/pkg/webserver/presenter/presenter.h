// presenter: the public endpoints of live presenter screens, which run without a login.
// HandleWithPresenterConn reads "eventid", "name" and "key", gets a connection to the event (the local
// session's, else the admin user's) and the live presenter, which checks the key and its enabled time
// itself, before the handler runs.
//
//   presenter::API api{.sessions = ws.sessions.get(), .adminUserToken = ws.adminUserToken.get()};
//   router.Add("GET", "/api/presenter/config", api.HandleWithPresenterConn(
//       [](request::Request& req, tavro::event::EventConn&, presenters::Handler& live) -> Error { ... }));
#pragma once

#include <functional>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::presenter {

namespace request = lib::zvweb::request;
namespace presenters = tavro::event::presenters;
using lib::log::errors::Error;

using PresenterHandler = std::function<Error(request::Request&, tavro::event::EventConn&, presenters::Handler&)>;

// The presenter API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    translator::Translator* translator = nullptr;

    // Returns the route handle of a presenter handler. Checks, the first failing one answering:
    // "eventid", "name", "key" (400), the connection, the presenter with its key and enabled time.
    request::Handle HandleWithPresenterConn(PresenterHandler handler) const;
    // Runs fn with the connection "Presenter" to the event: the local session's, else the admin user's.
    Error getPresenterConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const;
};

}  // namespace tavro::webserver::presenter
