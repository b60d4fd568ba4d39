// api: the handlers of the timing HTTP API and the record they share: the timing events and device
// layer they serve, the event server used when a request names none, whether requests may name other
// event servers, the version reported, and who may call (Access).
//
// Every handler takes the request toolkit's Request and returns its failure, which the route wrapper
// answers as JSON with the status of the error's code (400 for the handlers' own checks). Routes under
// "/events/:event/" first find the event address: the event ID, the event server (query "host" and
// "port" only when other hosts are allowed), the caller's user number from a "zv12" token (0 without a
// valid one), the timing event and its event user.
//
//   api::API a{.events = events, .devices = devices, .defaultEventHost = "localhost",
//              .defaultEventPort = 1023, .allowOtherHosts = true, .version = "1.2.3"};
//   router.Handle("GET", "/events/:event/devices",
//                 request::HandleAsRequest([&a](request::Request& r) { return a.EventDevices(r); }));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "lib/zvweb/request/request.h"
#include "timing/pkg/devices/devices.h"
#include "timing/pkg/events/events.h"

namespace timing::webserver::api {

namespace request = ::lib::zvweb::request;
namespace httpserver = ::lib::zvweb::httpserver;
using ::lib::log::errors::Error;

// The bodies that PrintPDF and SaveFile take at most by default (413 beyond).
inline constexpr std::int64_t kMaxDocumentBytes = std::int64_t(100) << 20;
// The cap of a form's body (the exporters' login), decompressed too.
inline constexpr std::int64_t kMaxFormBytes = std::int64_t(1) << 20;

// One passing of a serial timer as the serial WebSocket sends it; zero fields are left out.
struct SerialData {
    eventmodel::decimal::Decimal Time{};  // "time": seconds since midnight of the passing's date
    std::int64_t Bib = 0;                 // "bib": the transponder code read as a number
};
const eventmodel::record::Table& JSONTable(const SerialData*);

// Whose pages may use the API that changes things: this computer's (localhost, 127.0.0.1, [::1]) and
// the timing host's, any scheme and port, and the listed origins.
struct Access {
    std::string timingHost{};            // the host name pointed at this computer
    std::vector<std::string> origins{};  // "https://portal.example", compared without case

    // Returns whether a page of the origin may call.
    bool Listed(std::string_view origin) const;
    // Returns whether the request comes from a page that may not change things: an "Origin" that is
    // not listed, or without one a "Sec-Fetch-Site" other than "same-origin" and "none".
    bool Foreign(const httpserver::Request& r) const;
};

// A saved link that could not be restored (its saved state damaged): what could be read of it.
struct UnrestoredLink {
    std::int64_t LinkID = 0;  // 0 when unknown
    std::string DeviceID{};   // empty when unknown
};

struct API {
    std::shared_ptr<timing::events::Events> events{};
    std::shared_ptr<timing::devices::Devices> devices{};
    std::string defaultEventHost{};
    int defaultEventPort = 0;
    bool allowOtherHosts = false;
    std::string version{};
    Access access{};
    // The folder of the data folder that SaveFile writes below; empty: "saved".
    std::string saveFolder{};
    std::int64_t maxDocumentBytes = kMaxDocumentBytes;
    // A device socket sends "null" after this long without a passing, and every send must be out within
    // it, or the reader is cut off.
    std::chrono::milliseconds socketQuiet{10'000};
    // The saved links of an event that could not be restored, listed by the devices answer under
    // "Unrestored" (left out when there are none); null: none.
    std::function<std::vector<UnrestoredLink>(const std::string& host, int port, const std::string& eventID)>
        unrestored{};
    // Removes the unrestored link of the event with that ID; returns whether there was one. A stop of
    // a link ID that no connection has removes it. Null: none.
    std::function<bool(const std::string& host, int port, const std::string& eventID, std::int64_t linkID)>
        forgetUnrestored{};
    // What says that the saved links were found damaged beyond what could be read of them, shown by
    // every devices answer under "SavedLinksDamaged" (left out when empty); null: nothing.
    std::function<std::string()> savedLinksDamaged{};

    // ---- events routes ----
    Error EventDevices(request::Request& req) const;
    Error DevicesConnect(request::Request& req) const;
    Error DevicesCommand(request::Request& req) const;
    Error DevicesFiles(request::Request& req) const;
    Error DevicesFilesGet(request::Request& req) const;
    Error DevicesRemoveLoopBox(request::Request& req) const;
    Error ConnectionsStop(request::Request& req) const;
    Error ConnectionsPause(request::Request& req) const;
    Error ConnectionsResume(request::Request& req) const;
    Error ConnectionsReplay(request::Request& req) const;
    Error ConnectionsUpdate(request::Request& req) const;
    Error Exporters(request::Request& req) const;
    // Starts the exporter; with "user" it logs in first, and answers 300 with the accounts to choose
    // from when the user may sign in as others and "signinas" is empty (nothing started then).
    Error ExportersStart(request::Request& req) const;
    Error ExportersStop(request::Request& req) const;
    Error ExportersPause(request::Request& req) const;
    Error ExportersResume(request::Request& req) const;
    Error ExportersReplay(request::Request& req) const;

    // ---- device registry ----
    Error Devices(request::Request& req) const;
    Error DevicesRegister(request::Request& req) const;
    // A device's passings as JSON text messages; "null" after 10 s without one.
    Error DevicesStream(request::Request& req) const;
    // A serial port's passings as SerialData messages; only ports the system lists (or devices the
    // registry knows) are opened.
    Error SerialSocket(request::Request& req) const;

    // ---- desktop ----
    Error PrinterNames(request::Request& req) const;
    Error PrintPDF(request::Request& req) const;
    // Writes the body below the save folder of the data folder.
    Error SaveFile(request::Request& req) const;
    Error SerialPorts(request::Request& req) const;

    Error Version(request::Request& req) const;
    Error DebugConnections(request::Request& req) const;
};

}  // namespace timing::webserver::api
