// kiosk: the public endpoints of self-service check-in kiosks, which run without a login.
// HandleWithKioskConn reads "eventid", "cname" and "key", gets a connection to the event (the local
// session's, else the admin user's), loads the translation of the request's language, looks the kiosk
// up, checks its key and builds its engine before the handler runs.
//
//   kiosk::API api{.sessions = ws.sessions.get(), .translator = ws.translator.get()};
//   router.Add("GET", "/api/kiosk/search", api.HandleWithKioskConn(
//       [](request::Request& req, tavro::event::EventConn&, kioskhandler::Handler& engine) -> Error { ... }));
#pragma once

#include <functional>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::kiosk {

namespace request = lib::zvweb::request;
namespace kioskhandler = tavro::event::kiosks::kioskhandler;
using lib::log::errors::Error;

using KioskHandler = std::function<Error(request::Request&, tavro::event::EventConn&, kioskhandler::Handler&)>;

// The kiosk API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    translator::Translator* translator = nullptr;

    // Returns the route handle of a kiosk handler. Checks, the first failing one answering: "eventid",
    // "cname", "key" (400), the connection, the kiosk (after its language is loaded), its key (403
    // "key invalid"), its engine (enabled time, checked-out event).
    request::Handle HandleWithKioskConn(KioskHandler handler) const;
    // Runs fn with the connection "Kiosk" to the event: the local session's, else the admin user's.
    Error getKioskConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const;
};

}  // namespace tavro::webserver::kiosk
