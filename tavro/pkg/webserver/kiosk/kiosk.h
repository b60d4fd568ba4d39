// kiosk: the public endpoints of self-service check-in kiosks, which run without a login, and the
// forwarder that sends the check-ins completed on this computer on to the linked online event.
//
// HandleWithKioskConn reads "eventid", "cname" and "key", gets a connection to the event (the local
// session's, else the admin user's), loads the translation of the request's language, looks the kiosk
// up, checks its key and builds its engine before the handler runs. The handlers: Search, Request (one
// step; a step that saves the entries is queued for forwarding), Picture and Upload; and, through the
// event API's wrapper, the forwarding routes start, status and stop.
//
// The Forwarder keeps one queue per started event. Every interval one pass sends, one request at a
// time and in order, each event's queue until it is empty or a send fails; a failing event waits for
// the next pass, the others go on. An answer 4xx other than 408 and 429 is final: the request is
// dropped, logged and counted. A full queue refuses (and counts) new requests.
//
//   kiosk::API api{.sessions = ws.sessions.get(), .translator = ws.translator.get(),
//                  .forwarder = kiosk::NewForwarder({.baseURL = settings.OnlineEvents.Address})};
//   router.Add("GET", "/api/kiosk/search", api.HandleWithKioskConn(api.HandlerOf("Search")));
//   router.Add("GET", "/_:id/api/kiosks/forwarding/start",
//   ev.HandleWithEventConn(api.EventHandlerOf("HandleKiosksForwardingStart")));
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/event/limits.h"
#include "tavro/pkg/webserver/registration/uploadbudget.h"

namespace lib::helpers::dofrequently {
class DoFrequently;
}
namespace lib::helpers::httpclient {
class Client;
}

namespace tavro::webserver::kiosk {

namespace request = lib::zvweb::request;
namespace kioskhandler = tavro::event::kiosks::kioskhandler;
using lib::log::errors::Error;
using lib::log::errors::Result;

using KioskHandler = std::function<Error(request::Request&, tavro::event::EventConn&, kioskhandler::Handler&)>;
using EventHandler = std::function<Error(request::Request&, tavro::event::EventConn&, sessions::Session&)>;

// Forwarding of one event; also the answer of the status route.
struct ForwarderEvent {
    std::string EventID{};
    std::string PortalID{};      // the linked online event, decimal
    std::int64_t Received = 0;   // requests queued since the start
    std::int64_t Processed = 0;  // sent successfully since the start
    std::int64_t Dropped = 0;    // refused for good by the service, or by a full queue
};
const eventmodel::record::Table& JSONTable(const ForwarderEvent*);

// One queued request.
struct forwarderQueueItem {
    std::string EventID, PortalID;
    std::shared_ptr<const kioskhandler::Request> Request;
    std::string KioskName, KioskKey;
};

struct ForwarderOptions {
    std::string baseURL{};  // of the online events service; empty: every send fails
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds timeout{60000};  // of one send
    std::size_t maxQueue = 10000;              // waiting requests per event
    bool run = true;                           // false: no periodic task (tests call process)
};

class Forwarder {
public:
    explicit Forwarder(ForwarderOptions options);
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    // Queues a request of a started event (nothing otherwise); a full queue refuses it with a warning.
    void Add(const std::string& eventID, std::shared_ptr<const kioskhandler::Request> req, std::string kioskName,
             std::string kioskKey);
    // Starts forwarding of the event to the online event; an event already started keeps its record.
    void Start(const std::string& eventID, std::int64_t portalID);
    // Stops forwarding of the event and drops its waiting requests.
    void Stop(const std::string& eventID);
    // Returns a copy of the event's record; 400 "kiosk forwarding not started for this event".
    Result<ForwarderEvent> GetStatus(const std::string& eventID) const;
    // Returns the number of requests waiting, of all events.
    std::size_t Waiting() const;

    // One pass: each started event's queue in turn, until empty or a send fails (see above).
    void process();
    // POSTs the item's request to the online events service; success only with status 200, else the
    // error with the status as code and the answer's "Error" text (or the whole body).
    Error processItem(const forwarderQueueItem& item);

private:
    struct queued {
        ForwarderEvent status;
        std::deque<forwarderQueueItem> items;
        std::uint64_t start = 0;  // which start made it
    };
    friend std::shared_ptr<Forwarder> NewForwarder(ForwarderOptions options);
    ForwarderOptions options_;
    mutable std::mutex mux_;
    std::map<std::string, queued, std::less<>> events_;
    std::uint64_t starts_ = 0;
    std::mutex sendMu_;  // one send at a time
    std::unique_ptr<lib::helpers::httpclient::Client> http_;
    std::shared_ptr<lib::helpers::dofrequently::DoFrequently> intProcess_;
};

// Returns a forwarder; with options.run its pass runs every interval until it is destroyed.
std::shared_ptr<Forwarder> NewForwarder(ForwarderOptions options);

// Returns whether an answer of the online events service is final: a 4xx other than 408 and 429.
bool FinalRefusal(std::int64_t status);

// The kiosk API. Its members are the web server's and outlive it.
struct API {
    sessions::Sessions* sessions = nullptr;
    lib::zvbase::genapi::API* adminUserToken = nullptr;  // null without an admin API key
    translator::Translator* translator = nullptr;
    std::shared_ptr<Forwarder> forwarder{};
    std::int64_t maxBodyBytes = std::int64_t(1) << 20;  // of a kiosk step; 413 beyond
    // The deadline of its requests and the threads they may take, the event routes' count shared.
    event::EventLimits limits{};
    std::shared_ptr<std::atomic<std::size_t>> eventRequests = std::make_shared<std::atomic<std::size_t>>(0);
    // What the kiosks' uploads may store, shared with the forms'.
    std::shared_ptr<registration::UploadBudget> uploads = std::make_shared<registration::UploadBudget>();

    // Returns the route handle of a kiosk handler. Checks, the first failing one answering: "eventid",
    // "cname", "key" (400), the connection, the kiosk (after its language is loaded), its key (403
    // "key invalid"), its engine (enabled time, checked-out event).
    request::Handle HandleWithKioskConn(KioskHandler handler) const;
    // Runs fn with the connection "Kiosk" to the event: the local session's, else the admin user's.
    Error getKioskConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const;
    // Returns the handler of the name ("Search", "Request", "Picture", "Upload") bound to this record;
    // null for another name.
    KioskHandler HandlerOf(std::string_view name) const;
    // Returns the forwarding route of the name ("HandleKiosksForwardingStart", "...Status", "...Stop")
    // bound to this record; null for another name.
    EventHandler EventHandlerOf(std::string_view name) const;

    // Answers the engine's rows for the search text "v".
    Error Search(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const;
    // One step of the kiosk from the posted request (or none); a step that saves is queued for forwarding.
    Error Request(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const;
    // The picture "name" for the participant "pid" (404 "not found" unless the kiosk shows it).
    Error Picture(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const;
    // Stores the posted file "filename" and answers its address as a JSON text; 429 past the budget.
    Error Upload(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const;

    // Starts forwarding of a linked event (400 "event is not linked to an online event"), not on the
    // online event server (400 "not allowed on public server").
    Error HandleKiosksForwardingStart(request::Request& req, tavro::event::EventConn& conn, sessions::Session& s) const;
    Error HandleKiosksForwardingStatus(request::Request& req, tavro::event::EventConn& conn,
                                       sessions::Session& s) const;
    Error HandleKiosksForwardingStop(request::Request& req, tavro::event::EventConn& conn, sessions::Session& s) const;
};

}  // namespace tavro::webserver::kiosk
