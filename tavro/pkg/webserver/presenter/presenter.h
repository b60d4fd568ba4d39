// presenter: the public endpoints of live presenter screens, which run without a login.
// HandleWithPresenterConn reads "eventid", "name" and "key", gets a connection to the event (the local
// session's, else the admin user's) and the live presenter, which checks the key and its enabled time
// itself, before the handler runs. The handlers answer the configuration, a window's content, the
// pictures, the event server's clock, searches, chip checks and details of one participant, and a
// WebSocket that pushes the live updates of a list or last-reads window.
//
// Answers built from the event's data carry its change counter as a bare "Etag" and are answered 304
// for a client that holds it, but only while the client's subscription to the counters is confirmed:
// a counter that may have missed changes tags nothing.
//
//   presenter::API api{.sessions = ws.sessions.get(), .adminUserToken = ws.adminUserToken.get()};
//   router.Add("GET", "/api/presenter/config", api.HandleWithPresenterConn(api.HandlerOf("Config")));
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/websocket/websocket.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/event/limits.h"

namespace tavro::webserver::presenter {

namespace request = lib::zvweb::request;
namespace presenters = tavro::event::presenters;
using lib::log::errors::Error;

using PresenterHandler = std::function<Error(request::Request&, tavro::event::EventConn&, presenters::Handler&)>;

// PDF pictures are shown as thumbnails within this many pixels each way.
inline constexpr std::int64_t kPDFThumbnail = 1024;

// The presenter API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    translator::Translator* translator = nullptr;
    // Keep-alive, write deadline and waiting sends of the live socket (tests shorten them).
    lib::zvweb::websocket::PumpOptions pumpOptions{};
    // The deadline of its requests and the threads they may take, the event routes' count shared.
    event::EventLimits limits{};
    std::shared_ptr<std::atomic<std::size_t>> eventRequests = std::make_shared<std::atomic<std::size_t>>(0);

    // Returns the route handle of a presenter handler. Checks, the first failing one answering:
    // "eventid", "name", "key" (400), the connection, the presenter with its key and enabled time.
    request::Handle HandleWithPresenterConn(PresenterHandler handler) const;
    // Runs fn with the connection "Presenter" to the event: the local session's, else the admin user's.
    Error getPresenterConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const;
    // Returns the handler of the name ("Window", "Config", "Picture", "ServerTime", "HandleWebSocket",
    // "ChipCheck", "Search", "DetailsCertificate", "DetailsList") bound to this record; null otherwise.
    PresenterHandler HandlerOf(std::string_view name) const;

    // The window "screen"/"index" with "groupFilter" and "selector", tagged when its content allows.
    Error Window(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The presenter with the global style sheet, tagged with the settings change counter.
    Error Config(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The picture "picname" the presenter shows (404 "not found" otherwise, before anything about the
    // picture is told), a PDF as its thumbnail; 304 for the client holding its tag.
    Error Picture(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The event server's time of day in seconds with three decimals.
    Error ServerTime(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // Upgrades to the live socket of the window: its updates as JSON text messages, "null" after a quiet
    // minute; the window's errors are answered before any upgrade.
    Error HandleWebSocket(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The participants the scanned "value" names ("fromScanner" a flag).
    Error ChipCheck(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The search list of the window for "value".
    Error Search(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    // The certificate (HTML) or the list of the participant "pid" (above 0, else 400 "no pid given").
    Error DetailsCertificate(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
    Error DetailsList(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const;
};

}  // namespace tavro::webserver::presenter
