// event: the per-event HTTP API of the web server ("/_<event ID>/api/..."). HandleWithEventConn makes
// the route handle of an event handler: it finds the caller's session (a token session limited to the
// path's event), pins the session's connection to the event while the handler runs, puts the event's
// change counters on every answer the handler writes (none on error answers), and warns about
// requests slower than 30 s. WithPublicConn is the road of the public kiosk, presenter and
// registration endpoints to an event: the local session's connection, else the admin user's.
// Forward passes unknown event-API paths to the event server; HandleSimpleAPI claims simple-API keys.
//
//   event::API api{.sessions = ws.sessions.get()};
//   router.Add("GET", "/_:id/api/lists/names", api.HandleWithEventConn(
//       [](request::Request& req, tavro::event::EventConn& conn, sessions::Session&) -> Error { ... }));
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::event {

namespace request = lib::zvweb::request;
using lib::log::errors::Error;

using EventHandler = std::function<Error(request::Request&, tavro::event::EventConn&, sessions::Session&)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Requests slower than this are warned about, unless their address names the trigger WebSocket with a
// query or the certificate-set creation.
inline constexpr std::chrono::milliseconds kSlowRequest{30000};

// The event API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    std::function<void(lib::zvweb::httpserver::ResponseWriter&, lib::zvweb::httpserver::Request&)> simpleAPIHandler{};
    translator::Translator* translator = nullptr;
    emailsender::EmailSender* emailSender = nullptr;
    Clock now = [] { return std::chrono::steady_clock::now(); };  // of the slow-request warning

    // Returns the route handle that runs the handler with the caller's session and the session's
    // connection to the path's event ("TAVRO"); errors of the session, the connection and the handler
    // are answered by ReturnErr.
    request::Handle HandleWithEventConn(EventHandler handler) const;

    // Sends the request (URI without "/_<event ID>/api/", body) as an HTTP-style job to the event's
    // event server and writes the job result; returns the error of the body, the job or the writing.
    Error Forward(request::Request& req, tavro::event::EventConn& conn, sessions::Session& session) const;
    // Claims the simple-API paths, "/_<event ID>/api/<key of 32 or more characters>", which are never
    // forwarded: (answered, error). The simple-API table is not here yet, so every key is 404 "not found".
    std::pair<bool, Error> HandleSimpleAPI(request::Request& req) const;
};

// Returns the event ID of an event-API path: its second piece without the leading "_".
std::string EventIDOfPath(std::string_view path);

// The query parameters that name a public object of an event: "eventid", the object's name, "key".
struct PublicParams {
    std::string eventID, name, key;
};

// Returns the parameters when "eventid" is letters and digits only (else 400 "no valid eventid given"),
// the name parameter is not empty (else 400 "no <nameParam> given") and "key" is not empty (else 400
// "no key given"), checked in that order.
lib::log::errors::Result<PublicParams> ReadPublicParams(request::Request& req, std::string_view nameParam);

// Returns whether the eventid has the form of an event ID: one or more ASCII letters or digits.
bool ValidEventID(std::string_view id);

// Runs fn with the local session's connection to the event under the name; when the local session
// has none (fn did not run) and there is an admin client, with a transient session of the admin user
// limited to the event instead. Returns fn's error, or that of the step that failed.
Error WithPublicConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken, const std::string& eventID,
                     std::string_view connName,
                     const std::function<Error(tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&)>& fn);

}  // namespace tavro::webserver::event
