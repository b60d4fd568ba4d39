// genapi: the general (not event-bound) API of the web server. HandleWithSession makes the route
// handle of a handler that needs the caller's session: without credentials on a local web server that
// is the local session "0"; a session that cannot be had is answered (401, 440) and runs nothing.
// WriteQELResponse writes an event server's job result as the HTTP answer; Forward passes unknown
// "/api/" paths on (not yet: the login connections come with the session registry, 501 until then).
//
//   genapi::API api{.sessions = ws.sessions.get()};
//   router.Add("GET", "/api/public/userid", api.HandleWithSession(
//       [](request::Request& req, sessions::Session& s) -> Error { return errors::ErrorOf(req.WriteString(s.ID())); }));
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::webserver::genapi {

namespace request = lib::zvweb::request;
using lib::log::errors::Error;

using SessionHandler = std::function<Error(request::Request&, sessions::Session&)>;

// The general API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    translator::Translator* translator = nullptr;
    std::shared_ptr<tavrodb::DB> db{};
    std::string dataPath{};
    std::string wsVersion{};

    // Returns the route handle that runs the handler with the caller's session (no event limit);
    // errors of the session and of the handler are answered by ReturnErr.
    request::Handle HandleWithSession(SessionHandler handler) const;
    // Sends the request (URI without "/api/", body) over the session's login connection and writes
    // the job result. For now: 501 "not implemented", as sessions have no login connection yet.
    Error Forward(request::Request& req, sessions::Session& session) const;
};

// Writes the job result as the answer: code below -255: JSON with the code made positive as status;
// -255 to -1: 500 without body; 1: JSON; 2: the body as it is; 3: the body as XML; any other: the code
// as decimal text. Returns the error of reading the body or of writing.
Error WriteQELResponse(request::Request& req, lib::qelbase::job::JobResultReader& result);

}  // namespace tavro::webserver::genapi
