// registration: the public endpoints of online registration forms, which run without a login.
// HandleWithRegConn reads "eventid", "rname" and "key", gets a connection to the event (the local
// session's, else the admin user's), refuses a checked-out event of a public event server, checks the
// form's key and builds the form's engine before the handler runs. The handlers: Request (one
// exchange of the form, the caller's address put in, failed after-save actions reported to the main
// data service before the answer), Picture (cached by its entity tag), Upload and UploadFilename.
//
//   registration::API api{.sessions = ws.sessions.get(), .adminUserToken = ws.adminUserToken.get()};
//   router.Add("GET", "/api/registrations/request", api.HandleWithRegConn(api.HandlerOf("Request")));
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/event/limits.h"
#include "tavro/pkg/webserver/registration/uploadbudget.h"

namespace tavro::webserver::registration {

namespace request = lib::zvweb::request;
namespace reghandler = tavro::event::registrations::reghandler;
using lib::log::errors::Error;

using RegHandler = std::function<Error(request::Request&, tavro::event::EventConn&, reghandler::Handler&)>;
using ConnFunc = std::function<Error(tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&)>;

// Public pictures are cached this long (seconds).
inline constexpr int kPictureMaxAge = 120;
// The cap of a public request body when the settings name none.
inline constexpr std::int64_t kDefaultBodyBytes = std::int64_t(1) << 20;

// The registration API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    std::string crmSystemAPIKey{};                       // empty: no error reports
    translator::Translator* translator = nullptr;
    std::int64_t maxBodyBytes = kDefaultBodyBytes;  // of a form exchange; 413 beyond
    // The deadline of its requests and the threads they may take, the event routes' count shared.
    event::EventLimits limits{};
    std::shared_ptr<std::atomic<std::size_t>> eventRequests = std::make_shared<std::atomic<std::size_t>>(0);
    // What the forms' uploads may store, shared with the kiosks'.
    std::shared_ptr<UploadBudget> uploads = std::make_shared<UploadBudget>();

    // Returns the route handle of a registration handler. Checks, the first failing one answering:
    // "eventid", "rname", "key" (400), the connection, on a public server the checked-out event (404
    // "event is checked out, registration not available"), the form, its key (403 "key invalid").
    request::Handle HandleWithRegConn(RegHandler handler) const;
    // Runs fn with the connection "OnlineReg" to the event: the local session's, else the admin user's.
    Error getRegConn(const std::string& eventID, const ConnFunc& fn) const;
    // Returns the handler of the name ("Request", "Picture", "Upload", "UploadFilename") bound to
    // this record; null for another name.
    RegHandler HandlerOf(std::string_view name) const;

    // One exchange of the form: the posted request (or none) with the caller's address, the query's
    // "paymentToken" and the request's language, answered with the engine's response as JSON. A body
    // that is no request is 400 "error parsing request: ...", one beyond maxBodyBytes 413.
    Error Request(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const;
    // The form's picture "name" (404 "not found" unless the form shows it), 304 for the client that
    // holds its entity tag.
    Error Picture(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const;
    // Stores the posted file "filename" and answers its address as a JSON text; 429 past the budget.
    Error Upload(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const;
    // Answers the name the upload "fkey" (its key or address) was made with, as a JSON text.
    Error UploadFilename(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const;
};

// Reports the errors of the confirmation (joined by line feeds) of the form's registration to the
// main data service with the key: event number eventID as a decimal (else 0), context "AfterSave
// actions of registration "<form>", ID <first ID or 0>". Nothing without errors or key; a failed
// report is only logged.
void ReportAfterSaveErrors(const reghandler::Response& resp, std::string_view formName, std::string_view eventID,
                           const std::string& crmSystemAPIKey);

// Answers the picture of the public road: Cache-Control of kPictureMaxAge, the bare entity tag as
// "Etag", 304 without body when "If-None-Match" equals it byte for byte, else the picture that load
// gives (a large one streamed from its file) as content type "Image". Errors of the tag and of load
// are returned.
Error WritePublicPicture(request::Request& req, const std::function<lib::log::errors::Result<std::string>()>& etag,
                         const std::function<lib::log::errors::Result<tavro::event::pictures::Picture>()>& load);

// Returns the engine's request of the exchange: the body (ReadPublicBody) read as JSON when there is
// one (400 "error parsing request: <the parser's explanation>"), its IP the caller's address.
lib::log::errors::Result<reghandler::Request> ReadExchange(request::Request& req, std::int64_t maxBytes);

// Returns the body of a public exchange read under the cap: the read's 413 beyond it; any other
// failure of reading counts as an empty body.
lib::log::errors::Result<std::string> ReadPublicBody(request::Request& req, std::int64_t maxBytes);

// Returns the body of an upload under the cap: 400 "could not read body: ..." when it cannot be
// read, 413 beyond the cap, 400 "body empty" for none.
lib::log::errors::Result<std::string> ReadUploadBody(request::Request& req, std::int64_t maxBytes);

}  // namespace tavro::webserver::registration
